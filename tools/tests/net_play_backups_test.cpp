// This board's backups to the other seats: when one may be taken, and the step that takes it and
// serves each seat (whole once, shared changes after, a seat whose backup is still queued held and
// then given every page since, a seat holding an older backup the changes since it), each seat's
// copy rebuilt from what it was sent; the jobs of requests held until final; our first backup.
#include "tools/net_play.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "net/formats/pack.hpp"
#include "tools/backup/message.hpp"
#include "tools/backup/tests/fake_board.hpp"
#include "tools/input_table.hpp"
#include "tools/tests/net_play_record.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using tools::NetPlay;
using tools::kNoFrame;

using net_play_test::Play;

}  // namespace

// First in the binary to ask: the switch is read once a process.
TEST(NetPlayBackupLog, SaysWhyBackupsAreHeldUp) {
    setenv("BACKUP_LOG", "", 1);
    Play p;
    p.inputs_to(1000, 1);  // seat 1's never came
    tools::backup::Maker maker;
    maker.frame = 200;
    EXPECT_FALSE(p.play.backup_may_be_taken(maker, true, 2, 600));
    EXPECT_FALSE(p.play.backup_may_be_taken(maker, true, 2, 601));  // not a multiple of 300
    maker.frame = 300;
    EXPECT_FALSE(p.play.backup_may_be_taken(maker, true, 2, 600));  // under 360 frames on
    ASSERT_EQ(p.logged.size(), 2u);
    EXPECT_EQ(p.logged[0], "backup held up at frame 600: board 1's inputs not in");
    EXPECT_EQ(p.logged[1],
              "backup held up at frame 600 (the last at 200): seated 1, from its seat 1, own base 1, every input in 0, "
              "none wrong 1 (wrong from 18446744073709551615)");
    unsetenv("BACKUP_LOG");
}

TEST(NetPlayBackups, WhenABackupMayBeTaken) {
    const struct {
        const char* what;
        bool busy;
        uint64_t last;
        uint8_t own_base;
        bool rollback;
        uint64_t inputs_to;  // every seat's inputs for the frames below
        uint64_t wrong_from;
        uint64_t frame;
        bool result;
    } cases[] = {
        {"120 frames after the last", false, 600, NetPlay::kNoBase, false, 0, kNoFrame, 720, true},
        {"119 frames after", false, 600, NetPlay::kNoBase, false, 0, kNoFrame, 719, false},
        {"the first, at 120", false, 0, NetPlay::kNoBase, false, 0, kNoFrame, 120, true},
        {"the maker busy", true, 600, NetPlay::kNoBase, false, 0, kNoFrame, 900, false},
        {"our first backup awaited", false, 600, NetPlay::kBaseWaiting, false, 0, kNoFrame, 900, false},
        {"our first backup made", false, 600, NetPlay::kBaseMade, false, 0, kNoFrame, 900, true},
        {"our first backup given up", false, 600, NetPlay::kBaseGivenUp, false, 0, kNoFrame, 900, true},
        {"rollback, every input in", false, 600, NetPlay::kNoBase, true, 901, kNoFrame, 900, true},
        {"rollback, an input missing", false, 600, NetPlay::kNoBase, true, 900, kNoFrame, 900, false},
        {"rollback, a wrong guess after it", false, 600, NetPlay::kNoBase, true, 901, 901, 900, true},
        {"rollback, a wrong guess at it", false, 600, NetPlay::kNoBase, true, 901, 900, 900, false},
        {"no rollback: the inputs don't matter", false, 600, NetPlay::kNoBase, false, 10, 5, 900, true},
    };
    for (const auto& c : cases) {
        Play p;
        p.inputs_to(c.inputs_to);
        p.wrong_from(c.wrong_from);
        tools::backup::Maker maker;
        maker.busy = c.busy;
        maker.frame = c.last;
        p.play.own_base = c.own_base;
        EXPECT_EQ(p.play.backup_may_be_taken(maker, c.rollback, 2, c.frame), c.result) << c.what;
    }
}

namespace {

// Four seats, ours board 0, the others' copies of our board rebuilt from what the sender hands
// over; a gate holds the sender at one frame's job, so that its seats' backups stay queued.
struct Seats : Play {
    backup_test::FakeBoard board;
    tools::backup::Maker maker;
    NetPlay::BackupBoard side;
    std::mutex m;
    std::condition_variable cv;
    uint64_t gate_frame = kNoFrame;
    // By seat, one-board spectators at 16 and up.
    std::array<tools::backup::Copy, 20> copies;
    std::array<std::vector<std::pair<uint8_t, uint64_t>>, 20> got;  // (kind, base) a seat
    uint64_t ring_taken = 0, ring_sent = 0;
    int backed_up = 0;

    Seats() {
        side.own_board = 0;
        side.seats = 4;
        side.walk = board.walk;
        side.ring_counts = [this] { return std::pair<uint64_t, uint64_t>{ring_taken, ring_sent}; };
        side.ring_backed_up = [this] { ++backed_up; };
        play.backup_out = [this](uint8_t seat, uint64_t, const Bytes& packed) {
            std::unique_lock lock(m);
            const std::optional<Bytes> plain = net::decompress(packed, tools::backup::unpack_limit);
            tools::backup::Header h;
            ASSERT_TRUE(plain && tools::backup::read_header(*plain, h));
            cv.wait(lock, [&] { return h.frame != gate_frame; });
            got[seat].emplace_back(h.kind, h.base);
            EXPECT_TRUE(copies[seat].apply(packed)) << "seat " << int(seat) << " frame " << h.frame;
        };
    }
    ~Seats() { open_gate(); }
    void open_gate() {
        {
            std::lock_guard lock(m);
            gate_frame = kNoFrame;
        }
        cv.notify_all();
    }
    void idle() {
        while (!play.backups_idle()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A frame's writes, then the backup step at it.
    void step(std::mt19937& rng, uint64_t frame) {
        board.scribble(rng, 6);
        ring_taken += 3;
        ring_sent += 2;
        maker.busy = true;
        play.backup_step(maker, side, frame);
        EXPECT_FALSE(maker.busy);
    }
    std::vector<std::pair<uint8_t, uint64_t>> take(uint8_t seat) {
        std::lock_guard lock(m);
        return std::exchange(got[seat], {});
    }
};

using Got = std::vector<std::pair<uint8_t, uint64_t>>;
constexpr uint8_t kWhole = 0, kChanges = 1;

}  // namespace

TEST(NetPlayBackups, EachSeatIsServedWhatItsCopyNeeds) {
    Seats s;
    std::mt19937 rng(7);

    // The first backup: one whole message to every other seat; the ring's log dropped.
    s.step(rng, 120);
    s.idle();
    for (uint8_t seat = 1; seat < 4; ++seat) {
        EXPECT_EQ(s.take(seat), (Got{{kWhole, 0}})) << int(seat);
        EXPECT_TRUE(s.board.equals(s.copies[seat])) << int(seat);
        EXPECT_EQ(s.copies[seat].taken, 3u);
        EXPECT_EQ(s.copies[seat].sent, 2u);
    }
    EXPECT_TRUE(s.take(0).empty()) << "never our own seat";
    EXPECT_EQ(s.backed_up, 1);
    EXPECT_EQ(s.play.backup_jobs_sent(), 1u) << "one job for the three";

    // Then changes, one message shared; frame 360's held at the sender keeps its seats' counts up.
    s.step(rng, 240);
    s.idle();
    for (uint8_t seat = 1; seat < 4; ++seat) EXPECT_EQ(s.take(seat), (Got{{kChanges, 120}})) << int(seat);
    {
        std::lock_guard lock(s.m);
        s.gate_frame = 360;
    }
    s.step(rng, 360);
    // Seats 1 to 3 still wait for 360's: held through 480, nothing queued for them.
    s.step(rng, 480);
    EXPECT_EQ(s.maker.held.size(), 3u);
    for (uint8_t seat = 1; seat < 4; ++seat) EXPECT_EQ(s.play.backups_waiting(seat), 1) << int(seat);
    s.open_gate();
    s.idle();
    for (uint8_t seat = 1; seat < 4; ++seat) EXPECT_EQ(s.take(seat), (Got{{kChanges, 240}})) << int(seat);

    // At 600 the held seats each get every page since 360 in one message of their own; seat 3 is
    // made to hold 240's, whose changes since still lie in the maker's history; seat 1 to hold
    // none (a whole).
    {
        std::lock_guard lock(s.play.requests_lock);
        s.play.seat_backup_frames.erase(1);
    }
    s.maker.held.erase(1);
    s.maker.held.erase(3);
    {
        std::lock_guard lock(s.play.requests_lock);
        s.play.seat_backup_frames[3] = 240;
    }
    s.copies[3].frame = 240;  // as if it held 240 (its bytes are 360's, a superset of the pages)
    s.step(rng, 600);
    s.idle();
    EXPECT_EQ(s.take(1), (Got{{kWhole, 480}}));
    EXPECT_EQ(s.take(2), (Got{{kChanges, 360}}));
    EXPECT_EQ(s.take(3), (Got{{kChanges, 240}}));
    EXPECT_TRUE(s.maker.held.empty());
    for (uint8_t seat = 1; seat < 4; ++seat) {
        EXPECT_TRUE(s.board.equals(s.copies[seat])) << int(seat);
        EXPECT_EQ(s.copies[seat].frame, 600u);
        EXPECT_EQ(s.copies[seat].taken, 15u);
    }

    // Every seat at 600 again: one shared changes message.
    s.step(rng, 720);
    s.idle();
    for (uint8_t seat = 1; seat < 4; ++seat) {
        EXPECT_EQ(s.take(seat), (Got{{kChanges, 600}})) << int(seat);
        EXPECT_TRUE(s.board.equals(s.copies[seat])) << int(seat);
    }
    // A seat that asked for our whole board gets the whole backup, the others the changes; once
    // for the ask (its answer's mark stays until a state goes to it).
    s.play.session_callbacks().on_state_asked(2, 100000, true);
    s.copies[2] = {};
    s.step(rng, 840);
    s.idle();
    EXPECT_EQ(s.take(1), (Got{{kChanges, 720}}));
    EXPECT_EQ(s.take(2), (Got{{kWhole, 720}}));
    EXPECT_TRUE(s.board.equals(s.copies[2]));
    {
        std::lock_guard lock(s.play.requests_lock);
        EXPECT_TRUE(s.play.whole_backup_next.empty());
        EXPECT_EQ(s.play.whole_next_time.count(2), 1u);
        s.play.whole_next_time.clear();
        s.play.pending_requests.clear();
    }
    // A frame end brought back to a frame taken (a rewind) takes nothing.
    s.maker.busy = true;
    s.play.backup_step(s.maker, s.side, 840);
    EXPECT_FALSE(s.maker.busy);
    EXPECT_EQ(s.backed_up, 7);
}

// One-board spectators get our backups as the seats do: whole once, then the shared changes; one
// come later gets a whole of its own, and a slot given to another spectator starts whole again.
TEST(NetPlayBackups, OneBoardSpectatorsGetTheBackupsToo) {
    Seats s;
    s.side.seats = 2;
    std::vector<uint8_t> watchers{17};
    s.play.one_board_watchers = [&] { return watchers; };
    std::mt19937 rng(3);
    s.step(rng, 120);
    s.idle();
    for (uint8_t seat : {1, 17}) EXPECT_EQ(s.take(seat), (Got{{kWhole, 0}})) << int(seat);
    EXPECT_EQ(s.play.backup_jobs_sent(), 1u) << "one job for both";
    watchers = {17, 18};
    s.step(rng, 240);
    s.idle();
    for (uint8_t seat : {1, 17}) EXPECT_EQ(s.take(seat), (Got{{kChanges, 120}})) << int(seat);
    EXPECT_EQ(s.take(18), (Got{{kWhole, 120}}));
    watchers = {18};
    s.step(rng, 360);
    s.idle();
    watchers = {17, 18};  // slot 1 again: another spectator, no copy of ours
    s.copies[17] = {};
    s.step(rng, 480);
    s.idle();
    EXPECT_EQ(s.take(17), (Got{{kWhole, 360}}));
    EXPECT_EQ(s.take(18), (Got{{kChanges, 240}, {kChanges, 360}}));
    for (uint8_t seat : {1, 17, 18}) EXPECT_TRUE(s.board.equals(s.copies[seat])) << int(seat);
}

// A request held until final goes by its backup: the state kept at that frame goes into the
// maker, one message for the seats; none once the maker is past the frame.
TEST(NetPlayBackups, HeldRequestsJobsComeFromTheStateKeptAtTheirFrame) {
    Seats s;
    std::mt19937 rng(11);
    s.step(rng, 120);
    s.idle();
    for (uint8_t seat = 1; seat < 4; ++seat) s.take(seat);
    s.board.scribble(rng, 5);
    s.maker.keep(150, s.board.walk, 40, 41);
    const tools::backup::Copy at_150 = [&] {
        tools::backup::Copy c;
        m3::capture_state(s.board.walk, c.buffers, c.state);
        return c;
    }();
    s.board.scribble(rng, 5);  // the board goes on; the kept state stays 150's

    const NetPlay::BackupJobFor jobs = s.play.backup_job_factory(s.maker, s.side);
    NetPlay::MakeBackup job = jobs(150, {1, 2});
    ASSERT_TRUE(job);
    EXPECT_EQ(s.maker.frame, 150u);
    tools::backup::Copy copy = s.copies[1];
    ASSERT_TRUE(copy.apply(net::compress(job(), tools::backup::pack_level)));
    EXPECT_EQ(copy.frame, 150u);
    EXPECT_EQ(copy.buffers, at_150.buffers);
    EXPECT_EQ(copy.state, at_150.state);
    EXPECT_EQ(copy.taken, 40u);
    // Seats holding different backups: the whole.
    s.maker.keep(160, s.board.walk, 50, 51);
    {
        std::lock_guard lock(s.play.requests_lock);
        s.play.seat_backup_frames[3] = 120;
    }
    job = jobs(160, {1, 3});
    ASSERT_TRUE(job);
    EXPECT_EQ(job()[0], kWhole);
    // A frame the maker has passed, or never kept: no job.
    s.maker.keep(155, s.board.walk, 0, 0);
    EXPECT_FALSE(jobs(155, {1}));
    EXPECT_FALSE(jobs(170, {1}));
    EXPECT_TRUE(s.maker.settled_states.empty());
}

TEST(NetPlayBackups, OurFirstBackupGivesTheOtherSeatsTheirBase) {
    Play p;
    p.play.own_base = NetPlay::kBaseWaiting;
    p.play.first_backup_made(900, 3, 1);
    EXPECT_EQ(p.play.own_base.load(), NetPlay::kBaseMade);
    std::lock_guard lock(p.play.requests_lock);
    EXPECT_EQ(p.play.seat_backup_frames, (std::map<uint8_t, uint64_t>{{0, 900}, {2, 900}}));
}

// A board's packet history keeps its newest packets, with or without a copy here (nothing trims it
// while no backup comes); our own board keeps none.
TEST(NetPlayBackups, RingPacketsAreBounded) {
    Play p;
    p.play.start_node_check(3, 0, 2885744, nullptr);
    const uint64_t n = NetPlay::kPacketsKept + 10;
    for (uint64_t seq = 0; seq < n; ++seq)
        for (size_t board : {0, 1}) p.play.ring_packet(board, seq, seq * 3, Bytes{uint8_t(seq)});
    p.play.ring_packet(7, 0, 0, Bytes{});  // no such board: nothing
    const auto& kept = p.play.copies.packet_histories[1].entries;
    ASSERT_EQ(kept.size(), NetPlay::kPacketsKept);
    EXPECT_EQ(kept.front().number, 10u);
    EXPECT_EQ(kept.back().stamp, (n - 1) * 3);
    EXPECT_EQ(kept.back().bytes, Bytes{uint8_t(n - 1)});
    EXPECT_TRUE(p.play.copies.packet_histories[0].entries.empty());
}
