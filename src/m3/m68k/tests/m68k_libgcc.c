// 68000 versions of the libgcc helpers the C test program calls: Debian's m68k libgcc is built
// for the 68020, whose MULS.L and DIVS.L a 68000 does not have. Shifts, adds and 16-bit
// multiplies only, so none of them calls another helper.
typedef unsigned int u32;
typedef int s32;
typedef unsigned short u16;

// MULU.W itself: written in C, gcc would make a 16-bit product a call to __mulsi3 again.
static u32 mulu16(u32 a, u32 b) {
    __asm__("mulu.w %1,%0" : "+d"(a) : "d"(b));
    return a;
}

u32 __mulsi3(u32 a, u32 b) {
    u32 cross = mulu16(a >> 16, b) + mulu16(a, b >> 16);
    return mulu16(a, b) + (cross << 16);
}

static u32 udivmod(u32 n, u32 d, u32* rem) {
    u32 q = 0, r = 0;
    for (int i = 31; i >= 0; i--) {
        r = r << 1 | ((n >> i) & 1);
        if (r >= d) {
            r -= d;
            q |= 1u << i;
        }
    }
    *rem = r;
    return q;
}

u32 __udivsi3(u32 n, u32 d) {
    u32 r;
    return udivmod(n, d, &r);
}

u32 __umodsi3(u32 n, u32 d) {
    u32 r;
    udivmod(n, d, &r);
    return r;
}

s32 __divsi3(s32 n, s32 d) {
    u32 r;
    u32 q = udivmod(n < 0 ? 0u - (u32)n : (u32)n, d < 0 ? 0u - (u32)d : (u32)d, &r);
    return (n < 0) != (d < 0) ? (s32)(0u - q) : (s32)q;
}

s32 __modsi3(s32 n, s32 d) {
    u32 r;
    udivmod(n < 0 ? 0u - (u32)n : (u32)n, d < 0 ? 0u - (u32)d : (u32)d, &r);
    return n < 0 ? (s32)(0u - r) : (s32)r;
}

void* memcpy(void* dst, const void* src, unsigned long n) {
    char* d = dst;
    const char* s = src;
    while (n--) *d++ = *s++;
    return dst;
}

void* memset(void* dst, int c, unsigned long n) {
    char* d = dst;
    while (n--) *d++ = (char)c;
    return dst;
}
