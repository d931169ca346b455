// The synthetic set's card board run on its own as a linked game's board runs (its net board
// stepped every 8 lines, over a link on which nothing arrives), with known inputs a frame: its
// backup copy at one frame, made as a seat gets it, and its whole state at a later one. For the
// tests and the benchmark of running a board on from its copy.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "jit/board_build.hpp"
#include "jit/guest_state.hpp"
#include "jit/loader.hpp"
#include "m3/comm/comm_board.hpp"
#include "m3/state/state.hpp"
#include "net/formats/pack.hpp"
#include "run/game_board.hpp"
#include "tools/backup/copies.hpp"
#include "tools/backup/maker.hpp"

namespace testsupport {

// A link on which nothing ever arrives; what the board sends is counted.
class SilentLink final : public m3::NetLink {
public:
    uint64_t* sent;
    explicit SilentLink(uint64_t* count) : sent(count) {}
    void send(const uint8_t*, size_t) override { ++*sent; }
    std::vector<uint8_t> receive() override { return {}; }
    const std::vector<uint8_t>* peek() override { return nullptr; }
    bool alone() const override { return false; }
    void set_time(uint64_t) override {}
    bool exchanges_all() const override { return false; }
    bool exchange_all(const uint8_t*, size_t, std::vector<std::vector<uint8_t>>*) override { return false; }
    void transfer_state(m3::State& s) override { s.tag("ring port"); }
};

using CardInputs = std::array<uint8_t, 4>;

// The inputs written at the end of frame f, the same in the board's own run and a replay's.
inline CardInputs card_input(uint64_t f) {
    return {uint8_t(0xFF ^ (f & 0x3F)), uint8_t(0xFF - (f % 7)), 0xFF, uint8_t(f * 13)};
}

inline recomp::BoardSettings card_settings() {
    recomp::BoardSettings s;
    s.clock_seconds = 1'700'000'000;
    return s;
}

struct CardRun {
    tools::backup::Copy copy;         // at copy_frame
    std::vector<uint8_t> target_state;  // the whole board at target
    uint64_t sent_at_target = 0;
};

struct CardStop {};

inline void walk_card(recomp::Board& board, m3::State& s) {
    recomp::transfer_board_state(s, board.context(), board.timing(), board.bus());
}

// The card board run on its own as a linked game's board runs (its net board stepped every 8
// lines, over a link on which nothing arrives; what it sends counted in `sent`), from reset until
// a hook throws CardStop. `on_line` may be null.
inline void run_linked_card(const m3::RomSet& rom, uint64_t& sent,
                            const std::function<void(recomp::Board&, uint32_t line)>& on_line,
                            const std::function<void(recomp::Board&)>& on_frame) {
    std::shared_ptr<const jit::LoadedCode> code = jit::current_code();
    recomp::Board board(rom, code->functions(), code->blocks(), card_settings());
    board.bus().net_board = std::make_unique<m3::CommBoard>(std::make_unique<SilentLink>(&sent));
    recomp::FrameTiming& timing = board.timing();
    timing.on_line = [&](uint32_t line) {
        if (line % 8 == 7) board.bus().net_device().run_until(board.context().cycles);
        if (on_line) on_line(board, line);
    };
    timing.on_frame = [&] { on_frame(board); };
    try {
        board.run(kResetAddress, true);
    } catch (const CardStop&) {
    }
    timing.on_line = nullptr;
    timing.on_frame = nullptr;
}

// The card board from reset to the end of `target`; a copy_frame of 0 makes no copy.
inline CardRun run_card(const m3::RomSet& rom, uint64_t copy_frame, uint64_t target) {
    CardRun out;
    uint64_t sent = 0;
    tools::backup::Maker maker;
    run_linked_card(rom, sent, nullptr, [&](recomp::Board& board) {
        const uint64_t f = board.timing().frames;
        const CardInputs in = card_input(f);
        std::memcpy(board.bus().inputs, in.data(), 4);
        const m3::BoardStateFn walk = [&board](m3::State& s) { walk_card(board, s); };
        if (f == copy_frame)
            board.context().at_safe_point([&, f, walk](uint32_t) {
                maker.take(f, walk, 0, sent);
                out.copy.apply(net::compress(maker.make_whole(), tools::backup::pack_level));
            });
        if (f == target)
            board.context().at_safe_point([&, walk](uint32_t) {
                m3::State s;
                walk(s);
                out.target_state = std::move(s.out);
                out.sent_at_target = sent;
                throw CardStop{};
            });
    });
    return out;
}

}  // namespace testsupport
