// What the play record keeps between the seats' requests for this board's state and their
// answers: the requests sorted by the frame now (waiting, to run again, gone by), the link ring's
// counts at the boards' frame ends, the mailbox of the states seats sent, backups arriving and
// this board's backups going out.
#include "tools/net_play.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <tuple>

#include "net/formats/pack.hpp"
#include "tools/backup/message.hpp"
#include "tools/input_table.hpp"
#include "tools/tests/net_play_record.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using tools::NetPlay;
using tools::kNoFrame;
using net_play_test::Play;


Bytes u64_bytes(uint64_t v) {
    Bytes b;
    tools::backup::put_u64(b, v);
    return b;
}

}  // namespace

// A request sorted when it comes (here at frame 100) and again at a later frame end: the frame now,
// the re-run frame (the input table's first wrong frame) and whether the frame is final by the
// first N seats' inputs decide where it goes.
TEST(NetPlayRequests, EachRequestGoesWhereTheFrameNowPutsIt) {
    struct Case {
        const char* what;
        uint64_t frame;
        uint64_t wrong_at_ask, wrong_at_pass;
        uint64_t inputs_end;
        uint64_t pass_at, seats;
        bool due;
        const char* left_in;
    };
    const std::vector<Case> cases = {
        {"frame 0 below the here frame: gone by", 0, kNoFrame, kNoFrame, 200, 101, 2, false, "gone by"},
        {"frame 0 with a re-run due: gone by all the same", 0, 50, 50, 200, 101, 2, false, "gone by"},
        {"a later frame waits for it", 150, kNoFrame, kNoFrame, 0, 101, 2, false, "waiting"},
        {"a later frame is due at it", 150, kNoFrame, kNoFrame, 0, 150, 2, true, "none"},
        {"the here frame itself is due at it", 100, kNoFrame, kNoFrame, 0, 100, 2, true, "none"},
        {"a later frame passed without a frame end at it: gone by", 150, kNoFrame, kNoFrame, 0, 151, 2, false,
         "gone by"},
        {"a passed frame that won't run again: gone by", 80, kNoFrame, kNoFrame, 200, 101, 2, false, "gone by"},
        {"a passed frame to run again waits", 80, 60, 60, 0, 101, 2, false, "deferred"},
        {"due as the re-run reaches it", 80, 60, 60, 0, 80, 2, true, "none"},
        {"due once final, every input in", 80, 60, kNoFrame, 200, 101, 2, true, "none"},
        {"inputs short: waits", 80, 60, kNoFrame, 50, 200, 2, false, "deferred"},
        {"N = 0 within 256 frames: waits", 80, 60, kNoFrame, 200, 80 + 256, 0, false, "deferred"},
        {"N = 0 past 256 frames: gone by", 80, 60, kNoFrame, 200, 80 + 257, 0, false, "gone by"},
        {"never final in 256 frames: gone by", 80, 60, 60, 0, 80 + 257, 2, false, "gone by"},
    };
    for (const Case& k : cases) {
        Play p;
        p.inputs_to(k.inputs_end);
        p.play.due_state_requests(100, k.seats);
        p.wrong_from(k.wrong_at_ask);
        p.c.on_state_asked(1, k.frame, false);
        p.wrong_from(k.wrong_at_pass);
        const std::vector<uint8_t> due = p.play.due_state_requests(k.pass_at, k.seats);
        EXPECT_EQ(due, k.due ? std::vector<uint8_t>{1} : std::vector<uint8_t>{}) << k.what;
        EXPECT_EQ(p.list_of(1, k.frame), k.left_in) << k.what;
        EXPECT_EQ(p.play.due_frame.load(), k.pass_at) << k.what;
    }
}

TEST(NetPlayRequests, GoneByAnswersAreToldOnceAndWholeAsksKept) {
    Play p;
    p.play.due_state_requests(500, 2);
    p.c.on_state_asked(2, 0, true);
    p.c.on_state_asked(1, 300, false);
    p.c.on_state_asked(0, 700, false);
    p.c.on_state_asked(3, 650, false);
    p.play.on_state_asked(17, 450, false);  // a one-board spectator's, by its slot
    EXPECT_EQ(p.play.whole_next_time, (std::set<uint8_t>{2}));
    std::vector<std::pair<uint8_t, Bytes>> told;
    p.play.state_out = [&](uint8_t seat, uint64_t, const Bytes& body) { told.emplace_back(seat, body); };
    p.play.answer_gone_requests(500);
    p.play.answer_gone_requests(501);
    EXPECT_EQ(p.logs("gone by here (frame 500): told so"), 3);
    EXPECT_EQ(p.logs("told so"), 3) << "each told once";
    EXPECT_EQ(p.logs("net: spectator 2 asked for this board's state at frame 450"), 1);
    ASSERT_EQ(told.size(), 3u);
    for (const auto& [seat, body] : told) EXPECT_EQ(body, u64_bytes(500)) << int(seat);
    EXPECT_EQ(told.back().first, 17);
    EXPECT_EQ(p.logs("seat 3 asked for this board's state at frame 0"), 1);
    // Due in the order found: the frame now's waiting ones first, by when they came.
    EXPECT_EQ(p.play.due_state_requests(650, 2), (std::vector<uint8_t>{3}));
    EXPECT_EQ(p.play.due_state_requests(700, 2), (std::vector<uint8_t>{0}));
}

// A seat asking every frame keeps 64 requests in a list at most: the oldest goes, told once; the
// other seats' requests stay.
TEST(NetPlayRequests, ASeatKeepsAtMost64RequestsAList) {
    Play p;
    p.play.due_state_requests(10'000, 2);
    p.c.on_state_asked(2, 5, false);
    for (uint64_t f = 1; f <= 70; ++f) p.c.on_state_asked(1, f, false);
    for (uint64_t f = 20'001; f <= 20'070; ++f) p.c.on_state_asked(1, f, false);
    size_t gone = 0, waiting = 0;
    {
        std::lock_guard lock(p.play.requests_lock);
        for (const auto& a : p.play.gone_by_requests) gone += a.seat == 1;
        for (const auto& a : p.play.pending_requests) waiting += a.seat == 1;
        EXPECT_EQ(p.play.gone_by_requests.front(), (NetPlay::StateAsk{2, 5}));
    }
    EXPECT_EQ(gone, NetPlay::kAsksKept);
    EXPECT_EQ(waiting, NetPlay::kAsksKept);
    EXPECT_EQ(p.list_of(1, 6), "none");
    EXPECT_EQ(p.list_of(1, 7), "gone by");
    EXPECT_EQ(p.list_of(1, 20'006), "none");
    EXPECT_EQ(p.logs("seat 2 has more than 64"), 1);
}

// The counts of three boards' frame ends, the newest 16 frames of each: a board's 17th frame
// drops its oldest, not another board's.
TEST(NetPlayRequests, CountsAtABoardsFrameEnds) {
    Play p;
    for (size_t board = 0; board < 3; ++board)
        for (uint64_t f = 1; f <= (board == 0 ? 17 : 16); ++f) p.play.note_board_frame(board, f, board * 1000 + f, f * 7);
    p.play.record_ring_counters(1, 5, 99, 98);
    struct Case {
        size_t board;
        uint64_t frame;
        std::optional<std::pair<uint64_t, uint64_t>> want;
    };
    const std::vector<Case> cases = {
        {0, 1, std::nullopt}, {0, 2, {{2, 14}}},      {0, 17, {{17, 119}}}, {1, 1, {{1001, 7}}},
        {1, 5, {{99, 98}}},   {2, 16, {{2016, 112}}}, {2, 17, std::nullopt}, {3, 1, std::nullopt},
    };
    for (const Case& k : cases) EXPECT_EQ(p.play.counts_at(k.board, k.frame), k.want) << k.board << "@" << k.frame;
}

// States seats sent: one body a (seat, frame), the newest 4 frames a seat; an 8-byte reply raises
// the seat's gone-by frame (two of them: the larger stays), and a waiter is woken.
TEST(NetPlayRequests, TheMailboxKeepsTheNewestFourFramesASeat) {
    Play p;
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        std::unique_lock lock(p.play.mailbox_lock);
        p.play.mailbox_changed.wait(lock, [&] { return p.play.mailbox.count({2, 900}) != 0; });
        woke = true;
    });
    p.c.on_board_state(1, 400, u64_bytes(650));
    p.c.on_board_state(1, 410, u64_bytes(640));
    p.c.on_board_state(1, 400, Bytes(16, 7));
    for (uint64_t f = 500; f < 504; ++f) p.c.on_board_state(1, f, Bytes(40, uint8_t(f)));
    p.c.on_board_state(2, 900, Bytes(20, 1));
    waiter.join();
    EXPECT_TRUE(woke);
    std::lock_guard lock(p.play.mailbox_lock);
    std::vector<std::pair<uint8_t, uint64_t>> keys;
    for (const auto& [key, body] : p.play.mailbox) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::pair<uint8_t, uint64_t>>{{1, 500}, {1, 501}, {1, 502}, {1, 503}, {2, 900}}));
    EXPECT_EQ(p.play.mailbox.at({1, 503}), Bytes(40, 247));
    std::lock_guard requests(p.play.requests_lock);
    EXPECT_EQ(p.play.gone_by_frames, (std::map<uint8_t, uint64_t>{{1, 650}}));
}

// A backup is kept in its sender's copy; one that can't be read drops that copy and asks the
// seat for its whole board at the next frame end, once; a spectator's is no board's.
TEST(NetPlayRequests, BackupsArriveInTheSendersCopy) {
    setenv("NET_BACKUPS_IN", "1", 1);
    Play p;
    Bytes whole;
    tools::backup::write_header(whole, {0, 300, 0, 0, 0, 1});
    tools::backup::put_u64(whole, 4096);
    whole.insert(whole.end(), 4096, 0x5a);
    tools::backup::put_u64(whole, 3);
    whole.insert(whole.end(), {1, 2, 3});
    const Bytes packed = net::compress(whole, tools::backup::pack_level);

    p.c.on_backup_came(2, 300, packed);
    {
        std::lock_guard lock(p.play.copies.mutex);
        EXPECT_EQ(p.play.copies.copies[2].frame, 300u);
        EXPECT_EQ(p.play.copies.copies[1].frame, 0u) << "only the sender's copy";
    }
    p.c.on_backup_came(16, 300, packed);
    p.c.on_backup_came(2, 301, Bytes{1, 2, 3});
    p.c.on_backup_came(2, 302, Bytes{1, 2, 3});
    EXPECT_EQ(p.logs("backup of seat 3 at frame 300, 0 KB packed: kept"), 1);
    EXPECT_EQ(p.logs("backup of seat 3 at frame 301, 0 KB packed: not from one here"), 1);
    EXPECT_EQ(p.logs("seat 17"), 0);
    {
        std::lock_guard lock(p.play.copies.mutex);
        EXPECT_EQ(p.play.copies.copies[2].frame, 0u) << "a copy of no use is dropped";
    }
    {
        std::lock_guard lock(p.play.requests_lock);
        EXPECT_EQ(p.play.whole_asked, (std::vector<uint8_t>{2}));
    }
    p.play.due_state_requests(303, 2);
    {
        std::lock_guard lock(p.play.requests_lock);
        EXPECT_TRUE(p.play.whole_asked.empty()) << "asked at the frame end";
    }

    // Asked for directly: the expected whole and what waits for it go too; a seat is asked once.
    p.play.copies.expect(1, 400);
    p.c.on_backup_came(1, 410, Bytes{1, 2, 3});
    p.play.ask_board_whole(1);
    p.play.ask_board_whole(1);
    {
        std::lock_guard lock(p.play.copies.mutex);
        EXPECT_FALSE(p.play.copies.expected.count(1) || p.play.copies.pending.count(1));
    }
    std::lock_guard lock(p.play.requests_lock);
    EXPECT_EQ(p.play.whole_asked, (std::vector<uint8_t>{1}));
}

// The backup sender: a job to three seats counts each up once and down once the session has it
// (the packed message unpacking to what was queued); stopping with jobs queued finishes the one
// under way and sends no other.
TEST(NetPlayBackups, EachSeatsCountUpUntilHandedOverAndAStopDropsTheQueue) {
    struct Sent {
        uint8_t seat;
        uint64_t frame;
        Bytes packed;
    };
    tools::InputTable table;
    std::vector<std::string> logged;
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::vector<Sent> sent;
    auto play = std::make_unique<NetPlay>(table, 1, [&](const std::string& t) {
        std::lock_guard lock(m);
        logged.push_back(t);
    });
    play->backup_out = [&](uint8_t seat, uint64_t frame, const Bytes& packed) {
        std::lock_guard lock(m);
        sent.push_back({seat, frame, packed});
    };
    auto held = [&](Bytes message) {
        return [&, message] {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return release; });
            return message;
        };
    };
    const Bytes message(9000, 0x42);
    play->backup_queue(120, {0, 2, 3}, held(message));
    EXPECT_EQ(play->backups_waiting(0), 1);
    EXPECT_EQ(play->backups_waiting(2), 1);
    EXPECT_EQ(play->backups_waiting(3), 1);
    EXPECT_EQ(play->backups_waiting(1), 0);
    EXPECT_FALSE(play->backups_idle());
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    while (!play->backups_idle()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (uint8_t s : {0, 2, 3}) EXPECT_EQ(play->backups_waiting(s), 0) << int(s);
    {
        std::lock_guard lock(m);
        ASSERT_EQ(sent.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(sent[i].seat, (std::array<uint8_t, 3>{0, 2, 3}[i]));
            EXPECT_EQ(sent[i].frame, 120u);
            EXPECT_EQ(net::decompress(sent[i].packed, tools::backup::unpack_limit), message);
        }
        EXPECT_EQ(play->backup_jobs_sent(), 1u) << "one job for the three";
        sent.clear();
        release = false;
    }

    // The job under way asks the sender to stop; the two behind it never go.
    bool started = false;
    play->backup_queue(240, {1}, [&] {
        play->stop_backup_sender();
        std::lock_guard lock(m);
        started = true;
        cv.notify_all();
        return Bytes(100, 1);
    });
    play->backup_queue(360, {1}, Bytes(100, 2));
    play->backup_queue(480, {2}, Bytes(100, 3));
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return started; });
    }
    // Stopped from outside too (leaving, before the session goes): it waits for the job under way,
    // and a job queued after it is dropped, the sender not started again.
    play->stop_backup_sender();
    play->backup_queue(600, {3}, Bytes(100, 4));
    play->start_backup_sender();
    EXPECT_EQ(play->backups_waiting(3), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(play->backup_jobs_sent(), 2u);
    play.reset();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].frame, 240u);
}

namespace {

// A play record whose held states go to lists here: board states to `states`, backups to
// `backups`; the save function counts its calls.
struct Holding : Play {
    std::mutex m;
    std::vector<std::tuple<uint8_t, uint64_t, Bytes>> states, backups;
    int saves = 0;
    NetPlay::SaveState save = [this](Bytes& out) {
        ++saves;
        out.assign(5000, uint8_t(saves));
    };
    Holding() {
        play.state_out = [this](uint8_t s, uint64_t f, const Bytes& b) { states.emplace_back(s, f, b); };
        play.backup_out = [this](uint8_t s, uint64_t f, const Bytes& b) {
            std::lock_guard lock(m);
            backups.emplace_back(s, f, b);
        };
    }
    size_t backups_sent() {
        while (!play.backups_idle()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard lock(m);
        return backups.size();
    }
};

}  // namespace

// Held until final: what goes when, and what is asked again.
TEST(NetPlayHeld, HeldStatesGoOnceFinalOrAreAskedAgain) {
    struct Case {
        const char* what;
        std::vector<uint8_t> seats;
        bool by_backup, rollback, backup_made;
        uint64_t final_from;  // frames at or below it are final
        uint64_t pass_at;
        size_t saves, whole_sent, backups_sent;
        bool still_held;
        size_t deferred;
    };
    const uint64_t d = 1000;
    const std::vector<Case> cases = {
        {"by backup only: never saved", {1, 2}, true, true, true, d, d + 1, 0, 0, 2, false, 0},
        {"whole: saved once, sent to each", {1, 2}, false, true, true, d, d + 1, 1, 2, 0, false, 0},
        {"not final 899 frames on: held", {1}, false, true, true, d - 1, d + 899, 1, 0, 0, true, 0},
        {"not final 900 frames on: asked again", {1}, false, true, true, d - 1, d + 900, 1, 0, 0, false, 1},
        {"no rollback side: held", {1}, false, false, true, d, d + 899, 1, 0, 0, true, 0},
        {"no rollback side: asked again at 900", {1, 3}, true, false, true, d, d + 900, 0, 0, 0, false, 2},
        {"no backup could be made: asked again", {1}, true, true, false, d, d + 1, 0, 0, 0, false, 1},
        {"the frame now not yet past it: held", {1}, false, true, true, d, d, 1, 0, 0, true, 0},
    };
    for (const Case& k : cases) {
        Holding h;
        h.play.hold_until_final(d, k.seats, {11, 12}, h.save, k.by_backup);
        std::function<bool(uint64_t)> is_final;
        if (k.rollback) is_final = [&](uint64_t f) { return f <= k.final_from; };
        NetPlay::BackupJobFor job = [&](uint64_t, const std::vector<uint8_t>&) -> NetPlay::MakeBackup {
            if (!k.backup_made) return nullptr;
            return [] { return Bytes(300, 9); };
        };
        h.play.send_final_states(k.pass_at, is_final, job);
        EXPECT_EQ(h.saves, int(k.saves)) << k.what;
        EXPECT_EQ(h.states.size(), k.whole_sent) << k.what;
        EXPECT_EQ(h.backups_sent(), k.backups_sent) << k.what;
        std::lock_guard lock(h.play.requests_lock);
        EXPECT_EQ(h.play.held_states.count(d), k.still_held ? 1u : 0u) << k.what;
        EXPECT_EQ(h.play.deferred_requests.size(), k.deferred) << k.what;
    }
}

// The whole body: the counts, then the state saved at the frame packed once for every seat; a
// seat marked whole-next-time gets it whole though it holds a copy, and leaves the mark.
TEST(NetPlayHeld, AWholeNextTimeSeatGetsTheSavedStateWhole) {
    Holding h;
    h.play.whole_next_time = {2};
    h.play.hold_until_final(700, {1, 2}, {0x0102, 0x0304}, h.save, true);
    EXPECT_TRUE(h.play.whole_next_time.empty());
    h.play.send_final_states(701, [](uint64_t) { return true; },
                             [](uint64_t, const std::vector<uint8_t>&) -> NetPlay::MakeBackup {
                                 return [] { return Bytes(10, 1); };
                             });
    ASSERT_EQ(h.states.size(), 1u);
    const auto& [seat, frame, body] = h.states[0];
    EXPECT_EQ(seat, 2);
    EXPECT_EQ(frame, 700u);
    ASSERT_GT(body.size(), 16u);
    EXPECT_EQ(Bytes(body.begin(), body.begin() + 16), (Bytes{2, 1, 0, 0, 0, 0, 0, 0, 4, 3, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(net::decompress(std::span(body).subspan(16), tools::backup::unpack_limit), Bytes(5000, 1));
    EXPECT_EQ(h.backups_sent(), 1u);
    EXPECT_EQ(std::get<0>(h.backups[0]), 1);
    EXPECT_EQ(h.logs("to seat 3, now final (at frame 701"), 1);
}

// A seat asking whole every frame: 4 held frames keep a saved state, the whole asks of a fifth
// wait among the deferred requests without a save; a held frame's second whole ask saves again.
TEST(NetPlayHeld, AtMostFourHeldFramesKeepASavedState) {
    Holding h;
    for (uint64_t f = 100; f < 106; ++f) h.play.hold_until_final(f, {1}, {}, h.save, false);
    h.play.hold_until_final(101, {2}, {}, h.save, false);
    EXPECT_EQ(h.saves, 5);
    std::lock_guard lock(h.play.requests_lock);
    EXPECT_EQ(h.play.held_states.size(), 4u);
    EXPECT_EQ(h.play.held_states.at(101).whole_seats, (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(h.play.deferred_requests, (std::vector<NetPlay::StateAsk>{{1, 104}, {1, 105}}));
}

// Sent now: saved once, the same body to every seat, a line a seat.
TEST(NetPlayHeld, AWholeStateNowIsSavedOnceForEverySeat) {
    Holding h;
    h.play.send_whole_state(0, {0, 3}, {7, 8}, h.save);
    EXPECT_EQ(h.saves, 1);
    ASSERT_EQ(h.states.size(), 2u);
    EXPECT_EQ(std::get<2>(h.states[0]), std::get<2>(h.states[1]));
    const Bytes& body = std::get<2>(h.states[0]);
    EXPECT_EQ(body[0], 7);
    EXPECT_EQ(body[8], 8);
    EXPECT_EQ(net::decompress(std::span(body).subspan(16), tools::backup::unpack_limit), Bytes(5000, 1));
    EXPECT_EQ(h.logs("this board's state at frame 0 to seat 4 (0 KB packed, 4 KB; saved in "), 1);
}

// The boards start again from a state: every held frame's seats are told gone by (our frame then),
// the counts at frame ends go, and a request now waits for its frame whatever it is.
TEST(NetPlayHeld, TheBoardsStartingAgainTellTheHeldSeatsGoneBy) {
    Holding h;
    h.play.due_state_requests(600, 2);
    h.play.hold_until_final(500, {1, 2}, {3, 4}, h.save, false);
    h.play.hold_until_final(550, {3}, {5, 6}, h.save, false);
    h.play.note_board_frame(0, 512, 7, 8);
    h.play.boards_start_again();
    EXPECT_FALSE(h.play.counts_at(0, 512));
    EXPECT_EQ(h.play.due_frame.load(), 0u);
    h.play.answer_gone_requests(20);
    ASSERT_EQ(h.states.size(), 3u);
    for (const auto& [seat, frame, body] : h.states) EXPECT_EQ(body, u64_bytes(20)) << int(seat);
    h.play.on_state_asked(1, 10, false);
    EXPECT_EQ(h.list_of(1, 10), "waiting");
}
