/* Compiled fixture for the analysis: code in the program ROM. The comment before each function says how
   the analysis reaches it; the test lists the ones it cannot reach by design. */

typedef int (*op_fn)(int);

volatile int sink;
volatile op_fn stored_handler;

int switch_with_table(int x); /* compiled_switch.c: gcc's own table-relative switch */

#define KEEP __attribute__((noinline, noclone))

/* bl */
KEEP int leaf_mul(int x) { return x * 3 + 1; }

/* bl, from a loop */
KEEP int leaf_sum(const int *p, int n) {
    int s = 0;
    for (int i = 0; i < n; ++i) s += p[i] ^ i;
    return s;
}

/* reached only by the sibling branch at the end of sibling_caller: an expected miss */
KEEP int sibling_only(int x) { return leaf_mul(x) - sink; }

/* bl */
KEEP int sibling_caller(int x) {
    sink = x;
    return sibling_only(x + 1);
}

/* table calls through a bounded table of function pointers */
KEEP int table_op0(int x) { return x + 1; }
KEEP int table_op1(int x) { return x - 1; }
KEEP int table_op2(int x) { return x << 2; }
KEEP int table_op3(int x) { return leaf_mul(x); }
static op_fn const op_table[4] = {table_op0, table_op1, table_op2, table_op3};

/* bl */
KEEP int call_from_table(unsigned i, int x) {
    if (i < 4) return op_table[i](x) + 1;
    return leaf_mul(x) + 2;
}

/* a call through CTR holding a constant */
KEEP int constant_call_target(int x) { return x * x; }

/* a tail jump through CTR holding a constant */
KEEP int constant_jump_target(int x) { return x / 3; }

/* bl */
KEEP int call_through_constant(int x) {
    op_fn f = constant_call_target;
    __asm__("" : "+r"(f)); /* gcc no longer sees the target; the register still holds it */
    return f(x) + 5;
}

/* bl */
KEEP int jump_through_constant(int x) {
    op_fn f = constant_jump_target;
    __asm__("" : "+r"(f));
    return f(x);
}

/* a jump through LR holding a constant */
KEEP void lr_jump_target(void) { sink = 7; }

/* bl */
KEEP void jump_through_lr(void) {
    __asm__ volatile("lis 9, lr_jump_target@ha\n\taddi 9, 9, lr_jump_target@l\n\tmtlr 9\n\tblr" ::: "r9", "memory");
}

/* the constant in SRR0 at an rfi */
KEEP void rfi_target(void) { sink = 9; }

/* bl */
KEEP void return_from_interrupt(void) {
    __asm__ volatile("lis 9, rfi_target@ha\n\taddi 9, 9, rfi_target@l\n\tmtsrr0 9\n\trfi" ::: "r9", "memory");
}

/* its address goes through memory before the call: an expected miss (and an unresolved call) */
KEEP int via_memory(int x) { return x + 100; }

/* bl */
KEEP void store_handler(void) { stored_handler = via_memory; }

/* bl */
KEEP int call_stored(int x) { return stored_handler(x); }

/* bl, and it calls everything else */
KEEP int run_all(int x) {
    static const int data[5] = {1, 2, 3, 4, 5};
    int r = leaf_sum(data, 5);
    r += sibling_caller(x);
    for (unsigned i = 0; i < 5; ++i) r += call_from_table(i, x);
    r += call_through_constant(r);
    r += jump_through_constant(r);
    jump_through_lr();
    store_handler();
    r += call_stored(r);
    r += switch_with_table(x);
    if (r & 1) return_from_interrupt();
    return r;
}

/* the seed */
__attribute__((section(".text.start"))) void _start(void) {
    for (;;) sink = run_all(sink);
}
