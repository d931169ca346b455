/* A static powerpc-linux program for qemu-ppc that replays one side pass from a dumped RAM image:
   it maps the image at 0x10000-0x7FFFFF (the 64 KB below can't be mapped), loads the registers the
   pass starts from, calls the pass's routines as the pass does (r12 the task or the camera record,
   r14 the player record, f20-f31 the singles at 0x11DAC0 widened) and writes the RAM it leaves.

   qemu-ppc oracle_loader IN OUT: IN is the header below, then the RAM from 0x10000; OUT gets the
   RAM from 0x10000. Exit 0, or 1 with a line on stderr. */
typedef unsigned int u32;
typedef unsigned long long u64;

#define RAM_BEGIN 0x10000u
#define RAM_END 0x800000u
#define W(a) (*(volatile u32 *)(a))

struct Registers {
    u32 gpr[32];
    u64 fpr[32];
    u32 cr, unused;
};
/* What the image starts with, big-endian as the guest reads it: 416 bytes. */
struct Header {
    u32 magic; /* "SIDE" */
    u32 pass;  /* 0 a whole count's world step, 1 the camera routine, 2 the 2D routine */
    u32 input, board, count, unused;
    struct Registers saved;
};

/* Linux's system calls: the number in r0, the arguments from r3, the error in CR0's SO bit. */
static long sys3(long n, long a, long b, long c) {
    register long r0 __asm__("r0") = n;
    register long r3 __asm__("r3") = a;
    register long r4 __asm__("r4") = b;
    register long r5 __asm__("r5") = c;
    __asm__ volatile("sc\n\tbns+ 1f\n\tneg %1, %1\n1:"
                     : "+r"(r0), "+r"(r3), "+r"(r4), "+r"(r5)
                     :
                     : "r6", "r7", "r8", "r9", "r10", "r11", "r12", "cr0", "ctr", "memory");
    return r3;
}
static long sys6(long n, long a, long b, long c, long d, long e, long f) {
    register long r0 __asm__("r0") = n;
    register long r3 __asm__("r3") = a;
    register long r4 __asm__("r4") = b;
    register long r5 __asm__("r5") = c;
    register long r6 __asm__("r6") = d;
    register long r7 __asm__("r7") = e;
    register long r8 __asm__("r8") = f;
    __asm__ volatile("sc\n\tbns+ 1f\n\tneg %1, %1\n1:"
                     : "+r"(r0), "+r"(r3), "+r"(r4), "+r"(r5), "+r"(r6), "+r"(r7), "+r"(r8)
                     :
                     : "r9", "r10", "r11", "r12", "cr0", "ctr", "memory");
    return r3;
}
enum { SYS_exit = 1, SYS_read = 3, SYS_write = 4, SYS_open = 5, SYS_close = 6, SYS_mmap = 90 };

/* What the compiler calls for a structure's copy. */
void *memcpy(void *to, const void *from, unsigned long n) {
    char *t = to;
    const char *f = from;
    while (n--) *t++ = *f++;
    return to;
}

static u32 length(const char *s) {
    u32 n = 0;
    while (s[n]) ++n;
    return n;
}
static void fail(const char *what) {
    sys3(SYS_write, 2, (long)what, length(what));
    sys3(SYS_write, 2, (long)"\n", 1);
    sys3(SYS_exit, 1, 0, 0);
}
static void read_all(long fd, char *to, u32 n) {
    while (n) {
        long got = sys3(SYS_read, fd, (long)to, n);
        if (got <= 0) fail("oracle_loader: the image is cut short");
        to += got;
        n -= (u32)got;
    }
}
static void write_all(long fd, const char *from, u32 n) {
    while (n) {
        long put = sys3(SYS_write, fd, (long)from, n);
        if (put <= 0) fail("oracle_loader: can't write the RAM");
        from += put;
        n -= (u32)put;
    }
}

/* guest_call(registers, address): every register loaded from `registers`, then the routine called
   with the link register pointing back here; this program's own registers and stack come back. */
void guest_call(const struct Registers *registers, u32 address);
__asm__(".text\n"
        ".globl guest_call\n"
        "guest_call:\n"
        "  stwu 1, -256(1)\n"
        "  mflr 0\n"
        "  stw 0, 260(1)\n"
        "  mfcr 0\n"
        "  stw 0, 8(1)\n"
        "  stmw 13, 12(1)\n"
        "  stfd 14, 112(1)\n  stfd 15, 120(1)\n  stfd 16, 128(1)\n  stfd 17, 136(1)\n"
        "  stfd 18, 144(1)\n  stfd 19, 152(1)\n  stfd 20, 160(1)\n  stfd 21, 168(1)\n"
        "  stfd 22, 176(1)\n  stfd 23, 184(1)\n  stfd 24, 192(1)\n  stfd 25, 200(1)\n"
        "  stfd 26, 208(1)\n  stfd 27, 216(1)\n  stfd 28, 224(1)\n  stfd 29, 232(1)\n"
        "  stfd 30, 240(1)\n  stfd 31, 248(1)\n"
        "  lis 5, host_stack@ha\n"
        "  stw 1, host_stack@l(5)\n"
        "  mtctr 4\n"
        "  lis 0, 1f@h\n"
        "  ori 0, 0, 1f@l\n"
        "  mtlr 0\n"
        "  .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31\n"
        "  lfd \\n, 128+8*\\n(3)\n"
        "  .endr\n"
        "  lwz 0, 384(3)\n"
        "  mtcr 0\n"
        "  .irp n, 0,1,2,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31\n"
        "  lwz \\n, 4*\\n(3)\n"
        "  .endr\n"
        "  lwz 3, 12(3)\n"
        "  bctr\n"
        "1:\n"
        "  lis 5, host_stack@ha\n"
        "  lwz 1, host_stack@l(5)\n"
        "  lwz 0, 8(1)\n"
        "  mtcr 0\n"
        "  lmw 13, 12(1)\n"
        "  lfd 14, 112(1)\n  lfd 15, 120(1)\n  lfd 16, 128(1)\n  lfd 17, 136(1)\n"
        "  lfd 18, 144(1)\n  lfd 19, 152(1)\n  lfd 20, 160(1)\n  lfd 21, 168(1)\n"
        "  lfd 22, 176(1)\n  lfd 23, 184(1)\n  lfd 24, 192(1)\n  lfd 25, 200(1)\n"
        "  lfd 26, 208(1)\n  lfd 27, 216(1)\n  lfd 28, 224(1)\n  lfd 29, 232(1)\n"
        "  lfd 30, 240(1)\n  lfd 31, 248(1)\n"
        "  lwz 0, 260(1)\n"
        "  mtlr 0\n"
        "  addi 1, 1, 256\n"
        "  blr\n"
        ".data\n"
        "host_stack: .long 0\n"
        ".text\n");

/* A single widened to a double by the load itself, as the FPU does it. */
static u64 widened(u32 single) {
    u64 d;
    __asm__ volatile("stw %1, -16(1)\n\tlfs 0, -16(1)\n\tstfd 0, -16(1)\n\tlwz %0, -16(1)\n\tlwz %L0, -12(1)"
                     : "=&r"(d)
                     : "r"(single)
                     : "fr0", "memory");
    return d;
}

static struct Header header;
static struct Registers regs;

static void fresh(void) { regs = header.saved; }

static void whole_count(void) {
    fresh();
    guest_call(&regs, 0x492AC);
    /* The task walk: count at 0x8CF64, flags bit 0, next +8, routine +0xC, at most 1024. */
    u32 n = W(0x8CF64), task = 0x110000;
    for (u32 k = 0; k < n && k < 1024; ++k) {
        if (W(task) & 1) {
            fresh();
            regs.gpr[12] = task;
            guest_call(&regs, W(task + 0x0C));
        }
        task += W(task + 0x08);
    }
    /* The input interrupt: the words as the game's interrupt leaves them, then its routine. */
    u32 old = W(0x100110), in = header.input;
    W(0x100110) = in;
    W(0x100114) = in & ~old;
    W(0x100118) = old & ~in;
    W(0x10011C) = (in & ~old) ^ W(0x10011C);
    if (W(0x100018)) {
        fresh();
        guest_call(&regs, W(0x100018));
    }
    fresh();
    regs.gpr[12] = 0x11D480;
    guest_call(&regs, 0x32578);
    if (header.count != 0) {
        u32 a = W(0x104114) + 4 * header.board;
        int in_ram = a + 0x10 > 0xFFFFF && a + 0x14 <= RAM_END;
        if (!in_ram || (W(a + 0x10) & 1)) {
            fresh();
            regs.gpr[14] = 0x1A0000 + 0x4000 * header.board;
            for (u32 i = 0; i < 12; ++i) regs.fpr[20 + i] = widened(W(0x11DAC0 + 4 * i));
            guest_call(&regs, 0x33A6C);
        }
    }
}

int loader_main(u32 *stack) {
    if (stack[0] != 3) fail("usage: oracle_loader IN OUT");
    char **argv = (char **)(stack + 1);
    long in = sys3(SYS_open, (long)argv[1], 0, 0);
    if (in < 0) fail("oracle_loader: can't open the image");
    read_all(in, (char *)&header, sizeof header);
    if (header.magic != 0x53494445) fail("oracle_loader: not a side pass's image");
    /* PROT_READ | WRITE | EXEC, MAP_PRIVATE | FIXED | ANONYMOUS */
    long ram = sys6(SYS_mmap, RAM_BEGIN, RAM_END - RAM_BEGIN, 7, 0x32, -1, 0);
    if (ram != (long)RAM_BEGIN) fail("oracle_loader: can't map RAM at 0x10000");
    read_all(in, (char *)RAM_BEGIN, RAM_END - RAM_BEGIN);
    sys3(SYS_close, in, 0, 0);
    switch (header.pass) {
    case 0: whole_count(); break;
    case 1:
        fresh();
        guest_call(&regs, 0x2C4DC);
        fresh();
        regs.gpr[12] = 0x11D480;
        guest_call(&regs, 0x32578);
        break;
    case 2: fresh(); guest_call(&regs, 0x62AF4); break;
    default: fail("oracle_loader: no such pass");
    }
    long out = sys3(SYS_open, (long)argv[2], 01 | 0100 | 01000, 0644); /* O_WRONLY | O_CREAT | O_TRUNC */
    if (out < 0) fail("oracle_loader: can't create the output");
    write_all(out, (const char *)RAM_BEGIN, RAM_END - RAM_BEGIN);
    sys3(SYS_close, out, 0, 0);
    return 0;
}

__asm__(".text\n"
        ".globl _start\n"
        "_start:\n"
        "  mr 3, 1\n"
        "  clrrwi 1, 1, 4\n"
        "  stwu 1, -16(1)\n"
        "  bl loader_main\n"
        "  li 0, 1\n"
        "  sc\n");
