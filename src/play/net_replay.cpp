// A network game's recording played back: see net_replay.hpp.
#include "play/net_replay.hpp"

#include "net/formats/pack.hpp"
#include "m3/link/link_ring.hpp"
#include "net/session/chunk_plan.hpp"
#include "platform/files.hpp"
#include "play/net_start.hpp"
#include "run/board_thread.hpp"
#include "run/game_board.hpp"
#include "run/net_frame.hpp"
#include "run/shared.hpp"
#include "tools/input_table.hpp"
#include "tools/net_recordings.hpp"

#include <algorithm>
#include <mutex>
#include <optional>

namespace {

// A state unpacks to at most this much, as a joiner's does.
constexpr uint64_t kMostStateBytes = 0xA000000;  // 160 MiB

// Nobody to tell: the replay's boards run alone.
class NoRoom final : public NetRoom {
public:
    void part_after(uint64_t) override {}
    void give_input(uint64_t, std::array<uint8_t, 4>) override {}
    void note_frame_check(uint64_t, uint64_t) override {}
    void comm_error(uint64_t, const std::string&) override {}
};

// Each board's digests against the recording's: the last frame compared and the first difference.
struct Comparison {
    // Held by compare(), which the boards' runs call from their threads, and by the verdict at the
    // end.
    std::mutex lock;
    uint64_t compared_to = 0;
    // Set on a match only; it tells a replay that compared nothing from one that agreed.
    bool compared = false;
    struct Difference {
        uint64_t frame, board, ours, theirs;
    };
    // The earliest differing frame and, within it, the lowest board.
    std::optional<Difference> first;
};

std::string hex(uint64_t v) {
    char t[20];
    std::snprintf(t, sizeof t, "%016llx", static_cast<unsigned long long>(v));
    return t;
}

}  // namespace

// Everything that can be refused cheaply is read and checked before a board is made. The verdict
// comes from cmp and the boards' statuses once every thread has ended.
int replay_net_recording(Shared& sh, const m3::RomSet& rom, const NetReplay& r) {
    const auto say = [&](const std::string& text) { print_line(r.print, "run-game: replay: " + text + "\n"); };
    tools::NetRecording rec;
    if (const std::string error = tools::read_recording(r.base + ".inputs", rec); !error.empty()) {
        say(error);
        return 1;
    }
    // The state stands at the end of the first frame, so a recording of one frame leaves nothing
    // to run.
    if (rec.frames() < 2) {
        say(r.base + ".inputs holds no frame after its first");
        return 1;
    }
    // With first_frame 1200 and end_frame() 1500, last is 1499 and frames 1201 to 1499 can be run.
    const uint64_t D = rec.first_frame, last = rec.end_frame() - 1;
    // The boards start at the end of frame D: the first frame they run is D + 1.
    if (r.to != 0 && (r.to <= D || r.to > last)) {
        say("--to " + std::to_string(r.to) + " is outside the recording (frames " + std::to_string(D + 1) + " to " +
            std::to_string(last) + " can be run)");
        return 1;
    }
    const uint64_t to = r.to ? r.to : last;

    std::vector<uint8_t> state;
    if (const platform::FileRead read = platform::read_regular_file(r.base + ".state", net::kMaxJoinState, state); !read) {
        say(read.error);
        return 1;
    }
    // The bound keeps a damaged or wrong file from unpacking into unlimited memory.
    if (auto unpacked = net::decompress(state, kMostStateBytes)) {
        state = std::move(*unpacked);
    } else {
        say(r.base + ".state doesn't unpack");
        return 1;
    }

    // Every word is final: the boards never wait for one, nor guess.
    tools::InputTable table;
    for (uint64_t b = 0; b < rec.boards; ++b) {
        tools::BoardInputs& row = table.boards[b];
        row.end = D;
        // The words lie frame after frame, the boards side by side: with D 1200 and two boards,
        // board 1's word of frame 1202 is at (1202 - 1200) * 2 + 1 = 5. The whole recording goes
        // in, even when the run ends sooner.
        for (uint64_t f = D; f <= last; ++f) table.push(row, rec.inputs[(f - D) * rec.boards + b]);
    }
    InputTableGame game(table);
    sh.seats = rec.boards;
    sh.net = &game;
    sh.inputs = &table;
    sh.own_board = 0;
    sh.show_board = 0;
    sh.input_delay = 0;
    sh.rollback_asked = 0;
    // The highest frame number there is, so no frame of the replay reaches the point where
    // guessing would begin.
    sh.rollback_from = ~0ull;
    sh.stop_at_frame = to;
    sh.fast_forward = true;
    sh.joined_in_progress = true;

    Comparison cmp;
    const auto compare = [&](uint64_t frame, size_t board, uint64_t value) {
        if (frame > to) return;
        const auto it = rec.check_values.find(frame);
        // A frame without recorded values, or a board the entry doesn't cover, is passed over and
        // doesn't count as compared.
        if (it == rec.check_values.end() || board >= it->second.size()) return;
        std::lock_guard<std::mutex> g(cmp.lock);
        if (it->second[board] != value) {
            // The boards don't reach a frame together, so an earlier difference may arrive second:
            // board 1's at 1440, then board 0's at 1320, leaves 1320 as the first.
            if (!cmp.first || frame < cmp.first->frame || (frame == cmp.first->frame && board < cmp.first->board))
                cmp.first = Comparison::Difference{frame, board, value, it->second[board]};
            // The rest would only differ more.
            sh.stop = true;
            table.stop();
            return;
        }
        cmp.compared = true;
        cmp.compared_to = std::max(cmp.compared_to, frame);
    };

    NoRoom room;
    NetPlaySteps steps;
    BoardThreads boards;
    BoardTimes times;
    // This must come before the state is cut, which reads the ring's part into boards.ring, and
    // the threads must come after, since the cut leaves each board's state in sh.host_states.
    start_boards(sh, boards);
    if (const std::string why = cut_every_board(state, boards.ring.get(), sh); !why.empty()) {
        say(r.base + ".state: every board's state doesn't read (" + why + ")");
        return 1;
    }
    state.clear();
    state.shrink_to_fit();
    start_board_threads(sh, boards, [&](size_t b) {
        auto run = std::make_unique<GameBoardRun>(b, rom, boards.ring.get(), *boards.turns, sh, times);
        // b is captured by value because this function outlives the call that made it. The rest is
        // held by reference, so the locals here must last until the threads are joined.
        run->net_frame = [&, b](FrameBoard& bus) -> std::unique_ptr<NetFrame> {
            NetFrameLinks links{sh, b, bus, room, steps};
            links.on_check_value = compare;
            links.print = r.print;
            if (!r.hashes.empty()) links.hashes_path = r.hashes + "-" + std::to_string(b);
            return std::make_unique<NetFrameHooks>(std::move(links));
        };
        return run;
    });
    // From here no board writes its status or cmp any more.
    for (auto& t : boards.threads) t.join();
    boards.threads.clear();

    bool ran = true;
    for (size_t b = 0; b < boards.turns->boards(); ++b) {
        print_line(r.print, "board " + std::to_string(b) + ": " + sh.boards[b].status + "\n");
        if (sh.boards[b].status != "quit") ran = false;
    }
    std::lock_guard<std::mutex> g(cmp.lock);
    // Looked at before the statuses: a difference stops the boards itself, and would otherwise be
    // reported as boards that stopped early.
    if (cmp.first) {
        say("board " + std::to_string(cmp.first->board) + " differs from the recording at frame " +
            std::to_string(cmp.first->frame) + " (ours " + hex(cmp.first->ours) + ", the recording's " +
            hex(cmp.first->theirs) + ")");
        return 1;
    }
    if (!ran) {
        say("the boards stopped before frame " + std::to_string(to));
        return 1;
    }
    // A run with nothing to compare is a failure, not a match: from D 1200 to frame 1300 there is
    // no multiple of 120.
    if (!cmp.compared) {
        say("nothing compared: the recording holds no check values of frames " + std::to_string(D + 1) + " to " +
            std::to_string(to));
        return 1;
    }
    say("the same as the recording to frame " + std::to_string(cmp.compared_to));
    return 0;
}
