// The board threads over boards the test makes: every way a run ends and the status it leaves,
// a failure on one board stopping the others, the end barrier, the turns of linked boards in
// single play, and stopping the threads from the main thread.
#include "run/board_thread.hpp"

#include "jit/runtime_errors.hpp"
#include "m3/link/link_ring.hpp"
#include "m3/switches.hpp"
#include "net/transport/direct_room.hpp"
#include "run/one_board/game.hpp"
#include "run/run_exceptions.hpp"
#include "tools/direct_net_link.hpp"
#include "tools/input_table.hpp"
#include "tools/net_play.hpp"
#include "tools/node_check.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

// A board whose run does what the test says; it notes whether the end barrier had opened before
// it was taken down.
struct FakeRun final : BoardRun {
    std::function<void(FakeRun&, bool)> body;
    std::function<void()> setup;
    Shared* shared = nullptr;
    size_t board = 0;
    uint64_t frame = 0;
    std::string error;
    int runs = 0;
    bool wrote_back = false;
    std::atomic<bool>* barrier_open_at_teardown = nullptr;

    void set_up() override {
        if (setup) setup();
    }
    void run(bool resume) override {
        ++runs;
        body(*this, resume);
    }
    std::string load_error() const override { return error; }
    uint32_t guest_address() const override { return 0xfff00100; }
    uint64_t frames() const override { return frame; }
    void write_back(BoardSlot& slot) override {
        wrote_back = true;
        slot.eeprom.assign(128, static_cast<uint8_t>(board));
    }
    ~FakeRun() override {
        if (barrier_open_at_teardown) {
            std::lock_guard<std::mutex> g(shared->end_lock);
            *barrier_open_at_teardown = shared->running_boards == 0;
        }
    }
};

using Body = std::function<void(FakeRun&, bool)>;

// Runs `bodies.size()` boards to their end and gives their statuses.
std::vector<std::string> run_boards(Shared& shared, std::vector<Body> bodies, bool* all_torn_down_after_barrier = nullptr,
                                    std::vector<std::string> load_errors = {}) {
    shared.seats = bodies.size();
    BoardThreads boards;
    start_boards(shared, boards);
    std::vector<std::atomic<bool>> open(bodies.size());
    start_board_threads(shared, boards, [&](size_t b) {
        auto r = std::make_unique<FakeRun>();
        r->body = bodies[b];
        r->shared = &shared;
        r->board = b;
        if (b < load_errors.size()) r->error = load_errors[b];
        r->barrier_open_at_teardown = &open[b];
        return r;
    });
    stop_board_threads(shared, boards);
    if (all_torn_down_after_barrier) {
        *all_torn_down_after_barrier = true;
        for (auto& o : open) *all_torn_down_after_barrier &= o.load();
    }
    std::vector<std::string> out;
    for (size_t b = 0; b < bodies.size(); ++b) out.push_back(shared.boards[b].status);
    return out;
}

// Waits until the other boards are done or the turns are aborted (Aborted leaves the run).
Body meet_until_aborted(tools::Turns*& turns) {
    return [&turns](FakeRun& r, bool) {
        for (;;) {
            ++r.frame;
            turns->pass(r.board, true);
        }
    };
}

}  // namespace

TEST(BoardThreads, EveryEndingLeavesItsStatus) {
    struct Case {
        const char* what;
        Body body;
        std::string load_error;
        std::string status;
    };
    const Case cases[] = {
        {"stopped", [](FakeRun&, bool) { throw Stop{}; }, "", "quit"},
        {"the reset code came back", [](FakeRun&, bool) {}, "", "the reset code returned"},
        {"a guest error", [](FakeRun&, bool) { throw recomp::GuestError(0x104, "invalid instruction 00000000"); }, "",
         "00000104: invalid instruction 00000000"},
        {"missing code", [](FakeRun&, bool) { throw recomp::MissingCode(0xdead0000); }, "",
         recomp::MissingCode(0xdead0000).what()},
        {"another error", [](FakeRun&, bool) { throw std::runtime_error("out of sorts"); }, "", "error: out of sorts"},
        {"a save state that didn't load", [](FakeRun&, bool) { throw Stop{}; }, "s.sav: not a save file",
         "fff00100: save state s.sav: not a save file"},
        // A rollback runs on from the snapshot; the status is untouched.
        {"rewound twice, then stopped",
         [](FakeRun& r, bool resume) {
             if (r.runs < 3) throw tools::rollback::Rewound{};
             if (!resume) throw std::runtime_error("not resumed");
             throw Stop{};
         },
         "", "quit"},
    };
    for (const Case& c : cases) {
        Shared shared;
        m3::FaultRecord faults;
        shared.faults = &faults;
        bool after = false;
        auto status = run_boards(shared, {c.body}, &after, {c.load_error});
        EXPECT_EQ(status[0], c.status) << c.what;
        EXPECT_TRUE(after) << c.what;
        EXPECT_EQ(shared.boards[0].eeprom.size(), 128u) << c.what;
        EXPECT_EQ(shared.boards[0].bus, nullptr);
        const bool failure = c.status != "quit" && c.status != "the reset code returned";
        EXPECT_EQ(faults.count(), failure ? 1u : 0u) << c.what;
        if (failure) {
            EXPECT_EQ(faults.first(), "board 0 failed: " + c.status);
        }
    }
}

// A one-board game that answers hand-backs as told and notes what the board threads tell it.
struct HandBacks final : OneBoardGame {
    int again = 0;  // hand-backs answered "runs on" before the one that ends the run
    std::vector<std::pair<size_t, uint32_t>> asked;
    int staying_ended = 0;
    double waiting_seconds() override { return 0; }
    bool hand_back(size_t board, tools::Turns&, uint32_t count, std::string& status) override {
        asked.emplace_back(board, count);
        if (again-- > 0) return true;
        status = "one board: its shadow handed back, no other wanted";
        return false;
    }
    void staying_board_ended() override { ++staying_ended; }
};

TEST(BoardThreads, AHandedBackShadowRunsOnOrEndsWithTheGamesNote) {
    struct Case {
        int throws, again;  // hand-backs thrown, and answered "runs on"
        const char* status;
        int runs;
    };
    for (const Case& c :
         {Case{1, 0, "one board: its shadow handed back, no other wanted", 1}, Case{2, 2, "quit", 3}}) {
        Shared shared;
        HandBacks game;
        game.again = c.again;
        shared.one_board = &game;
        int runs = 0;
        bool resumed = true;
        Body body = [&](FakeRun& r, bool resume) {
            if (++runs > 1) resumed &= resume;
            if (r.runs <= c.throws) throw tools::one_board::HandedBack{uint32_t(40 + r.runs)};
            throw Stop{};
        };
        auto status = run_boards(shared, {body});
        EXPECT_EQ(status[0], c.status) << c.again;
        EXPECT_EQ(runs, c.runs) << c.again;
        EXPECT_TRUE(resumed) << c.again;
        ASSERT_EQ(game.asked.size(), size_t(c.throws));
        EXPECT_EQ(game.asked[0], (std::pair<size_t, uint32_t>{0, 41}));
        EXPECT_EQ(game.staying_ended, 1);  // board 0 is the staying board
    }
    // Without a one-board game the throw ends the run with a status of its own, not as a failure.
    Shared shared;
    m3::FaultRecord faults;
    shared.faults = &faults;
    auto status = run_boards(shared, {[](FakeRun&, bool) { throw tools::one_board::HandedBack{3}; }});
    EXPECT_EQ(status[0], "handed back without a one-board game");
    EXPECT_EQ(faults.count(), 0u);
}

TEST(BoardThreads, AFailureOnOneBoardStopsTheOthers) {
    for (bool in_setup : {false, true}) {
        Shared shared;
        m3::FaultRecord faults;
        shared.faults = &faults;
        shared.seats = 2;
        BoardThreads boards;
        start_boards(shared, boards);
        tools::Turns* turns = boards.turns.get();
        std::vector<std::atomic<bool>> open(2);
        start_board_threads(shared, boards, [&](size_t b) {
            auto r = std::make_unique<FakeRun>();
            r->shared = &shared;
            r->board = b;
            r->barrier_open_at_teardown = &open[b];
            if (b == 0) {
                r->body = meet_until_aborted(turns);
            } else if (!in_setup) {
                r->body = [](FakeRun& r, bool) {
                    r.frame = 7;
                    throw recomp::GuestError(0xfff00104, "invalid instruction 00000000");
                };
            } else {
                r->setup = [] { throw std::runtime_error("no memory for the renderer"); };
            }
            return r;
        });
        for (auto& t : boards.threads) t.join();
        boards.threads.clear();
        const std::string reason = in_setup ? "board 1 failed: error: no memory for the renderer"
                                            : "board 1 failed: fff00104: invalid instruction 00000000";
        EXPECT_EQ(shared.boards[0].status, "the game stopped: " + reason) << in_setup;
        EXPECT_EQ(shared.boards[1].status, in_setup ? "error: no memory for the renderer"
                                                    : "fff00104: invalid instruction 00000000");
        EXPECT_TRUE(open[0]) << "board 0 was taken down before the end barrier opened";
        if (!in_setup) {
            EXPECT_TRUE(open[1]);
            EXPECT_EQ(faults.first(), reason);
        }
    }
}

// Two linked boards of one PC drive their ring's queues from their own threads, a turn each:
// under the thread sanitizer the ring is never driven by both at once.
TEST(BoardThreads, LinkedBoardsInSinglePlayTakeTurnsOnTheirRing) {
    Shared shared;
    shared.seats = 2;
    BoardThreads boards;
    start_boards(shared, boards);
    ASSERT_TRUE(boards.ring);
    ASSERT_FALSE(boards.turns->together_mode());
    tools::Turns* turns = boards.turns.get();
    std::vector<uint64_t> received(2, 0);
    start_board_threads(shared, boards, [&](size_t b) {
        auto r = std::make_unique<FakeRun>();
        r->shared = &shared;
        r->board = b;
        r->body = [&, b](FakeRun& run, bool) {
            auto port = boards.ring->make_port(b);
            for (int line = 0; line < 48 * 20; ++line) {
                uint8_t packet[8] = {uint8_t(b), uint8_t(line)};
                port->send(packet, sizeof packet);
                while (!port->receive().empty()) ++received[b];
                ++run.frame;
                turns->pass(b, true);
            }
            throw Stop{};
        };
        return r;
    });
    for (auto& t : boards.threads) t.join();
    boards.threads.clear();
    EXPECT_EQ(shared.boards[0].status, "quit");
    EXPECT_EQ(shared.boards[1].status, "quit");
    EXPECT_GT(received[0] + received[1], 0u);
}

TEST(BoardThreads, StoppingFromTheMainThread) {
    struct Inputs final : NetGame {
        std::atomic<int> stops{0};
        void stop_inputs() override { ++stops; }
    } inputs;
    for (bool net : {false, true}) {
        Shared shared;
        if (net) shared.net = &inputs;
        shared.seats = 3;
        BoardThreads boards;
        int meetings = 0;
        start_boards(shared, boards, [&] { ++meetings; });
        EXPECT_EQ(boards.turns->together_mode(), net);
        tools::Turns* turns = boards.turns.get();
        std::atomic<int> running{0};
        start_board_threads(shared, boards, [&](size_t b) {
            auto r = std::make_unique<FakeRun>();
            r->shared = &shared;
            r->board = b;
            r->body = [&](FakeRun& run, bool) {
                ++running;
                for (;;) {
                    if (shared.stop) throw Stop{};
                    ++run.frame;
                    turns->pass(run.board, true);
                }
            };
            return r;
        });
        while (running < 3) std::this_thread::yield();
        stop_board_threads(shared, boards);
        EXPECT_TRUE(boards.threads.empty());
        for (size_t b = 0; b < 3; ++b) EXPECT_EQ(shared.boards[b].status, "quit") << net << " " << b;
        EXPECT_EQ(meetings > 0, net);
    }
    EXPECT_EQ(inputs.stops, 1);
}

TEST(BoardThreads, EverySlotStartsBlack) {
    Shared shared;
    for (const BoardSlot& slot : shared.boards) {
        ASSERT_EQ(slot.window.pixels.size(), 496u * 384u);
        EXPECT_EQ(slot.window.pixels[0], 0xFF000000u);
        EXPECT_EQ(slot.window.pixels.back(), 0xFF000000u);
    }
}

TEST(BoardThreads, ANetworkGamesPaceStatistics) {
    Shared shared;
    // 26.076 ms is one and a half frames: only a longer one is late.
    for (double ms : {17.4, 26.076, 26.08, 0.0, 40.9, 17.0}) note_network_pace(shared, ms);
    EXPECT_EQ(shared.paced_frames, 6u);
    EXPECT_EQ(shared.late_frames, 2u);
    EXPECT_EQ(shared.longest_frame_ms, 40u);
    // From two threads at once, the longest is raised, never lowered.
    std::thread a([&] {
        for (int i = 0; i < 1000; ++i) note_network_pace(shared, 100 + i % 7);
    });
    std::thread b([&] {
        for (int i = 0; i < 1000; ++i) note_network_pace(shared, 90 + i % 20);
    });
    a.join();
    b.join();
    EXPECT_EQ(shared.paced_frames, 2006u);
    EXPECT_EQ(shared.longest_frame_ms, 109u);
}

// A network game's boards start: the states held from their last run are told gone by; the ring
// hands every packet that passed it to the receiving board's packet history and to the play
// record's node check, its link time as cycles; the record knows the boards and our seat.
TEST(BoardThreads, ANetworkGamesRingFeedsItsNodeCheck) {
    struct Inputs final : NetGame {
        void stop_inputs() override {}
    } inputs;
    tools::InputTable table;
    tools::NetPlay play(table, 1, {});
    Shared shared;
    shared.net = &inputs;
    shared.net_play = &play;
    shared.seats = 2;
    shared.own_board = 1;
    // A state held until final from the boards' last run refers to a frame no longer kept.
    play.hold_until_final(500, {0}, {1, 2}, [](std::vector<uint8_t>& out) { out.assign(10, 1); }, false);
    BoardThreads boards;
    start_boards(shared, boards);
    {
        std::lock_guard lock(play.requests_lock);
        EXPECT_TRUE(play.held_states.empty());
        EXPECT_EQ(play.gone_by_requests, (std::vector<tools::NetPlay::StateAsk>{{0, 500}}));
    }
    EXPECT_EQ(play.node_record().board_count, 2u);
    EXPECT_EQ(play.node_record().own_seat, 1);
    ASSERT_TRUE(boards.ring);
    ASSERT_TRUE(boards.ring->state->on_passed);
    // Seat 1's real packet 7, then the one made here (it passed on to board 1) that differs.
    const std::vector<uint8_t> real(40, 1), made(41, 1);
    tools::speak::Encoder e;
    play.node_check()->speak(0, 7, e.build(nullptr, 40, tools::speak::fnv1a(real), 7, false));
    boards.ring->state->on_passed(1, 7, 3 * 2885744, made);
    EXPECT_EQ(play.node_check()->stats().whole_differed, 1u);
    // The other board's packets go into its history (number and link time as passed); our own
    // board keeps none: no copy of it is kept here.
    boards.ring->state->on_passed(0, 4, 1234, real);
    EXPECT_TRUE(play.copies.packet_histories[1].entries.empty());
    ASSERT_EQ(play.copies.packet_histories[0].entries.size(), 1u);
    const auto& kept = play.copies.packet_histories[0].entries.front();
    EXPECT_EQ(kept.number, 4u);
    EXPECT_EQ(kept.stamp, 1234u);
    EXPECT_EQ(kept.bytes, real);
}

// The arcade link's room: a board waiting in it for a silent seat wakes when the boards stop, and
// the room takes no more link calls.
TEST(BoardThreads, StoppingWakesABoardWaitingOnTheArcadeLink) {
    net::DirectRoom host(9, nullptr), joiner(9, nullptr);
    ASSERT_TRUE(host.host("a", 2, 0));
    host.set_ready(true);
    ASSERT_TRUE(joiner.join(net::Address{0x7F000001u, host.port(), false}, "b"));
    for (int i = 0; i < 2000 && joiner.view().our_seat == 255; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    joiner.set_ready(true);
    for (int i = 0; i < 2000 && !host.can_start(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(host.start());
    Shared shared;
    shared.direct_link = &host;
    BoardThreads boards;
    start_boards(shared, boards);
    std::atomic<bool> waiting{false}, answered{true};
    start_board_threads(shared, boards, [&](size_t b) {
        auto r = std::make_unique<FakeRun>();
        r->shared = &shared;
        r->board = b;
        r->body = [&](FakeRun&, bool) {
            tools::DirectNetLink link(host);
            std::vector<std::vector<uint8_t>> replies;
            waiting = true;
            answered = link.exchange_all(nullptr, 0, &replies);  // the joiner never answers
            throw Stop{};
        };
        return r;
    });
    while (!waiting) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto t0 = std::chrono::steady_clock::now();
    stop_board_threads(shared, boards);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_FALSE(answered);
    std::vector<std::vector<uint8_t>> replies;
    EXPECT_FALSE(host.exchange({}, replies));
}
