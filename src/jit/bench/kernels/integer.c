/* Integer kernel: a multiply-rotate hash over a counter. */
typedef unsigned int u32;
u32 test_main(void) {
    u32 h = 0x12345678u;
    for (u32 i = 0; i < 600000000u; ++i) {
        h ^= i * 2654435761u;
        h = (h << 13 | h >> 19) * 5u + 0xe6546b64u;
    }
    return h;
}
