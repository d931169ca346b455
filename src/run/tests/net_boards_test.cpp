// A network game's boards: the link ring delivering only at the meetings, the rollback sized to
// the memory and made only when asked for, and the meeting that looks at the inputs once a frame,
// after every board has ended it, and puts the boards back when a guess was wrong.
#include "run/board_thread.hpp"

#include "m3/link/link_ring.hpp"
#include "m3/state/state.hpp"
#include "m3/switches.hpp"
#include "run/net_frame.hpp"
#include "tools/input_table.hpp"
#include "tools/net_play.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct ScopedEnv {
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }
    const char* name_;
    std::string old_;
    bool had_ = false;
};

}  // namespace

TEST(NetBoards, StartBoardsSetsUpTheRingAndTheRollback) {
    struct Case {
        const char* name;
        bool net, table;
        uint64_t seats, asked;
        const char* free_mb;
        uint64_t history, window;
    } const cases[] = {
        {"single play", false, true, 2, 12, "16384", 0, 0},
        {"no rollback asked", true, true, 2, 0, "16384", 0, 0},
        {"no input table", true, false, 2, 12, "16384", 0, 0},
        {"16 GiB free", true, true, 2, 12, "16384", 210, 12},
        {"1 GiB free, 4 boards", true, true, 4, 12, "1024", 121, 12},
        {"256 MiB free, 4 boards", true, true, 4, 40, "256", 30, 30},
        {"no memory figure", true, true, 2, 250, "0", 250, 250},
    };
    for (const Case& c : cases) {
        ScopedEnv free_mb("ROLLBACK_FREE_MB", c.free_mb);
        tools::InputTable table;
        InputTableGame game(table);
        Shared shared;
        shared.seats = c.seats;
        shared.net = c.net ? &game : nullptr;
        shared.inputs = c.table ? &table : nullptr;
        shared.rollback_asked = c.asked;
        shared.frames_ended[1] = 77;
        BoardThreads boards;
        start_boards(shared, boards);
        ASSERT_TRUE(boards.ring) << c.name;
        const m3::LinkRing::State& ring = *boards.ring->state;
        EXPECT_EQ(ring.via_outboxes, c.net) << c.name;
        // 166 MHz at 57.52416 frames a second: 2,885,744 cycles a frame, 53 meetings in it.
        EXPECT_EQ(ring.delay, c.net ? 54448u : 0u) << c.name;
        EXPECT_EQ(boards.turns->together_mode(), c.net) << c.name;
        EXPECT_EQ(shared.rollback_depth, c.history) << c.name;
        EXPECT_EQ(shared.rollback_window, static_cast<double>(c.window)) << c.name;
        EXPECT_EQ(shared.rollback != nullptr, c.window != 0) << c.name;
        EXPECT_EQ(shared.rollback, boards.rollback.get()) << c.name;
        if (shared.rollback) {
            EXPECT_EQ(shared.rollback->boards.size(), c.seats) << c.name;
            EXPECT_EQ(shared.rollback->history, c.history) << c.name;
            EXPECT_EQ(shared.rollback->ring, boards.ring.get()) << c.name;
        }
        EXPECT_EQ(shared.frames_ended[1], c.net ? 0u : 77u) << c.name << ": a network game's run starts afresh";
    }
}

TEST(NetBoards, TheMeetingDeliversTheRingsPackets) {
    tools::InputTable table;
    InputTableGame game(table);
    Shared shared;
    shared.seats = 2;
    shared.net = &game;
    shared.inputs = &table;
    int meetings = 0;
    BoardThreads boards;
    start_boards(shared, boards, [&] { ++meetings; });
    auto from = boards.ring->make_port(0), to = boards.ring->make_port(1);
    const uint8_t packet[4] = {1, 2, 3, 4};
    from->send(packet, sizeof packet);
    EXPECT_EQ(to->peek(), nullptr) << "kept in the sender's outbox until the meeting";
    std::thread other([&] { boards.turns->pass(1, false); });
    boards.turns->pass(0, false);  // the meeting's action: the outboxes, then the caller's
    other.join();
    EXPECT_EQ(meetings, 1);
    ASSERT_FALSE(boards.ring->state->inbox[1].empty());
    EXPECT_EQ(boards.ring->state->inbox[1].front().bytes, std::vector<uint8_t>(packet, packet + 4));
}

namespace {

// Two boards whose every frame end saves at once, met by the network game's meeting; the
// rollback's problems go to the test.
struct Meetings {
    tools::InputTable table;
    Shared shared;
    BoardThreads boards;
    tools::rollback::Linked* linked = nullptr;
    // Each board's own memory: the crew puts boards back side by side.
    std::array<std::vector<uint8_t>, 2> memory{std::vector<uint8_t>(4096, 0), std::vector<uint8_t>(4096, 0)};
    m3::FaultRecord faults;
    char* problem_text = nullptr;
    size_t problem_size = 0;
    FILE* problems = open_memstream(&problem_text, &problem_size);

    Meetings() {
        shared.seats = 2;
        boards.rollback = std::make_unique<tools::rollback::Linked>(30, nullptr, table, 2);
        linked = boards.rollback.get();
        linked->problems = problems;
        linked->faults = &faults;
        for (size_t b = 0; b < 2; ++b)
            linked->boards[b].walk = [this, b](m3::State& s) { s.region(memory[b].data(), memory[b].size()); };
        std::lock_guard<std::mutex> g(table.mutex);
        for (auto& row : table.boards)
            while (row.end < 20) table.push(row, 1);
    }
    ~Meetings() {
        boards.rollback.reset();
        std::fclose(problems);
        std::free(problem_text);
    }
    // Every board ends frame f with its snapshot taken; the memory shows the frame.
    void end_frame(uint64_t f) {
        for (size_t b = 0; b < 2; ++b) {
            memory[b][0] = static_cast<uint8_t>(f);
            linked->save(b, f);
            shared.frames_ended[b] = shared.snapshots_asked[b] = f;
        }
    }
    // The frame both boards' memories show (-1: they differ).
    int shown() const { return memory[0][0] == memory[1][0] ? memory[0][0] : -1; }
    size_t rewound() {
        size_t n = 0;
        for (size_t b = 0; b < 2; ++b) n += linked->take_rewound(b);
        return n;
    }
    void wrong_from(uint64_t f) {
        std::lock_guard<std::mutex> g(table.mutex);
        table.wrong_from = table.inputs_wrong_from = f;
    }
};

}  // namespace

TEST(NetBoards, TheMeetingGoesBackOnceAFrameAfterEveryBoardsFrameEnd) {
    Meetings m;
    Shared& shared = m.shared;
    BoardThreads& boards = m.boards;
    tools::rollback::Linked& linked = *m.linked;
    for (uint64_t f = 0; f <= 5; ++f) {
        m.end_frame(f);
        boards_met(shared, boards);
        boards_met(shared, boards);  // every eighth line: later meetings of the frame do nothing
    }
    EXPECT_EQ(boards.checked_frame, 5u);
    EXPECT_EQ(m.rewound(), 0u);

    // Frame 4 turns out guessed wrong while board 1 hasn't ended frame 6: no look yet.
    m.wrong_from(4);
    m.memory[0][0] = 6;
    linked.save(0, 6);
    shared.frames_ended[0] = 6;
    boards_met(shared, boards);
    EXPECT_EQ(m.rewound(), 0u);
    EXPECT_EQ(boards.checked_frame, 5u);

    // Board 1 has ended frame 6 but its snapshot waits for its guest's safe point: no look yet.
    shared.frames_ended[1] = 6;
    shared.snapshots_asked[0] = shared.snapshots_asked[1] = 6;
    boards_met(shared, boards);
    EXPECT_EQ(m.rewound(), 0u);
    EXPECT_EQ(boards.checked_frame, 5u);

    m.memory[1][0] = 6;
    linked.save(1, 6);
    boards_met(shared, boards);
    EXPECT_EQ(m.rewound(), 2u) << "every board back to frame 3";
    EXPECT_EQ(m.shown(), 3);
    EXPECT_EQ(boards.checked_frame, 3u);
    EXPECT_EQ(shared.frames_ended[0], 3u);
    EXPECT_EQ(shared.frames_ended[1], 3u);
    EXPECT_EQ(shared.snapshots_asked[1], 3u);
    boards_met(shared, boards);
    EXPECT_EQ(m.rewound(), 0u) << "the next look waits for frame 4's end";

    // The run again: frame 4's end asks for snapshots the guests haven't taken yet. The boards'
    // last snapshots are frame 3's now, not the frame 6 they had reached.
    shared.frames_ended[0] = shared.frames_ended[1] = 4;
    shared.snapshots_asked[0] = shared.snapshots_asked[1] = 4;
    boards_met(shared, boards);
    EXPECT_EQ(boards.checked_frame, 3u) << "the look waits for frame 4's snapshots";
    m.end_frame(4);
    boards_met(shared, boards);
    EXPECT_EQ(boards.checked_frame, 4u);
    EXPECT_EQ(linked.ring_states.count(4), 1u) << "the ring cut beside frame 4's snapshots";
    EXPECT_EQ(linked.faults->count(), 0u);
}

TEST(NetBoards, AfterGoingBackToTheStartFrameEveryFrameRunAgainIsLookedAt) {
    // Going back to the game's first frame (0) must not read as no going back: the frames run
    // again keep their ring cuts, and a later wrong guess among them goes back to one of them.
    Meetings m;
    for (uint64_t f = 0; f <= 2; ++f) {
        m.end_frame(f);
        boards_met(m.shared, m.boards);
    }
    m.wrong_from(1);
    m.end_frame(3);
    boards_met(m.shared, m.boards);
    ASSERT_EQ(m.rewound(), 2u);
    EXPECT_EQ(m.shown(), 0);
    EXPECT_EQ(m.boards.checked_frame, 0u);

    for (uint64_t f = 1; f <= 2; ++f) {
        m.end_frame(f);
        boards_met(m.shared, m.boards);
        EXPECT_EQ(m.boards.checked_frame, f) << "frame " << f << " run again";
        EXPECT_EQ(m.linked->ring_states.count(f), 1u) << "frame " << f << " run again";
    }
    m.wrong_from(2);
    m.end_frame(3);
    boards_met(m.shared, m.boards);
    EXPECT_EQ(m.rewound(), 2u) << "back to frame 1";
    EXPECT_EQ(m.shown(), 1);
    std::fflush(m.problems);
    EXPECT_EQ(m.faults.count(), 0u) << std::string(m.problem_text, m.problem_size);
}

TEST(NetBoards, TheNodeChecksTimingIsSetAtTheStart) {
    tools::InputTable table;
    InputTableGame game(table);
    tools::NetPlay play(table, 1, {});
    Shared shared;
    shared.seats = 2;
    shared.net = &game;
    shared.inputs = &table;
    shared.net_play = &play;
    BoardThreads boards;
    start_boards(shared, boards);
    const auto [final_here, cycles] = play.timing();
    EXPECT_EQ(cycles, 2885744u);
    ASSERT_TRUE(final_here);
    EXPECT_TRUE(final_here(100)) << "without a rollback every frame run is final";
}
