/* Calls, returns, recursion, loops, calls through pointers and 64-bit arithmetic, compiled for the
   603e. Only the stack is written. */
typedef unsigned int u32;
typedef unsigned long long u64;

__attribute__((noinline)) static u32 fib(u32 n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

__attribute__((noinline)) static u32 mix(u32 a, u32 b) { return (a << 7 | a >> 25) ^ (b * 2654435761u); }

__attribute__((noinline)) static u32 twice(u32 (*f)(u32, u32), u32 a, u32 b) { return f(f(a, b), b); }

__attribute__((noinline)) static u64 mul64(u64 a, u64 b) { return a * b + (a >> 3); }

__attribute__((noinline)) static int classify(int x) {
    switch (x & 7) {
    case 0: return x * 3;
    case 1: return x - 100;
    case 2: return -x;
    case 3: return x << 2;
    case 5: return x ^ 0x55;
    default: return 7;
    }
}

__attribute__((noinline)) static u32 sum_array(const volatile u32* p, int n) {
    u32 s = 0;
    for (int i = 0; i < n; ++i) s += p[i] * (u32)(i + 1);
    return s;
}

/* Deeper than the return-address stack: pushes past its end only count. */
__attribute__((noinline)) static u32 deep(volatile u32 n) { return n == 0 ? 1 : deep(n - 1) * 3 + n; }

u32 test_main(void) {
    volatile u32 local[16];
    for (int i = 0; i < 16; ++i) local[i] = mix((u32)i, 0x1234u);
    u32 h = fib(15);
    h = mix(h, sum_array(local, 16));
    h += twice(mix, h, 77);
    u64 m = mul64(0x123456789ull + h, 0xfedcba987ull);
    h ^= (u32)(m >> 32) ^ (u32)m;
    for (int i = -20; i < 20; ++i) h = h * 31 + (u32)classify(i);
    h += deep(5000);
    return h;
}
