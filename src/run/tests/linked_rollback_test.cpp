// The frame steps' rollback over the linked boards' record: re-runs and rewind marks are the
// record's, and the frame end asks for snapshots by the first frame that may run on a guess.
#include "run/linked_rollback.hpp"

#include "m3/state/state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Fixture {
    tools::InputTable table;
    tools::rollback::Linked linked{30, nullptr, table, 2};
    Shared shared;
    std::vector<uint8_t> memory = std::vector<uint8_t>(8192, 0);
    std::vector<std::function<void(unsigned)>> requests;
    LinkedRollback rollback{linked, shared, [this](std::function<void(unsigned)> f) {
                                requests.push_back(std::move(f));
                            }};
    Fixture() {
        shared.seats = 2;
        shared.rollback_from = 0;
        for (auto& b : linked.boards) b.walk = [this](m3::State& s) { s.region(memory.data(), memory.size()); };
        // Every input known: the record's own decision saves only on its 32-frame grid.
        std::lock_guard<std::mutex> g(table.mutex);
        for (auto& row : table.boards)
            while (row.end < 200) table.push(row, 1);
    }
};

}  // namespace

TEST(LinkedRollback, FrameEndSavesByTheFirstGuessedFrame) {
    struct Case {
        uint64_t from, frame;
        bool saved;
    } const cases[] = {
        {0, 64, true},     {0, 10, false},    // guesses from the start: the record decides
        {1, 64, true},     {1, 10, false},    // the first frame, alike
        {~0ull, 64, false},                   // catching up: no snapshot, not even on the grid
        {50, 48, true},    {50, 49, true},    // the two frames before the first guessed one
        {50, 47, false},   {50, 32, false},   // and none before them
        {50, 50, true},    {50, 51, false},   {50, 96, true},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.shared.rollback_from = c.from;
        f.rollback.frame_end(1, c.frame, true);
        ASSERT_EQ(f.requests.size(), c.saved ? 1u : 0u) << "from " << c.from << ", frame " << c.frame;
        if (!c.saved) continue;
        EXPECT_EQ(f.linked.boards[1].saves, 0u) << "the save waits for the board's safe point";
        f.requests[0](0);
        EXPECT_EQ(f.linked.boards[1].saved, c.frame);
        EXPECT_TRUE(f.linked.boards[1].snapshots->find(c.frame));
        EXPECT_EQ(f.linked.boards[0].saves, 0u);
        EXPECT_EQ(f.shared.frames_ended[1], c.frame) << "the meeting hears of the frame end";
    }
}

TEST(LinkedRollback, ReRunsAndRewindMarksAreTheRecords) {
    Fixture f;
    f.linked.boards[0].again_until = 20;
    EXPECT_TRUE(f.rollback.is_rerun(0, 20));
    EXPECT_FALSE(f.rollback.is_rerun(0, 21));
    EXPECT_FALSE(f.rollback.is_rerun(1, 5));

    f.linked.boards[1].rewound = true;
    EXPECT_FALSE(f.rollback.take_rewind_mark(0));
    EXPECT_TRUE(f.rollback.take_rewind_mark(1));
    EXPECT_FALSE(f.rollback.take_rewind_mark(1)) << "taken once";
}

TEST(LinkedRollback, TheRunEndsOnlyWhenNoFrameBeforeItRanOnAWrongGuess) {
    struct Case {
        const char* name;
        uint64_t wrong_from, frame;
        bool ends;
    } const cases[] = {
        {"nothing wrong", tools::kNoFrame, 150, true},
        {"the frame before wrong", 149, 150, false},
        {"an older frame wrong", 120, 150, false},
        {"the frame's own input wrong: read after its RAM", 150, 150, true},
        {"the first frame", 0, 0, true},
    };
    for (const Case& c : cases) {
        Fixture f;
        {
            std::lock_guard<std::mutex> g(f.table.mutex);
            f.table.wrong_from = c.wrong_from;
        }
        EXPECT_EQ(f.rollback.may_end_after(c.frame), c.ends) << c.name;
    }
}

TEST(LinkedRollback, TheRunsEndWaitsForTheOtherSeatsInputs) {
    tools::InputTable table;
    tools::rollback::Linked linked{30, nullptr, table, 2};
    Shared shared;
    shared.seats = 2;
    LinkedRollback rollback{linked, shared, [](std::function<void(unsigned)>) {}};
    {
        std::lock_guard<std::mutex> g(table.mutex);
        while (table.boards[0].end < 10) table.push(table.boards[0], 1);
        while (table.boards[1].end < 9) table.push(table.boards[1], 1);
    }
    std::atomic<bool> pushed{false};
    // Seat 2's input of frame 9 comes later and proves the guess read for it wrong.
    std::thread seat([&] {
        std::lock_guard<std::mutex> g(table.mutex);
        pushed = true;
        table.boards[1].guesses[9] = 1;
        table.push(table.boards[1], 2);
        table.changed.notify_all();
    });
    EXPECT_FALSE(rollback.may_end_after(10));
    EXPECT_TRUE(pushed) << "it waited for frame 9's input";
    seat.join();

    table.stop();
    EXPECT_TRUE(rollback.may_end_after(30)) << "a stopped table waits for nothing";
}
