// The one-board set-up's hooks over a network play record, an input table, rollback links and a
// link ring of the test's own (no session: its asks are recorded). Cabinet states are made as a
// seat's PC sends them: the zstd program's frame behind a head that python3's struct packs.
#include "run/one_board/set_up_hooks.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>

#include "m3/link/link_ring.hpp"
#include "support/run_program.hpp"
#include "tools/input_table.hpp"
#include "tools/net_play.hpp"
#include "tools/rollback/linked.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;
using tools::net_frame::OneBoardSetUp;
using tools::one_board::Game;
using tools::one_board::RemoteBoard;

// `raw` packed by the zstd program behind the head (taken, sent) packed by python3's struct;
// `body` false: the head alone.
Bytes cabinet_state(const Bytes& raw, uint64_t taken, uint64_t sent, bool body = true) {
    const std::string folder = testsupport::fresh_folder("one_board_set_up");
    std::ofstream(folder + "/raw", std::ios::binary)
        .write(reinterpret_cast<const char*>(raw.data()), std::streamsize(raw.size()));
    const auto p = testsupport::run_program(
        {"/usr/bin/python3", "-c",
         "import struct, subprocess, sys\n"
         "zstd = ['/usr/bin/zstd', '-q', '-c', sys.argv[1]]\n"
         "body = subprocess.run(zstd, check=True, stdout=subprocess.PIPE).stdout\n"
         "head = struct.pack('<QQ', int(sys.argv[2]), int(sys.argv[3]))\n"
         "open(sys.argv[4], 'wb').write(head + (body if sys.argv[5] == '1' else b''))\n",
         folder + "/raw", std::to_string(taken), std::to_string(sent), folder + "/state", body ? "1" : "0"});
    EXPECT_EQ(p.exit_code, 0) << p.output;
    std::ifstream in(folder + "/state", std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Network play of 3 boards, this PC's board 0, with rollback links over a ring of 3.
struct Net {
    tools::InputTable table;
    tools::NetPlay play{table, 1, [](const std::string&) {}};
    m3::LinkRing ring{3};
    tools::rollback::Linked linked{30, &ring, table, 3};
    Game game;
    Game::Settings settings;
    std::vector<std::string> lines;
    std::vector<std::tuple<uint64_t, uint64_t, bool>> asks;
    std::array<uint8_t, 4> kinds{2, 4, 4, 0};
    OneBoardSetUp up;

    Net() {
        up.play = &play;
        up.inputs = &table;
        up.rollback = &linked;
        up.ring = &ring;
        up.board_count = 3;
        up.copies = true;
        up.print = [this](const std::string& l) { lines.push_back(l); };
        up.ask_state = [this](uint64_t b, uint64_t f, bool whole) { asks.emplace_back(b, f, whole); };
        up.seat_kind = [this](uint64_t b) { return kinds.at(b); };
    }
    void install() { tools::net_frame::fill_one_board_hooks(game, settings, up); }
    void set_copy(size_t board, uint64_t frame) {
        std::lock_guard lock(play.copies.mutex);
        play.copies.copies[board] = {};
        play.copies.copies[board].frame = frame;
        play.copies.copies[board].taken = frame + 1;
        play.copies.copies[board].state = Bytes(8, uint8_t(frame));
    }
};

TEST(OneBoardSetUpHooks, BoardInputIsActiveHighWithoutItsSecondByte) {
    struct Case {
        uint32_t word;
        uint64_t expected;
    };
    const Case cases[] = {
        {0x12AB00CD, (1ull << 32) | 0xED5432},
        {0xFFFFFFFF, 1ull << 32},
        {0x0000FF00, (1ull << 32) | 0xFFFFFF},  // the second byte alone: nothing pressed
    };
    for (const auto& c : cases) EXPECT_EQ(tools::net_frame::node_input(c.word), c.expected) << std::hex << c.word;

    Net n;
    n.install();
    {
        std::lock_guard lock(n.table.mutex);
        n.table.boards[1].started = true;
        n.table.push(n.table.boards[1], 0x12AB00CD);
    }
    ASSERT_TRUE(n.play.board_input);
    EXPECT_EQ(n.play.board_input(1, 0), std::optional<uint64_t>((1ull << 32) | 0xED5432));
    EXPECT_EQ(n.play.board_input(1, 1), std::nullopt);  // not in yet
    EXPECT_EQ(n.play.board_input(7, 0), std::nullopt);
}

// The rollback hooks: the restart frame taken once, a switch to the same activity changing
// nothing, the shadow's late state and the node check lowering their marks only downwards, and
// frames held open until let go.
TEST(OneBoardSetUpHooks, RollbackAndInputTableHooks) {
    Net n;
    n.install();
    n.linked.boards[2].back_to = 77;
    EXPECT_EQ(n.settings.take_restart_frame(2), 77u);
    EXPECT_EQ(n.settings.take_restart_frame(2), 0u);
    EXPECT_EQ(n.settings.rollback_span, 30u);
    EXPECT_EQ(n.settings.rollback_span_less_10, 20u);

    n.linked.boards[1].back_to = 5;
    n.settings.rollback_note(1, true, 40);  // already active
    EXPECT_EQ(n.linked.boards[1].back_to, 5u);
    n.settings.rollback_note(1, false, 40);
    EXPECT_FALSE(n.linked.boards[1].active);
    EXPECT_EQ(n.linked.boards[1].back_to, 0u);
    n.settings.rollback_note(1, true, 50);
    EXPECT_EQ(n.linked.boards[1].since, 50u);

    n.settings.run_again_from(90);
    n.settings.run_again_from(120);
    n.play.run_again_node(100);
    EXPECT_EQ(n.table.wrong_from, 90u);
    EXPECT_EQ(n.table.late_state_from, 90u);
    EXPECT_EQ(n.table.inputs_wrong_from, 100u);

    n.play.hold_frame(12);
    EXPECT_EQ(n.table.open_frames.count(12), 1u);
    n.play.release_frame(12);
    n.play.release_frame(13);  // never held
    EXPECT_TRUE(n.table.open_frames.empty());

    // Settled: every other board's input final at the frame, and the frame before the first wrong.
    EXPECT_FALSE(n.settings.settled(0));
    {
        std::lock_guard lock(n.table.mutex);
        for (size_t b : {1, 2}) {
            n.table.boards[b].started = true;
            n.table.push(n.table.boards[b], 0);
        }
        n.table.wrong_from = 90;
    }
    EXPECT_TRUE(n.settings.settled(0));
    {
        std::lock_guard lock(n.table.mutex);
        n.table.wrong_from = 0;
    }
    EXPECT_FALSE(n.settings.settled(0));

    n.settings.wait_at(33);
    EXPECT_EQ(n.linked.kept_frames, std::vector<uint64_t>{33});
    auto held = n.settings.lock_game();
    bool taken_elsewhere = true;
    std::thread([&] {
        taken_elsewhere = n.linked.game_mutex.try_lock();
        if (taken_elsewhere) n.linked.game_mutex.unlock();
    }).join();
    EXPECT_FALSE(taken_elsewhere);
}

// The frame a machine is asked for its state at: the seat's timing report ahead of the frame
// given, else the side runs' estimate, and never below the frame heard + 20 or the frame given.
TEST(OneBoardSetUpHooks, AskFrame) {
    using Report = OneBoardSetUp::SeatReport;
    struct Case {
        const char* what;
        std::optional<Report> report;
        std::optional<uint64_t> ahead, heard;
        uint64_t given, expected;
    };
    const Case cases[] = {
        {"nothing known", std::nullopt, std::nullopt, std::nullopt, 500, 500},
        // (174 + 0) / 17.384 + 1000 = 1010.01
        {"a report", Report{1000, 174, -1, 10, 0}, std::nullopt, std::nullopt, 500, 1030},
        // (174 + 100) / 17.384 + 1000 - 5 = 1010.76: rounds to 1011
        {"a report with a round trip and a backlog", Report{1000, 174, 200, 10, 5}, 900, std::nullopt, 500, 1031},
        {"a report of 2 s ago: the estimate", Report{1000, 174, -1, 2000, 0}, 700, std::nullopt, 500, 720},
        {"a backlog past the frame: not counted", Report{3, 0, -1, 0, 10}, 700, std::nullopt, 500, 500},
        {"the frame heard bounds it", std::nullopt, 700, 900, 500, 920},
        {"never below the frame given", Report{1000, 174, -1, 10, 0}, 700, 900, 5000, 5000},
    };
    for (const auto& c : cases) {
        Net n;
        n.up.seat_report = [&](uint64_t) { return c.report; };
        n.up.seats_ahead = [&](uint64_t) { return c.ahead; };
        n.install();
        if (c.heard) n.play.note_frame_heard(1, *c.heard);
        EXPECT_EQ(n.settings.ask_frame(1, c.given), c.expected) << c.what;
    }
}

// A whole state is asked without a copy here or with its whole copy on its way, and only then
// said so; the room's free and watching seats are open, others only before their state frame.
TEST(OneBoardSetUpHooks, AskWholeAndSeatOpen) {
    Net n;
    n.install();
    n.settings.ask_whole(1, 300);
    n.set_copy(1, 280);
    n.settings.ask_whole(1, 310);
    {
        std::lock_guard lock(n.play.copies.mutex);
        n.play.copies.expected[1] = 290;
    }
    n.settings.ask_whole(1, 320);
    using Ask = std::tuple<uint64_t, uint64_t, bool>;
    EXPECT_EQ(n.asks, (std::vector<Ask>{{1, 300, true}, {1, 310, false}, {1, 320, true}}));
    ASSERT_EQ(n.lines.size(), 2u);
    EXPECT_EQ(n.lines[0],
              "quarrend: board 1's state for frame 300 asked for whole: no copy of it here to put its backup on\n");

    n.kinds = {2, 1, 4, 3};
    EXPECT_TRUE(n.settings.seat_open(1, 100));
    EXPECT_TRUE(n.settings.seat_open(3, 100));
    EXPECT_FALSE(n.settings.seat_open(2, 100));
    {
        std::lock_guard lock(n.play.mailbox_lock);
        n.play.state_frames[2] = 150;
    }
    EXPECT_TRUE(n.settings.seat_open(2, 149));
    EXPECT_FALSE(n.settings.seat_open(2, 150));
    EXPECT_FALSE(n.settings.seat_open(4, 100));

    // Our cabinet is ours at once, or while our first backup is pending from its frame once named.
    EXPECT_TRUE(n.settings.ours_in(0));
    Net joining;
    uint64_t named = tools::one_board::kNone;
    joining.up.ours_from = [&] { return named; };
    joining.install();
    EXPECT_FALSE(joining.settings.ours_in(1000));
    named = 500;
    EXPECT_FALSE(joining.settings.ours_in(499));
    EXPECT_TRUE(joining.settings.ours_in(500));

    // A spectator asks nothing, and every cabinet is its own.
    Net watcher;
    watcher.up.own_seat = false;
    watcher.up.ours_from = [] { return tools::one_board::kNone; };
    watcher.install();
    watcher.settings.ask_whole(1, 300);
    EXPECT_TRUE(watcher.asks.empty());
    EXPECT_TRUE(watcher.settings.ours_in(0));
}

// The copy a board runs on from: its current one at or before the frame, else with the search
// flag the newest older one at or before it.
TEST(OneBoardSetUpHooks, CopyForAFrame) {
    tools::backup::Copies copies;
    copies.copies[1].frame = 900;
    for (uint64_t f : {300, 600}) {
        tools::backup::Copy c;
        c.frame = f;
        copies.older[1].push_back(c);
    }
    struct Case {
        uint64_t frame;
        bool search;
        uint64_t expected;  // 0: none
    };
    const Case cases[] = {{700, true, 600}, {700, false, 0}, {900, false, 900}, {950, true, 900},
                          {599, true, 300}, {299, true, 0},  {0, true, 0}};
    for (const auto& c : cases) {
        auto got = tools::net_frame::copy_for(copies, 1, c.frame, c.search);
        EXPECT_EQ(got ? got->frame : 0, c.expected) << c.frame << (c.search ? " searched" : "");
    }
    EXPECT_FALSE(tools::net_frame::copy_for(copies, 4, 700, true));
}

// A board run on from its copy: the runner gets the copy, the board's packet history and its
// seat's inputs; a run that throws gives nothing and says why; no copy says so.
TEST(OneBoardSetUpHooks, FetchStateRunsOnFromTheCopy) {
    Net n;
    n.up.search = true;
    uint64_t run_from = 0;
    std::optional<std::array<uint8_t, 4>> first_input;
    bool fail = false;
    n.up.run_on = [&](uint64_t, const tools::backup::Copy& copy, tools::backup::PacketHistory& history,
                      const OneBoardSetUp::RunInputs& inputs, const Game::Settings::KeepGoing&,
                      uint64_t frame) -> std::optional<OneBoardSetUp::RunOn> {
        EXPECT_EQ(&history, &n.play.copies.packet_histories[1]);
        EXPECT_EQ(tools::net_frame::copies_running_on(), 1);
        if (fail) throw std::runtime_error("backup: a buffer's size differs");
        run_from = copy.frame;
        first_input = inputs(copy.frame);
        return OneBoardSetUp::RunOn{Bytes(4, 9), frame, frame + 1, 0.25};
    };
    n.install();
    n.set_copy(1, 900);
    {
        tools::backup::Copy older;
        older.frame = 600;
        std::lock_guard lock(n.play.copies.mutex);
        n.play.copies.older[1].push_back(older);
    }
    {
        std::lock_guard lock(n.play.copies.seat_inputs.mutex);
        auto& row = n.play.copies.seat_inputs.boards[1];
        row.first = row.end = 600;
        row.started = true;
        n.play.copies.seat_inputs.push(row, 0x04030201);
    }
    ASSERT_EQ(n.settings.copy_of(1), std::optional<uint64_t>(900));
    EXPECT_EQ(n.settings.copy_of(2), std::nullopt);
    const auto always = [](uint64_t) { return true; };
    auto got = n.settings.fetch_state(1, 700, always);
    ASSERT_TRUE(got && got->present);
    EXPECT_EQ(run_from, 600u);
    EXPECT_EQ(first_input, (std::array<uint8_t, 4>{1, 2, 3, 4}));
    EXPECT_EQ(got->taken, 700u);
    EXPECT_EQ(n.lines.back(), "quarrend: board 1 run on from its backup at frame 600 to 700 in 0.2 s\n");

    fail = true;
    EXPECT_FALSE(n.settings.fetch_state(1, 700, always));
    EXPECT_EQ(n.lines.back(), "quarrend: board 1's backup can't be run on: backup: a buffer's size differs\n");
    EXPECT_EQ(tools::net_frame::copies_running_on(), 0);
    EXPECT_FALSE(n.settings.fetch_state(2, 700, always));
    EXPECT_EQ(n.lines.back(), "quarrend: board 2: no backup of it at or before frame 700 here\n");
}

// The state a machine sends, through the installed fetch: whole, the head alone on the copy
// kept here at its frame, the head alone with no copy of that frame (asked whole), and a seat
// gone before anything came (the wait ends at once, not after 30 s).
TEST(OneBoardSetUpHooks, FetchRemoteFromTheMailbox) {
    const Bytes raw(3000, 0x5A);
    const Bytes whole = cabinet_state(raw, 41, 42);
    const Bytes head = cabinet_state(raw, 41, 42, false);
    ASSERT_EQ(head.size(), 16u);
    struct Case {
        const char* what;
        Bytes body;
        uint64_t copy_at;  // board 2's copy when the state comes (0: none)
        bool got;
        Bytes state;
        const char* line;
    };
    const Case cases[] = {
        {"whole", whole, 0, true, raw, "quarrend: board 2's state for frame 600: waited"},
        {"the head on the copy here", head, 600, true, Bytes(8, uint8_t(600)),
         "quarrend: board 2's state for frame 600 (its backup): waited"},
        {"the head, the copy of another frame", head, 590, false, {},
         "quarrend: board 2's backup of frame 600 not here: its whole board asked for next\n"},
        {"the head, no copy", head, 0, false, {},
         "quarrend: board 2's backup of frame 600 not here: its whole board asked for next\n"},
    };
    for (const auto& c : cases) {
        Net n;
        n.install();
        if (c.copy_at) n.set_copy(2, c.copy_at);
        n.play.session_callbacks().on_board_state(2, 600, c.body);
        auto got = n.settings.fetch_remote(2, 600);
        ASSERT_EQ(got.has_value(), c.got) << c.what;
        if (c.got) {
            EXPECT_EQ(got->state, c.state) << c.what;
        }
        ASSERT_FALSE(n.lines.empty()) << c.what;
        EXPECT_EQ(n.lines.back().rfind(c.line, 0), 0u) << c.what << ": " << n.lines.back();
        using Ask = std::tuple<uint64_t, uint64_t, bool>;
        const std::vector<Ask> asked = c.got ? std::vector<Ask>{} : std::vector<Ask>{{2, 600, true}};
        EXPECT_EQ(n.asks, asked) << c.what;
    }

    Net n;
    n.install();
    std::thread leaves([&] {
        std::this_thread::sleep_for(50ms);
        n.play.set_seat_gone(2, true);
    });
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(n.settings.fetch_remote(2, 600));
    leaves.join();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
}

// A head-only state waits for the seat's whole copy on its way at most 5 s: one reaching the
// frame after 3 s is taken, one after 6 s is not. Both seats wait side by side.
TEST(OneBoardSetUpHooks, AKeptCopyAfterThreeSecondsNotAfterSix) {
    Net n;
    {
        std::lock_guard lock(n.play.copies.mutex);
        n.play.copies.expected[1] = 0;
        n.play.copies.expected[2] = 0;
    }
    const auto arrive = [&](size_t seat, std::chrono::seconds after) {
        return std::thread([&n, seat, after] {
            std::this_thread::sleep_for(after);
            n.set_copy(seat, 600);
        });
    };
    std::thread a = arrive(1, 3s), b = arrive(2, 6s);
    std::optional<tools::backup::Copy> late;
    std::thread wait_late([&] { late = n.play.take_kept_backup(2, 600); });
    const auto in_time = n.play.take_kept_backup(1, 600);
    wait_late.join();
    a.join();
    b.join();
    ASSERT_TRUE(in_time);
    EXPECT_EQ(in_time->frame, 600u);
    EXPECT_FALSE(late);
}

// NODE_SPOIL 100,2: from this board's frame 100, the first packet of another board picks it and
// its number P; P to P + 5 are spoiled, once each, and nothing of this board's, the ring's
// records or short packets.
TEST(OneBoardSetUpHooks, NodeSpoilSpoilsThreeTimesK) {
    tools::net_frame::PacketSpoiler spoil("100,2");
    ASSERT_TRUE(spoil.on());
    Bytes packet(2304, 0);
    Bytes record = packet;
    std::memcpy(record.data(), "M3RINGP3", 8);
    std::string line;
    int spoiled = 0;
    for (uint64_t number = 10; number < 30; ++number) {
        Bytes p = packet, own = packet, r = record, small(2303, 0);
        EXPECT_FALSE(spoil.check(0, 0, 100, number, own, line));
        EXPECT_FALSE(spoil.check(2, 0, 100, number, r, line));
        EXPECT_FALSE(spoil.check(2, 0, 100, number, small, line));
        const uint64_t frame = number < 12 ? 99 : 100;  // before frame 100 nothing is chosen
        if (spoil.check(2, 0, frame, number, p, line)) {
            ++spoiled;
            EXPECT_EQ(p[267], 0x40);
            EXPECT_GE(number, 12u);
            EXPECT_LE(number, 17u);
        }
        EXPECT_FALSE(spoil.check(1, 0, frame, number, p, line)) << "another board once one is chosen";
    }
    EXPECT_EQ(spoiled, 6);
    EXPECT_EQ(line, "node spoil: board 2's packet 17 spoiled (frame 100)\n");
    for (const char* off : {"", "0", "0,3"}) EXPECT_FALSE(tools::net_frame::PacketSpoiler(off).on()) << off;
    EXPECT_TRUE(tools::net_frame::PacketSpoiler("0x10").on());
}

// The game's tables behind network play's hooks: the smallest frame a whole state is awaited
// for, and a frame let go only past the limit and once no hand-back waits at or after it.
TEST(OneBoardSetUpHooks, NeededFrameAndFrameFree) {
    Net n;
    n.up.limit_frame = 50;
    n.install();
    EXPECT_EQ(n.play.needed_frame(), tools::one_board::kNone);
    n.game.arrivals[1].asked = 300;
    n.game.arrivals[2].asked = 200;
    EXPECT_EQ(n.play.needed_frame(), 201u);
    EXPECT_FALSE(n.play.frame_free(49));
    EXPECT_TRUE(n.play.frame_free(50));
    n.game.pending_hand_back[1] = 80;
    EXPECT_FALSE(n.play.frame_free(80));
    EXPECT_TRUE(n.play.frame_free(81));
    n.game.pending_hand_back[2] = tools::one_board::kNone;  // waiting for a settled frame
    EXPECT_FALSE(n.play.frame_free(1000));
}

}  // namespace

// The spoiler on the ring: NODE_SPOIL 100,2 flips the bit in 6 packets of the first other board
// heard from frame 100, as its board sends them, so that the receiving board and the ring's
// observers (the node check's intake) take the spoiled bytes; a second set-up spoils no packet twice.
TEST(OneBoardSetUpHooks, NodeSpoilSpoilsTheRingsPacketsAsTheyAreSent) {
    m3::LinkRing ring{3};
    auto from_1 = ring.make_port(1), from_2 = ring.make_port(2), at_0 = ring.make_port(0);
    at_0->set_time(~0ull >> 1);
    tools::net_frame::PacketSpoiler spoil("100,2");
    uint64_t frame = 99;
    std::vector<std::string> lines;
    for (int set_up = 0; set_up < 2; ++set_up)
        tools::net_frame::spoil_ring_packets(ring, 0, [&] { return frame; }, spoil,
                                            [&](const std::string& l) { lines.push_back(l); });
    int seen_spoiled = 0;
    ring.state->on_passed = [&](uint64_t, uint64_t, uint64_t, const Bytes& bytes) {
        seen_spoiled += bytes.size() > 267 && bytes[267] == 0x40;
    };
    const Bytes packet(2304, 0);
    int received_spoiled = 0;
    for (uint64_t n = 0; n < 20; ++n) {
        if (n == 3) frame = 100;
        from_2->send(packet.data(), packet.size());  // to board 0, this one
        from_1->send(packet.data(), packet.size());  // to board 2
        const Bytes got = at_0->receive();
        ASSERT_EQ(got.size(), packet.size());
        received_spoiled += got[267] == 0x40;
    }
    // Board 2's packet came first at frame 100: board 2's alone are spoiled.
    EXPECT_EQ(received_spoiled, 6);
    EXPECT_EQ(seen_spoiled, 6);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "node spoil: board 2's packet 3 spoiled (frame 100)\n");
    EXPECT_EQ(lines[5], "node spoil: board 2's packet 8 spoiled (frame 100)\n");
}
