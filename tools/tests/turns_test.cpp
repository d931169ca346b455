// Board turns: the hand-off order in turn mode, the meeting in together mode, leaving, and the
// abort, each in both modes and with the spin times the program meets (default, none, 0.2 ms).
#include "tools/turns.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using tools::Turns;

namespace {

// Waits (up to 20 s) for a condition another thread makes true.
template <class F>
bool eventually(F f) {
    for (int i = 0; i < 20000; ++i) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return f();
}

class TurnsSpin : public testing::TestWithParam<int64_t> {
protected:
    int64_t spin() const { return GetParam() < 0 ? Turns::default_spin_us(4) : GetParam(); }
};

}  // namespace

TEST(TurnsSpinTime, FromTheVariable) {
    struct Case {
        const char* value;
        unsigned hardware;
        size_t boards;
        int64_t want;
    };
    const Case cases[] = {
        {nullptr, 8, 4, 30}, {nullptr, 4, 4, 30}, {nullptr, 2, 4, 0},   {"0", 1, 4, 0},
        {"200", 1, 4, 200},  {"200us", 8, 2, 200}, {"junk", 8, 2, 0},   {"-5", 8, 2, -5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Turns::spin_us_from(c.value, c.hardware, c.boards), c.want)
            << (c.value ? c.value : "unset") << " " << c.hardware << " " << c.boards;
}

// Each board records itself and passes; the record is the order the turns went round.
TEST_P(TurnsSpin, TurnModeGoesRoundTheBoardsStillIn) {
    struct Case {
        size_t boards;
        std::set<size_t> left;  // before the run
        std::vector<size_t> order;
    };
    const Case cases[] = {
        {3, {}, {0, 1, 2, 0, 1, 2}},
        {3, {1}, {0, 2, 0, 2, 0, 2}},
        {3, {0}, {1, 2, 1, 2, 1, 2}},
        {4, {0, 2}, {1, 3, 1, 3, 1, 3}},
        {2, {1}, {0, 0, 0}},  // a single board: the turn comes straight back
    };
    for (const Case& c : cases) {
        Turns turns(c.boards, false, {}, spin());
        for (size_t b : c.left) turns.leave(b);
        std::vector<size_t> order;  // written only by the board holding the turn
        const size_t in = c.boards - c.left.size();
        const size_t rounds = c.order.size() / in;
        std::vector<std::thread> threads;
        for (size_t b = 0; b < c.boards; ++b) {
            if (c.left.count(b)) continue;
            threads.emplace_back([&, b] {
                turns.wait_turn(b);
                for (size_t r = 0; r < rounds; ++r) {
                    order.push_back(b);
                    if (r + 1 < rounds) turns.pass(b, true);
                }
                turns.leave(b);
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(order, c.order) << c.boards << " boards, " << c.left.size() << " left";
    }
}

// Many hand-offs round four boards, with one leaving halfway: no hand-off is lost (a lost wake-up
// would leave every board waiting; the hang bound aborts the turns instead), and the turns keep
// their order throughout.
TEST_P(TurnsSpin, TurnModeLosesNoHandOff) {
    constexpr size_t boards = 4, rounds = 5000, leaver = 2, leaves_after = rounds / 2;
    Turns turns(boards, false, {}, spin());
    std::vector<size_t> order;  // written only by the board holding the turn
    order.reserve(boards * rounds);
    std::atomic<size_t> ended{0};
    std::vector<std::thread> threads;
    for (size_t b = 0; b < boards; ++b)
        threads.emplace_back([&, b] {
            try {
                turns.wait_turn(b);
                const size_t mine = b == leaver ? leaves_after : rounds;
                for (size_t r = 0; r < mine; ++r) {
                    order.push_back(b);
                    turns.pass(b, true);
                }
            } catch (const Turns::Aborted&) {
            }
            turns.leave(b);
            ++ended;
        });
    // The hang bound: far past the second or two the hand-offs take under a sanitizer.
    const auto hang_bound = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (ended.load() != boards && std::chrono::steady_clock::now() < hang_bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool finished = ended.load() == boards;
    if (!finished) turns.abort("a hand-off was lost");
    for (auto& t : threads) t.join();
    ASSERT_TRUE(finished);
    ASSERT_EQ(order.size(), (boards - 1) * rounds + leaves_after);
    size_t wrong = 0;
    for (size_t i = 0; i < boards * leaves_after; ++i) wrong += order[i] != i % boards;
    EXPECT_EQ(wrong, 0u);
}

TEST_P(TurnsSpin, TurnModeLeavingHandsOnOnlyTheTurnItHeld) {
    Turns turns(4, false, {}, spin());
    turns.leave(3);  // board 0 holds the turn: it keeps it
    EXPECT_EQ(turns.current(), 0u);
    turns.leave(0);  // the holder leaves: the next board still in gets it
    EXPECT_EQ(turns.current(), 1u);
    turns.leave(1);
    EXPECT_EQ(turns.current(), 2u);
    turns.pass(2, true);  // alone: straight back
    EXPECT_EQ(turns.current(), 2u);
}

TEST_P(TurnsSpin, TogetherModeWithTheOthersGoneMeetsAtOnce) {
    int meetings = 0;
    Turns turns(2, true, [&] { ++meetings; }, spin());
    turns.leave(1);
    turns.wait_turn(0);
    for (int i = 0; i < 5; ++i) turns.pass(0, true);
    EXPECT_EQ(meetings, 5);
    EXPECT_EQ(turns.generation(), 5u);
}

// The meeting's action sees every board arrived: each board's count of passes is equal.
TEST_P(TurnsSpin, TogetherModeMeetsEveryBoard) {
    for (size_t n : {2u, 3u, 4u}) {
        std::vector<uint64_t> passes(n, 0);
        int meetings = 0;
        bool uneven = false;
        Turns turns(n, true, [&] {
            ++meetings;
            for (uint64_t p : passes) uneven |= p != passes[0];
        }, spin());
        constexpr int kMeetings = 300;
        std::vector<std::thread> threads;
        for (size_t b = 0; b < n; ++b)
            threads.emplace_back([&, b] {
                turns.wait_turn(b);
                for (int i = 0; i < kMeetings; ++i) {
                    ++passes[b];
                    turns.pass(b, (i & 1) == 0);
                }
                turns.leave(b);
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(meetings, kMeetings) << n;
        EXPECT_FALSE(uneven) << n;
    }
}

TEST_P(TurnsSpin, TogetherModeLeavingCompletesTheMeetingWaitingForIt) {
    int meetings = 0;
    Turns turns(3, true, [&] { ++meetings; }, spin());
    std::thread a([&] { turns.pass(0, false); });
    std::thread b([&] { turns.pass(1, true); });
    ASSERT_TRUE(eventually([&] { return turns.blocked() >= 1; }));
    turns.leave(2);
    a.join();
    b.join();
    EXPECT_EQ(meetings, 1);
    turns.leave(2);  // twice changes nothing
    EXPECT_EQ(meetings, 1);
}

TEST_P(TurnsSpin, AbortWakesEveryWaitAndKeepsTheFirstReason) {
    for (bool together : {false, true}) {
        Turns turns(3, together, {}, spin());
        std::vector<std::string> caught(2);
        std::vector<std::thread> threads;
        for (size_t b = 0; b < 2; ++b)
            threads.emplace_back([&, b] {
                try {
                    // Turn mode: board 0 hands to 1, 1 to board 2, which never runs.
                    if (!together && b == 1) turns.wait_turn(1);
                    turns.pass(b, true);
                    caught[b] = "returned";
                } catch (const Turns::Aborted& e) {
                    caught[b] = e.reason;
                }
            });
        if (together) {
            ASSERT_TRUE(eventually([&] { return turns.blocked() >= 1; }));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        turns.abort("board 2 failed: bad opcode");
        turns.abort("a later reason");
        for (auto& t : threads) t.join();
        EXPECT_EQ(caught[0], "board 2 failed: bad opcode") << together;
        EXPECT_EQ(caught[1], "board 2 failed: bad opcode") << together;
        EXPECT_TRUE(turns.is_aborted());
        for (size_t b = 0; b < 3; ++b) {
            try {
                turns.pass(b, false);
                ADD_FAILURE() << "a pass after the abort returned";
            } catch (const Turns::Aborted& e) {
                EXPECT_EQ(e.reason, "board 2 failed: bad opcode");
            }
            EXPECT_THROW(turns.wait_turn(b), Turns::Aborted);
        }
    }
}

// A meeting whose action throws: the last board to arrive gets the error, and once it has aborted
// the turns (as a failing board does) the boards that leave hold no more meetings.
TEST_P(TurnsSpin, AnActionThatThrowsRunsOnceAndTheAbortEndsTheMeeting) {
    int meetings = 0;
    Turns turns(3, true, [&] {
        ++meetings;
        throw std::runtime_error("snapshots: frame 9 isn't kept");
    }, spin());
    std::vector<std::string> caught(3);
    std::vector<std::thread> threads;
    for (size_t b = 0; b < 3; ++b)
        threads.emplace_back([&, b] {
            try {
                turns.pass(b, b != 1);
                caught[b] = "returned";
            } catch (const Turns::Aborted& e) {
                caught[b] = "stopped: " + e.reason;
            } catch (const std::runtime_error& e) {
                caught[b] = e.what();
                turns.abort(std::string("board failed: ") + e.what());
            }
            turns.leave(b);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(meetings, 1);
    EXPECT_EQ(std::count(caught.begin(), caught.end(), "snapshots: frame 9 isn't kept"), 1);
    EXPECT_EQ(std::count(caught.begin(), caught.end(), "stopped: board failed: snapshots: frame 9 isn't kept"), 2);
}

// With no spin time a board that is not the last blocks after its 64 rounds, and the meeting
// still completes when the last one arrives.
TEST(Turns, NoSpinTimeBlocksAtOnce) {
    Turns turns(2, true, {}, 0);
    std::thread a([&] { turns.pass(0, true); });
    ASSERT_TRUE(eventually([&] { return turns.blocked() == 1; }));
    turns.pass(1, true);
    a.join();
    EXPECT_EQ(turns.blocked(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Spin, TurnsSpin, testing::Values(-1, 0, 200),
                         [](const auto& info) {
                             return info.param < 0 ? std::string("Default")
                                                   : "Us" + std::to_string(info.param);
                         });
