/* Compiled C on the whole board: the handlers, at the ROM window's exception vectors, are the
   only assembly. test_main turns on the frame and decrementer interrupts, waits in C for two frame
   ends and returns the interrupt counts folded into one word. */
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

static void set_msr_ee(int on) {
    unsigned int msr;
    __asm__ volatile("mfmsr %0" : "=r"(msr));
    msr = on ? (msr | 0x8000) : (msr & ~0x8000u);
    __asm__ volatile("mtmsr %0" ::"r"(msr));
}

__attribute__((section(".text.test_main"))) unsigned int test_main(void) {
    *(volatile unsigned char *)0xf0100014 = 0x0f;
    __asm__ volatile("mtdec %0" ::"r"(0x10000));
    set_msr_ee(1);
    while (COUNTS[1] < 2) {
    }
    set_msr_ee(0);
    return COUNTS[0] << 16 | COUNTS[1] << 8 | COUNTS[2];
}
