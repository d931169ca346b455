// An own board for the remote cabinets' tests: a bus with empty ROMs, its frame timing, a context
// without translated code (or with a test's host functions), the clock over it and a Cabinets whose inputs the test sets.
#pragma once

#include "jit/frame_timing.hpp"
#include "m3/link/net_board.hpp"
#include "m3/rom/rom_set.hpp"
#include "run/remote/cabinets.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace remote_test {

inline const m3::RomSet& empty_roms() {
    static const m3::RomSet roms;
    return roms;
}

// A net board that answers 0 and keeps nothing; tests override what they watch.
struct StubNetBoard : m3::NetBoardDevice {
    uint8_t read8(uint32_t) override { return 0; }
    uint32_t read16(uint32_t) override { return 0; }
    uint32_t read32(uint32_t) override { return 0; }
    void write8(uint32_t, uint8_t) override {}
    void write16(uint32_t, uint16_t) override {}
    void write32(uint32_t, uint32_t) override {}
    void run_until(uint64_t) override {}
    void frame_tick() override {}
    std::string describe() const override { return "stub"; }
    bool copy_shared_ram(uint8_t*, uint32_t) override { return false; }
    void transfer_state(m3::State&) override {}
};

struct RemoteBoard {
    RemoteBoard() = default;
    // A board whose context runs the given host functions as its translated code.
    explicit RemoteBoard(std::span<const jit::EntryRow> rows) : context{*bus, rows} {}

    std::unique_ptr<m3::Bus> bus = std::make_unique<m3::Bus>(empty_roms());
    recomp::FrameTiming timing{66000000, *bus};
    recomp::Context context{*bus, std::span<const jit::EntryRow>{}};
    tools::remote::Clock clock{timing};
    tools::remote::Cabinets cabinets{context, *bus, clock, 0,
                                     [](uint64_t board, uint64_t frame) { return uint32_t(board << 24 | frame); }, 2800000};

    uint8_t* ram() { return bus->ram; }
    void put32(uint32_t a, uint32_t v) { m3::Bus::store_be32(bus->ram + a, v); }
    void put16(uint32_t a, uint32_t v) {
        bus->ram[a] = uint8_t(v >> 8);
        bus->ram[a + 1] = uint8_t(v);
    }
    uint32_t get32(uint32_t a) const { return m3::Bus::load_be32(bus->ram + a); }
};

}  // namespace remote_test
