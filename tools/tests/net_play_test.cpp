// The network play record's own members: the history callbacks (called under their lock, emptied
// when the game is left), the pacing mark written and read whole across threads, the timing
// queries before a session is there, the session's events and the board trace switch.
#include "tools/net_play.hpp"
#include "tools/node_check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "net/session/session.hpp"
#include "tools/input_table.hpp"

TEST(NetPlay, CallbacksUntilTheyAreEmptied) {
    tools::InputTable table;
    std::vector<std::string> logged;
    tools::NetPlay play(table, 42, [&logged](const std::string& t) { logged.push_back(t); });
    EXPECT_EQ(play.inputs, &table);
    EXPECT_EQ(play.value, 42u);
    EXPECT_EQ(play.own_base.load(), 0);
    play.log("hello");
    EXPECT_EQ(logged, std::vector<std::string>{"hello"});

    play.keep_state(1, {1});  // nothing set yet: nothing happens
    play.note_problem("stall", "x", 1);
    std::vector<std::string> calls;
    play.set_callbacks(
        [&calls](uint64_t f, const std::vector<uint8_t>& b) {
            calls.push_back("kept " + std::to_string(f) + "/" + std::to_string(b.size()));
        },
        [&calls](const std::string& k, const std::string& t, uint64_t f) {
            calls.push_back(k + " " + t + " " + std::to_string(f));
        });
    play.keep_state(300, {1, 2, 3});
    play.note_problem("slow", "too slow", 301);
    play.set_callbacks({}, {});
    play.keep_state(600, {});
    play.note_problem("slow", "after", 601);
    EXPECT_EQ(calls, (std::vector<std::string>{"kept 300/3", "slow too slow 301"}));
}

TEST(NetPlay, PacedMarkIsReadWhole) {
    tools::InputTable table;
    tools::NetPlay play(table, 0, {});
    EXPECT_EQ(play.paced_mark(), (std::pair<uint64_t, int64_t>{0, 0}));
    std::atomic<bool> done{false};
    std::thread pacer([&] {
        for (uint64_t f = 1; f <= 20000; ++f) play.set_paced_mark(f, static_cast<int64_t>(f) * 17'384'000);
        done = true;
    });
    bool torn = false;
    while (!done) {
        const auto [frame, deadline] = play.paced_mark();
        torn |= deadline != static_cast<int64_t>(frame) * 17'384'000;
    }
    pacer.join();
    EXPECT_FALSE(torn);
    EXPECT_EQ(play.paced_mark().first, 20000u);
}

TEST(NetPlay, NoSessionNoTiming) {
    tools::InputTable table;
    tools::NetPlay play(table, 0, {});
    EXPECT_EQ(play.seat_lead(0, 1000), (tools::SeatLead{0, 0}));
    EXPECT_FALSE(play.room_frame_estimate(0).valid);
    // A session without seats yet reads the same.
    net::Session session({}, 1);
    play.session = &session;
    EXPECT_EQ(play.seat_lead(0, 1000), (tools::SeatLead{0, 0}));
    EXPECT_FALSE(play.room_frame_estimate(0).valid);
}

namespace {

// A play record over a fresh table, with its log and problem events kept.
struct Stand {
    tools::InputTable table;
    std::vector<std::string> logged, problems;
    tools::NetPlay play{table, 7, [this](const std::string& t) { logged.push_back(t); }};
    net::Session::Callbacks c = play.session_callbacks();
    Stand() {
        play.set_callbacks({}, [this](const std::string& k, const std::string& t, uint64_t f) {
            problems.push_back(k + "|" + t + "|" + std::to_string(f));
        });
    }
    void input(uint8_t seat, uint64_t frame, uint32_t word) {
        c.on_input(seat, frame, {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)});
    }
    std::optional<uint32_t> read(size_t seat, uint64_t frame) {
        std::lock_guard lock(table.mutex);
        return table.input_locked(table.boards[seat], frame);
    }
};

}  // namespace

TEST(NetPlayCallbacks, InputsFillTheRowDensely) {
    Stand s;
    s.input(1, 500, 0x11);  // the first input starts the row there
    EXPECT_EQ(s.table.boards[1].first, 500u);
    EXPECT_EQ(s.table.boards[1].end, 501u);
    EXPECT_FALSE(s.read(1, 499));
    s.input(1, 504, 0x22);  // end + 3: three copies of the newest, then the new one
    EXPECT_EQ(s.table.boards[1].end, 505u);
    for (uint64_t f = 501; f < 504; ++f) EXPECT_EQ(s.read(1, f), 0x11u) << f;
    EXPECT_EQ(s.read(1, 504), 0x22u);
    s.input(1, 502, 0x99);  // old: nothing changes
    EXPECT_EQ(s.read(1, 502), 0x11u);
    EXPECT_EQ(s.table.boards[1].end, 505u);
    s.input(9, 0, 1);  // a seat past the cabinets has no row
    for (size_t b : {0, 2, 3}) EXPECT_FALSE(s.table.boards[b].started);
}

TEST(NetPlayCallbacks, IdleLetGoStepAsideAndTaken) {
    struct Case {
        const char* name;
        bool let_go;  // the seat's cabinet let go at its parting first
        uint32_t at_100, at_107, at_108;
    };
    for (const Case& k : {Case{"idle", false, 0x33, 0x33, tools::kNeutralInput},
                          Case{"let go", true, tools::kNeutralInput, tools::kNeutralInput, tools::kNeutralInput}}) {
        Stand s;
        for (uint64_t f = 0; f < 100; ++f) s.input(2, f, 0x33);
        if (k.let_go) s.c.on_let_go(2, 99, true);
        s.c.on_idle(2, 100);
        EXPECT_EQ(s.read(2, 100), k.at_100) << k.name;
        EXPECT_EQ(s.read(2, 107), k.at_107) << k.name;
        EXPECT_EQ(s.read(2, 108), k.at_108) << k.name;
        std::lock_guard lock(s.play.play_lock);
        EXPECT_EQ(s.play.idle_drops, (std::vector<tools::NetPlay::SeatFrame>{{2, 100}})) << k.name;
        EXPECT_EQ(s.play.idle_held[2], 1) << k.name;
        EXPECT_EQ(s.play.let_go[2], k.let_go ? 1 : 0) << k.name;
        EXPECT_EQ(s.play.left_cabinet.size(), k.let_go ? 1u : 0u) << k.name;
    }

    Stand s;
    for (uint64_t f = 0; f < 50; ++f) s.input(0, f, 0x44);
    s.c.on_steps_aside(0, 40);  // idle from the next frame, over inputs already in
    EXPECT_EQ(s.read(0, 40), 0x44u);
    EXPECT_EQ(s.read(0, 41), tools::kNeutralInput);
    {
        std::lock_guard lock(s.play.play_lock);
        EXPECT_EQ(s.play.steps_aside, (std::vector<tools::NetPlay::SeatFrame>{{0, 40}}));
        EXPECT_EQ(s.play.left_cabinet, (std::vector<tools::NetPlay::SeatFrame>{{0, 40}}));
    }
    s.c.on_taken(0, tools::kNoFrame);  // the frame not known yet: held on, however far
    EXPECT_EQ(s.read(0, 5000), tools::kNeutralInput);
    s.c.on_taken(0, 64);  // from 64 real again: a read waits for the input there
    EXPECT_EQ(s.read(0, 63), tools::kNeutralInput);
    EXPECT_FALSE(s.read(0, 64));
    {
        std::lock_guard lock(s.play.play_lock);
        EXPECT_EQ(s.play.taken_frames.at(0), 64u);
        EXPECT_EQ(s.play.taken_seats, (std::vector<uint8_t>{0, 0}));
        EXPECT_EQ(s.play.idle_held[0], 0);
    }
    s.c.on_not_taken(0);  // after all not: held endlessly again
    EXPECT_EQ(s.read(0, 64), tools::kNeutralInput);
    std::lock_guard lock(s.play.play_lock);
    EXPECT_EQ(s.play.taken_frames.count(0), 0u);
}

TEST(NetPlayCallbacks, NoticesAndProblems) {
    Stand s;
    s.c.on_desync(1, 4 * 1000 + 2);
    s.c.on_comm_error(16, 420, "COMMUNICATION ERROR");
    s.c.on_comm_error(3, 421, "x");
    s.c.on_notice("seat 2 is late");
    EXPECT_EQ(s.play.desyncs.load(), 1u);
    EXPECT_EQ(s.logged, (std::vector<std::string>{
                            "board 2 differs from seat 2's at frame 1000",
                            "a spectator saw the game's Communication error just after joining, at frame 420 "
                            "(COMMUNICATION ERROR): this room's report, its history before it",
                            "seat 4 saw the game's Communication error just after joining, at frame 421 (x): this "
                            "room's report, its history before it",
                            "seat 2 is late"}));
    ASSERT_EQ(s.problems.size(), 3u);
    EXPECT_EQ(s.problems[0], "desync|board 2 differs from seat 2's at frame 1000|1000");
    EXPECT_EQ(s.problems[1].substr(0, 27), "comm-error-room|a spectator");
    EXPECT_EQ(s.problems[1].substr(s.problems[1].size() - 4), "|420");
}

TEST(NetPlayCallbacks, StartPutBackAndWants) {
    Stand s;
    // Every board's state for a joiner is the frame step's: only one board's and backups come here.
    EXPECT_TRUE(s.c.on_state_asked && s.c.on_board_state && s.c.on_backup_came && !s.c.on_state_came);
    std::optional<uint8_t> seen;
    std::thread waiter([&] {
        std::unique_lock lock(s.play.play_lock);
        s.play.play_changed.wait(lock, [&] { return s.play.start_info.has_value(); });
        seen = s.play.start_info->cabinets;
    });
    net::StartInfo info;
    info.cabinets = 3;
    s.c.on_start(info);
    waiter.join();
    EXPECT_EQ(seen, 3);

    s.c.on_every_board_wanted();
    EXPECT_TRUE(s.play.every_board_wanted.exchange(false));
    info.cabinets = 2;
    s.c.on_put_back(info);
    EXPECT_TRUE(s.play.put_back.exchange(false));
    s.c.on_seat_dropped(17);
    s.c.on_quiet(3, true);
    std::lock_guard lock(s.play.play_lock);
    EXPECT_EQ(s.play.put_back_info->cabinets, 2);
    EXPECT_EQ(s.play.dropped_seats, std::vector<uint8_t>{17});
    EXPECT_TRUE(s.table.boards[3].quiet);
}

// Lateness, timed by the record's own clock through the input callback: against the mark's frame
// carried on at the game's rate, an input before the mark's frame later still, clamped, kept to
// the newest 3,600, and gone with the mark when sampling stops.
TEST(NetPlayLateness, SamplesOnAnInjectedClock) {
    constexpr int64_t kMs = 1'000'000, kFrameNs = 17'384'000;
    tools::InputTable table;
    tools::NetPlay play(table, 1, {});
    int64_t now = 0;
    play.clock = [&now] { return now; };
    const net::Session::Callbacks c = play.session_callbacks();
    const int64_t t0 = 50'000 * kMs;
    play.set_paced_mark(1000, t0);
    now = t0 + 3 * kFrameNs + 5 * kMs + kMs / 2;
    c.on_input(1, 1003, {0, 0, 0, 0});
    EXPECT_TRUE(play.lateness_of(1).empty()) << "nothing before sampling starts";
    play.set_sampling(false);  // off when off: the mark stays
    EXPECT_EQ(play.paced_mark(), (std::pair<uint64_t, int64_t>{1000, t0}));

    play.set_sampling(true);
    struct Case {
        const char* what;
        uint8_t seat;
        uint64_t frame;
        int64_t at;
        int16_t want;
    };
    for (const Case& k : {Case{"3 frames on and 5.5 ms late", 1, 1003, t0 + 3 * kFrameNs + 5 * kMs + kMs / 2, 5},
                          Case{"two frames before the mark, 1 ms after it", 2, 998, t0 + kMs, 35},
                          Case{"5 s late", 3, 1000, t0 + 5000 * kMs, 3000},
                          Case{"5 s early", 3, 1000, t0 - 5000 * kMs, -3000}}) {
        now = k.at;
        c.on_input(k.seat, k.frame, {0, 0, 0, 0});
        ASSERT_FALSE(play.lateness_of(k.seat).empty()) << k.what;
        EXPECT_EQ(play.lateness_of(k.seat).back(), k.want) << k.what;
    }
    c.on_input(7, 1000, {0, 0, 0, 0});  // a spectator's: no seat of the four

    // The 3,601st sample drops the oldest.
    for (int n = 0; n < 3601; ++n) play.record_lateness(0, 1000, t0 + (n == 0 ? 9 * kMs : 0));
    const std::vector<int16_t> kept = play.lateness_of(0);
    ASSERT_EQ(kept.size(), 3600u);
    EXPECT_EQ(kept.front(), 0);

    const tools::NetPlay::LateStats one = play.late_stats(1);
    EXPECT_EQ(one, (tools::NetPlay::LateStats{1, 5, 5, 5}));
    EXPECT_EQ(play.late_stats(4), tools::NetPlay::LateStats{});
    play.set_sampling(true);  // on when on empties nothing
    EXPECT_EQ(play.late_stats(1), one);

    play.set_sampling(false);
    for (uint64_t s = 0; s < 4; ++s) EXPECT_TRUE(play.lateness_of(s).empty()) << s;
    EXPECT_EQ(play.paced_mark(), (std::pair<uint64_t, int64_t>{0, 0}));
}

TEST(NetPlayLateness, JitterIsTheSpreadOfEnoughSamples) {
    constexpr int64_t kMs = 1'000'000;
    tools::InputTable table;
    tools::NetPlay play(table, 1, {});
    play.set_sampling(true);
    play.set_paced_mark(1, kMs * 1000);
    // Seat 1: 299 samples, too few. Seat 2: 300 of 0 to 299 ms: p50 150, p95 285. Seat 3: every
    // sample 3 s late, no spread.
    for (int n = 0; n < 299; ++n) play.record_lateness(1, 1, kMs * (1000 + n));
    for (int n = 0; n < 300; ++n) play.record_lateness(2, 1, kMs * (1000 + (n * 7919) % 300));
    for (int n = 0; n < 400; ++n) play.record_lateness(3, 1, kMs * 9000);
    play.record_lateness(0, 1, kMs * 1000);
    const uint64_t packed = play.seat_jitter(0);
    auto seat = [packed](int s) { return int16_t(uint16_t(packed >> (16 * s))); };
    EXPECT_EQ(seat(0), -32768);  // our own
    EXPECT_EQ(seat(1), -32768);
    EXPECT_EQ(seat(2), 285 - 150);
    EXPECT_EQ(seat(3), 0);
}

// The node check's record: made at the boards' start, kept over a restart with the same boards
// and seat; speak packets, takes and steps aside reach it; a difference is a problem "node".
TEST(NetPlayCallbacks, TheNodeCheck) {
    Stand s;
    EXPECT_EQ(s.play.node_check_text(), "");
    s.c.on_speak_packet(0, 1, std::vector<uint8_t>(30, 0));  // before the boards: nothing to do
    s.play.start_node_check(2, 1, 1000, {});
    const auto check = s.play.node_check();
    ASSERT_NE(check, nullptr);
    s.play.start_node_check(2, 1, 1000, {});
    EXPECT_EQ(s.play.node_check(), check);
    EXPECT_EQ(s.play.node_record().board_count, 2u);
    EXPECT_EQ(s.play.node_record().own_seat, 1);
    EXPECT_EQ(s.play.node_record().started, 1);

    // Seat 1's own PC, its packets straight into our session callback.
    tools::NodeCheck seat_one(2, 0, 1000, [&](uint64_t n, std::vector<uint8_t> p, bool) { s.c.on_speak_packet(0, n, p); },
                              [](const std::string&) {});
    std::vector<uint8_t> area(2304, 0);
    for (uint64_t n = 1; n <= 3; ++n) {
        area[0] = uint8_t(n);
        std::vector<uint8_t> made = area;
        if (n == 3) made[0x400] ^= 1;
        s.play.node_packet(1, n, n * 1000, made);  // made here after seat 1's board
        seat_one.packet(1, n, n * 1000, area);
    }
    ASSERT_EQ(s.problems.size(), 1u);
    EXPECT_EQ(s.problems[0].rfind("node|seat 1's made packet 3: 1 bytes differ from its real one (real/made): +400", 0), 0u)
        << s.problems[0];
    EXPECT_EQ(s.problems[0].substr(s.problems[0].size() - 2), "|3");
    EXPECT_EQ(s.play.node_check_text().rfind("3 packets compared, 1 differed;", 0), 0u) << s.play.node_check_text();

    // Seat 1 steps aside after frame 10 and is taken again at 20: frames between aren't compared.
    s.c.on_steps_aside(0, 10);
    for (uint64_t n : {15u, 25u}) {
        area[0] = uint8_t(n);
        std::vector<uint8_t> made = area;
        made[0x400] ^= 1;
        s.play.node_packet(1, n, n * 1000, made);
        seat_one.packet(1, n, n * 1000, area);
        if (n == 15) s.c.on_taken(0, 20);
    }
    EXPECT_EQ(s.problems.size(), 2u) << "15 left out, 25 compared";

    // Another seat or a spectator starts a new check.
    s.play.start_node_check(2, -1, 1000, {});
    EXPECT_NE(s.play.node_check(), check);
}

// The desync and the room's Communication error reports, with and without a problem hook: the
// count and the log move either way, the hook only hears them when set.
TEST(NetPlayCallbacks, ReportsWithAndWithoutAHook) {
    for (const bool hooked : {true, false}) {
        SCOPED_TRACE(hooked ? "a hook" : "no hook");
        tools::InputTable table;
        std::vector<std::string> logged, problems;
        tools::NetPlay play(table, 7, [&logged](const std::string& t) { logged.push_back(t); });
        if (hooked)
            play.set_callbacks({}, [&problems](const std::string& k, const std::string& t, uint64_t f) {
                problems.push_back(k + "|" + t + "|" + std::to_string(f));
            });
        net::Session::Callbacks c = play.session_callbacks();
        c.on_desync(1, 0x1D);  // board 1, frame 7
        c.on_desync(0, 0x12);  // board 2, frame 4
        c.on_comm_error(5, 90, "COMMUNICATION ERROR");
        EXPECT_EQ(play.desyncs.load(), 2u);
        const std::string spectator =
            "a spectator saw the game's Communication error just after joining, at frame 90 (COMMUNICATION ERROR): "
            "this room's report, its history before it";
        EXPECT_EQ(logged, (std::vector<std::string>{"board 1 differs from seat 2's at frame 7",
                                                    "board 2 differs from seat 1's at frame 4", spectator}));
        const std::vector<std::string> heard = {"desync|board 1 differs from seat 2's at frame 7|7",
                                                "desync|board 2 differs from seat 1's at frame 4|4",
                                                "comm-error-room|" + spectator + "|90"};
        EXPECT_EQ(problems, hooked ? heard : std::vector<std::string>{});
    }
    // Without a log either, a desync still counts.
    tools::InputTable table;
    tools::NetPlay play(table, 7, {});
    play.session_callbacks().on_desync(3, 0x1D);
    EXPECT_EQ(play.desyncs.load(), 1u);
}

// NET_BOARD_TRACE is read once per process, so each case runs in a process of its own: unset,
// nothing is traced (setting it later changes nothing); set, even empty, every text is a line.
TEST(NetPlay, TheBoardTraceSwitch) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* what;
        const char* value;  // null: unset
        bool log;           // a log given
        int lines;
    };
    const Case cases[] = {
        {"unset", nullptr, true, 0},
        {"set but empty", "", true, 2},
        {"set", "1", true, 2},
        {"set with no log", "1", false, 0},
    };
    // Exits 0 when the log got the lines the case wants.
    auto run = [](const Case& k) {
        if (k.value)
            ::setenv("NET_BOARD_TRACE", k.value, 1);
        else
            ::unsetenv("NET_BOARD_TRACE");
        tools::InputTable table;
        std::vector<std::string> logged;
        tools::NetPlay::Log log;
        if (k.log) log = [&logged](const std::string& t) { logged.push_back(t); };
        tools::NetPlay play(table, 0, log);
        play.trace_board("backup of frame 120 to seat 2");
        ::setenv("NET_BOARD_TRACE", "1", 1);  // too late to count
        play.trace_board("");
        const std::vector<std::string> want = {"board trace: backup of frame 120 to seat 2", "board trace: "};
        std::exit(logged == std::vector<std::string>(want.begin(), want.begin() + k.lines) ? 0 : 1);
    };
    for (const Case& k : cases) EXPECT_EXIT(run(k), ::testing::ExitedWithCode(0), "") << k.what;
}

// With NET_BOARD_TRACE set, a backup job handed to the session and a board state sent (the 8-byte
// gone-by answer) are traced; in a process of its own, the switch being read once.
TEST(NetPlay, BackupAndBoardJobsAreTraced) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        ::setenv("NET_BOARD_TRACE", "", 1);
        tools::InputTable table;
        std::mutex m;
        std::vector<std::string> logged;
        tools::NetPlay play(table, 0, [&](const std::string& t) {
            std::lock_guard lock(m);
            logged.push_back(t);
        });
        play.backup_out = [](uint8_t, uint64_t, const std::vector<uint8_t>&) {};
        play.state_out = [](uint8_t, uint64_t, const std::vector<uint8_t>&) {};
        play.backup_queue(120, {1, 2}, std::vector<uint8_t>(10, 1));
        while (!play.backups_idle()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        play.due_state_requests(400, 2);
        play.on_state_asked(1, 300, false);
        play.answer_gone_requests(400);
        std::lock_guard lock(m);
        auto has = [&](const std::string& line) { return std::count(logged.begin(), logged.end(), line) == 1; };
        std::exit(has("board trace: backup of frame 120 to the session, 0 KB packed") &&
                          has("board trace: board of frame 300 to the session, 8 bytes")
                      ? 0
                      : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}
