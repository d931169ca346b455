// What every side run on a board does around its guest calls: the context kept whole and put back
// after, a fresh budget for the run, and this board's RAM writes journaled and undone.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "jit/context.hpp"
#include "m3/bus/bus.hpp"

namespace tools::remote {

// The whole context block (registers, cycle accounting, the call stack of a guest run the side
// run may be nested in) and the pending exception returns.
struct SavedContext {
    recomp::ContextBlock block;
    std::vector<uint32_t> exception_returns;

    explicit SavedContext(const recomp::Context& c) : block(c), exception_returns(c.exception_returns) {}
    void restore(recomp::Context& c) const {
        static_cast<recomp::ContextBlock&>(c) = block;
        c.exception_returns = exception_returns;
    }
    // The saved registers loaded for another guest call, external interrupts off.
    void load_registers(recomp::Context& c) const {
        c.regs = block.regs;
        c.regs.msr &= ~0x8000u;
    }
};

// A side run's guest calls start afresh: interrupts off, the block counters cleared and a budget of
// 30,000,000 cycles from now. The board's own timing stays where it is: a side run is no time of the
// board's, and its frame events (its frame end may be what called the run) must not fire inside it.
inline void start_side_run(recomp::Context& c) {
    c.regs.msr &= ~0x8000u;
    c.scheduler_due = ~0ull;
    c.block_count = 0;
    c.taken_back_blocks = ~0ull - 1;
    c.cycle_limit = c.cycles + 30000000;
}

// Every RAM write journaled from here; a log already running keeps its own entries.
class Journal {
public:
    explicit Journal(m3::Bus& bus) : bus_(bus), was_logging_(bus.log_writes), mark_(bus.write_log.size()) {
        bus.log_writes = true;
        bus.write_limit8 = bus.write_limit16 = bus.write_limit32 = 0;
    }
    // Every write undone, newest first, straight into RAM (the write watch saw the writes and
    // must not take their undoing for the game's); returns how many bytes.
    uint64_t undo() {
        const uint64_t n = bus_.write_log.size() - mark_;
        // A test switch: the oracle shows that an undo replayed oldest first is caught.
        static const bool oldest_first = std::getenv("QUARREND_TEST_UNDO_OLDEST_FIRST") != nullptr;
        for (size_t k = 0; k < n; ++k) {
            const m3::Bus::LoggedByte& e = bus_.write_log[oldest_first ? mark_ + k : bus_.write_log.size() - 1 - k];
            bus_.ram[e.address] = e.old;
            if (bus_.dirty_pages) bus_.dirty_pages[e.address >> 12] = 1;
        }
        bus_.write_log.resize(mark_);
        bus_.log_writes = was_logging_;
        bus_.restore_write_limits();
        return n;
    }

private:
    m3::Bus& bus_;
    bool was_logging_;
    size_t mark_;
};

// A worker's RAM put back to the snapshot it starts every count from: each page marked written
// since is copied back and its mark cleared.
inline void restore_written_pages(m3::Bus& bus, const std::vector<uint8_t>& snapshot) {
    if (!bus.dirty_pages || snapshot.size() != m3::Bus::ram_size) return;
    for (uint32_t page = 0; page < m3::Bus::ram_pages; ++page)
        if (bus.dirty_pages[page]) {
            std::memcpy(bus.ram + page * 4096, snapshot.data() + page * 4096, 4096);
            bus.dirty_pages[page] = 0;
        }
}

}  // namespace tools::remote
