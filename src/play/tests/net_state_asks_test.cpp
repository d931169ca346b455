// Seats asking for our board's state: at the asked frame the state goes at the board's safe point
// (whole now without rollback or when leaving, else once the frame is final here), a frame gone by
// is answered with the frame we are at, and a spectator answers nobody.
#include "play/net_state_play.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "m3/state/state.hpp"
#include "net/formats/pack.hpp"
#include "run/shared.hpp"
#include "tools/backup/copies.hpp"
#include "tools/input_table.hpp"
#include "tools/net_play.hpp"
#include "tools/rollback/linked.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A board whose state is a few known bytes; its safe point comes when the test says.
struct Board final : FrameBoard {
    std::vector<std::function<void(unsigned)>> at_safe;
    std::uint64_t frames() const override { return frame_now; }
    std::span<std::uint8_t> ram() override { return {}; }
    std::uint8_t* inputs() override { return in; }
    void write8(std::uint32_t, std::uint8_t) override {}
    void take_sound_commands(bool) override {}
    void advance_net_board() override {}
    void request_save() override {}
    void at_safe_point(std::function<void(unsigned)> take) override { at_safe.push_back(std::move(take)); }
    void walk_state(m3::State& s) override {
        s.tag("test board");
        s.value(value);
    }
    std::pair<std::uint64_t, std::uint64_t> ring_counts() const override { return {5, 6}; }
    void safe_point() {
        for (auto& f : std::exchange(at_safe, {})) f(0);
    }
    std::uint8_t in[4] = {};
    std::uint64_t frame_now = 0;
    std::uint32_t value = 0x11223344;
};

struct Asks {
    tools::InputTable table;
    tools::NetPlay play{table, 1, [](const std::string&) {}};
    net::Session session{{}, 1};
    Shared shared;
    std::unique_ptr<tools::rollback::Linked> linked;
    std::unique_ptr<NetStatePlay> state;
    Board board;
    std::vector<std::tuple<std::uint8_t, std::uint64_t, Bytes>> sent;
    net::Session::Callbacks c = play.session_callbacks();

    explicit Asks(bool rollback, bool spectator = false) {
        play.session = &session;
        play.state_out = [this](std::uint8_t s, std::uint64_t f, const Bytes& b) { sent.emplace_back(s, f, b); };
        shared.seats = 2;
        shared.spectator = spectator;
        if (rollback) {
            linked = std::make_unique<tools::rollback::Linked>(64, nullptr, table, 2);
            shared.rollback = linked.get();
        }
        state = std::make_unique<NetStatePlay>(play, shared, NetSwitches{}, "test");
    }
    // Each frame end's board step with the board at that frame.
    void board_step(std::uint64_t f) {
        board.frame_now = f;
        state->board_states(0, f, true, board);
    }
    void inputs_to(std::uint64_t end) {
        for (std::uint8_t s = 0; s < 2; ++s)
            for (std::uint64_t f = 0; f < end; ++f) c.on_input(s, f, {1, 0, 0, 0});
    }
    // One frame end's two steps, as the frame work runs them.
    bool frame_end(std::uint64_t f, bool leaving = false) {
        board.frame_now = f;
        state->state_asks(f, board);
        return state->send_state_if_asked(0, f, leaving, board);
    }
};

// A board state's body begins with the ring's two counts.
const Bytes kCounts = {5, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};

// The rest is the board's state packed.
void expect_state(const std::tuple<std::uint8_t, std::uint64_t, Bytes>& got, std::uint8_t seat, std::uint64_t frame,
                  const Board& board) {
    const auto& [s, f, body] = got;
    EXPECT_EQ(s, seat);
    EXPECT_EQ(f, frame);
    ASSERT_GT(body.size(), 16u);
    EXPECT_TRUE(std::equal(kCounts.begin(), kCounts.end(), body.begin()));
    m3::State walked;
    const_cast<Board&>(board).walk_state(walked);
    EXPECT_EQ(net::decompress(Bytes(body.begin() + 16, body.end()), 1 << 20), walked.out);
}

}  // namespace

TEST(NetStateAsks, WithoutRollbackTheStateGoesAtTheAskedFrame) {
    Asks a(false);
    EXPECT_FALSE(a.frame_end(90));
    a.play.on_state_asked(1, 100, false);
    EXPECT_FALSE(a.frame_end(99));
    EXPECT_TRUE(a.frame_end(100));
    EXPECT_TRUE(a.sent.empty()) << "not before the board's safe point";
    a.board.safe_point();
    ASSERT_EQ(a.sent.size(), 1u);
    expect_state(a.sent[0], 1, 100, a.board);
    EXPECT_FALSE(a.frame_end(101)) << "asked once, answered once";
    a.board.safe_point();
    EXPECT_EQ(a.sent.size(), 1u);
}

TEST(NetStateAsks, AFrameGoneByIsAnsweredWithOurs) {
    Asks a(false);
    a.frame_end(100);
    a.play.on_state_asked(1, 50, false);
    EXPECT_FALSE(a.frame_end(101));
    EXPECT_FALSE(a.frame_end(102));
    ASSERT_EQ(a.sent.size(), 1u);
    const auto& [seat, frame, body] = a.sent[0];
    EXPECT_EQ(seat, 1);
    EXPECT_EQ(frame, 50u);
    EXPECT_EQ(body, (Bytes{101, 0, 0, 0, 0, 0, 0, 0})) << "the frame we were at when it was sorted";
}

TEST(NetStateAsks, WithRollbackItWaitsUntilTheFrameIsFinal) {
    Asks a(true);
    a.frame_end(90);
    a.play.on_state_asked(1, 100, false);
    EXPECT_TRUE(a.frame_end(100));
    a.board.safe_point();
    EXPECT_TRUE(a.sent.empty()) << "frame 100 may still run again";
    a.board.value = 0x55;  // the board goes on; what goes is the state saved at 100
    const Board at_100;
    a.frame_end(101);
    EXPECT_TRUE(a.sent.empty()) << "its inputs aren't in";
    a.inputs_to(102);
    a.frame_end(102);
    ASSERT_EQ(a.sent.size(), 1u);
    expect_state(a.sent[0], 1, 100, at_100);
}

// A held frame run again (a going back): what goes once it is final is its state of the run that
// counts, not of the first.
TEST(NetStateAsks, AHeldFrameRunAgainIsSavedAgain) {
    Asks a(true);
    a.frame_end(90);
    a.play.on_state_asked(1, 100, false);
    a.board.value = 1;
    a.frame_end(100);
    a.board.safe_point();
    a.board.value = 2;
    a.frame_end(101);
    a.board.safe_point();
    a.board.value = 3;  // back to 99's end, and 100 again on the inputs that came
    a.frame_end(100);
    a.board.safe_point();
    a.board.value = 4;
    a.inputs_to(102);
    a.frame_end(101);
    a.board.safe_point();
    a.frame_end(102);
    ASSERT_EQ(a.sent.size(), 1u);
    Board at_100;
    at_100.value = 3;
    expect_state(a.sent[0], 1, 100, at_100);
}

TEST(NetStateAsks, LeavingSendsNowAndASpectatorAnswersNobody) {
    Asks a(true);
    a.frame_end(90);
    a.play.on_state_asked(1, 100, false);
    EXPECT_TRUE(a.frame_end(100, true));
    a.board.safe_point();
    ASSERT_EQ(a.sent.size(), 1u);
    expect_state(a.sent[0], 1, 100, a.board);

    Asks s(false, true);
    s.frame_end(90);
    s.play.on_state_asked(1, 100, false);
    EXPECT_FALSE(s.frame_end(100));
    s.board.safe_point();
    EXPECT_TRUE(s.sent.empty());
}

// Our board's backups: the first at frame 120 whole, the next 120 frames on as changes, each taken
// at the board's safe point; a request a going back dropped is asked again.
TEST(NetStateAsks, OurBoardsBackupsGoEvery120Frames) {
    Asks a(false);
    std::vector<std::pair<std::uint64_t, std::uint8_t>> backups;  // frame, kind
    std::mutex m;
    a.play.backup_out = [&](std::uint8_t seat, std::uint64_t frame, const Bytes& packed) {
        EXPECT_EQ(seat, 1);
        const auto plain = net::decompress(packed, 1 << 20);
        ASSERT_TRUE(plain && !plain->empty());
        std::lock_guard lock(m);
        backups.emplace_back(frame, (*plain)[0]);
    };
    // Every seat there (a session not started shows none): the play record without it.
    a.play.session = nullptr;
    auto sent = [&] {
        while (!a.play.backups_idle()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard lock(m);
        return backups;
    };
    // Each frame's safe point runs what the frame end asked for (every 32nd the ring's counts).
    for (std::uint64_t f = 1; f < 120; ++f) {
        a.board_step(f);
        a.board.safe_point();
    }
    EXPECT_TRUE(sent().empty());
    a.board_step(120);
    a.board_step(121);  // asked already: the maker is busy
    EXPECT_EQ(a.board.at_safe.size(), 1u);
    a.board.frame_now = 120;
    a.board.safe_point();
    EXPECT_EQ(sent(), (std::vector<std::pair<std::uint64_t, std::uint8_t>>{{120, 0}}));
    for (std::uint64_t f = 122; f < 240; ++f) {
        a.board_step(f);
        a.board.safe_point();
    }
    EXPECT_EQ(sent().size(), 1u);
    // Asked at 240, then the board loaded back before its safe point: asked again at 240.
    a.board_step(240);
    a.board.at_safe.clear();
    a.board_step(236);
    a.board_step(240);
    ASSERT_EQ(a.board.at_safe.size(), 1u);
    // A safe point at another frame than asked takes nothing.
    a.board.frame_now = 241;
    a.board.safe_point();
    a.board_step(241);
    ASSERT_EQ(a.board.at_safe.size(), 1u);
    a.board.safe_point();
    EXPECT_EQ(sent(), (std::vector<std::pair<std::uint64_t, std::uint8_t>>{{120, 0}, {241, 1}}));
    // The boards started again from frame 5's state: whole again 120 frames on.
    for (std::uint64_t f = 5; f <= 125; ++f) {
        a.board_step(f);
        a.board.safe_point();
    }
    EXPECT_EQ(sent(), (std::vector<std::pair<std::uint64_t, std::uint8_t>>{{120, 0}, {241, 1}, {120, 0}}));
    a.play.stop_backup_sender();
}

// With rollback the backup's state is kept at its frame end and goes once that frame is final; a
// going back to it or before drops what was kept, and the frame run again is kept anew.
TEST(NetStateAsks, WithRollbackABackupGoesOnceItsFrameIsFinal) {
    Asks a(true);
    std::vector<tools::backup::Copy> copies;  // seat 1's, one a backup
    std::mutex m;
    a.play.backup_out = [&](std::uint8_t, std::uint64_t, const Bytes& packed) {
        std::lock_guard lock(m);
        tools::backup::Copy c = copies.empty() ? tools::backup::Copy{} : copies.back();
        EXPECT_TRUE(c.apply(packed));
        copies.push_back(std::move(c));
    };
    a.play.session = nullptr;  // every seat there
    auto sent = [&] {
        while (!a.play.backups_idle()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard lock(m);
        return copies;
    };
    auto state_with = [](std::uint32_t value) {
        Board b;
        b.value = value;
        m3::State s;
        b.walk_state(s);
        return s.out;
    };
    const struct {
        std::uint64_t frame;
        std::uint32_t value;  // the board's at that frame end
        std::uint64_t inputs_to;  // every seat's inputs below this frame, at that frame end
        std::size_t copies;       // backups sent after it
    } steps[] = {
        {119, 1, 0, 0},    {120, 2, 0, 0},    {121, 3, 0, 0},    {122, 4, 121, 1},  // 120 goes with 2
        {239, 5, 121, 1},  {240, 6, 121, 1},  {241, 7, 121, 1},
        {238, 8, 121, 1},                                                         // back before 240
        {239, 9, 121, 1},  {240, 10, 121, 1}, {241, 11, 241, 2},                  // 240 goes with 10
    };
    for (const auto& st : steps) {
        if (st.inputs_to) a.inputs_to(st.inputs_to);
        a.board.value = st.value;
        a.board_step(st.frame);
        a.board.safe_point();
        const auto got = sent();
        ASSERT_EQ(got.size(), st.copies) << "frame " << st.frame;
    }
    const auto got = sent();
    EXPECT_EQ(got[0].frame, 120u);
    EXPECT_EQ(got[0].state, state_with(2));
    EXPECT_EQ(got[1].frame, 240u);
    EXPECT_EQ(got[1].state, state_with(10));
    a.play.stop_backup_sender();
}

// A joiner's taking frame (200): at its end our first backup is made and the other board's copy,
// each at that board's safe point; a safe point that comes at another frame makes neither.
TEST(NetStateAsks, JoinBasesAtTheTakingFramesEndOnly) {
    for (const bool at_its_end : {true, false}) {
        SCOPED_TRACE(at_its_end);
        Asks a(false);
        a.play.session = nullptr;  // every seat there
        a.play.own_taking_frame = [] { return std::uint64_t{200}; };
        Board other;
        other.value = 7;
        for (std::uint64_t f = 190; f <= 200; ++f) {
            a.board.frame_now = other.frame_now = f;
            a.state->board_states(0, f, true, a.board);
            a.state->board_states(1, f, false, other);
            if (f == 200 && !at_its_end) a.board.frame_now = other.frame_now = 201;
            a.board.safe_point();
            other.safe_point();
        }
        EXPECT_EQ(a.play.own_base, at_its_end ? tools::NetPlay::kBaseMade : tools::NetPlay::kBaseWaiting);
        std::lock_guard lock(a.play.copies.mutex);
        const tools::backup::Copy& copy = a.play.copies.copies[1];
        EXPECT_EQ(copy.frame, at_its_end ? 200u : 0u);
        if (at_its_end) {
            m3::State s;
            other.walk_state(s);
            EXPECT_EQ(copy.state, s.out);
            EXPECT_EQ(copy.taken, 5u);
        }
    }
}
