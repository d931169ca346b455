/* Compiled fixture: a switch that gcc turns into its own table-relative jump table (lwzx; add; mtctr;
   bctr), which the analysis leaves as an unresolved jump. Compiled with jump tables on. */
extern volatile int sink;

__attribute__((noinline)) int switch_with_table(int x) {
    switch (x) {
    case 0: return sink + 11;
    case 1: return sink * 7;
    case 2: return sink - 5;
    case 3: return sink ^ 0x55;
    case 4: return sink << 3;
    case 5: return sink >> 2;
    case 6: return -sink;
    case 7: return sink | 0x100;
    default: return 0;
    }
}
