// Safe points leave the guest's run as it was: two PCs ask a board's safe points at different
// frames (each its own board's backups, the join bases' counts of the others'), so a board stopped
// at extra safe points must run on exactly as one stopped at none, else the PCs go out of step.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "jit/board_build.hpp"
#include "jit/guest_state.hpp"
#include "jit/loader.hpp"
#include "m3/comm/comm_board.hpp"
#include "m3/state/state.hpp"
#include "run/game_board.hpp"
#include "run/tests/support/card_backup.hpp"
#include "run/tests/support/translated_set.hpp"
#include "tools/backup/maker.hpp"

namespace {

// When a run asks a safe point: at frame f's end (line ~0u), or at a line within frame f; and
// what it does there: nothing, walk the whole board's state, or take a backup (whose store
// watches the board's pages from its first take on).
enum Ask { kNone, kStop, kWalk, kTake };
using Asks = std::function<Ask(uint64_t frame, uint32_t line)>;
constexpr uint32_t kFrameEnd = ~0u;

struct FrameMark {
    uint64_t ram_hash, cycles, blocks;
    bool operator==(const FrameMark&) const = default;
};

struct CardRun {
    std::vector<FrameMark> marks;      // at every frame's end, from frame 1
    std::vector<uint8_t> final_state;  // the whole board at the last frame's end
    uint64_t safe_points = 0;          // callbacks that ran
};

uint64_t fnv(const uint8_t* p, size_t n) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

// The card board, linked as a game's board is (its net board stepped every 8 lines), `frames`
// frames from reset with the same inputs a frame, asking a safe point wherever `asks` says.
CardRun run_card(const m3::RomSet& rom, uint64_t frames, const Asks& asks) {
    CardRun out;
    uint64_t sent = 0;
    tools::backup::Maker maker;
    auto ask = [&](recomp::Board& board, Ask a) {
        if (a == kNone) return;
        board.context().at_safe_point([&, a](uint32_t) {
            ++out.safe_points;
            const m3::BoardStateFn walk = [&board](m3::State& s) { testsupport::walk_card(board, s); };
            if (a == kWalk) {
                m3::State s;
                walk(s);
            } else if (a == kTake) {
                maker.take(board.timing().frames, walk, 0, sent);
            }
        });
    };
    const auto on_line = [&](recomp::Board& board, uint32_t line) { ask(board, asks(board.timing().frames + 1, line)); };
    testsupport::run_linked_card(rom, sent, on_line, [&](recomp::Board& board) {
        const uint64_t f = board.timing().frames;
        const testsupport::CardInputs in = testsupport::card_input(f);
        std::memcpy(board.bus().inputs, in.data(), 4);
        const recomp::Context& c = board.context();
        out.marks.push_back({fnv(board.bus().ram, m3::Bus::ram_size), c.cycles, c.block_count});
        if (f == frames) {
            board.context().at_safe_point([&](uint32_t) {
                m3::State s;
                testsupport::walk_card(board, s);
                out.final_state = std::move(s.out);
                throw testsupport::CardStop{};
            });
            return;
        }
        ask(board, asks(f, kFrameEnd));
    });
    return out;
}

void expect_runs_unchanged(const m3::RomSet& rom) {
#ifdef QUARREND_SANITIZED
    constexpr uint64_t kFrames = 200;  // past the first backup's frame
#else
    constexpr uint64_t kFrames = 400;
#endif
    const CardRun plain = run_card(rom, kFrames, [](uint64_t, uint32_t) { return kNone; });
    ASSERT_EQ(plain.marks.size(), kFrames);
    ASSERT_FALSE(plain.final_state.empty());

    const struct {
        const char* what;
        Asks asks;
    } cases[] = {
        {"every 120th frame's end (a board's own backups)",
         [](uint64_t f, uint32_t l) { return l == kFrameEnd && f % 120 == 0 ? kStop : kNone; }},
        {"every 32nd frame's end (the join bases' counts)",
         [](uint64_t f, uint32_t l) { return l == kFrameEnd && f % 32 == 0 ? kStop : kNone; }},
        {"every frame's end", [](uint64_t, uint32_t l) { return l == kFrameEnd ? kStop : kNone; }},
        {"a line a frame, moving through the frame",
         [](uint64_t f, uint32_t l) { return l != kFrameEnd && l == (f * 37) % 424 ? kStop : kNone; }},
        {"every 16th line of every 3rd frame",
         [](uint64_t f, uint32_t l) { return l != kFrameEnd && f % 3 == 1 && l % 16 == 5 ? kStop : kNone; }},
        {"the first lines, where the frame's interrupt comes",
         [](uint64_t f, uint32_t l) { return l != kFrameEnd && l <= 2 && f % 5 == 0 ? kStop : kNone; }},
        {"every 120th frame's end, the state walked (a backup's take)",
         [](uint64_t f, uint32_t l) { return l == kFrameEnd && f % 120 == 0 ? kWalk : kNone; }},
        {"every 7th frame's end and a line of every 5th frame, the state walked",
         [](uint64_t f, uint32_t l) {
             return (l == kFrameEnd && f % 7 == 0) || (l != kFrameEnd && f % 5 == 2 && l == (f * 53) % 424) ? kWalk
                                                                                                             : kNone;
         }},
        {"every 120th frame's end, a backup taken", [](uint64_t f, uint32_t l) {
             return l == kFrameEnd && f % 120 == 0 ? kTake : kNone;
         }},
    };
    for (const auto& c : cases) {
        const CardRun asked = run_card(rom, kFrames, c.asks);
        EXPECT_GT(asked.safe_points, 0u) << c.what;
        ASSERT_EQ(asked.marks.size(), plain.marks.size()) << c.what;
        size_t first = 0;
        while (first < plain.marks.size() && asked.marks[first] == plain.marks[first]) ++first;
        if (first < plain.marks.size()) {
            const FrameMark &a = asked.marks[first], &p = plain.marks[first];
            ADD_FAILURE() << c.what << ": out of step at frame " << first + 1 << " (RAM "
                          << (a.ram_hash == p.ram_hash ? "same" : "differs") << ", cycles " << a.cycles << " vs "
                          << p.cycles << ", blocks " << a.blocks << " vs " << p.blocks << ")";
            continue;
        }
        EXPECT_TRUE(asked.final_state == plain.final_state) << c.what << ": the whole state differs at the end";
    }
}

TEST(SafePoints, LeaveTheCardsRunAsItWas) {
    expect_runs_unchanged(*testsupport::translated_synthetic_set("card", "--program card"));
}

// The link program lies in RAM as the game does: its main loop's restarts, its frame wait.
TEST(SafePoints, LeaveTheLinkProgramsRunAsItWas) {
    expect_runs_unchanged(*testsupport::translated_synthetic_set("link", "--program link"));
}

}  // namespace
