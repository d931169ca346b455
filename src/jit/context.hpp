// One board's PowerPC 603e as the translated code sees it, and the dispatch through the
// translation's code tables.
//
// The fields that translated code reads and writes sit in one standard-layout block at the start
// of the context (ContextBlock), at the offsets the ContextLayout words give; the static_asserts
// below keep the two in step. What only the run-time uses (callbacks, the shared direct map, the
// exception returns) follows the block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "jit/bus.hpp"
#include "jit/context_layout.hpp"
#include "jit/entry_row.hpp"

namespace recomp {

class Context;

// Drives the guest frame from the cycle count (the frame timing); returns the next cycle at which
// it wants to run.
class Scheduler {
public:
    virtual ~Scheduler() = default;
    virtual std::uint64_t advance(Context& context) = 0;
};

using HookFunction = std::uint32_t (*)(Context* context, std::uint32_t address, void* data);

inline constexpr std::uint32_t call_stack_capacity = 4096;

// The architected registers: saved as one raw block and copied by take_state_of.
struct Registers {
    std::uint32_t gpr[32];
    std::uint64_t fpr[32];  // raw bits of IEEE doubles
    std::uint32_t cr, xer, lr, ctr, fpscr;
    std::uint32_t pc;  // the guest block now running
    std::uint32_t msr, srr0, srr1;
    std::uint32_t sprg[4];
    std::uint32_t dsisr, dar;
    std::uint32_t dec_slot;  // SPR 22 as stored; the live decrementer is the timing state
    std::uint32_t sdr1, ear;
    std::uint64_t time_base_value;
    std::uint32_t sr[16];
    std::uint32_t bat[16];  // SPRs 528..543
    std::uint32_t pvr, hid0, hid1, iabr;
    std::uint32_t spr976[7];
    std::uint32_t reservation_address;
    bool reservation_valid;
    std::uint64_t fprf_value;  // the result whose FPRF class is still owed
    std::uint32_t fprf_kind;   // 0 none, 1 double, 2 single
};

struct ContextBlock {
    Registers regs;
    jit::Bus* bus;
    std::uint32_t next_pc;  // where a returning translated function goes on
    std::uint32_t tbl_step;
    std::uint64_t external_interrupts;
    std::uint64_t block_count;
    std::uint64_t decrementer_interrupts;
    std::uint64_t idle_skipped;
    std::uint64_t loop_restarts;
    const jit::EntryRow* current_row;
    std::uint32_t recent_blocks[16];
    std::uint32_t recent_count;
    bool running;
    bool restart_taken;
    bool dec_pending;
    std::uint64_t taken_back_blocks;
    std::uint32_t current_entry;  // the resume value the called function reads
    std::uint32_t dec_value;
    std::uint64_t taken_back_cycles;
    const jit::EntryRow* function_rows;
    std::uint64_t function_row_count;
    const jit::EntryRow* block_rows;
    std::uint64_t block_row_count;
    const std::uint32_t* direct_cells;
    HookFunction hook;
    void* hook_data;
    Scheduler* scheduler;
    std::uint64_t time_base_offset;
    std::uint64_t dec_written_at;
    std::uint64_t dec_fires_at;
    std::uint64_t spare[4];
    std::uint32_t call_stack[call_stack_capacity];
    std::uint64_t call_depth;  // may pass the capacity; only the stored entries are read
    std::uint64_t block_budget;
    std::uint64_t cycle_limit;
    std::uint64_t scheduler_due;
    std::uint64_t cycles;
    std::uint64_t deadline;
};

static_assert(std::is_standard_layout_v<ContextBlock>);
static_assert(std::is_trivially_copyable_v<ContextBlock>);
static_assert(offsetof(ContextBlock, regs) == 0);
static_assert(offsetof(Registers, fpr) == 128);
static_assert(offsetof(Registers, cr) == 384);
static_assert(offsetof(Registers, xer) == 388);
static_assert(offsetof(Registers, lr) == 392);
static_assert(offsetof(Registers, ctr) == 396);
static_assert(offsetof(Registers, fpscr) == 400);
static_assert(offsetof(Registers, pc) == 404);
static_assert(offsetof(Registers, msr) == 408);
static_assert(offsetof(Registers, srr0) == 412);
static_assert(offsetof(Registers, srr1) == 416);
static_assert(offsetof(Registers, sprg) == 420);
static_assert(offsetof(Registers, dsisr) == 436);
static_assert(offsetof(Registers, dar) == 440);
static_assert(offsetof(Registers, sdr1) == 448);
static_assert(offsetof(Registers, ear) == 452);
static_assert(offsetof(Registers, sr) == 464);
static_assert(offsetof(Registers, bat) == 528);
static_assert(offsetof(Registers, pvr) == 592);
static_assert(offsetof(Registers, hid0) == 596);
static_assert(offsetof(Registers, hid1) == 600);
static_assert(offsetof(Registers, iabr) == 604);
static_assert(offsetof(Registers, spr976) == 608);
static_assert(offsetof(Registers, reservation_address) == 636);
static_assert(offsetof(Registers, reservation_valid) == 640);
static_assert(offsetof(Registers, fprf_value) == 648);
static_assert(offsetof(Registers, fprf_kind) == 656);
static_assert(offsetof(ContextBlock, bus) == 664);
static_assert(offsetof(ContextBlock, next_pc) == 672);
static_assert(offsetof(ContextBlock, block_count) == 688);
static_assert(offsetof(ContextBlock, recent_blocks) == 728);
static_assert(offsetof(ContextBlock, recent_count) == 792);
static_assert(offsetof(ContextBlock, current_entry) == 808);
static_assert(offsetof(ContextBlock, call_stack) == 944);
static_assert(offsetof(ContextBlock, call_depth) == 17328);
static_assert(offsetof(ContextBlock, cycles) == 17360);
static_assert(offsetof(ContextBlock, deadline) == 17368);

// The layout words of this build, drawn from the two blocks so that they cannot drift.
inline constexpr jit::ContextLayout fixed_layout{
    offsetof(ContextBlock, regs),          0,
    offsetof(ContextBlock, next_pc),       offsetof(ContextBlock, current_entry),
    offsetof(ContextBlock, block_count),   offsetof(ContextBlock, cycles),
    offsetof(ContextBlock, deadline),      offsetof(ContextBlock, recent_blocks),
    offsetof(ContextBlock, recent_count),  offsetof(ContextBlock, call_stack),
    offsetof(ContextBlock, call_depth),    call_stack_capacity,
    offsetof(m3::BusFixed, ram),           offsetof(m3::BusFixed, write_limit8),
    offsetof(m3::BusFixed, dirty_pages),   12,
};

// 262,144 cells, one per word below 0x100000: the 1-based index of the first function row there.
struct DirectMap {
    std::vector<std::uint32_t> cells;
};

class Context : public ContextBlock {
public:
    // The loop restart's jump back to the start of the game's loop; caught only by run.
    struct LoopRestart {
        std::uint32_t address;
    };

    Context(jit::Bus& bus, std::span<const jit::EntryRow> function_rows);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    void set_block_rows(std::span<const jit::EntryRow> rows);
    // Moves the context onto other code of the same translation (another tier's: the same rows,
    // addresses and resume values, in the same order; throws std::logic_error otherwise). Only
    // where no translated code is on the stack: the guest state is untouched, and the next
    // dispatch runs the new code.
    void switch_code(std::span<const jit::EntryRow> functions, std::span<const jit::EntryRow> blocks);
    void take_state_of(const Context& other);

    // Dispatch.
    const jit::EntryRow* find_code(std::uint32_t address) const;
    void enter(std::uint32_t address);
    void run(std::uint32_t start, bool forever);
    [[noreturn]] void run_from(std::uint32_t start);
    bool follow_return(std::uint32_t expected);
    void at_safe_point(std::function<void(std::uint32_t)> callback);
    // Called at the next safe point after every at_safe_point callback, to leave the run by an
    // exception (the block there is counted, and counted again when the run resumes at it);
    // replaces an earlier one. A loaded state drops it.
    void exit_at_safe_point(std::function<void(std::uint32_t)> exit);

    // Memory helpers.
    void zero_line(std::uint32_t address);
    void load_string(std::uint32_t first_register, std::uint32_t address, std::uint32_t count);
    void store_string(std::uint32_t first_register, std::uint32_t address, std::uint32_t count);

    // Time base, decrementer and exceptions.
    std::uint64_t time_base();
    std::uint32_t read_tbl();
    void write_tbl(std::uint32_t value);
    void write_tbu(std::uint32_t value);
    std::uint32_t read_dec();
    void write_dec(std::uint32_t value);
    std::uint64_t cycle_of_time_base(std::uint64_t t) const;
    void slow_tick(std::uint32_t address);
    void take_exception(std::uint32_t vector, std::uint32_t saved_address, std::uint32_t extra_bits,
                        std::uint32_t resume_address);
    void return_from_exception();

    bool safe_point_pending() const { return static_cast<bool>(safe_point_callback); }
    std::span<const std::uint32_t> pending_exception_returns() const { return exception_returns; }

    std::shared_ptr<const DirectMap> direct_map;
    std::function<void(std::uint32_t)> safe_point_callback, safe_point_exit;
    std::vector<std::uint32_t> exception_returns;

private:
    void call_row(const jit::EntryRow* row);
    bool external_interrupt_pending() const;
};

// FPSCR with the class that translated code still owes for its last floating-point result.
std::uint32_t fpscr_with_fprf(const Registers& regs);

// Sets the host's rounding mode to FPSCR's RN field.
void set_host_rounding(std::uint32_t fpscr);

// The hash of a function table's addresses that keys the direct-map cache.
std::uint64_t row_address_hash(std::span<const jit::EntryRow> rows);

}  // namespace recomp
