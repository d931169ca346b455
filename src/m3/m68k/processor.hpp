// Our own 68000 interpreter, the core under the sound, music and comm boards' CPUs. A board derives
// from it (through m3::SavedM68k), fills in the memory callbacks with its 68000 memory map and
// drives it with reset, the interrupt level input and execute_until. The core is deterministic:
// it keeps no host time, allocates nothing while it runs, and the whole of its state at an
// instruction boundary fits the 154 bytes that visit_block walks.
//
// Timing follows the 68000's documented instruction and exception cycle counts (whole
// instructions, not bus cycles); memory is reached one byte or word at a time through the
// callbacks (instruction words from the board's fetch pages), with the two-word prefetch queue kept
// the way the chip keeps it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace m68k {

enum class Model : uint8_t { M68000 };

// Bits of the run flags word. The boards only test it for zero (the comm board's idle skip gives up
// while it is not): every bit is cleared again once the core has acted on it, except the stopped and
// halted states, which last until an interrupt or a reset.
enum : uint32_t {
    kFlagStopped = 0x01,       // STOP executed: idle until an interrupt above the mask
    kFlagHalted = 0x02,        // double fault: idle until reset
    kFlagTrace = 0x08,         // the last instruction ran with T1 set: take the trace exception next
    kFlagCheckIrq = 0x40,      // look at the interrupt level before the next instruction
    kFlagLevel7Edge = 0x80,    // the input rose to level 7 (taken even under mask 7)
};

struct Ops;  // the instruction semantics (ops.hpp)

// Everything the core keeps. The status register is one byte per bit with the mask last, as the
// save block has it; loaded bytes are kept as they are (any non-zero byte counts as a set bit).
struct Status {
    uint8_t t1, t0, s, m, x, n, z, v, c, mask;
};
static_assert(sizeof(Status) == 10);

struct Core {
    int64_t clock;
    uint32_t pc;   // address of ird at an instruction boundary
    uint32_t pc0;  // address of the instruction being executed
    Status sr;
    uint32_t r[16];  // D0..D7, A0..A7 (A7 is the active stack pointer)
    uint32_t usp, isp, msp;  // usp is current in supervisor mode, isp in user mode; msp only carried
    uint8_t polled;  // the level last sampled
    uint32_t vbr, sfc, dfc, cacr, caar;  // carried: a 68000 has none (its vectors start at 0)
    uint16_t irc;  // the prefetched next word
    uint16_t ird;  // the current instruction word
    uint32_t irq_mode;
    uint8_t ipl;  // the interrupt level input
    // Carried for the block's sake; this core keeps nothing in them.
    uint8_t latch_b1, latch_b2;
    uint32_t latch_w1, latch_w2, latch_w3;
    uint16_t latch_h1, latch_h2;
    uint32_t flags;
    // Not saved: cycles of the instruction being executed (zero between instructions).
    int32_t cycles;
};

class Processor {
public:
    explicit Processor(Model model = Model::M68000);
    virtual ~Processor();

    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    // --- Callback slots, in this order. The memory callbacks get 24-bit addresses; word accesses
    // are always at even addresses (odd ones raise the address error before reaching them).
    virtual void advance_clock(int32_t cycles) { k_.clock += cycles; }
    virtual uint8_t read8(uint32_t address) const = 0;
    virtual uint16_t read16(uint32_t address) const = 0;
    virtual uint16_t read16_at_reset(uint32_t address) const { return read16(address); }
    virtual uint16_t read16_for_disassembly(uint32_t address) const { return read16(address); }
    virtual void write8(uint32_t address, uint8_t value) const = 0;
    virtual void write16(uint32_t address, uint16_t value) const = 0;
    virtual uint16_t read_interrupt_vector(uint8_t level) {
        (void)level;
        return 0;
    }
    // Notification hooks. did_reset is called at the end of every reset.
    virtual void did_reset() {}
    virtual void did_halt() {}                       // double fault: the core stops for good
    virtual void did_execute_reset() {}              // the RESET instruction pulsed the reset line
    virtual void did_stop(uint16_t sr) { (void)sr; } // STOP loaded this status register
    virtual void did_change_mode(bool supervisor) { (void)supervisor; }
    virtual void did_change_level(uint8_t level) { (void)level; }  // the interrupt input changed
    // Called as an interrupt starts being processed, before the status register and the vector.
    virtual void interrupt_taken(uint8_t level) { (void)level; }
    virtual void will_take_exception(uint16_t vector) { (void)vector; }
    virtual void did_take_exception(uint16_t vector) { (void)vector; }
    virtual void did_address_error(uint32_t address) { (void)address; }
    virtual void did_execute_illegal(uint16_t opcode) { (void)opcode; }
    virtual void did_execute_line_a(uint16_t opcode) { (void)opcode; }
    virtual void did_execute_line_f(uint16_t opcode) { (void)opcode; }
    virtual void did_trace() {}
    virtual void did_return_from_exception() {}

    // --- Operations.
    void reset();
    void set_interrupt_level(uint8_t level);
    // Whole instructions (or exception entries) while the clock is below target.
    void execute_until(int64_t target);
    // Exactly one instruction, or one interrupt or exception entry, or one idle step when stopped.
    void execute_one();

    Model model() const { return model_; }
    int64_t clock() const { return k_.clock; }
    void set_clock(int64_t cycles) { k_.clock = cycles; }
    uint32_t pc() const { return k_.pc; }
    uint32_t pc0() const { return k_.pc0; }
    // Jumps: the prefetch queue is refilled from the new address (it must be even).
    void set_pc(uint32_t address);
    uint16_t ird() const { return k_.ird; }  // the current instruction word (next to run)
    uint16_t irc() const { return k_.irc; }  // the prefetched word after it
    uint32_t flags() const { return k_.flags; }
    uint8_t interrupt_level() const { return k_.ipl; }
    uint32_t interrupt_mode() const { return k_.irq_mode; }
    void set_interrupt_mode(uint32_t mode) { k_.irq_mode = mode; }
    bool stopped() const { return (k_.flags & kFlagStopped) != 0; }
    bool halted() const { return (k_.flags & kFlagHalted) != 0; }

    // Instruction words from a 64 KB page (address >> 16) read straight from `base` (big-endian,
    // base[0] at the page's first address) instead of through read16. Only for memory whose reads
    // have no effect and that read16 would answer the same; data accesses still take the callbacks.
    // nullptr sends the page's fetches back to read16.
    void set_fetch_page(uint32_t page, const uint8_t* base) { fetch_[page & 0xFF] = base; }

    uint32_t d(int n) const { return k_.r[n & 7]; }
    void set_d(int n, uint32_t value) { k_.r[n & 7] = value; }
    uint32_t a(int n) const { return k_.r[8 + (n & 7)]; }
    void set_a(int n, uint32_t value) { k_.r[8 + (n & 7)] = value; }
    uint32_t usp() const { return k_.sr.s ? k_.usp : k_.r[15]; }
    uint32_t isp() const { return k_.sr.s ? k_.r[15] : k_.isp; }

    bool x() const { return k_.sr.x != 0; }
    bool n() const { return k_.sr.n != 0; }
    bool z() const { return k_.sr.z != 0; }
    bool v() const { return k_.sr.v != 0; }
    bool c() const { return k_.sr.c != 0; }
    void set_x(bool b) { k_.sr.x = b; }
    void set_n(bool b) { k_.sr.n = b; }
    void set_z(bool b) { k_.sr.z = b; }
    void set_v(bool b) { k_.sr.v = b; }
    void set_c(bool b) { k_.sr.c = b; }
    uint16_t ccr() const;
    void set_ccr(uint16_t value);
    uint16_t sr() const;
    // Switches the stack pointers when S changes; the 68000 keeps no T0 or M bit.
    void set_sr(uint16_t value);

    // The save block: every field the core keeps, in the block's order and at its width
    // (fn(pointer, size) for each). 154 bytes in all.
    template <class Fn>
    void visit_block(Fn&& fn) {
        fn(&k_.clock, 8);
        fn(&k_.pc, 4);
        fn(&k_.pc0, 4);
        fn(&k_.sr, 10);
        fn(k_.r, 64);
        fn(&k_.usp, 4);
        fn(&k_.isp, 4);
        fn(&k_.msp, 4);
        fn(&k_.polled, 1);
        fn(&k_.vbr, 4);
        fn(&k_.sfc, 4);
        fn(&k_.dfc, 4);
        fn(&k_.cacr, 4);
        fn(&k_.caar, 4);
        fn(&k_.irc, 2);
        fn(&k_.ird, 2);
        fn(&k_.irq_mode, 4);
        fn(&k_.ipl, 1);
        fn(&k_.latch_b1, 1);
        fn(&k_.latch_b2, 1);
        fn(&k_.latch_w1, 4);
        fn(&k_.latch_w2, 4);
        fn(&k_.latch_w3, 4);
        fn(&k_.latch_h1, 2);
        fn(&k_.latch_h2, 2);
        fn(&k_.flags, 4);
    }
    static constexpr size_t kBlockSize = 154;

private:
    friend struct Ops;

    Core k_{};
    Model model_;
    const uint8_t* fetch_[256] = {};

    void step(void (*const* table)(Processor&, uint16_t));
    bool service_flags();
};

}  // namespace m68k
