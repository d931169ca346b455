// The game history in the main loop, on passes of the test's clock: the status the history gets
// from the shared record (the seat waited for among them), the once-a-second tick, the watching
// problems with their verdicts and the slow minute, with and without rollback and across a new
// network start.
#include "play/history_pass.hpp"

#include "play/history_status.hpp"
#include "tools/input_table.hpp"
#include "tools/reports/problem.hpp"

#include <gtest/gtest.h>

namespace {

constexpr int64_t kSecond = 1'000'000'000;

// Problems kept in order.
class Problems final : public tools::problems::Saver {
public:
    void report(tools::problems::Problem p) override { kept.push_back(std::move(p)); }
    std::vector<tools::problems::Problem> kept;
};

struct Stand {
    Shared shared;
    tools::history::History history;
    Problems problems;
    tools::history::Status status;
    std::vector<std::string> lines;
    int statuses = 0;
    HistoryPass pass{{shared, &history, [this](const std::string& l) { lines.push_back(l); }, [this] {
                          ++statuses;
                          return status;
                      }}};
    int64_t now = 100 * kSecond;

    Stand() { shared.problems = &problems; }
    // Passes 100 ms apart for that many seconds, the frames running at `rate` a second.
    void run(double seconds, double rate) {
        const int passes = int(seconds * 10 + 0.5);
        for (int i = 0; i < passes; ++i) {
            now += kSecond / 10;
            frames += rate / 10;
            shared.frame_now = uint64_t(frames);
            status.frames = shared.frame_now;
            pass.pass(now, true, nullptr);
        }
    }
    double frames = 1000;
};

}  // namespace

TEST(HistoryStatus, TheSeatWaitedFor) {
    struct Case {
        const char* name;
        std::array<uint64_t, 4> ends;
        std::array<bool, 4> started, holding;
        uint64_t seats;
        int64_t own;
        int32_t want;
    };
    const Case cases[] = {
        {"every seat ahead", {200, 200, 200, 200}, {true, true, true, true}, {}, 4, 0, -1},
        {"seat 3 ends at the next frame", {200, 200, 101, 150}, {true, true, true, true}, {}, 4, 0, 2},
        {"the first to end", {200, 90, 95, 80}, {true, true, true, true}, {}, 3, 0, 1},  // seat 4 isn't in
        {"our own seat is never waited for", {50, 200, 200, 200}, {true, true, true, true}, {}, 2, 0, -1},
        {"a seat with no inputs yet", {0, 0, 0, 0}, {true, false, true, true}, {}, 2, 0, 1},
        {"a held seat holds nobody back", {200, 10, 200, 200}, {true, true, true, true}, {false, true}, 2, 0, -1},
        {"a spectator waits for any seat", {99, 200, 200, 200}, {true, true, true, true}, {}, 2, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tools::InputTable table;
        for (size_t s = 0; s < 4; ++s) {
            table.boards[s].end = c.ends[s];
            table.boards[s].started = c.started[s];
            table.boards[s].holding = c.holding[s];
        }
        EXPECT_EQ(waited_seat(table, c.seats, c.own, 100), c.want);
    }
}

TEST(HistoryStatus, FromTheSharedRecord) {
    Shared sh;
    tools::InputTable table;
    for (auto& row : table.boards) row.started = true, row.end = 1000;
    table.boards[1].end = 400;
    sh.inputs = &table;
    sh.seats = 2;
    sh.own_board = 0;
    sh.frame_now = 400;
    sh.catching_up = true;
    sh.catch_up_watching = true;
    sh.frame_skip_on = true;
    sh.input_delay = 3;
    tools::history::Status s = build_history_status(sh, nullptr, 77);
    EXPECT_EQ(s.frames, 400u);
    EXPECT_EQ(s.rerun_frames, 0u);  // no rollback
    EXPECT_FALSE(s.one_board);
    EXPECT_TRUE(s.catching_up);
    EXPECT_TRUE(s.watching);
    EXPECT_TRUE(s.frame_skip);
    EXPECT_EQ(s.input_delay, 3);
    EXPECT_EQ(s.waited_seat, 1);
    EXPECT_EQ(s.ping, (std::array<int32_t, 4>{-1, -1, -1, -1}));
    EXPECT_EQ(s.battery, 77);
    // A spectator's watching isn't this PC falling back to it.
    sh.spectator = true;
    sh.catch_up_watching = false;
    sh.watching = true;
    s = build_history_status(sh, nullptr, -1);
    EXPECT_TRUE(s.spectator);
    EXPECT_FALSE(s.watching);
}

TEST(HistoryPass, TicksOnceASecondOnlyInAStartedGame) {
    Stand s;
    s.history.begin(1, s.status, s.now);
    s.pass.pass(s.now, false, nullptr);
    EXPECT_EQ(s.statuses, 0);
    s.run(10.5, 57.5);  // the first pass ticks at once, then one a second
    EXPECT_EQ(s.statuses, 11);
    EXPECT_EQ(s.history.rows().size(), 1u);
}

TEST(HistoryPass, WatchingBecomesTwoProblems) {
    Stand s;
    s.history.begin(1, s.status, s.now);
    s.run(12, 57.5);
    s.status.watching = true;
    s.run(35, 57.5);
    ASSERT_EQ(s.problems.kept.size(), 2u);
    EXPECT_EQ(s.problems.kept[0].kind, "watching");
    EXPECT_EQ(s.problems.kept[0].text, "this PC couldn't keep up with the room: watching, its seat kept (full speed; "
                                       "this PC's work 0.0 ms a frame (a frame is 17.4), 0.0 of it drawing)");
    EXPECT_EQ(s.problems.kept[1].kind, "watching-stuck");
    EXPECT_EQ(s.problems.kept[1].text.rfind("still watching after 30 s, its seat not back (full speed; ", 0), 0u);
    EXPECT_GT(s.problems.kept[1].frame, s.problems.kept[0].frame + 30 * 57);  // the frames they came at
}

TEST(HistoryPass, ASlowMinute) {
    struct Case {
        const char* name;
        double rate;
        bool rollback;
        bool slow;
    };
    const Case cases[] = {
        {"52 a second is not slow", 52, false, false},
        {"51.7 is", 51.7, false, true},
        {"rollback keeps the room's pace", 30, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stand s;
        s.shared.rollback_asked = c.rollback ? 12 : 0;
        s.history.begin(1, s.status, s.now);
        s.run(60.5, c.rate);
        ASSERT_EQ(s.problems.kept.size(), c.slow ? 1u : 0u);
        if (!c.slow) continue;
        const std::string text = s.problems.kept[0].text;
        EXPECT_EQ(s.problems.kept[0].kind, "slow");
        EXPECT_EQ(text.rfind("the game ran slow: 51.7 frames a second over the last minute (the arcade's 57.52): ", 0),
                  0u)
            << text;
        EXPECT_EQ(s.lines, std::vector<std::string>{"problem: " + text + "\n"});
    }
    // A new network start begins the minute again.
    Stand s;
    s.history.begin(1, s.status, s.now);
    s.run(40, 30);
    s.history.begin(2, s.status, s.now);
    s.run(40, 30);
    EXPECT_TRUE(s.problems.kept.empty());
    s.run(25, 30);
    ASSERT_EQ(s.problems.kept.size(), 1u);
    // Slow rows with no frame's work measured: not this PC's work.
    EXPECT_NE(s.problems.kept[0].text.find("): not this PC's work, the cause not known; "), std::string::npos)
        << s.problems.kept[0].text;
}
