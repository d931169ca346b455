/* The link program in the game's layout: the card's boot copies this image to RAM 0 and jumps to
   the main loop at 0x118AC, which runs one count a frame through routines at the game's own
   addresses, so that one-board mode's side runs can run a remote cabinet's count here.

   A cabinet's own state lies only where side runs carry it: its camera (heading at +42), the own
   variables, its region image, the game switches and the link region. Everything else is the
   world, a function of the count alone, the same on every cabinet. link_layout.h, which the maker
   writes from test_link.py's layout table, gives every address; test_link.py computes the slots.

   Built freestanding, no library: every routine the side runs call is at its address (the linker
   script), and each is called directly, so the translator finds it. */
#include "link_layout.h"

#define W(a) (*(volatile unsigned int *)(a))
#define H(a) (*(volatile unsigned short *)(a))
#define B(a) (*(volatile unsigned char *)(a))

#define NET_BANK 0xC0000000u
#define NET_REGS 0xC0010000u    /* a register at twice its index */
#define NET_PROGRAM 0xC0020000u /* the board's program memory, a byte at twice its offset */
#define OWN_PIECE 0x100u        /* in the bank: what the next exchange sends */
#define FIRST_PIECE (0x100u + AREA_SIZE)
#define INPUTS 0xF0040000u
#define PALETTE 0xF1100000u
#define SERIAL 0xF0080000u
#define DRAWING_SPINS 8000u /* about 18 lines of a frame */

/* The link's steps, at LINK_STEP. */
enum { NOT_SET_UP, STARTED, TESTING, LINKED, FAILED };

static unsigned mix(unsigned h, unsigned v) { return (h ^ v) * 0x01000193u + (h >> 13); }
static unsigned halves_swapped(unsigned v) { return (v << 8 & 0xFF00FF00u) | (v >> 8 & 0x00FF00FFu); }

void wait_frame(void);
void world_step(void);
void camera_routine(void);
void camera_step(void);
void draw_2d(void);
void draw(void);
void draw_end(void);
void drawn(void);
void count_end(void);
void link_routine(void);
void player_frame(void);
void input_routine(void);
void call_view(unsigned record);

/* The main loop: a count a pass, never left. Its head is the game's loop head. */
__asm__(".pushsection .at.main_loop, \"ax\"\n"
        "main_loop:\n"
        "  bl count_once\n"
        "  b main_loop\n"
        ".popsection\n");

/* The frame wait: 0x36e04 waits for the first line's interrupt to count a frame (the loop at
   0x36e08 spins while the byte at r13 - 0x7fc8 is r3's low byte). */
__asm__(".pushsection .at.wait, \"ax\"\n"
        "wait_frame:\n"
        "  li 3, 0\n"
        "  lbz 4, -0x7fc8(13)\n"
        "  cmpw 4, 3\n"
        "  beq .-8\n"
        "  blr\n"
        ".popsection\n");

/* Each routine the side runs call by address, as a stub that takes its argument where the game
   gives it (r12 the camera or a task, r14 a player record) and branches to the body. */
__asm__(".pushsection .at.camera_step, \"ax\"\ncamera_step:\n  mr 3, 12\n  b camera_step_body\n"
        ".popsection\n.pushsection .at.view_word, \"ax\"\nview_word:\n  mr 3, 14\n  b view_word_body\n"
        ".popsection\n.pushsection .at.world_step, \"ax\"\nworld_step:\n  b world_step_body\n"
        ".popsection\n.pushsection .at.camera_routine, \"ax\"\ncamera_routine:\n  b camera_routine_body\n"
        ".popsection\n.pushsection .at.draw_2d, \"ax\"\ndraw_2d:\n  b draw_2d_body\n"
        ".popsection\n.pushsection .at.link, \"ax\"\nlink_routine:\n  b link_body\n"
        ".popsection\n.pushsection .at.player_frame, \"ax\"\nplayer_frame:\n  b player_frame_body\n"
        ".popsection\n.pushsection .at.draw, \"ax\"\ndraw:\n  blr\n"
        ".popsection\n.pushsection .at.draw_end, \"ax\"\ndraw_end:\n  b drawn\n"
        ".popsection\n.pushsection .at.drawn, \"ax\"\ndrawn:\n  blr\n"
        ".popsection\n.pushsection .at.count_end, \"ax\"\ncount_end:\n  blr\n"
        ".popsection\n.pushsection .at.tasks, \"ax\"\n"
        "task_a:\n  mr 3, 12\n  b task_a_body\n  .balign 32\n"
        "task_b:\n  mr 3, 12\n  b task_b_body\n  .balign 32\n"
        "task_c:\n  mr 3, 12\n  b task_c_body\n  .balign 32\n"
        "input_routine:\n  b input_body\n"
        ".popsection\n");

/* r14 the record and f20-f31 the singles at VIEW_FLOATS, as the game calls the view word. */
__asm__(".pushsection .text\n"
        "call_view:\n"
        "  stwu 1, -128(1)\n  mflr 0\n  stw 0, 132(1)\n  stw 14, 8(1)\n"
        "  stfd 20, 16(1)\n  stfd 21, 24(1)\n  stfd 22, 32(1)\n  stfd 23, 40(1)\n"
        "  stfd 24, 48(1)\n  stfd 25, 56(1)\n  stfd 26, 64(1)\n  stfd 27, 72(1)\n"
        "  stfd 28, 80(1)\n  stfd 29, 88(1)\n  stfd 30, 96(1)\n  stfd 31, 104(1)\n"
        "  mr 14, 3\n"
        "  lis 4, VIEW_FLOATS@ha\n  addi 4, 4, VIEW_FLOATS@l\n"
        "  lfs 20, 0(4)\n  lfs 21, 4(4)\n  lfs 22, 8(4)\n  lfs 23, 12(4)\n"
        "  lfs 24, 16(4)\n  lfs 25, 20(4)\n  lfs 26, 24(4)\n  lfs 27, 28(4)\n"
        "  lfs 28, 32(4)\n  lfs 29, 36(4)\n  lfs 30, 40(4)\n  lfs 31, 44(4)\n"
        "  bl view_word\n"
        "  lfd 20, 16(1)\n  lfd 21, 24(1)\n  lfd 22, 32(1)\n  lfd 23, 40(1)\n"
        "  lfd 24, 48(1)\n  lfd 25, 56(1)\n  lfd 26, 64(1)\n  lfd 27, 72(1)\n"
        "  lfd 28, 80(1)\n  lfd 29, 88(1)\n  lfd 30, 96(1)\n  lfd 31, 104(1)\n"
        "  lwz 14, 8(1)\n  lwz 0, 132(1)\n  mtlr 0\n  addi 1, 1, 128\n  blr\n"
        /* A task with r12 its record, as the game's walk calls one. */
        "call_task:\n"
        "  mr 12, 3\n  mtctr 4\n  bctr\n"
        /* The camera step with r12 the camera. */
        "call_camera_step:\n"
        "  stwu 1, -16(1)\n  mflr 0\n  stw 0, 20(1)\n"
        "  lis 12, CAMERA@ha\n  addi 12, 12, CAMERA@l\n  bl camera_step\n"
        "  lwz 0, 20(1)\n  mtlr 0\n  addi 1, 1, 16\n  blr\n"
        ".popsection\n");
void call_task(unsigned record, unsigned routine);
void call_camera_step(void);

/* The world of count c: the same on every cabinet. */
void world_step_body(void) {
    const unsigned c = W(COUNT);
    unsigned h = c;
    for (unsigned i = 0; i < 64; ++i) {
        h = mix(h, c + i);
        W(WORLD + 4 * i) = h;
    }
    for (unsigned i = 0; i < RECORDS; ++i) {
        const unsigned p = PLAYER_RECORDS + RECORD_SIZE * i;
        W(p + 4) = mix(h, i);
        /* The fields a slot's player word is made of. */
        H(p + 0x2A) = mix(h, i + 0x2A);
        W(p + 0x44) = mix(h, i + 0x44);
        H(p + 0x74) = mix(h, i + 0x74);
        H(p + 0x76) = mix(h, i + 0x76);
    }
    for (unsigned i = 0; i < 12; ++i) {
        union { float f; unsigned u; } v;
        v.f = (float)((h >> (2 * i) & 0xFF) + 1) / 64.0f;
        W(VIEW_FLOATS + 4 * i) = v.u;
    }
    /* Players' times count down, each from its full time once out. */
    for (unsigned i = 0; i < PLAYERS; ++i) {
        const unsigned a = PLAYER_TIMES + 2 * i;
        H(a) = H(a) == 0 ? PLAYER_TIME : H(a) - 1;
    }
    /* Three tasks, the middle one idle; the walk reaches the last through the second's link. */
    W(TASK_LIST) = 1; W(TASK_LIST + 8) = 0x20; W(TASK_LIST + 0xC) = 0x620A0; W(TASK_LIST + 4) = h & 0xFF;
    W(TASK_LIST + 0x20) = 0; W(TASK_LIST + 0x28) = 0x20; W(TASK_LIST + 0x2C) = 0x620A0;
    W(TASK_LIST + 0x40) = 1; W(TASK_LIST + 0x48) = 0x20; W(TASK_LIST + 0x4C) = 0x620C0; W(TASK_LIST + 0x44) = h >> 8;
    W(TASK_LIST + 0x60) = 3; W(TASK_LIST + 0x68) = 0x10; W(TASK_LIST + 0x6C) = 0x620E0; W(TASK_LIST + 0x64) = h >> 24;
    W(TASK_COUNT) = 4;
    W(INTERRUPT_ROUTINE) = (unsigned)input_routine;
}

void task_a_body(unsigned record) {
    W(record + 0x10) = mix(W(record + 4), record);
    W(WORLD + 0x200) = mix(W(WORLD + 0x200), W(record + 0x10));
}

/* The cabinet's inputs as the ports hold them now, the EEPROM's bit in the middle byte no input. */
static unsigned read_inputs(void) {
    const unsigned system = B(INPUTS + 4), player = B(INPUTS + 8);
    B(INPUTS) = 1;
    const unsigned middle = B(INPUTS + 4);
    B(INPUTS) = 0;
    return (player << 16 | middle << 8 | system) & INPUT_MASK;
}

/* The task that draws: the count's inputs are the frame's it began in, the ones the slot made in
   that frame carries; it waits for the next frame there, and that frame's input interrupt comes. */
void task_b_body(unsigned record) {
    W(record + 0x10) = mix(W(record + 4), W(WORLD));
    const unsigned inputs = read_inputs(), old = W(INPUT_NOW);
    wait_frame();
    W(INPUT_NOW) = inputs;
    W(INPUT_NOW + 4) = inputs & ~old;
    W(INPUT_NOW + 8) = old & ~inputs;
    W(INPUT_NOW + 12) = (inputs & ~old) ^ W(INPUT_NOW + 12);
    ((void (*)(void))W(INTERRUPT_ROUTINE))();
    B(FRAME_BYTE) = 0;
}

void task_c_body(unsigned record) {
    unsigned h = record;
    for (unsigned a = WORLD + 0x300; a < WORLD + 0x400; a += 4) {
        h = mix(h, W(a) + W(record + 4));
        W(a) = h;
    }
    W(record + 0x14) = h;
}

/* The input interrupt's routine: the cabinet's inputs as the game keeps them. The EEPROM's bit
   in the middle byte is no input. */
void input_body(void) {
    const unsigned now = W(INPUT_NOW) & INPUT_MASK, before = W(INPUTS_KEPT) & INPUT_MASK;
    W(INPUTS_KEPT) = now;
    W(INPUTS_KEPT + 4) = now & ~before;
    W(INPUTS_KEPT + 8) = before & ~now;
}

void camera_routine_body(void) {
    W(CAMERA + 0x200) = mix(W(CAMERA + 0x200), W(INPUTS_KEPT + 4));
}

void camera_step_body(unsigned camera) {
    H(camera + HEADING) += (W(INPUTS_KEPT) & 0xFF) + 1;
    W(camera + 0x100) = mix(W(camera + 0x100), W(WORLD));
}

/* f20-f31 as they came, each read before any call can change it. */
#define READ_F(n) __asm__ volatile("fmr %0, " #n : "=f"(f[n - 20]))
void view_word_body(unsigned record) {
    double f[12];
    READ_F(20); READ_F(21); READ_F(22); READ_F(23); READ_F(24); READ_F(25);
    READ_F(26); READ_F(27); READ_F(28); READ_F(29); READ_F(30); READ_F(31);
    double sum = 0.5;
    for (int i = 0; i < 12; ++i) sum = sum * 0.75 + f[i];
    W(record + 0x80) = (unsigned)(int)(sum * 1024.0);
    W(record) = mix(W(record + 4), W(record + 0x80)) & ~2u;
}

/* The region image: the cabinet's own 2D, from its camera and the world. */
void draw_2d_body(void) {
    unsigned h = H(CAMERA + HEADING);
    for (unsigned i = 0; i < 256; ++i) {
        h = mix(h, W(WORLD + 4 * (i & 63)));
        W(REGION_2D + 4 * i) = h;
    }
}

void player_frame_body(void) {}

/* A slot's player word: from its cabinet's player record, the second half by the sign of +0x44. */
static unsigned player_word(unsigned record) {
    return (unsigned)H(record + 0x2A) << 16 | ((int)W(record + 0x44) < 0 ? H(record + 0x76) : H(record + 0x74));
}

/* The outgoing slot of the count to come, from this count's state. */
static void make_outgoing(void) {
    const unsigned record = W(SEAT_RECORD);
    W(OUTGOING + SLOT_INPUT) = read_inputs();  /* what the next count's task reads, this frame's */
    W(OUTGOING + SLOT_PLAYER) = player_word(record);
    W(OUTGOING + SLOT_HEADING) = (unsigned)H(CAMERA + HEADING) << 16;
    W(OUTGOING + SLOT_RECORD) = W(record);
}

/* The character entries of the next count's slot, taken once this count's is sent: the slot of
   count c carries the view words of count c - 2. */
static void make_entries(void) {
    for (unsigned i = 0; i < RECORDS; ++i) {
        const unsigned p = PLAYER_RECORDS + RECORD_SIZE * i, e = OUTGOING + SLOT_ENTRIES + 12 * i;
        W(e) = W(p);
        /* The kept word: the last bytes of the record's four kept fields, own variables. */
        W(e + 4) = B(p + 0x3F03) << 24 | B(p + 0x3F23) << 16 | B(p + 0x34A3) << 8 | B(p + 0x34FF);
        W(e + 8) = W(p + 0x10);
    }
}

/* The link routine: the count up, the outgoing slot into link area slot c & 3 and the area to the
   net board, then the count's end. */
void link_body(void) {
    const unsigned c = W(COUNT) + 1;
    W(COUNT) = c;
    if (B(LINK_STEP) == LINKED) {
        /* The slot of the count ending takes its player word as the count left it. */
        W(LINK_AREA + 0x100 + 0x200 * ((c - 1) & 3) + SLOT_PLAYER) = player_word(W(SEAT_RECORD));
        W(OUTGOING + SLOT_COUNT) = c;
        const unsigned slot = LINK_AREA + 0x100 + 0x200 * (c & 3);
        for (unsigned i = 0; i < 0x200; i += 4) W(slot + i) = W(OUTGOING + i);
        W(LINK_AREA + AREA_COUNT) = c;
        for (unsigned i = 0; i < AREA_SIZE; i += 4) W(NET_BANK + OWN_PIECE + i) = halves_swapped(W(LINK_AREA + i));
        make_entries();
    }
    count_end();
}

/* status 1: its 32-bit read gives the low byte first, then the high one. */
static unsigned status1(void) {
    const unsigned v = W(NET_REGS + 2 * 0x8A);
    return (v >> 24 & 0xFF) | (v >> 8 & 0xFF00);
}

/* The net board's set-up, as the game does it: master unless the board says slave, started, its
   start-up answered, and the ring test's result read (place and cabinets). */
static void link_setup(void) {
    switch (B(LINK_STEP)) {
    case NOT_SET_UP: {
        if (W(COUNT) < 2) return;
        const unsigned role = B(ROLE);
        W(NET_PROGRAM + 2 * 0x400) = role == 2 ? 0x10000 : 0;
        W(NET_PROGRAM + 2 * 0x402) = 0x00400000;             /* the ring's size, 0x4000 */
        W(NET_PROGRAM + 2 * 0x404) = (AREA_SIZE >> 8) << 16; /* the area's size */
        B(NET_REGS + 2 * 0xC0) = 1;
        B(LINK_STEP) = STARTED;
        return;
    }
    case STARTED:
        if (status1() != 0xE000) return;
        W(NET_REGS + 2 * 0x88) = 0x00F00000;
        B(LINK_STEP) = TESTING;
        return;
    case TESTING: {
        const unsigned s = status1();
        if (s == 0x0040) {
            B(LINK_STEP) = FAILED;
            return;
        }
        if ((s & 0xF000) != 0x2000) return;
        const unsigned place = (s - 0x2021) & 31, cabinets = ((s - 0x2021) >> 5 & 0x7FF) + 1;
        B(SEAT) = place + 1;
        W(SEAT_TIME) = PLAYER_TIMES + 2 * place;
        W(SEAT_RECORD) = PLAYER_RECORDS + RECORD_SIZE * place;
        B(PLACES) = cabinets;
        W(PLAYER_MASK) = cabinets >= 32 ? ~0u : ~(~0u >> cabinets);
        W(JOINED_MASK) = 0x80000000u >> place;
        B(MODE) = MODE_PLAY;
        B(LINK_STEP) = LINKED;
        return;
    }
    case LINKED:
        if (status1() == 0x0040) B(LINK_STEP) = FAILED;
        return;
    default: return;
    }
}

/* The card's part of a frame: its input entry, its link entry (the input word of the cabinet
   before this one, the first piece the board takes) and a sound command every 30 frames. */
static unsigned colour(unsigned word) {
    unsigned rgb = 0;
    if ((word >> 16 & 0xFF) == 0xFF) rgb |= 0x001F;
    if ((word >> 8 & 0xFF) == 0xFF) rgb |= 0x03E0;
    if ((word & 0xFF) == 0xFF) rgb |= 0x7C00;
    return rgb;
}

static void card_frame(void) {
    const unsigned system = B(INPUTS + 4), player = B(INPUTS + 8);
    B(INPUTS) = 1;
    const unsigned middle = B(INPUTS + 4) | 0x20;
    B(INPUTS) = 0;
    W(PALETTE + 4 * INPUT_ENTRY) = colour(system << 16 | middle << 8 | player);
    if (B(LINK_STEP) == LINKED) {
        unsigned before = 0;
        if (B(PLACES) >= 2) {
            const unsigned c = halves_swapped(W(NET_BANK + FIRST_PIECE + AREA_COUNT));
            const unsigned w = halves_swapped(W(NET_BANK + FIRST_PIECE + 0x100 + 0x200 * (c & 3) + SLOT_INPUT));
            /* The slot's input word as the game keeps it: player << 16 | middle << 8 | system. */
            before = colour((w & 0xFF) << 16 | ((w >> 8 & 0xFF) | 0x20) << 8 | (w >> 16 & 0xFF));
        }
        W(PALETTE + 4 * LINK_ENTRY) = before;
    }
    if (W(COUNT) % 30 == 29) B(SERIAL) = W(COUNT) / 30 + 1;
}

/* The game's drawing takes the most of a frame: its link routine, and the count going up, come late
   in the frame, after the lines at which one-board mode makes a remote's packet of that frame. */
static void drawing_time(void) {
    for (volatile unsigned i = 0; i < DRAWING_SPINS; ++i) {
    }
}

void count_once(void) {
    world_step();
    unsigned task = TASK_LIST;
    for (unsigned k = 0; k < W(TASK_COUNT) && k < 16; ++k) {
        if (W(task) & 1) call_task(task, W(task + 0xC));
        task += W(task + 8);
    }
    camera_routine();
    call_camera_step();
    for (unsigned i = 0; i < RECORDS; ++i) call_view(PLAYER_RECORDS + RECORD_SIZE * i);
    draw_2d();
    player_frame();
    drawing_time();
    link_setup();
    if (B(LINK_STEP) == LINKED) make_outgoing();
    card_frame();
    draw();
    draw_end();
    link_routine();
}
