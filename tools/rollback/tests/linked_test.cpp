// The rollback of linked boards over two and four whole test boards: goings back that leave every
// board as a straight run with the real inputs leaves it, what a going back leaves behind, the
// refusals of `between` and their reports, the target frame, the snapshot decisions, the
// catch-up's thresholds, the history's sizing, the switch of a board and the kept frames, the
// statistics line and the dump; and the same game with each board on its own thread meeting at a
// barrier, its restores on the crew.
#include "tools/rollback/linked.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "m3/switches.hpp"
#include "tools/rollback/tests/linked_boards.hpp"
#include "tools/turns.hpp"

using rollback_test::Play;
using rollback_test::Straight;
using tools::kNoFrame;
using tools::rollback::Linked;

namespace {

// A stream the rollback writes its problems into, read back as text.
struct Captured {
    // The stream is given the addresses of data and size, so both must be declared, and so set to
    // null and 0, before file opens it. An initializer running after the open could overwrite what
    // the stream had put there. A copy of this struct would still have the stream writing into the
    // original's members.
    char* data = nullptr;
    size_t size = 0;
    FILE* file = open_memstream(&data, &size);
    // Closing comes first, because fclose still flushes into the buffer that data points at. The
    // buffer belongs to the caller of open_memstream, hence the free.
    ~Captured() {
        std::fclose(file);
        std::free(data);
    }
    std::string text() {
        // data and size are only brought up to date by a flush or a close, so without this the
        // text could be stale or data still null.
        std::fflush(file);
        return std::string(data, size);
    }
};

// A play whose problems and faults go to the test.
struct Quiet {
    // attach hands out pointers to these two members, so this object has to stay where it is for
    // as long as the Linked may report something.
    Captured problems;
    m3::FaultRecord faults;
    void attach(Linked& l) {
        l.problems = problems.file;
        l.faults = &faults;
    }
};

// Runs the boards' frames from `f` until `until` (inclusive) or a going back; gives the next frame.
uint64_t run_to(Play& p, uint64_t f, uint64_t until) {
    // A going back shows as one more entry in backs, and the loop stops at the first. The frame
    // returned may then be lower than the one just run: after a going back from v to X it is X +
    // 1. A 0 from the meeting ends the play and is passed on.
    const size_t backs = p.backs.size();
    while (f != 0 && f <= until && p.backs.size() == backs) {
        for (size_t i = 0; i < p.boards.size(); ++i) p.frame_work(i, f);
        f = p.meeting(f);
    }
    return f;
}

// The same through any goings back.
uint64_t run_through(Play& p, uint64_t f, uint64_t until) {
    while (f != 0 && f <= until) f = run_to(p, f, until);
    // Either 0, when the play is over, or the first frame above until. Frames at or below until
    // that were run again have been run to the end by then.
    return f;
}

// Plants the three marks by hand, so that a test can have a going back asked for without any input
// really being wrong. kNoFrame clears a mark. The table's mutex is held so that the three change
// together.
void set_marks(Play& p, uint64_t wrong, uint64_t inputs_wrong, uint64_t late) {
    std::lock_guard<std::mutex> g(p.table.mutex);
    p.table.wrong_from = wrong;
    p.table.inputs_wrong_from = inputs_wrong;
    p.table.late_state_from = late;
}

// True once a request has been dealt with, whether the boards went back or the going back was
// given up. A request that is still waiting leaves its mark in place.
bool marks_none(Play& p) {
    std::lock_guard<std::mutex> g(p.table.mutex);
    return p.table.wrong_from == kNoFrame && p.table.inputs_wrong_from == kNoFrame &&
           p.table.late_state_from == kNoFrame;
}

// Sets the variable to 1 for the length of a scope. The destructor unsets it even when on was
// false, so a value inherited from the shell is gone afterwards too. Declare it before the Play
// that should see it.
struct EnvScope {
    const char* name;
    EnvScope(const char* n, bool on) : name(n) {
        if (on) setenv(n, "1", 1);
    }
    ~EnvScope() { unsetenv(name); }
};

// Compares frame by frame first, so that a failure names the earliest frame that differs, and then
// the final state of each board. The ASSERT only leaves this helper: the calling test goes on with
// its next case.
void expect_as_straight(Play& p, const std::string& what) {
    Straight s(p.boards.size(), p.last);
    for (uint64_t f = 1; f <= p.last; ++f)
        ASSERT_EQ(p.chains[f], s.chains[f]) << what << ": frame " << f << "'s last run differs from the straight run's";
    for (size_t i = 0; i < p.boards.size(); ++i)
        EXPECT_TRUE(p.boards.same_state(i, s.boards, i)) << what << ": board " << i << "'s state";
}

}  // namespace

TEST(RollbackLinked, GoingBackLeavesTheBoardsAsAStraightRun) {
    if (rollback_test::kOneThreadSkips) GTEST_SKIP() << "one thread: nothing for the thread sanitizer";
    struct Case {
        const char* what;
        std::vector<int64_t> lags;
        bool every_frame;
        // The depth is the lag plus one. With inputs 7 frames late, a wrong guess for frame f
        // shows at f + 7 and the boards return to f - 1, the frame before it, which makes 8.
        uint64_t depth;  // of every going back; 0: not checked
    } const cases[] = {
        {"two boards, the other seat 7 frames late", {0, 7}, false, 8},
        {"two boards, every frame kept", {0, 7}, true, 8},
        {"four boards, seats late by different amounts", {0, 7, 3, -1}, false, 0},
        {"four boards, our seat late too", {2, 0, 5, 1}, false, 0},
    };
    for (const Case& c : cases) {
        // The scope opens before the Play is built and closes at the end of the pass, so the
        // setting of one case doesn't reach the next.
        EnvScope every("ROLLBACK_EVERY_FRAME", c.every_frame);
        Play p(c.lags.size(), c.lags, 40, 36);
        Quiet quiet;
        quiet.attach(p.linked);
        p.run();
        ASSERT_FALSE(p.backs.empty()) << c.what;
        uint64_t again = 0;
        for (auto [at, to] : p.backs) {
            again += at - to;
            if (c.depth && at != p.last) {  // the last one comes from the inputs all arriving at once
                EXPECT_EQ(at - to, c.depth) << c.what << ": at " << at;
            }
        }
        EXPECT_EQ(p.rewound_boards, c.lags.size()) << c.what << ": every board goes back";
        EXPECT_EQ(quiet.problems.text(), "") << c.what;
        EXPECT_EQ(quiet.faults.count(), 0u) << c.what;
        // Builds the start of the statistics line from what the play itself recorded, so the
        // counts kept by Linked are checked against an independent sum.
        const std::string head = "went back " + std::to_string(p.backs.size()) + " times, " + std::to_string(again) +
                                 " frames run again; ";
        // rfind with position 0 can only match at the very start, so this is a prefix test. The
        // timings after the head vary from run to run and are left alone.
        EXPECT_EQ(p.linked.summary().rfind(head, 0), 0u) << c.what << ": " << p.linked.summary();
        expect_as_straight(p, c.what);
    }
}

// With each board on a thread of its own, meeting at a barrier whose action is the meeting step,
// and the restores on the crew: the same boards as the straight run.
TEST(RollbackLinked, BoardThreadsMeetAndGoBackTogether) {
    // There is no skip for kOneThreadSkips here: the boards run on threads of their own, which is
    // what the thread sanitizer can check.
    for (size_t n : {2u, 4u}) {
        std::vector<int64_t> lags = {0, 6, 2, 4};
        // Cuts the list to the first n seats, so two boards get lags 0 and 6.
        lags.resize(n);
        Play p(n, lags, 40, 30);
        Quiet quiet;
        quiet.attach(p.linked);
        // next and at are shared by the threads without a lock. The barrier orders the accesses:
        // board 0 writes at before it arrives, the meeting writes next while the boards wait, and
        // they read it after they are let go.
        uint64_t next = 1;
        uint64_t at = 1;
        tools::Turns turns(n, true, [&] { next = p.meeting(at); }, 0);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < n; ++i)
            threads.emplace_back([&, i] {
                for (uint64_t f = 1; f != 0;) {
                    p.frame_work(i, f);
                    if (i == 0) at = f;  // every board is at f: the meeting reads it after all arrive
                    turns.pass(i, i % 2 == 0);
                    // Each thread takes the same next, so after a going back they all resume at
                    // the same earlier frame. They also see the 0 that ends the play at the same
                    // meeting, which leaves no thread waiting at the barrier for one that has
                    // left.
                    f = next;
                }
            });
        for (auto& t : threads) t.join();
        EXPECT_FALSE(p.backs.empty()) << n;
        EXPECT_EQ(quiet.problems.text(), "") << n;
        expect_as_straight(p, std::to_string(n) + " boards on threads");
    }
}

TEST(RollbackLinked, WhatAGoingBackLeaves) {
    if (rollback_test::kOneThreadSkips) GTEST_SKIP() << "one thread: nothing for the thread sanitizer";
    for (size_t n : {2u, 4u}) {
        std::vector<int64_t> lags(n, 0);
        // Only seat 1 is late, so the first going back comes from its inputs and the depth is
        // known: 7 + 1 = 8.
        lags[1] = 7;
        Play p(n, lags, 40, 60);
        Quiet quiet;
        quiet.attach(p.linked);
        // A clock moved by hand makes the length of the catch-up exact. It stands at 0 when the
        // boards go back and is set forward before they run again.
        int64_t clock = 0;
        p.linked.now_ns = [&] { return clock; };
        // Starts at -1, which is no frame, so a board whose object isn't put back fails the
        // comparison below.
        std::vector<int> put_back(n, -1);
        for (size_t i = 0; i < n; ++i) {
            // The object kept is the number of the newest saved frame. It equals the frame it is
            // kept for only if it is made after that frame's snapshot is in the store; made
            // earlier, it would hold the number of the save before, and the check of put_back
            // would fail.
            p.linked.boards[i].keep_extra = [&p, i] {
                return std::make_shared<const uint64_t>(p.linked.boards[i].snapshots->saves.empty()
                                                            ? 0
                                                            : p.linked.boards[i].snapshots->saves.back().frame);
            };
            // The object comes back as a bare pointer, so the cast here has to match the type that
            // keep_extra made.
            p.linked.boards[i].put_back_extra = [&put_back, i](const void* kept) {
                put_back[i] = int(*static_cast<const uint64_t*>(kept));
            };
        }
        uint64_t f = run_to(p, 1, 60);
        ASSERT_EQ(p.backs.size(), 1u);
        // v is the frame the boards had reached and X the one they were put back to, so X itself
        // is not run again and the next frame is X + 1.
        const auto [v, X] = p.backs[0];
        EXPECT_EQ(f, X + 1);
        EXPECT_EQ(v - X, 8u);
        EXPECT_EQ(p.linked.ring_states.rbegin()->first, X) << "no ring state above the frame gone back to";
        {
            std::lock_guard<std::mutex> g(p.table.mutex);
            for (auto& row : p.table.boards)
                EXPECT_TRUE(row.guesses.empty() || row.guesses.rbegin()->first <= X) << "no guess above it";
        }
        for (size_t i = 0; i < n; ++i) {
            const Linked::Board& b = p.linked.boards[i];
            EXPECT_EQ(put_back[i], int(X)) << "board " << i << " got the object kept at the frame back";
            EXPECT_EQ(b.extras.rbegin()->first, X);
            // An object without a snapshot of the same frame could not be used in a going back, so
            // the two have to be dropped together.
            for (const auto& [frame, kept] : b.extras) EXPECT_TRUE(b.snapshots->find(frame)) << frame;
            EXPECT_EQ(b.again_until, v);
            EXPECT_FALSE(b.rewound) << "the play took the marks";
        }
        EXPECT_TRUE(p.linked.back_pending);
        // Frames X + 1 .. v are run again; the first frame past v ends the catch-up.
        clock = 20'000'000;
        f = run_to(p, f, v + 1);
        for (uint64_t g = X + 1; g <= v + 1; ++g)
            for (size_t i = 0; i < n; ++i) EXPECT_EQ(p.again[g][i], g <= v) << "frame " << g << " board " << i;
        EXPECT_FALSE(p.linked.back_pending);
        EXPECT_EQ(p.linked.catch_ups, 1u);
        EXPECT_EQ(p.linked.catch_ups_over_one, 1u);
        EXPECT_EQ(p.linked.catch_ups_over_two, 0u);
        // The first call reports the catch-up and starts a new count, so the second one straight
        // after it finds nothing.
        EXPECT_EQ(p.linked.catch_ups_since_last(), std::make_pair(uint64_t(1), uint64_t(1)));
        EXPECT_EQ(p.linked.catch_ups_since_last(), std::make_pair(uint64_t(0), uint64_t(0)));
        EXPECT_EQ(p.linked.times_back, 1u);
        EXPECT_EQ(p.linked.frames_again, 8u);
    }
}

TEST(RollbackLinked, CatchUpThresholds) {
    tools::InputTable table;
    // No ring and no boards are run here. The fields of a going back are filled in by hand, and
    // running_again is called as if for board 1.
    Linked l(30, nullptr, table, 2);
    int64_t now = 0;
    l.now_ns = [&] { return now; };
    struct Case {
        int64_t ns;
        uint64_t over_one, over_two;
    } const cases[] = {
        // Strictly longer than the frame time counts: 17.384048 ms is just under it.
        {17'384'048, 0, 0},
        {17'384'049, 1, 0},
        {34'768'096, 1, 0},
        {34'768'097, 1, 1},
        {0, 0, 0},
    };
    for (const Case& c : cases) {
        l.catch_ups_over_one = l.catch_ups_over_two = 0;
        l.back_pending = true;
        // 10 is the frame the boards had reached when they went back. Asking about frame 10 must
        // leave the catch-up open, and asking about 11 closes it and takes the time.
        l.back_at = 10;
        // Starting at 1000 rather than 0 shows that the difference of the two readings is
        // measured, not the clock itself.
        l.back_started = 1000;
        now = 1000 + c.ns;
        EXPECT_FALSE(l.running_again(1, 10));
        EXPECT_TRUE(l.back_pending) << "frame 10 is the frame reached: not past it";
        EXPECT_FALSE(l.running_again(1, 11));
        EXPECT_FALSE(l.back_pending);
        EXPECT_EQ(l.catch_ups_over_one, c.over_one) << c.ns;
        EXPECT_EQ(l.catch_ups_over_two, c.over_two) << c.ns;
    }
    // The two threshold counters are reset for each case, but this total and the maximum run on:
    // five cases give five catch-ups. The last one takes 0 ns and must not lower the maximum set
    // by the fourth.
    EXPECT_EQ(l.catch_ups, 5u);
    EXPECT_NEAR(l.catch_up_max_ms, 34.768097, 1e-9);
}

TEST(RollbackLinked, SnapshotDecisions) {
    struct Case {
        const char* what;
        uint64_t frame;
        bool row_1_short;  // row 1 lacks the frame after
        bool guess, certain_1, wrong, keep;
        bool want;
    } const cases[] = {
        {"every next input known", 10, false, false, false, false, false, false},
        {"on the 32-frame grid", 64, false, false, false, false, false, true},
        {"a row lacks the next input", 10, true, false, false, false, false, true},
        {"a row lacks it, but its board is certain", 10, true, false, true, false, false, false},
        {"a guess pending", 10, false, true, false, false, false, true},
        {"a wrong frame not gone back for", 10, false, false, false, true, false, true},
        {"a frame to keep", 10, false, false, false, false, true, true},
    };
    for (const Case& c : cases) {
        tools::InputTable table;
        Linked l(30, nullptr, table, 2);
        {
            std::lock_guard<std::mutex> g(table.mutex);
            // Fills row by row up to a chosen end. For frame 10 a full row ends at 12, so the
            // input of frame 11 is there; the short row ends at 11 and lacks it.
            for (size_t s = 0; s < 2; ++s)
                while (table.boards[s].end <= c.frame + (s == 1 && c.row_1_short ? 0 : 1)) table.push(table.boards[s], 7);
            // The guess lies five frames on, not at the next frame, because a guess pending
            // anywhere in the table is enough to need a snapshot.
            if (c.guess) table.boards[0].guesses[c.frame + 5] = 1;
            if (c.wrong) table.wrong_from = c.frame - 3;
        }
        // Row 1 still lacks its input, but a board marked certain no longer asks for a snapshot on
        // that account.
        if (c.certain_1) l.certain_boards = {false, true};
        if (c.keep) l.keep_frame(c.frame);
        EXPECT_EQ(l.needs_snapshot(c.frame), c.want) << c.what;
        // The first answer is everybody's, whatever changed since.
        {
            std::lock_guard<std::mutex> g(table.mutex);
            // Changes the table against the first answer: a mark at frame 1 would call for a
            // snapshot where none was wanted, and clearing the mark removes the reason in the case
            // of the wrong frame. The boards ask separately, and if their answers differed some
            // would lack a frame that others have.
            table.wrong_from = c.want ? kNoFrame : 1;
        }
        EXPECT_EQ(l.needs_snapshot(c.frame), c.want) << c.what << ", asked again";
        // The sum stays 1 after two questions, so only the first one is counted.
        EXPECT_EQ(l.frames_with_snapshot + l.frames_without_snapshot, 1u) << c.what;
    }
    // Decisions are kept for 256 frames.
    tools::InputTable table;
    Linked l(30, nullptr, table, 2);
    for (uint64_t f = 1; f <= 300; ++f) l.needs_snapshot(f);
    // 300 - 256 = 44 is the oldest decision left; the one for 43 has been dropped.
    EXPECT_EQ(l.decisions.begin()->first, 44u);
    EXPECT_EQ(l.decisions.rbegin()->first, 300u);
}

TEST(RollbackLinked, BetweenRefusesAndReports) {
    if (rollback_test::kOneThreadSkips) GTEST_SKIP() << "one thread: nothing for the thread sanitizer";
    for (size_t n : {2u, 4u}) {
        const std::string boards = std::to_string(n) + " boards: ";
        // A ring whose ports have not all saved: nothing, not even the ring's state.
        {
            tools::InputTable table;
            rollback_test::LinkedBoards b(n);
            Linked l(30, &b.ring, table, n);
            EXPECT_EQ(l.between(), 0u);
            EXPECT_TRUE(l.ring_states.empty()) << boards;
        }
        Play p(n, std::vector<int64_t>(n, 0), 20, 200);
        Quiet quiet;
        quiet.attach(p.linked);
        // With no lag nothing is guessed wrong, so run_to doesn't stop early: the boards stand
        // after frame 12 and the next one is 13.
        uint64_t f = run_to(p, 1, 12);
        ASSERT_EQ(f, 13u);

        // No wrong frame: the ring's state is stored, nothing else.
        std::vector<unsigned char> copy;
        // With a vector passed in, between also hands out the ring state it has just stored, even
        // when there is nothing to go back for.
        EXPECT_EQ(p.linked.between(&copy), 0u);
        EXPECT_EQ(p.linked.ring_states.rbegin()->first, 12u);
        EXPECT_EQ(std::vector<uint8_t>(copy.begin(), copy.end()), p.linked.ring_states[12]) << boards;

        // A wrong frame the boards have not run yet.
        set_marks(p, 13, 13, kNoFrame);
        EXPECT_EQ(p.linked.between(), 0u);
        // The mark has to survive, since the boards will only be able to act on it after they have
        // run frame 13.
        EXPECT_FALSE(marks_none(p));
        set_marks(p, kNoFrame, kNoFrame, kNoFrame);

        // Boards that saved different frames: one report per disagreement.
        Linked::Board& last = p.linked.boards[n - 1];
        const uint64_t kept = last.saved;
        for (int k = 0; k < 2; ++k) {
            // A report comes when a disagreement starts, not at each call. In the first round 11
            // reports, the second 11 is silent, 12 agrees and ends it, and the last 11 reports
            // again. The second round begins inside that same disagreement, so only its last 11
            // reports: three in all.
            for (uint64_t s : {uint64_t(11), uint64_t(11), uint64_t(12), uint64_t(11)}) {
                last.saved = s;
                const uint64_t wrong = s == 12 ? kNoFrame : 5;  // agreeing, they would go back
                set_marks(p, wrong, wrong, kNoFrame);
                EXPECT_EQ(p.linked.between(), 0u);
            }
        }
        last.saved = kept;
        const std::string mismatch = "rollback: the boards saved different frames (board 0 12, board " +
                                     std::to_string(n - 1) + " 11)\n";
        EXPECT_EQ(quiet.problems.text(), mismatch + mismatch + mismatch) << boards;
        EXPECT_EQ(quiet.faults.count(), 3u);
        // The fault record gets the text without the frame numbers, which go to the problem stream
        // alone.
        EXPECT_EQ(quiet.faults.first(), "rollback: the boards saved different frames");
        set_marks(p, kNoFrame, kNoFrame, kNoFrame);

        // Too far back: the store's history no longer reaches the frame before the wrong one.
        Play far(n, std::vector<int64_t>(n, 0), 20, 200);
        Quiet far_quiet;
        far_quiet.attach(far.linked);
        ASSERT_EQ(run_to(far, 1, 60), 61u);
        // Frame 20 wrong means going back to 19, which is 41 frames behind the boards at 60.
        set_marks(far, 20, 20, kNoFrame);
        EXPECT_EQ(far.linked.between(), 0u);
        EXPECT_TRUE(marks_none(far)) << "the boards run on with the wrong guess in place";
        const std::string far_text = far_quiet.problems.text();
        // Only the first line is compared, so whatever is printed after it may change without
        // breaking this test.
        EXPECT_EQ(far_text.substr(0, far_text.find('\n') + 1),
                  "rollback: frame 20 guessed wrong, too far back to go (at 60)\n");
        EXPECT_EQ(far_quiet.faults.first(), "rollback: frame 20 guessed wrong, too far back to go (at 60)");
        // Or the store has it but the ring's cuts are gone.
        const uint64_t oldest = far.linked.boards[0].snapshots->saves.front().frame;
        ASSERT_LT(oldest, 60u - 21u);
        EXPECT_FALSE(far.linked.ring_states.count(oldest));
        set_marks(far, oldest + 1, oldest + 1, kNoFrame);
        EXPECT_EQ(far.linked.between(), 0u);
        EXPECT_TRUE(marks_none(far));

        // A board whose store lacks the frame: reported, then its restore's error leaves between.
        Play lacks(n, std::vector<int64_t>(n, 0), 20, 200);
        Quiet lacks_quiet;
        lacks_quiet.attach(lacks.linked);
        ASSERT_EQ(run_to(lacks, 1, 12), 13u);
        auto& saves = lacks.linked.boards[n - 1].snapshots->saves;
        for (auto it = saves.begin(); it != saves.end(); ++it)
            if (it->frame == 9) {
                // Erasing makes the iterator invalid, so the loop has to stop here.
                saves.erase(it);
                break;
            }
        set_marks(lacks, 10, 10, kNoFrame);
        // Stays empty if nothing is thrown, and then the comparison below fails, so a going back
        // that quietly succeeds is caught as well.
        std::string error;
        try {
            lacks.linked.between();
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_EQ(error, "snapshots: frame 9 isn't kept") << boards;
        const std::string lacks_text = lacks_quiet.problems.text();
        EXPECT_EQ(lacks_text.substr(0, lacks_text.find('\n') + 1),
                  "rollback: going back to frame 9 (wrong from 10, at 12): a board hasn't kept it\n");
        EXPECT_EQ(lacks_quiet.faults.first(), "rollback: going back to frame 9: a board hasn't kept it");
        EXPECT_EQ(lacks.boards.chain(0), lacks.chains[9][0]) << "the boards before it were put back";

        // A board switched on at frame 8: going back to 8 or before is given up.
        Play sw(n, std::vector<int64_t>(n, 0), 20, 200);
        Quiet sw_quiet;
        sw_quiet.attach(sw.linked);
        ASSERT_EQ(run_to(sw, 1, 5), 6u);
        // Board 1 misses frames 6 and 7 and is on again from 8, so what it holds from before the
        // switch no longer belongs to the linked run.
        sw.linked.switch_board(1, false, 5);
        ASSERT_EQ(run_to(sw, 6, 7), 8u);
        sw.linked.switch_board(1, true, 8);
        EXPECT_TRUE(sw.linked.boards[1].fresh);
        ASSERT_EQ(run_to(sw, 8, 12), 13u);
        EXPECT_FALSE(sw.linked.boards[1].fresh) << "its first save";
        set_marks(sw, 9, 9, kNoFrame);
        EXPECT_EQ(sw.linked.between(), 0u);
        EXPECT_TRUE(marks_none(sw));
        EXPECT_EQ(sw_quiet.problems.text(),
                  "rollback: going back to frame 8, past board 1's switch at frame 8 (wrong from 9, at 12): a guess "
                  "before the switch wasn't settled; not gone back\n");
        EXPECT_EQ(sw_quiet.faults.first(), "rollback: going back past a board's switch");
        // Frame 9 is the first target allowed. Frame 8, the frame of the switch itself, was
        // refused just above, so the target must be strictly later.
        set_marks(sw, 10, 10, kNoFrame);
        EXPECT_EQ(sw.linked.between(), 9u) << "past the switch it goes back";
    }
}

TEST(RollbackLinked, TheFrameGoneBackTo) {
    if (rollback_test::kOneThreadSkips) GTEST_SKIP() << "one thread: nothing for the thread sanitizer";
    Play p(4, {0, 0, 0, 0}, 40, 200);
    Quiet quiet;
    quiet.attach(p.linked);
    struct Case {
        const char* what;
        bool board_3_off;
        // The usual target is the frame before the wrong one: wrong from 9 goes to 8. With a board
        // off and wrong inputs it is one lower, 7, but not below 1. A late state alone costs no
        // extra frame, and when both are wrong the lower target wins.
        uint64_t wrong, inputs_wrong, late;
        uint64_t want;
    } const cases[] = {
        {"every board active", false, 9, 9, kNoFrame, 8},
        {"a board switched off: one more frame back", true, 9, 9, kNoFrame, 7},
        {"wrong from 2 with a board off", true, 2, 2, kNoFrame, 1},
        {"only a late shadow state is wrong", true, 9, kNoFrame, 9, 8},
        {"a late state and wrong inputs at once", true, 9, 9, 9, 7},
    };
    uint64_t f = 1;
    for (const Case& c : cases) {
        // The cases share one play, so this is called again for a board that is already off, which
        // changes nothing.
        if (c.board_3_off) p.linked.switch_board(3, false, f - 1);
        f = run_to(p, f, 12);
        ASSERT_EQ(f, 13u) << c.what;
        set_marks(p, c.wrong, c.inputs_wrong, c.late);
        EXPECT_EQ(p.linked.between(), c.want) << c.what;
        // between is called directly here, so the test takes the boards' marks itself before the
        // next case runs on from there.
        for (size_t i = 0; i < 4; ++i) p.linked.take_rewound(i);
        if (c.board_3_off) {
            // A board that is switched off is told the frame as well, so it knows where the others
            // went.
            EXPECT_EQ(p.linked.boards[3].back_to, c.want) << c.what;
        }
        EXPECT_TRUE(marks_none(p)) << c.what;
        // Carries on right after the frame gone back to, and the next case runs up to 12 again.
        f = c.want + 1;
    }
    EXPECT_EQ(quiet.problems.text(), "");
}

TEST(RollbackLinked, HistorySizing) {
    constexpr uint64_t MiB = 1048576;
    struct Case {
        uint64_t window;
        size_t boards;
        uint64_t memory;
        bool network;
        // A window of 0 gives no history. Otherwise the history is limited to 210 frames unless
        // the window itself is longer, as with 300, and little memory lowers it. Without a memory
        // figure or without boards there is nothing to divide, and 210 stands.
        uint64_t history, kept_window;
        const char* line;
    } const cases[] = {
        {0, 2, 4096 * MiB, true, 0, 0, ""},
        {12, 2, 4096 * MiB, true, 210, 12, ""},  // 1480 frames' worth, limited to 210
        {300, 2, 4096 * MiB, true, 300, 300, ""},
        {12, 4, 200 * MiB, true, 30, 12,
         "quarrend: rollback's history 30 frames, not 210: what this machine's memory can keep\n"},
        {12, 4, 200 * MiB, false, 30, 12, ""},
        {40, 2, 600 * MiB, true, 154, 40,
         "quarrend: rollback's history 154 frames, not 210: what this machine's memory can keep\n"},
        {12, 2, 0, true, 210, 12, ""},  // no memory figure
        {12, 0, 4096 * MiB, true, 210, 12, ""},
    };
    for (const Case& c : cases) {
        Captured out;
        const auto h = tools::rollback::size_history(c.window, c.boards, c.memory, c.network, out.file);
        EXPECT_EQ(h.history, c.history) << c.window << " " << c.boards << " " << c.memory;
        EXPECT_EQ(h.window, c.kept_window) << c.window << " " << c.boards << " " << c.memory;
        // The line appears only when memory made the history shorter and network is true; the same
        // 30 frames without it print nothing.
        EXPECT_EQ(out.text(), c.line);
    }
    // The figure is in MiB and may be written in hex: 0x100 is 256.
    setenv("ROLLBACK_FREE_MB", "0x100", 1);
    EXPECT_EQ(tools::rollback::rollback_memory(), 256 * MiB);
    unsetenv("ROLLBACK_FREE_MB");
    EXPECT_GT(tools::rollback::rollback_memory(), 0u);
}

TEST(RollbackLinked, KeptFramesAndSwitchedBoards) {
    if (rollback_test::kOneThreadSkips) GTEST_SKIP() << "one thread: nothing for the thread sanitizer";
    Play p(2, {0, 0}, 60, 200);
    // Asked for before any frame has run, so the request has to be remembered until frame 3 is
    // saved.
    p.linked.keep_frame(3);
    uint64_t f = run_to(p, 1, 30);
    p.linked.switch_board(1, false, 30);
    p.linked.switch_board(1, false, 31);  // no change: nothing
    EXPECT_FALSE(p.linked.boards[1].active);
    EXPECT_EQ(p.linked.boards[1].since, 0u);
    p.linked.switch_board(1, true, 31);
    EXPECT_TRUE(p.linked.boards[1].fresh);
    EXPECT_EQ(p.linked.boards[1].since, 31u);
    // The count starts again from 0 because the new store knows none of the frames to keep; they
    // have to be passed to it once more.
    EXPECT_EQ(p.linked.boards[1].kept_frames_passed, 0u);
    EXPECT_TRUE(p.linked.boards[1].snapshots->saves.empty());
    p.linked.keep_frame(37);
    f = run_to(p, f, 58);
    // Neither 3 nor 37 is a multiple of 8, so thinning would have dropped both by frame 58. Only
    // keep_frame holds them.
    for (uint64_t frame : {uint64_t(3), uint64_t(37)}) {
        EXPECT_EQ(p.linked.boards[0].snapshots->find(frame), true) << frame << ": kept past the window";
        EXPECT_TRUE(p.linked.needs_snapshot(frame) || frame == 3) << frame;
    }
    EXPECT_TRUE(p.linked.boards[1].snapshots->find(37)) << "a new store learns the kept frames";
    EXPECT_FALSE(p.linked.boards[0].snapshots->find(35)) << "thinned: not on the grid of 8";
    EXPECT_TRUE(p.linked.boards[0].snapshots->find(40));
}

TEST(RollbackLinked, StatisticsAndDump) {
    if (rollback_test::kOneThreadSkips) GTEST_SKIP() << "one thread: nothing for the thread sanitizer";
    Play p(2, {0, 3}, 40, 200);
    Quiet quiet;
    quiet.attach(p.linked);
    // A clock that stands still makes each measured time 0, so the line can be matched with fixed
    // figures for them.
    p.linked.now_ns = [] { return int64_t(0); };
    for (auto& b : p.linked.boards) b.save_ms = 0;  // the first save ran on the real clock
    run_through(p, 1, 61);
    uint64_t again = 0;
    for (auto [at, to] : p.backs) again += at - to;
    const std::string line = p.linked.summary();
    // Seat 1 is 3 frames late, so the next input is missing at each frame and none goes without a
    // snapshot: hence the 0 not needed.
    EXPECT_TRUE(std::regex_match(
        line, std::regex("went back " + std::to_string(p.backs.size()) + " times, " + std::to_string(again) +
                         " frames run again; a snapshot 0\\.00 ms, going back 0\\.00 ms; "
                         "[0-9]+ frames kept, at most [0-9]+\\.[0-9] MB; snapshots taken for 6[12] frames, 0 not "
                         "needed; back where it was again in 0\\.0 ms on average, 0\\.0 at most, [0-9]+ over a "
                         "frame's time, 0 over two")))
        << line;
    EXPECT_GE(p.backs.size(), 10u);
    EXPECT_GT(p.linked.boards[0].most_bytes, 0u) << "measured at frame 60";
    EXPECT_LT(line.size(), 600u);

    Play small(2, {0, 0}, 40, 200);
    ASSERT_EQ(run_to(small, 1, 3), 4u);
    small.linked.switch_board(1, false, 3);
    Captured out;
    // Switching board 1 off empties its store but leaves its last saved number, so it shows saved
    // 3 with nothing kept. The boards have a frame 0, while the ring's states start at 1, the
    // first frame that ended in a meeting.
    small.linked.print_state(out.file, 7, 0);
    EXPECT_EQ(out.text(),
              "  board 0 (first): active 1 fresh 0 since 0 saved 3, kept: 0 1 2 3\n"
              "  board 1: active 0 fresh 0 since 0 saved 3, kept:\n"
              "  the ring's cuts: 1 2 3 (back 7)\n");
}

TEST(RollbackLinked, SettledFrames) {
    if (rollback_test::kOneThreadSkips) GTEST_SKIP() << "one thread: nothing for the thread sanitizer";
    Play p(2, {0, 4}, 40, 200);
    uint64_t f = run_through(p, 1, 12);
    ASSERT_EQ(f, 13u);
    // With a lag of 4, row 1's real inputs reach about frame 8 when the boards have run 12, so 7
    // is covered and 10 still rests on a guess.
    EXPECT_TRUE(p.linked.settled(7)) << "both rows' inputs in, nothing wrong";
    EXPECT_FALSE(p.linked.settled(10)) << "row 1 is guessed there";
    set_marks(p, 6, 6, kNoFrame);
    EXPECT_FALSE(p.linked.settled(7)) << "at or past the first wrong frame";
    EXPECT_TRUE(p.linked.settled(5));
    set_marks(p, kNoFrame, kNoFrame, kNoFrame);
    p.linked.back_pending = true;
    // The boards were put back to frame 6 and run again from 7. Frame 6 therefore holds already,
    // while 7 may still come out differently.
    p.linked.back_to = 6;
    EXPECT_FALSE(p.linked.settled(7)) << "a going back to below it is still running";
    EXPECT_TRUE(p.linked.settled(6));
}
