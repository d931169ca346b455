/* State-machine kernel: actors in an array of structures, each stepped through a state machine of
   if/else tests (no switch), with calls of small update functions that load and store their
   fields. */
typedef unsigned int u32;

struct actor {
    u32 x, y;
    u32 vx, vy;
    u32 state, timer;
    u32 hits;
};

__attribute__((noinline)) static void move(struct actor* a) {
    a->x += a->vx;
    a->y += a->vy;
}

__attribute__((noinline)) static u32 bounce(struct actor* a, u32 limit) {
    u32 hit = 0;
    if (a->x > limit) {
        a->vx = 0u - a->vx;
        hit = 1;
    }
    if (a->y > limit) {
        a->vy = 0u - a->vy;
        hit = 1;
    }
    a->hits += hit;
    return hit;
}

__attribute__((noinline)) static void retarget(struct actor* a, u32 seed) {
    a->vx = (seed & 15) + 1;
    a->vy = ((seed >> 4) & 15) + 1;
    a->timer = (seed >> 8) & 63;
}

u32 test_main(void) {
    struct actor actors[32];
    u32 seed = 0x2545f491u;
    for (u32 i = 0; i < 32; ++i) {
        actors[i].x = i * 37;
        actors[i].y = i * 91;
        actors[i].state = i & 3;
        actors[i].hits = 0;
        seed = seed * 1664525u + 1013904223u;
        retarget(&actors[i], seed);
    }
    u32 sum = 0;
    for (u32 round = 0; round < 4500000; ++round) {
        for (u32 i = 0; i < 32; ++i) {
            struct actor* a = &actors[i];
            if (a->state == 0) {  /* walking */
                move(a);
                if (bounce(a, 4000)) a->state = 1;
            } else if (a->state == 1) {  /* turning */
                seed = seed * 1664525u + 1013904223u;
                retarget(a, seed >> 7);
                a->state = 2;
            } else if (a->state == 2) {  /* waiting */
                if (a->timer == 0) a->state = 0;
                else --a->timer;
            } else {  /* idle until hit often enough */
                move(a);
                if (a->hits > 3) {
                    a->hits = 0;
                    a->state = 0;
                }
            }
            sum += a->x ^ (a->y << 3) ^ a->state;
        }
    }
    return sum;
}
