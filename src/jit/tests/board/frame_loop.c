/* Compiled C that runs frame after frame on the whole board, for the tests that compare runs frame
   by frame: integer mixing over a table with calls, floating point, a branchy state machine, all
   in work RAM, and a record of each frame's end as the loop sees it. The handlers at the ROM
   window's exception vectors count frame and decrementer interrupts. test_main never returns. */
#define COUNTS ((volatile unsigned int *)0x1000)

__asm__(
    "    .section .text.vectors, \"ax\"\n"
    "    .org 0x500\n"
    "    mtsprg 0, 3\n"
    "    mtsprg 1, 4\n"
    "    mfcr 4\n"
    "    mtsprg 2, 4\n"
    "    lis 3, 0xf010\n"
    "    lbz 4, 0x18(3)\n"
    "    stb 4, 0x18(3)\n"
    "    li 3, 0\n"
    "    andi. 4, 4, 0x02\n"
    "    beq 1f\n"
    "    lwz 4, 0x1004(3)\n"
    "    addi 4, 4, 1\n"
    "    stw 4, 0x1004(3)\n"
    "1:  lwz 4, 0x1000(3)\n"
    "    addi 4, 4, 1\n"
    "    stw 4, 0x1000(3)\n"
    "    mfsprg 4, 2\n"
    "    mtcrf 0xff, 4\n"
    "    mfsprg 4, 1\n"
    "    mfsprg 3, 0\n"
    "    rfi\n"
    "    .org 0x900\n"
    "    mtsprg 0, 3\n"
    "    mtsprg 1, 4\n"
    "    li 3, 0\n"
    "    lwz 4, 0x1008(3)\n"
    "    addi 4, 4, 1\n"
    "    stw 4, 0x1008(3)\n"
    "    lis 3, 1\n"
    "    mtdec 3\n"
    "    mfsprg 4, 1\n"
    "    mfsprg 3, 0\n"
    "    rfi\n"
    "    .org 0x1000\n"
    "    .previous\n");

#define TABLE ((unsigned int *)0x10000)
#define ACC ((double *)0x20000)
#define SEEN ((unsigned int *)0x30000)

static void set_msr_ee(int on) {
    unsigned int msr;
    __asm__ volatile("mfmsr %0" : "=r"(msr));
    msr = on ? (msr | 0x8000) : (msr & ~0x8000u);
    __asm__ volatile("mtmsr %0" ::"r"(msr));
}

__attribute__((noinline)) static unsigned int mix(unsigned int x, unsigned int y) {
    x ^= y >> 7;
    x *= 0x9E3779B1u;
    return (x << 13 | x >> 19) + y;
}

__attribute__((noinline)) static double wave(double t) {
    double s = t - t * t * t / 6.0 + t * t * t * t * t / 120.0;
    return s < 0 ? -s : s;
}

__attribute__((noinline)) static unsigned int step(unsigned int state, unsigned int input) {
    if (state == 0) return input & 1 ? 1 : 2;
    if (state == 1) return input & 2 ? 3 : 0;
    if (state == 2) return input > 0x80000000u ? 3 : 1;
    return input % 3;
}

__attribute__((section(".text.test_main"))) unsigned int test_main(void) {
    *(volatile unsigned char *)0xf0100014 = 0x0f;
    __asm__ volatile("mtdec %0" ::"r"(0x10000));
    set_msr_ee(1);
    unsigned int seed = 1, state = 0, seen = 0;
    for (;;) {
        for (int i = 0; i < 256; ++i) {
            seed = seed * 1103515245u + 12345u;
            TABLE[i] ^= mix(seed, TABLE[(i + 7) & 255]);
            state = step(state, TABLE[i]);
        }
        for (int i = 0; i < 16; ++i) ACC[i] = ACC[i] * 0.75 + wave((double)(TABLE[i] & 0xFFFF) / 65536.0);
        unsigned int frames = COUNTS[1];
        if (frames != seen) {
            seen = frames;
            SEEN[frames & 63] = TABLE[frames & 255] ^ (unsigned int)(ACC[frames & 15] * 1e6) ^ state;
        }
    }
}
