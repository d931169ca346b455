/* The guest routines of the side pass's comparison with qemu-ppc, each at the address the pass
   calls: the world step (0x492AC) filling the task list, two task routines, the input interrupt,
   the camera routine (0x2C4DC) and step (0x32578), the view word (0x33A6C) and the 2D routine
   (0x62AF4). Each writes what it read of its registers (r12, r14, f20-f31) and of RAM into the
   game's variables, so a register set up otherwise shows in the RAM left. capture_start and
   capture_end are hooked on the translated side: the RAM as a pass's first routine found it, and as
   its last left it. */
#define W(a) (*(volatile unsigned int *)(a))
#define H(a) (*(volatile unsigned short *)(a))
#define B(a) (*(volatile unsigned char *)(a))

__attribute__((noinline, section(".text.capture_start"))) void capture_start(void) { __asm__ volatile(""); }
__attribute__((noinline, section(".text.capture_end"))) void capture_end(void) { __asm__ volatile(""); }

static unsigned mix(unsigned h, unsigned v) { return (h ^ v) * 0x01000193u + (h >> 13); }

void task_a(unsigned record);
void task_b(unsigned record);
void interrupt_routine(void);

/* Each entry: the start captured, then its body with r12 or r14 as the argument. */
__asm__(".section .entry.camera_routine, \"ax\"\n"
        "  mflr 0\n  bl capture_start\n  mtlr 0\n  b camera_routine_body\n"
        ".section .entry.camera_step, \"ax\"\n"
        "  mflr 0\n  bl capture_start\n  mtlr 0\n  mr 3, 12\n  b camera_step_body\n"
        ".section .entry.view_word, \"ax\"\n"
        "  mflr 0\n  bl capture_start\n  mtlr 0\n  mr 3, 14\n  b view_word_body\n"
        ".section .entry.world_step, \"ax\"\n"
        "  mflr 0\n  bl capture_start\n  mtlr 0\n  b world_step_body\n"
        ".section .entry.draw_2d, \"ax\"\n"
        "  mflr 0\n  bl capture_start\n  mtlr 0\n  b draw_2d_body\n"
        ".section .entry.task_a, \"ax\"\n"
        "  mflr 0\n  bl capture_start\n  mtlr 0\n  mr 3, 12\n  b task_a_body\n"
        ".section .entry.task_b, \"ax\"\n"
        "  mflr 0\n  bl capture_start\n  mtlr 0\n  mr 3, 12\n  b task_b_body\n"
        ".previous\n");

void world_step_body(void) {
    unsigned h = W(0x1000A8);
    for (unsigned i = 0; i < 64; ++i) {
        h = mix(h, W(0x100100) + i);
        W(0x180000 + 4 * i) += h;
    }
    /* Three tasks, the middle one idle; the walk reaches the last through the second's link. */
    W(0x110000) = 1; W(0x110008) = 0x20; W(0x11000C) = 0x620A0; W(0x110004) = h & 0xFF;
    W(0x110020) = 0; W(0x110028) = 0x40; W(0x11002C) = 0x620A0;
    W(0x110060) = 3; W(0x110068) = 0x10; W(0x11006C) = 0x620C0; W(0x110064) = h >> 24;
    W(0x8CF64) = 3;
    W(0x100018) = 0x620E0;
    W(0x140204) = W(0x100100);
    W(0x140208) = W(0x104024);
    W(0x14020C) = H(0x11D480 + 42);
    W(0x1402DC) = W(0x1000A8);
    B(0x1062B0 + 2 * (B(0x10065B) & 3)) -= 1;
    capture_end();
}

void task_a_body(unsigned record) {
    W(record + 0x10) = mix(W(record + 4), record);
    W(0x180200) = mix(W(0x180200), W(record + 0x10));
    capture_end();
}

void task_b_body(unsigned record) {
    unsigned h = record;
    for (unsigned a = 0x1A8000; a < 0x1A8100; a += 4) {
        h = mix(h, W(a) + W(record + 4));
        W(a) = h;
    }
    W(record + 0x14) = h;
    capture_end();
}

void interrupt_body(void) {
    unsigned h = 0;
    for (unsigned a = 0x100110; a < 0x100120; a += 4) h = mix(h, W(a));
    W(0x180300) = h;
    capture_end();
}
__asm__(".section .entry.interrupt, \"ax\"\n"
        "  mflr 0\n  bl capture_start\n  mtlr 0\n  b interrupt_body\n"
        ".previous\n");

void camera_routine_body(void) {
    W(0x11D480 + 0x200) = mix(W(0x11D480 + 0x200), W(0x100104));
    H(0x11D480 + 42) += 0x111;
    capture_end();
}

void camera_step_body(unsigned camera) {
    H(camera + 42) += (W(0x100100) & 0xFF) + 1;
    W(camera + 0x100) = mix(W(camera + 0x100), W(0x180000));
    capture_end();
}

/* f20-f31 as they came, each read before any call can change it. */
#define READ_F(n) __asm__ volatile("fmr %0, " #n : "=f"(f[n - 20]))
void view_word_body(unsigned record) {
    double f[12];
    READ_F(20); READ_F(21); READ_F(22); READ_F(23); READ_F(24); READ_F(25);
    READ_F(26); READ_F(27); READ_F(28); READ_F(29); READ_F(30); READ_F(31);
    double sum = 0.5;
    for (int i = 0; i < 12; ++i) {
        sum = sum * 0.75 + f[i];
        *(volatile float *)(record + 0x40 + 4 * i) = (float)f[i];
    }
    W(record + 0x80) = (unsigned)(int)(sum * 1024.0);
    W(record) = mix(W(record + 4), W(record + 0x80));
    capture_end();
}

void draw_2d_body(void) {
    unsigned h = W(0x140128);
    for (unsigned i = 0; i < 256; ++i) {
        h = mix(h, W(0x180000 + 4 * i) ^ W(0x1AC000 + 4 * i));
        W(0x210000 + 4 * i) = h;
    }
    capture_end();
}
