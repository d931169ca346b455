// A board run on from its backup copy: a fresh board of its own here, the copy's buffers copied into
// its regions and the rest loaded through the state stream, its comm board over a replay link that
// plays back the packets the real board took, run frame by frame on the seat's recorded inputs to
// the end of a target frame, where its whole state is collected. Everything it builds lives only
// inside `run`, on the calling thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "jit/board_build.hpp"
#include "m3/comm/comm_board.hpp"
#include "tools/backup/copies.hpp"
#include "tools/backup/packet_history.hpp"

namespace m3 {
struct RomSet;
class Bus;
}  // namespace m3

namespace recomp {
class Context;
}

namespace tools::backup {

struct Replay {
    struct Result {
        std::vector<uint8_t> state;  // the whole board, its regions' bytes too
        uint64_t taken = 0;          // link packets the board had taken
        uint64_t sent = 0;
        double seconds = 0;
    };

    const m3::RomSet* roms = nullptr;
    // The board as the game run builds it (clock, serial and DMA timing); its net board is replaced.
    recomp::BoardSettings board_settings;
    m3::CommBoard::Config comm_settings = m3::CommBoard::standard_preset();
    std::function<void(m3::Bus&)> prepare_bus;
    std::function<void(recomp::Context&)> prepare_context;
    uint32_t lines_per_step = 8;  // the net board is run up to the guest every this many lines
    const Copy* start_copy = nullptr;
    PacketHistory* packet_history = nullptr;
    // The 4 input bytes written at the end of a frame (read by the next); nothing: not known, stop.
    std::function<std::optional<std::array<uint8_t, 4>>(uint64_t frame)> inputs_for;
    std::function<bool(uint64_t frame)> go_on;  // may the run go into that frame
    std::function<void(uint64_t frame, m3::Bus&)> on_frame;

    // The board's state at the end of frame `target`; nothing when the run was stopped first.
    // A copy that doesn't fit this board throws ("backup: not this board's buffers", "backup: a
    // buffer's size differs"), as do the board's and the state stream's own errors.
    std::optional<Result> run(uint64_t target) const;
};

}  // namespace tools::backup
