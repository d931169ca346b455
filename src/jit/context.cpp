// Construction, code lookup and dispatch, the run loop, safe points and the memory helpers that
// work on register strings and cache lines.
#include "jit/context.hpp"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "jit/guest_errors.hpp"
#include "jit/runtime_errors.hpp"

namespace recomp {

namespace {

// Goes with the lookup mask 0xFFF00003, which admits word-aligned addresses below this limit; the
// two have to change together.
constexpr std::uint32_t direct_limit = 0x100000;
constexpr std::size_t direct_cells = direct_limit / 4;
constexpr std::size_t direct_cache_records = 16;

// Pointer and length alone could match a later table placed where a released one was, so the hash
// of the addresses is part of the key.
struct DirectRecord {
    const jit::EntryRow* rows;
    std::size_t count;
    std::uint64_t hash;
    std::shared_ptr<const DirectMap> map;
};

// Many contexts of one process run the same table (the board's, side runs, backups): they share
// one map, built once.
struct DirectCache {
    std::mutex lock;
    std::vector<DirectRecord> records;
};

DirectCache& direct_cache() {
    static DirectCache cache;
    return cache;
}

// Finds or builds the map under one lock, so two contexts made at once cannot build it twice. Row
// 0 at address 0x100 puts 1 into cells[0x40]; 0 means no row starts there.
std::shared_ptr<const DirectMap> direct_map_for(std::span<const jit::EntryRow> rows) {
    std::uint64_t hash = row_address_hash(rows);
    DirectCache& cache = direct_cache();
    std::lock_guard guard(cache.lock);
    for (const DirectRecord& r : cache.records)
        if (r.rows == rows.data() && r.count == rows.size() && r.hash == hash) return r.map;
    auto map = std::make_shared<DirectMap>();
    map->cells.assign(direct_cells, 0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::uint32_t a = rows[i].address;
        // The first of several rows at one address keeps the cell, which agrees with the
        // lower_bound search find_code uses for other addresses.
        if ((a & 0xFFF00003u) == 0 && map->cells[a / 4] == 0) map->cells[a / 4] = static_cast<std::uint32_t>(i + 1);
    }
    // Drops the record inserted longest ago; contexts still using its map hold their own
    // shared_ptr, so their direct_cells stay valid.
    if (cache.records.size() >= direct_cache_records) cache.records.erase(cache.records.begin());
    cache.records.push_back({rows.data(), rows.size(), hash, map});
    return map;
}

void hook_interrupt_changed(void* user) {
    auto* c = static_cast<Context*>(user);
    c->deadline = c->cycles;
}

std::uint64_t hook_now(void* user) { return static_cast<Context*>(user)->cycles; }

void hook_after_io(void* user) {
    auto* c = static_cast<Context*>(user);
    // A zero due time makes slow_tick ask the scheduler again; the early deadline alone would
    // bring the tick but could skip the scheduler.
    c->scheduler_due = 0;
    c->deadline = c->cycles;
}

const jit::EntryRow* find_block_row(std::span<const jit::EntryRow> rows, std::uint32_t address) {
    auto it = std::lower_bound(rows.begin(), rows.end(), address,
                               [](const jit::EntryRow& r, std::uint32_t a) { return r.address < a; });
    for (; it != rows.end() && it->address == address; ++it)
        if (it->code) return &*it;
    return nullptr;
}

}  // namespace

std::uint64_t row_address_hash(std::span<const jit::EntryRow> rows) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    // Order counts, while code pointers and resume values are left out, as the direct map does not
    // depend on them.
    for (const jit::EntryRow& r : rows) h = (h ^ r.address) * 0x100000001b3ull;
    return h;
}

void set_host_rounding(std::uint32_t fpscr) {
    static constexpr int modes[4] = {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD};
    std::fesetround(modes[fpscr & 3]);
}

// Works out the five FPRF bits, 12 to 16, only when asked. For -1.0 as a double the class is 0x08,
// so 0x8000 is set after the old bits are cleared.
std::uint32_t fpscr_with_fprf(const Registers& regs) {
    if (regs.fprf_kind == 0) return regs.fpscr;
    double x;
    std::memcpy(&x, &regs.fprf_value, 8);
    bool negative = regs.fprf_value >> 63;
    double a = std::fabs(x);
    // A single is held as a double, so a value like 1e-40 is denormal only against the smallest
    // normal single, not against the double limit.
    double min = regs.fprf_kind == 2 ? static_cast<double>(1.17549435e-38f) : 0x1p-1022;
    std::uint32_t cls = negative ? 0x08 : 0x04;
    // NaN goes first because it fails the later comparisons, and zero comes before the denormal
    // test, which it would pass.
    if (x != x) cls = 0x11;
    else if (x == 0) cls = negative ? 0x12 : 0x02;
    else if (a == HUGE_VAL) cls = negative ? 0x09 : 0x05;
    else if (a < min) cls = negative ? 0x18 : 0x14;
    return (regs.fpscr & 0xFFFE0FFFu) | cls << 12;
}

Context::Context(jit::Bus& b, std::span<const jit::EntryRow> rows) {
    // Clears only the plain block; the shared pointer, callbacks and vector after it are already
    // constructed and must not be overwritten. The zero deadline sends the first check to
    // slow_tick.
    std::memset(static_cast<ContextBlock*>(this), 0, sizeof(ContextBlock));
    bus = &b;
    function_rows = rows.data();
    function_row_count = rows.size();
    direct_map = direct_map_for(rows);
    direct_cells = direct_map->cells.data();
    block_budget = ~0ull - 1;
    cycle_limit = ~0ull;
    scheduler_due = ~0ull;
    dec_fires_at = 1;
    tbl_step = 1;
    regs.pvr = 0x00071202;
    regs.pc = 0xFFF00100;
    regs.msr = 0x00000040;
    b.interrupt_changed = {hook_interrupt_changed, this};
    b.now = {hook_now, this};
    b.after_io = {hook_after_io, this};
}

Context::~Context() {
    // Another context may have put its hooks on the same bus since; they are taken off only while
    // they still point here.
    if (bus && bus->now.context == this) {
        bus->interrupt_changed = {};
        bus->now = {};
        bus->after_io = {};
    }
}

void Context::set_block_rows(std::span<const jit::EntryRow> rows) {
    block_rows = rows.data();
    block_row_count = rows.size();
}

namespace {

bool same_rows(std::span<const jit::EntryRow> a, std::span<const jit::EntryRow> b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].address != b[i].address || a[i].resume != b[i].resume || !a[i].code != !b[i].code) return false;
    return true;
}

}  // namespace

// Both tables are checked before anything changes, so a throw leaves the context on its old code.
// current_row moves by index: old row 7 becomes new row 7.
void Context::switch_code(std::span<const jit::EntryRow> functions, std::span<const jit::EntryRow> blocks) {
    std::span<const jit::EntryRow> old_functions{function_rows, function_row_count}, old_blocks{block_rows, block_row_count};
    if (!same_rows(old_functions, functions) || !same_rows(old_blocks, blocks))
        throw std::logic_error("jit: code to switch to must be the same translation's");
    // The row last called is the one pointer into the old tables that outlives a dispatch.
    if (current_row >= old_functions.data() && current_row < old_functions.data() + old_functions.size())
        current_row = functions.data() + (current_row - old_functions.data());
    else if (current_row >= old_blocks.data() && current_row < old_blocks.data() + old_blocks.size())
        current_row = blocks.data() + (current_row - old_blocks.data());
    function_rows = functions.data();
    function_row_count = functions.size();
    direct_map = direct_map_for(functions);
    direct_cells = direct_map->cells.data();
    set_block_rows(blocks);
}

// Copies the guest's registers, call stack, timing and limits; the bus, code tables, hook and
// safe-point callbacks stay this context's own.
void Context::take_state_of(const Context& other) {
    regs = other.regs;
    dec_value = other.dec_value;
    next_pc = other.next_pc;
    current_entry = other.current_entry;
    block_count = other.block_count;
    tbl_step = other.tbl_step;
    call_depth = other.call_depth;
    // The depth may pass the capacity: at 5000 the 4096 stored entries are copied, yet call_depth
    // remains 5000.
    std::size_t stored = std::min<std::uint64_t>(other.call_depth, call_stack_capacity);
    std::copy_n(other.call_stack, stored, call_stack);
    cycles = deadline = other.cycles;
    block_budget = other.block_budget;
    cycle_limit = other.cycle_limit;
    scheduler = other.scheduler;
    scheduler_due = other.scheduler_due;
    time_base_offset = other.time_base_offset;
    dec_written_at = other.dec_written_at;
    dec_fires_at = other.dec_fires_at;
    dec_pending = other.dec_pending;
    if (&other != this) exception_returns = other.exception_returns;
}

// For 0x2000 the cell is 0x800, and a 5 there means function_rows + 4. Higher or unaligned
// addresses take a binary search, so the rows must be sorted by address.
const jit::EntryRow* Context::find_code(std::uint32_t address) const {
    if ((address & 0xFFF00003u) == 0) {
        std::uint32_t cell = direct_cells[address / 4];
        return cell ? function_rows + (cell - 1) : nullptr;
    }
    const jit::EntryRow* end = function_rows + function_row_count;
    const jit::EntryRow* it = std::lower_bound(function_rows, end, address,
                                               [](const jit::EntryRow& r, std::uint32_t a) { return r.address < a; });
    return it != end && it->address == address ? it : nullptr;
}

void Context::call_row(const jit::EntryRow* row) {
    current_row = row;
    current_entry = row->resume;
    row->code(this);
}

void Context::enter(std::uint32_t address) {
    const jit::EntryRow* row = find_code(address);
    if (!row) throw MissingCode(address);
    call_row(row);
}

// With forever false, the run ends when one function returns. A LoopRestart caught in either mode
// leads into the endless loop, which only other exceptions leave.
void Context::run(std::uint32_t start, bool forever) {
    // Translated code rounds in the host's mode, which FPSCR writes set; a loaded or newly made
    // context never wrote it, and the caller's own mode comes back when the guest stops.
    struct Running {
        Context* c;
        int host_rounding;
        ~Running() {
            c->running = false;
            std::fesetround(host_rounding);
        }
    } running_guard{this, std::fegetround()};
    running = true;
    set_host_rounding(regs.fpscr);
    try {
        if (!forever) {
            enter(start);
            return;
        }
        run_from(start);
    } catch (const LoopRestart& restart) {
        // The throw unwound the native frames, so the guest calls recorded for them are gone too;
        // stale entries would mislead follow_return.
        call_depth = 0;
        start = restart.address;
    }
    for (;;) {
        try {
            run_from(start);
        } catch (const LoopRestart& restart) {
            call_depth = 0;
            start = restart.address;
        }
    }
}

void Context::run_from(std::uint32_t start) {
    const jit::EntryRow* row = find_code(start);
    // Only the starting address may fall back to the block table; later targets taken from next_pc
    // need a function row.
    if (!row) row = find_block_row({block_rows, block_row_count}, start);
    if (!row) throw MissingCode(start);
    for (;;) {
        call_row(row);
        row = find_code(next_pc);
        if (!row) throw MissingCode(next_pc);
    }
}

// Keeps dispatching until the guest arrives at expected (false) or at another address on the call
// stack (true), which belongs to a different recorded call. After 64 dispatches without either,
// guest_error_returned is called.
bool Context::follow_return(std::uint32_t expected) {
    for (int dispatches = 0;; ++dispatches) {
        if (next_pc == expected) return false;
        std::uint64_t stored = std::min<std::uint64_t>(call_depth, call_stack_capacity);
        for (std::uint64_t i = stored; i-- > 0;)
            if (call_stack[i] == next_pc) return true;
        if (dispatches == 64) guest_error_returned(*this, expected);
        const jit::EntryRow* row = find_code(next_pc);
        if (!row) throw MissingCode(next_pc);
        call_row(row);
    }
}

void Context::at_safe_point(std::function<void(std::uint32_t)> callback) {
    if (!safe_point_callback) {
        safe_point_callback = std::move(callback);
    } else if (callback) {
        // The pending callback moves into the new one and still runs first, so callbacks run in
        // the order they were added.
        safe_point_callback = [first = std::move(safe_point_callback), second = std::move(callback)](std::uint32_t a) {
            first(a);
            second(a);
        };
    }
    deadline = cycles;
}

void Context::exit_at_safe_point(std::function<void(std::uint32_t)> exit) {
    safe_point_exit = std::move(exit);
    deadline = cycles;
}

// Rounds down to a 32-byte line: 0x1015 clears 0x1000 to 0x101F. The limit is tested for each
// word, and words at or above it go through the bus.
void Context::zero_line(std::uint32_t address) {
    address &= ~31u;
    for (std::uint32_t i = 0; i < 32; i += 4) {
        std::uint32_t a = address + i;
        if (a < bus->write_limit32) {
            std::memset(bus->ram + a, 0, 4);
            if (bus->dirty_pages) bus->dirty_pages[a >> 12] = 1;
        } else {
            bus->write(a, 0, 4);
        }
    }
}

// Fills registers from the top byte down and goes from r31 on to r0. Six bytes from r31 fill it
// and the upper half of r0, whose lower half becomes zero; a count of 0 changes nothing.
void Context::load_string(std::uint32_t r, std::uint32_t address, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t a = address + i;
        if (i % 4 == 0) regs.gpr[r] = 0;
        std::uint32_t byte = a < jit::work_ram_size ? bus->ram[a] : bus->read8(a) & 0xFF;
        regs.gpr[r] |= byte << (8 * (3 - i % 4));
        if (i % 4 == 3) r = (r + 1) % 32;
    }
}

void Context::store_string(std::uint32_t r, std::uint32_t address, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t a = address + i;
        std::uint32_t byte = (regs.gpr[r] >> (8 * (3 - i % 4))) & 0xFF;
        if (a < bus->write_limit8) {
            bus->ram[a] = static_cast<std::uint8_t>(byte);
            // This store bypasses bus->write, so the page has to be marked here; a null map means
            // no marking.
            if (bus->dirty_pages) bus->dirty_pages[a >> 12] = 1;
        } else {
            bus->write(a, byte, 1);
        }
        if (i % 4 == 3) r = (r + 1) % 32;
    }
}

}  // namespace recomp
