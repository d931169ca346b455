// A freestanding C program for the 68000 comparison: integer work of the kinds a sound driver
// does (tables, checksums, sorting, 32-bit multiply and divide through the helpers, switch
// tables, recursion, structure copies). It writes its results through trap #0; qemu-m68k and
// our core must write the same bytes. Built at -O0 and -O2 with m68k-linux-gnu-gcc -m68000,
// linked with m68k_libgcc.c and nothing else.
typedef unsigned int u32;
typedef int s32;
typedef unsigned short u16;
typedef unsigned char u8;

static u32 out[512];
static u32 nout;
static void put(u32 v) { if (nout < 512) out[nout++] = v; }

static u32 seed = 12345;
static u32 rnd(void) { seed ^= seed << 13; seed ^= seed >> 17; seed ^= seed << 5; return seed; }

static u32 crc32(const u8* p, u32 n) {
    u32 c = 0xFFFFFFFFu;
    while (n--) { c ^= *p++; for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & -(c & 1)); }
    return ~c;
}
static int fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
struct S { u8 a; u16 b; u32 c; s32 d[5]; };
static int classify(u32 v) {
    switch (v % 7) { case 0: return 11; case 1: return 23; case 2: return -5; case 3: return 99; case 4: return 7; case 5: return 0; default: return 1; }
}
int main(void) {
    u8 buf[256];
    for (int i = 0; i < 256; i++) buf[i] = (u8)rnd();
    put(crc32(buf, 256));
    s32 a[64];
    for (int i = 0; i < 64; i++) a[i] = (s32)rnd();
    for (int i = 1; i < 64; i++) { s32 x = a[i]; int j = i - 1; while (j >= 0 && a[j] > x) { a[j + 1] = a[j]; j--; } a[j + 1] = x; }
    u32 h = 0; for (int i = 0; i < 64; i++) h = h * 31 + (u32)a[i]; put(h);
    for (int i = 0; i < 40; i++) {
        u32 x = rnd(), y = rnd() >> (i % 31);
        s32 sx = (s32)x, sy = (s32)y | 1;
        if (y == 0) y = 1;
        put(x / y); put(x % y); put((u32)(sx / sy)); put((u32)(sx % sy)); put(x * y);
        put((u32)((short)x * (short)y)); put((u16)x / ((u16)y | 1));
    }
    put((u32)fib(15));
    struct S s1 = {1, 2, 3, {4, 5, 6, 7, 8}}, s2;
    s2 = s1; s2.d[2] += s2.a; put(s2.d[2] + s2.b + s2.c);
    for (u32 i = 0; i < 20; i++) put((u32)classify(rnd()));
    u32 bits = 0; for (u32 v = rnd(); v; v &= v - 1) bits++; put(bits);
    return 0;
}

char stack[8192] __attribute__((aligned(4)));
__asm__(".text\n.globl _start\n_start:\n\tlea stack+8192,%sp\n\tjsr start_c\n");

void start_c(void) {
    main();
    register long d0 __asm__("d0") = 4, d1 __asm__("d1") = 1, d2 __asm__("d2") = (long)out, d3 __asm__("d3") = (long)(nout * 4);
    __asm__ volatile("trap #0" : "+d"(d0) : "d"(d1), "d"(d2), "d"(d3) : "memory");
    register long e0 __asm__("d0") = 1, e1 __asm__("d1") = 0;
    __asm__ volatile("trap #0" : "+d"(e0) : "d"(e1));
    for (;;) {}
}
