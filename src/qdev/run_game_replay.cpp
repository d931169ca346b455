// run-game's --replay: see run_game_replay.hpp.
#include "qdev/run_game_replay.hpp"

#include <cstdio>
#include <cstring>
#include <exception>

#include "jit/guest_state.hpp"
#include "m3/bus/bus.hpp"
#include "m3/link/link_ring.hpp"
#include "m3/state/state.hpp"
#include "net/formats/pack.hpp"
#include "qdev/args.hpp"
#include "qdev/option_table.hpp"
#include "run/backup_replay.hpp"
#include "run/board_start.hpp"
#include "run/shared.hpp"
#include "tools/backup/maker.hpp"

namespace qdev {

// Turns B@F:T into the spec; a missing '@' or ':', a ':' ahead of the '@', or a number parse_count
// won't take leaves one of the three empty, and the one check below refuses them all alike.
void replay_options(OptionTable& t, ReplaySpec& spec) {
    t.value("--replay", "B@F:T", "board B's backup copy made at frame F run on to T beside its own run: \"board B at "
            "T: the same\", or the first page of its state that differs (with --boards)",
            [&spec](const std::string& v) {
                const size_t at = v.find('@'), colon = v.find(':');
                const auto b = at == std::string::npos ? std::nullopt : parse_count(std::string_view(v).substr(0, at));
                // For "1@600:660" the '@' is at 1 and the ':' at 5, so F is the 3 characters from
                // 2, "600". With no '@' its position is npos, which any colon is below, so F is
                // empty too.
                const auto f = colon == std::string::npos || colon < at
                                   ? std::nullopt
                                   : parse_count(std::string_view(v).substr(at + 1, colon - at - 1));
                const auto to = colon == std::string::npos ? std::nullopt : parse_count(std::string_view(v).substr(colon + 1));
                // T must be above F so that at least one frame is run between the copy and the
                // comparison.
                if (!b || *b > 3 || !f || *f == 0 || !to || *to <= *f)
                    throw refusal("expected B@F:T (a board from 0 to 3, frames F below T, F from 1), not {}", v);
                spec = {*b, *f, *to, true};
            });
}

// Keeps the packets passed to the chosen board, for the replay to be fed from later. The callback
// holds this object's address, so the object must outlive the ring's use of it.
void BackupReplayRun::watch_ring(m3::LinkRing* ring) {
    if (!ring) return;
    m3::LinkRing::State& r = *ring->state;
    // Stamps are the ring's due link time, as the replay link delivers them.
    r.on_passed = [this, before = std::move(r.on_passed)](uint64_t receiver, uint64_t seq, uint64_t due,
                                                         const std::vector<uint8_t>& bytes) {
        if (before) before(receiver, seq, due, bytes);
        // Packets for other boards are dropped here, since only one board is replayed.
        if (receiver == spec_.board) history_.put(seq, due, bytes);
    };
}

// Called between frames; collects three things on the way: inputs of frames F to T, the copy at F,
// and the board's own state at T. The last two are taken in safe point callbacks, which use the
// board, the ring and this object.
void BackupReplayRun::before_frame(recomp::Board& board, const m3::LinkRing* ring) {
    const uint64_t f = board.timing().frames;
    m3::Bus& bus = board.bus();
    // What the frame before wrote is what the replay writes at its end.
    if (f > spec_.from && f <= spec_.to + 1) {
        std::array<uint8_t, 4> in;
        std::memcpy(in.data(), bus.inputs, in.size());
        // With F 600 and T 660 the calls at frames 601 to 661 fill the keys 600 to 660.
        inputs_[f - 1] = in;
    }
    const auto walk = [&board](m3::State& s) {
        recomp::transfer_board_state(s, board.context(), board.timing(), board.bus());
    };
    // Read inside the callbacks, not here, so that the link counts belong to the same moment as
    // the state walked beside them.
    const auto counts = [ring, this]() -> std::pair<uint64_t, uint64_t> {
        if (!ring) return {0, 0};
        return {ring->state->taken[spec_.board], ring->state->sent[spec_.board]};
    };
    if (f == spec_.from)
        board.context().at_safe_point([this, f, walk, counts](uint32_t) {
            // A failed copy is only noted, so the boards run on and finish reports it.
            try {
                tools::backup::Maker maker;
                const auto [taken, sent] = counts();
                maker.take(f, walk, taken, sent);
                if (!copy_.apply(net::compress(maker.make_whole(), tools::backup::pack_level)))
                    failed_ = "its copy at frame " + std::to_string(f) + " was refused";
            } catch (const std::exception& e) {
                failed_ = std::string("its copy: ") + e.what();
            }
        });
    if (f == spec_.to)
        board.context().at_safe_point([this, walk, counts](uint32_t) {
            m3::State whole;
            walk(whole);
            own_state_ = std::move(whole.out);
            own_taken_ = counts().first;
        });
}

// Runs the replay once the boards have stopped, and prints one verdict. Returns 0 only if both the
// state and the count of link packets taken agree, otherwise 1.
int BackupReplayRun::finish(const m3::RomSet& rom, const Shared& shared) {
    const std::string head = "run-game: board " + std::to_string(spec_.board) + " at " + std::to_string(spec_.to) + ": ";
    // The first failure found is the one printed, so the checks go in the order of the run: copy,
    // own state, last inputs.
    if (failed_.empty() && copy_.frame != spec_.from) failed_ = "the boards stopped before its copy at frame " + std::to_string(spec_.from);
    if (failed_.empty() && own_state_.empty()) failed_ = "the boards stopped before frame " + std::to_string(spec_.to);
    // The inputs of frame T are noted only at the call for T + 1, so the boards must get one frame
    // past T.
    if (failed_.empty() && !inputs_.count(spec_.to)) failed_ = "the boards stopped before frame " + std::to_string(spec_.to + 1);
    if (!failed_.empty()) {
        std::printf("%s%s\n", head.c_str(), failed_.c_str());
        return 1;
    }
    tools::backup::Replay replay;
    replay.roms = &rom;
    replay.board_settings = board_start_settings(spec_.board, shared, nullptr, 0);
    replay.start_copy = &copy_;
    replay.packet_history = &history_;
    replay.inputs_for = [this](uint64_t f) -> std::optional<std::array<uint8_t, 4>> {
        const auto it = inputs_.find(f);
        if (it == inputs_.end()) return std::nullopt;
        return it->second;
    };
    // T itself is let through, as its inputs were kept as well.
    replay.go_on = [this](uint64_t f) { return f <= spec_.to; };
    // As the frame step does at every frame end: the frame's sound commands go (nowhere here).
    replay.on_frame = [](uint64_t, m3::Bus& bus) { bus.serial_out.clear(); };
    std::optional<tools::backup::Replay::Result> r;
    try {
        r = replay.run(spec_.to);
    } catch (const std::exception& e) {
        std::printf("%sits replay failed: %s\n", head.c_str(), e.what());
        return 1;
    }
    if (!r) {
        std::printf("%sits replay stopped before it\n", head.c_str());
        return 1;
    }
    std::printf("run-game: board %llu's copy at %llu run on to %llu in %.3f s\n",
                static_cast<unsigned long long>(spec_.board), static_cast<unsigned long long>(spec_.from),
                static_cast<unsigned long long>(spec_.to), r->seconds);
    if (r->state == own_state_ && r->taken == own_taken_) {
        std::printf("%sthe same\n", head.c_str());
        return 0;
    }
    // Finds the first differing byte within the shorter state; byte 10000, say, is reported as
    // page 2. If one state is just the start of the other, this stops at the shorter one's end.
    size_t at = 0;
    const size_t common = std::min(r->state.size(), own_state_.size());
    while (at < common && r->state[at] == own_state_[at]) ++at;
    // The states are equal here, so the test above can only have failed on the packet counts.
    if (at == common && r->state.size() == own_state_.size())
        std::printf("%sthe same state, but %llu link packets taken against the ring's %llu\n", head.c_str(),
                    static_cast<unsigned long long>(r->taken), static_cast<unsigned long long>(own_taken_));
    else
        std::printf("%sdiffers from page %zu of its state (byte %zu; %zu bytes against its own run's %zu)\n",
                    head.c_str(), at / 4096, at, r->state.size(), own_state_.size());
    return 1;
}

}  // namespace qdev
