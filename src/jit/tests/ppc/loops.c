/* Loops over an array on the stack, then loops that only compute: nested, with branches that
   depend on the data, in the caller and in a small leaf function, so that their blocks keep their
   bookkeeping in host registers. */
typedef unsigned int u32;

__attribute__((noinline)) static u32 chain(u32 n) {
    u32 steps = 0;
    while (n != 1) {
        n = (n & 1) ? 3 * n + 1 : n >> 1;
        ++steps;
    }
    return steps;
}

u32 test_main(void) {
    volatile u32 words[64];
    u32 total = 0;
    for (u32 i = 0; i < 64; ++i) words[i] = i * 2654435761u;
    for (u32 round = 0; round < 4; ++round)
        for (u32 i = 0; i < 64; ++i) total += words[i] + round;
    for (u32 n = 1; n < 100; ++n) {
        u32 x = n, steps = 0;
        while (x != 1) {
            x = (x & 1) ? 3 * x + 1 : x >> 1;
            ++steps;
        }
        total += steps * (n & 7);
    }
    return total + chain(27);
}
