// A board run on from its backup copy: the card board's copy at one frame, run on with the inputs
// it had, equals the board's own run at a later frame byte for byte; and what the replay asks, and
// when it stops or refuses a copy.
#include "run/backup_replay.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "jit/guest_state.hpp"
#include "jit/loader.hpp"
#include "m3/state/state.hpp"
#include "net/formats/pack.hpp"
#include "run/game_board.hpp"
#include "run/tests/support/card_backup.hpp"
#include "run/tests/support/translated_set.hpp"
#include "tools/backup/maker.hpp"

namespace {

using tools::backup::Copy;
using tools::backup::Replay;
using Bytes = std::vector<uint8_t>;
using Inputs = std::array<uint8_t, 4>;

using testsupport::card_settings;
using Inputs = testsupport::CardInputs;

class BackupReplay : public testing::Test {
protected:
    static void SetUpTestSuite() {
        rom_ = testsupport::translated_synthetic_set("card", "--program card").release();
        testsupport::CardRun run = testsupport::run_card(*rom_, kCopyFrame, kTarget);
        copy_ = std::move(run.copy);
        target_state_ = std::move(run.target_state);
        sent_at_target_ = run.sent_at_target;
    }
    static void TearDownTestSuite() {
        delete rom_;
        rom_ = nullptr;
    }

    // A replay of the card's copy, asking the recorded inputs and going on into every frame.
    Replay replay(const Copy& copy) {
        Replay r;
        r.roms = rom_;
        r.board_settings = card_settings();
        r.start_copy = &copy;
        r.packet_history = &history_;
        r.inputs_for = [](uint64_t f) { return std::optional<Inputs>(testsupport::card_input(f)); };
        r.go_on = [](uint64_t) { return true; };
        return r;
    }

    static constexpr uint64_t kCopyFrame = 40, kTarget = 100;
    static m3::RomSet* rom_;
    static Copy copy_;
    static Bytes target_state_;
    static uint64_t sent_at_target_;
    tools::backup::PacketHistory history_;
};
m3::RomSet* BackupReplay::rom_ = nullptr;
Copy BackupReplay::copy_;
Bytes BackupReplay::target_state_;
uint64_t BackupReplay::sent_at_target_ = 0;

TEST_F(BackupReplay, RunOnFromACopyEqualsTheBoardsOwnRun) {
    ASSERT_EQ(copy_.frame, kCopyFrame);
    ASSERT_FALSE(target_state_.empty());
    std::vector<uint64_t> frames_told;
    Replay r = replay(copy_);
    r.on_frame = [&](uint64_t f, m3::Bus&) { frames_told.push_back(f); };
    const std::optional<Replay::Result> result = r.run(kTarget);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->state == target_state_) << "the replayed board's state differs from its own run's";
    EXPECT_EQ(result->taken, copy_.taken);  // nothing in the history: nothing taken
    EXPECT_EQ(result->sent, sent_at_target_);
    EXPECT_GE(result->seconds, 0);
    ASSERT_EQ(frames_told.size(), kTarget - kCopyFrame);
    EXPECT_EQ(frames_told.front(), kCopyFrame + 1);
    EXPECT_EQ(frames_told.back(), kTarget);

    // Its state loads on a linked board of the game's own making, as a seat's state would.
    std::shared_ptr<const jit::LoadedCode> code = jit::current_code();
    recomp::Board other(*rom_, code->functions(), code->blocks(), card_settings());
    uint64_t other_sent = 0;
    other.bus().net_board = std::make_unique<m3::CommBoard>(std::make_unique<testsupport::SilentLink>(&other_sent));
    m3::State load(result->state.data(), result->state.size());
    recomp::transfer_board_state(load, other.context(), other.timing(), other.bus());
    EXPECT_EQ(load.pos, load.in_size);
    EXPECT_EQ(other.timing().frames, kTarget);
}

// What the replay asks before it collects the state, and each way it ends without one.
TEST_F(BackupReplay, AsksAndStops) {
    const uint64_t f0 = kCopyFrame;
    const struct {
        const char* what;
        uint64_t target;
        uint64_t last_input;  // inputs_for answers nothing after it
        uint64_t last_go_on;  // go_on refuses frames after it
        bool result;
        std::string calls;  // i: inputs_for, g: go_on, with the frame after f0
    } cases[] = {
        {"three frames on", f0 + 3, ~0ull, ~0ull, true, "g1 i1 g2 i2 g3 i3 "},
        {"go_on refuses the first frame", f0 + 3, ~0ull, f0, false, "g1 "},
        {"go_on refuses a later one", f0 + 3, ~0ull, f0 + 1, false, "g1 i1 g2 "},
        {"no inputs known", f0 + 3, f0 + 1, ~0ull, false, "g1 i1 g2 i2 "},
        {"a target at the copy's frame is never met", f0, f0 + 2, ~0ull, false, "g1 i1 g2 i2 g3 i3 "},
        {"a target before it", f0 - 5, f0 + 1, ~0ull, false, "g1 i1 g2 i2 "},
    };
    for (const auto& c : cases) {
        std::string calls;
        Replay r = replay(copy_);
        r.inputs_for = [&](uint64_t f) -> std::optional<Inputs> {
            calls += std::to_string(f - f0).insert(0, 1, 'i').append(1, ' ');
            if (f > c.last_input) return std::nullopt;
            return testsupport::card_input(f);
        };
        r.go_on = [&](uint64_t f) {
            calls += std::to_string(f - f0).insert(0, 1, 'g').append(1, ' ');
            return f <= c.last_go_on;
        };
        const std::optional<Replay::Result> result = r.run(c.target);
        EXPECT_EQ(result.has_value(), c.result) << c.what;
        EXPECT_EQ(calls, c.calls) << c.what;
    }
}

// A copy that isn't this board's is refused before a frame runs; buffers that passed are copied.
TEST_F(BackupReplay, RefusesACopyThatDoesntFit) {
    ASSERT_GE(copy_.buffers.size(), 3u);
    Copy fewer = copy_;
    fewer.buffers.pop_back();
    Copy more = copy_;
    more.buffers.emplace_back(16, 0);
    Copy third_short = copy_;
    third_short.buffers[2].resize(third_short.buffers[2].size() - 1);
    Copy cut_state = copy_;
    cut_state.state.resize(cut_state.state.size() / 2);
    const struct {
        const char* what;
        const Copy* copy;
        std::string error;
    } cases[] = {
        {"a buffer fewer", &fewer, "backup: not this board's buffers"},
        {"a buffer more", &more, "backup: not this board's buffers"},
        {"the third buffer short", &third_short, "backup: a buffer's size differs"},
        {"a state cut short", &cut_state, "save state: ends early"},
    };
    for (const auto& c : cases) {
        bool asked = false;
        Replay r = replay(*c.copy);
        r.go_on = [&](uint64_t) { return asked = true; };
        try {
            r.run(kTarget);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).substr(0, c.error.size()), c.error) << c.what << ": " << e.what();
        }
        EXPECT_FALSE(asked) << c.what;
    }
}

}  // namespace
