/* Compiled fixture for pointer discovery: code in a RAM copy whose only way to some functions is a
   pointer to them, kept in data or built in a register. */

typedef void (*handler_fn)(int);

struct object {
    int state;
    handler_fn handler;
};

volatile int sink;
volatile handler_fn registered;

#define KEEP __attribute__((noinline, noclone))

/* pointers in a data word of the copy */
KEEP void handler_a(int x) { sink = x + 1; }
KEEP void handler_b(int x) { sink = x * 2; }

struct object objects[2] = {{1, handler_a}, {2, handler_b}};

/* a pointer built in a register (and stored) */
KEEP void handler_c(int x) { sink = x - 3; }

/* bl */
KEEP void register_handler(void) { registered = handler_c; }

/* bl */
KEEP void update(struct object *o, int x) { o->handler(x + o->state); }

/* the seed */
__attribute__((section(".text.start"))) void _start(void) {
    register_handler();
    for (int i = 0;; i = (i + 1) & 1) {
        update(&objects[i], sink);
        registered(sink);
    }
}
