// The network game's start and the put-back in step, over a restart that only runs its two steps:
// how far the furthest player is, the settings the start record and the command line give, every
// board's state taken (packed, unpacked, damaged, a host's save), the shared record's fields and
// the lines; a put-back whose state is damaged changes nothing and says nothing; the recording
// armed; a test room's history preloaded from a recording.
#include "play/net_start.hpp"

#include "play/net_game_run.hpp"

#include "platform/tests/support/run_program.hpp"
#include "run/net_recording.hpp"

#include "net/formats/pack.hpp"
#include "tools/input_table.hpp"
#include "tools/net_play.hpp"
#include "tools/net_recordings.hpp"
#include "tools/reports/history.hpp"
#include "tools/reports/saver.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

struct Stand {
    tools::InputTable table;
    tools::NetPlay play{table, 0, {}};
    Shared shared;
    std::vector<std::string> lines;
    int restarts = 0;
    tools::history::History history;
    NetStartLinks links{shared, play};
    explicit Stand(std::array<int32_t, 4> trips = {-1, -1, -1, -1}) {
        links.history = &history;
        links.print = [this](const std::string& l) { lines.push_back(l); };
        links.round_trips = [trips] { return trips; };
        links.restart = [this](const std::function<void()>& action, const std::function<void()>& with_ring) {
            ++restarts;
            action();
            with_ring();
        };
    }
    bool said(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
};

NetStartRecord record(uint8_t cabinets, uint8_t seat) {
    NetStartRecord r;
    r.info.cabinets = cabinets;
    r.info.our_seat = seat;
    return r;
}

}  // namespace

TEST(NetStart, FurthestPlayer) {
    struct Case {
        std::array<int32_t, 4> trips;
        unsigned cabinets, seat;
        int want;
    } const cases[] = {
        {{-1, 6, -1, -1}, 2, 0, 3},     // two players on one network
        {{999, 21, -1, -1}, 2, 0, 10},  // our own seat doesn't count; half a round trip, whole ms
        {{40, 60, 200, 900}, 3, 2, 30},  // a seat past the cabinets doesn't count
        {{-1, -1, -1, -1}, 4, 0, -1},    // none known
        {{0, 0, 0, 0}, 2, 1, 0},
        {{50, 50, 50, 50}, 0, 0, -1},    // no cabinets
    };
    for (const Case& c : cases) EXPECT_EQ(furthest_one_way(c.trips, c.cabinets, c.seat), c.want) << c.cabinets;
}

TEST(NetStart, SettingsFromTheRecordAndTheRoom) {
    struct Case {
        const char* name;
        int32_t trip;  // to seat 1 (we sit at 0), or the spectator's
        bool host_rolls, rollback_asked, internet, spectator;
        std::optional<uint64_t> fixed_rollback, fixed_delay;
        uint64_t rollback, delay;
    } const cases[] = {
        {"near", 6, false, false, false, false, {}, {}, 0, 0},
        {"10 ms", 20, false, false, false, false, {}, {}, 0, 1},
        {"11 ms, the host near: the host's mode", 22, false, false, false, false, {}, {}, 0, 1},
        {"near, the host far: the host's mode", 6, true, false, false, false, {}, {}, 12, 0},
        {"60 ms", 120, true, false, false, false, {}, {}, 12, 1},
        {"the room asks", 6, false, true, false, false, {}, {}, 12, 0},
        {"the lobby's room", 6, false, false, true, false, {}, {}, 12, 0},
        {"far with rollback", 400, true, true, false, false, {}, {}, 12, 2},
        {"a delay of 5 given", 400, true, true, false, false, {}, 5, 12, 5},
        {"a spectator", 400, true, true, true, true, {}, {}, 0, 12},
        {"a spectator given a window", 400, true, true, false, true, 8, {}, 8, 2},
        {"waiting given", 400, true, true, false, false, 0, {}, 0, 12},
    };
    for (const Case& c : cases) {
        Stand s({-1, c.trip, -1, -1});
        s.links.internet = c.internet;
        s.links.fixed_rollback = c.fixed_rollback;
        s.links.fixed_delay = c.fixed_delay;
        NetStartRecord r = record(2, c.spectator ? 255 : 0);
        if (c.spectator) r.info.our_seat = 2;  // not below the cabinets: watching
        r.rollback = c.rollback_asked;
        r.info.final = c.host_rolls ? kStartRollback : 0;
        const NetSettings got = start_network_game(s.links, r);
        EXPECT_EQ(got.rollback_asked, c.rollback) << c.name;
        EXPECT_EQ(got.input_delay, c.delay) << c.name;
        EXPECT_EQ(s.shared.input_delay, c.delay) << c.name;
        EXPECT_EQ(s.shared.rollback_asked, c.rollback) << c.name;
        EXPECT_EQ(s.shared.rollback_from.load(), c.rollback ? 0 : ~0ull) << c.name;
        EXPECT_EQ(s.restarts, 1) << c.name;
        EXPECT_TRUE(s.shared.net_running) << c.name;
    }
}

TEST(NetStart, TheHostChoosesTheRoomsMode) {
    // We host at seat 0; seats 1 and 2 are players, seat 3 is free.
    std::array<net::SeatView, 4> seats{};
    seats[0].kind = 2;
    seats[1].kind = 4;
    seats[2].kind = 3;
    struct Case {
        const char* name;
        std::array<int32_t, 4> trips;
        bool internet;
        std::optional<uint64_t> fixed;
        uint8_t want;
    } const cases[] = {
        {"every player within 10 ms one way", {-1, 18, 21, -1}, false, {}, 0},
        {"one 11 ms away", {-1, 18, 22, -1}, false, {}, kStartRollback},
        {"a joiner not measured yet counts as far", {-1, 18, -1, -1}, false, {}, kStartRollback},
        {"a free seat's unknown trip doesn't count", {-1, 18, 20, -1}, false, {}, 0},
        {"through the lobby", {-1, 2, 2, -1}, true, {}, kStartRollback},
        {"a window given", {-1, 2, 2, -1}, false, 6, kStartRollback},
        {"waiting given", {-1, 400, 400, -1}, true, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(room_start_flags(seats, c.trips, c.internet, c.fixed), c.want) << c.name;
}

TEST(NetStart, EveryBoardsStateAndTheLines) {
    const std::vector<uint8_t> board{1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<uint8_t> damaged = net::compress(board, 3);
    damaged.resize(damaged.size() - 3);
    struct Case {
        const char* name;
        bool in_progress, unpacked, host;
        std::vector<uint8_t> state, host_save;
        bool has_state;
        const char* line;
    } const cases[] = {
        {"joined, packed", true, false, false, net::compress(board, 3), {}, true, nullptr},
        {"joined, unpacked", true, true, false, board, {}, true, nullptr},
        {"joined, damaged", true, false, false, damaged, {}, false, "quarrend: the host's state doesn't unpack\n"},
        {"a host's packed save", false, false, true, {}, net::compress(board, 3), true, nullptr},
        {"a host's save as it is", false, false, true, {}, board, true, nullptr},
        {"a host's damaged save, read as it is", false, false, true, {}, damaged, true, nullptr},
        {"a player's save: the room's too", false, false, false, {}, board, true, nullptr},
        {"fresh", false, false, true, {}, {}, false, nullptr},
    };
    for (const Case& c : cases) {
        Stand s;
        NetStartRecord r = record(1, 0);
        if (c.in_progress) r.info.joined_at = 600;
        r.state = c.state;
        r.state_unpacked = c.unpacked;
        s.links.host = c.host;
        s.links.host_save = c.host_save;
        start_network_game(s.links, r);
        EXPECT_EQ(!s.shared.host_states.empty(), c.has_state) << c.name;
        if (c.has_state && std::string(c.name) != "a host's damaged save, read as it is") {
            EXPECT_EQ(s.shared.host_states, std::vector<std::vector<uint8_t>>{board}) << c.name;
        }
        if (c.line) {
            EXPECT_TRUE(s.said(c.line)) << c.name;
        }
        EXPECT_EQ(s.shared.joined_in_progress.load(), c.in_progress) << c.name;
        EXPECT_EQ(s.shared.catch_up_mark.load(), c.in_progress ? -1 : 0) << c.name;
    }

    // Every board's state for another number of boards doesn't read: the boards start without it.
    Stand two;
    NetStartRecord r = record(2, 1);
    r.info.joined_at = 600;
    r.state = board;
    r.state_unpacked = true;
    start_network_game(two.links, r);
    EXPECT_TRUE(two.shared.host_states.empty());
    EXPECT_TRUE(two.said("quarrend: every board's state doesn't read (it holds 1 boards, not 2): the boards start "
                         "without it\n"));
    EXPECT_TRUE(two.said("quarrend: network game, seat 2 of 2, input delay 0 (joined in progress)\n"));
    EXPECT_EQ(two.shared.own_board, 1u);
    EXPECT_EQ(two.shared.show_board.load(), 1u);
    EXPECT_FALSE(two.shared.shown_board_free);  // a player's picture is its own board's
    EXPECT_EQ(two.shared.seats, 2u);
    EXPECT_FALSE(two.shared.spectator);
    EXPECT_EQ(two.shared.inputs, &two.table);

    Stand watcher;
    r = record(3, 3);
    r.info.joined_at = 900;
    watcher.links.fixed_delay = 1;
    start_network_game(watcher.links, r);
    EXPECT_TRUE(watcher.shared.spectator);
    EXPECT_EQ(watcher.shared.own_board, 0u);
    EXPECT_EQ(watcher.lines.back(), "quarrend: watching a network game of 3 cabinets (in progress)\n");
    // A spectator's seat keys choose the board drawn, until the game is left.
    EXPECT_TRUE(watcher.shared.shown_board_free);
    release_network_hold(watcher.shared, nullptr);
    EXPECT_FALSE(watcher.shared.shown_board_free);
    Stand player;
    player.links.fixed_delay = 2;
    player.shared.areas_seen[1] = 5;
    player.shared.stage_ids_seen = 9;
    start_network_game(player.links, record(4, 2));
    EXPECT_EQ(player.shared.areas_seen[1].load(), 0u);  // the game before's areas and stages forgotten
    EXPECT_EQ(player.shared.stage_ids_seen.load(), 0u);
    EXPECT_EQ(player.lines.front(), "quarrend: network settings: waiting for inputs, input delay 2 (the furthest player "
                                    "-1 ms away one way)\n");
    EXPECT_EQ(player.lines.back(), "quarrend: network game, seat 3 of 4, input delay 2\n");
}

// The game's statistics start with it: its time, the pace's counts zeroed, the time sync's counts
// kept as they stand; the main loop's callback comes last, once the boards run the room's game.
TEST(NetStart, TheStatisticsStartAndTheMainLoopsCallbackComesLast) {
    Stand s;
    s.shared.paced_frames = 5000;
    s.shared.late_frames = 40;
    s.shared.longest_frame_ms = 300;
    s.shared.time_sync_slowed = 7;
    s.shared.time_sync_sooner = 8;
    s.shared.time_sync_unpaced = 9;
    s.links.now_ns = [] { return int64_t(123'000'000'000); };
    std::vector<std::string> seen;
    s.links.started = [&] {
        seen.push_back(s.lines.back());
        EXPECT_EQ(s.restarts, 1);
        EXPECT_TRUE(s.shared.net_running.load());
        EXPECT_EQ(s.shared.own_board, 1u);
    };
    start_network_game(s.links, record(2, 1));
    EXPECT_EQ(seen, std::vector<std::string>{"quarrend: network game, seat 2 of 2, input delay 0\n"});
    EXPECT_EQ(s.shared.net_started_at.load(), 123'000'000'000);
    EXPECT_EQ(s.shared.paced_frames.load(), 0u);
    EXPECT_EQ(s.shared.late_frames.load(), 0u);
    EXPECT_EQ(s.shared.longest_frame_ms.load(), 0u);
    EXPECT_EQ(s.shared.room_id.load(), 0u);  // no session
    EXPECT_EQ(s.shared.slowed_at_start, 7u);
    EXPECT_EQ(s.shared.sooner_at_start, 8u);
    EXPECT_EQ(s.shared.unpaced_at_start, 9u);

    // A put-back in step is no new game: nothing starts again.
    seen.clear();
    NetStartRecord back = record(2, 1);
    back.info.joined_at = 900;
    back.state = {1, 2, 3};
    back.state_unpacked = true;
    s.shared.paced_frames = 11;
    s.shared.seats = 1;
    EXPECT_TRUE(put_back_in_step(s.links, back));
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(s.shared.paced_frames.load(), 11u);
}

TEST(NetStart, PutBackInStep) {
    const std::vector<uint8_t> board{9, 8, 7};
    std::vector<uint8_t> damaged = net::compress(board, 3);
    damaged[damaged.size() / 2] ^= 0x55;
    damaged.resize(damaged.size() - 2);
    Stand s;
    s.shared.net_running = true;
    NetStartRecord r = record(1, 0);
    r.info.joined_at = 840;
    r.state = damaged;
    EXPECT_FALSE(put_back_in_step(s.links, r));  // the session asks again when it needs to
    r.state = net::compress(board, 3);
    r.info.joined_at.reset();
    EXPECT_FALSE(put_back_in_step(s.links, r));  // not a record in progress
    EXPECT_EQ(s.restarts, 0);
    EXPECT_TRUE(s.lines.empty());
    EXPECT_FALSE(s.shared.joined_in_progress);

    r.info.joined_at = 840;
    bool running_inside = true;
    s.links.restart = [&](const std::function<void()>& action, const std::function<void()>& with_ring) {
        ++s.restarts;
        running_inside = s.shared.net_running;
        action();
        with_ring();
    };
    EXPECT_TRUE(put_back_in_step(s.links, r));
    EXPECT_EQ(s.restarts, 1);
    EXPECT_FALSE(running_inside);  // down while the boards start again
    EXPECT_TRUE(s.shared.net_running);
    EXPECT_EQ(s.shared.host_states, std::vector<std::vector<uint8_t>>{board});
    EXPECT_TRUE(s.shared.joined_in_progress);
    EXPECT_EQ(s.shared.catch_up_mark.load(), -1);
    EXPECT_EQ(s.lines, std::vector<std::string>{"quarrend: put back in step with the host (frame 840)\n"});
}

// A joiner's state goes to the problem bundles packed, with its frame (packed off the main thread
// when it came unpacked); a fresh start clears it. The game's history begins once, at the start.
TEST(NetStart, TheKeptJoinStateAndTheHistorysBeginning) {
    const std::vector<uint8_t> board(4096, 0x5A);
    const std::vector<uint8_t> packed = net::compress(board, 3);
    const auto kept_is = [](uint64_t frame, const std::vector<uint8_t>& bytes) {
        for (int i = 0; i < 500; ++i) {
            const tools::problems::KeptJoinState k = tools::problems::kept_join_state();
            if (k.frame == frame && k.bytes == bytes) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    for (const bool unpacked : {false, true}) {
        Stand s;
        NetStartRecord r = record(1, 0);
        r.info.joined_at = 1500 + unpacked;
        r.state = unpacked ? board : packed;
        r.state_unpacked = unpacked;
        start_network_game(s.links, r);
        EXPECT_TRUE(kept_is(1500 + unpacked, packed)) << unpacked;
        EXPECT_TRUE(s.history.game_on());
        EXPECT_EQ(s.history.games_begun(), 1u);
    }
    Stand fresh;
    fresh.links.now_ns = [] { return int64_t(77'000'000'000); };
    start_network_game(fresh.links, record(2, 0));
    EXPECT_TRUE(kept_is(0, {}));
    EXPECT_EQ(fresh.history.games_begun(), 1u);
    // Its first status is the one the game started with: a tick at once changes nothing.
    tools::history::Status status;
    status.input_delay = int32_t(fresh.shared.input_delay);
    fresh.history.tick(status, 78'000'000'000);
    EXPECT_TRUE(fresh.history.events().empty());
    fresh.history.end_game("left", 79'000'000'000);
    EXPECT_EQ(fresh.history.last_game()->seconds, 2);
    EXPECT_EQ(fresh.history.last_game()->room, "0000000000000000");
}

// The start save armed for the new game's recording at a start and a put-back when the game is
// recorded, never when it isn't; the screen's found text forgotten; a leave closes the recording
// and disarms what was armed.
TEST(NetStart, TheRecordingArmedAndLeft) {
    for (const bool recorded : {false, true}) {
        Stand s;
        s.links.record = recorded;
        s.shared.record_wanted = !recorded;  // an earlier game's, either way
        s.shared.comm_error_seen = true;
        start_network_game(s.links, record(2, 0));
        EXPECT_EQ(s.shared.record_wanted.load(), recorded) << recorded;
        EXPECT_FALSE(s.shared.comm_error_seen) << recorded;

        s.shared.record_wanted = false;  // the run loop took it
        NetStartRecord back = record(2, 0);
        back.info.joined_at = 960;
        back.state = {1, 2, 3};
        back.state_unpacked = true;
        s.shared.seats = 1;
        ASSERT_TRUE(put_back_in_step(s.links, back)) << recorded;
        EXPECT_EQ(s.shared.record_wanted.load(), recorded) << recorded;
    }

    Shared shared;
    const std::string path = testsupport::fresh_folder("leave-recording") + "/net-game.inputs";
    shared.recording.open(path, std::ios::binary);
    ASSERT_TRUE(shared.recording.is_open());
    shared.record_wanted = true;
    leave_net_recording(shared, {});
    EXPECT_FALSE(shared.recording.is_open());
    EXPECT_FALSE(shared.record_wanted);
}

namespace {

// A recording of two seats from frame 200 to 799: seat s's word at frame f is s << 16 | f.
void two_seats_200_to_799(tools::NetRecording& r) {
    r.boards = 2;
    r.first_frame = 200;
    r.inputs.clear();
    for (uint32_t f = 200; f < 800; ++f)
        for (uint32_t s = 0; s < 2; ++s) r.inputs.push_back(s << 16 | f);
}

}  // namespace

// QUARREND_TEST_NET_HISTORY over a fake session: which frames each cabinet's history holds, from
// which frame, and what is said; a text that doesn't name a frame past the recording's first, or a
// recording that doesn't read, preloads nothing and says nothing.
TEST(NetStart, TheTestRoomsHistory) {
    struct Case {
        const char* text;
        unsigned cabinets;
        bool from_state;
        bool preloaded;
        uint64_t first, last, list_first;
        size_t lists;
    } const cases[] = {
        {"rec@1000", 2, true, true, 200, 799, 200, 2},  // the recording ends first
        {"rec@500", 2, true, true, 200, 499, 200, 2},
        {"rec@0x1f4", 2, true, true, 200, 499, 200, 2},  // any base
        {"a@b@500", 2, true, true, 200, 499, 200, 2},    // split at the last sign
        {"rec@201", 1, true, true, 200, 200, 200, 1},    // a cabinet fewer than the recording's seats
        {"rec@500", 3, true, true, 200, 499, 200, 2},    // one more: the recording's seats
        {"rec@500", 2, false, true, 200, 499, 1, 2},     // no state: from frame 1, nothing pressed before 200
        {"rec", 2, true, false, 0, 0, 0, 0},
        {"rec@x", 2, true, false, 0, 0, 0, 0},
        {"rec@500x", 2, true, false, 0, 0, 0, 0},
        {"rec@", 2, true, false, 0, 0, 0, 0},
        {"rec@-5", 2, true, false, 0, 0, 0, 0},
        {"rec@200", 2, true, false, 0, 0, 0, 0},  // at the recording's first frame
        {"rec@100", 2, false, false, 0, 0, 0, 0},
        {"none@500", 2, true, false, 0, 0, 0, 0},  // doesn't read
    };
    for (const Case& c : cases) {
        Stand s;
        s.links.test_history = c.text;
        s.links.read_recording = [](const std::string& path, tools::NetRecording& r) -> std::string {
            if (path == "none") return "can't read none";
            two_seats_200_to_799(r);
            return {};
        };
        if (c.from_state) s.links.host_save = {1, 2, 3};
        std::optional<std::pair<uint64_t, std::vector<std::vector<uint32_t>>>> given;
        s.links.preload = [&](uint64_t first, const std::vector<std::vector<uint32_t>>& lists) {
            EXPECT_EQ(s.restarts, 0) << c.text;  // before the boards start
            given.emplace(first, lists);
        };
        start_network_game(s.links, record(c.cabinets, 0));
        const std::string line = "quarrend: the room's history preloaded: frames " + std::to_string(c.first) + "-" +
                                 std::to_string(c.last) + " (QUARREND_TEST_NET_HISTORY)\n";
        EXPECT_EQ(s.said(line), c.preloaded) << c.text;
        EXPECT_EQ(given.has_value(), c.preloaded) << c.text;
        if (!c.preloaded)
            for (const std::string& l : s.lines) EXPECT_EQ(l.find("preloaded"), std::string::npos) << c.text;
        if (!given) continue;
        EXPECT_EQ(given->first, c.list_first) << c.text;
        ASSERT_EQ(given->second.size(), c.lists) << c.text;
        for (uint32_t seat = 0; seat < c.lists; ++seat) {
            const std::vector<uint32_t>& list = given->second[seat];
            ASSERT_EQ(list.size(), c.last + 1 - c.list_first) << c.text;
            for (uint64_t f = c.list_first; f <= c.last; ++f)
                ASSERT_EQ(list[f - c.list_first], f < 200 ? 0xFFFFFFFFu : (seat << 16 | uint32_t(f))) << c.text << " " << f;
        }
    }
}
