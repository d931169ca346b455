/* The kernels built for the host: runs test_main once and prints its result and time. */
#include <stdio.h>
#include <time.h>
unsigned test_main(void);
int main(void) {
    struct timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    unsigned r = test_main();
    clock_gettime(CLOCK_MONOTONIC, &b);
    printf("%08x %.6f\n", r, (b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) / 1e9);
    return 0;
}
