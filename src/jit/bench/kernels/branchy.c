/* Branchy kernel: Collatz chain lengths, data-dependent branches throughout. */
typedef unsigned int u32;
u32 test_main(void) {
    u32 total = 0;
    for (u32 n = 1; n < 2600000u; ++n) {
        u32 x = n, steps = 0;
        while (x != 1) {
            x = (x & 1) ? 3 * x + 1 : x >> 1;
            ++steps;
        }
        total += steps;
    }
    return total;
}
