// The net board of a side-run worker's bus: a copy of the own board's net-board memory taken at a
// hand-out. The worker's guest code reads it as the real board; writes are dropped, it never
// runs, and a read outside the copied ranges is counted (a side run that needs more of the board
// than the copy holds would make a packet of its own).
#pragma once

#include "m3/link/net_board.hpp"
#include "run/remote/cabinets.hpp"

#include <array>
#include <cstdint>
#include <string>

namespace tools::remote {

class Cabinets::FrozenNetBoard final : public m3::NetBoardDevice {
public:
    static constexpr uint32_t low_size = 0x4000;      // net-board offsets 0x0000-0x3FFF
    static constexpr uint32_t high_begin = 0x10000;   // and 0x10000-0x101FF
    static constexpr uint32_t high_size = 0x200;

    uint64_t stray_reads = 0;
    std::array<uint8_t, low_size + high_size> copy{};

    // Takes the copy from the own board's net board (or another worker's copy).
    void fill_from(m3::NetBoardDevice& board);

    uint8_t read8(uint32_t address) override;
    uint32_t read16(uint32_t address) override;
    uint32_t read32(uint32_t address) override;
    void write8(uint32_t, uint8_t) override {}
    void write16(uint32_t, uint16_t) override {}
    void write32(uint32_t, uint32_t) override {}
    void run_until(uint64_t) override {}
    void frame_tick() override {}
    std::string describe() const override { return "a side-run worker's copy"; }
    bool copy_shared_ram(uint8_t*, uint32_t) override { return false; }
    void transfer_state(m3::State& s) override;
};

}  // namespace tools::remote
