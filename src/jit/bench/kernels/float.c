/* Floating-point kernel: a Mandelbrot escape count in double precision. */
typedef unsigned int u32;
u32 test_main(void) {
    u32 total = 0;
    for (int py = 0; py < 200; ++py)
        for (int px = 0; px < 300; ++px) {
            double cr = -2.0 + px * 0.01, ci = -1.0 + py * 0.01, zr = 0, zi = 0;
            u32 k = 0;
            /* At px 0, py 0 the first step gives zr -2 and zi -1, whose squares sum to 5, so k
               stops at 1; points that never escape cost 1000. */
            while (k < 1000 && zr * zr + zi * zi < 4.0) {
                double t = zr * zr - zi * zi + cr;
                zi = 2.0 * zr * zi + ci;
                zr = t;
                ++k;
            }
            total += k;
        }
    return total;
}
