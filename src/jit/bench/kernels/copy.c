/* Memory kernel: word copies between two buffers on the stack, with a checksum. */
typedef unsigned int u32;
u32 test_main(void) {
    static const u32 n = 16384;
    volatile u32 a[16384], b[16384];
    for (u32 i = 0; i < n; ++i) a[i] = i * 2654435761u;
    u32 sum = 0;
    for (u32 round = 0; round < 25000; ++round) {
        for (u32 i = 0; i < n; ++i) b[i] = a[i] + round;
        sum += b[round % n];
        for (u32 i = 0; i < n; ++i) a[i] = b[(i + 1) % n];
    }
    return sum;
}
