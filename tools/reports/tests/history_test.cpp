// The game history on a steady clock of the test's own with scripted statuses: its events, rows,
// counters and watch periods, the record file (read back by python3 after every write), and its
// views (the document and summary through python3's json.loads, the document held against one
// rebuilt every round, the bundle text and the speed verdict at their bounds).
#include "tools/reports/history.hpp"

#include "history_reference.hpp"
#include "report_files.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <random>
#include <sstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

using namespace reports_test;
using namespace tools::history;
namespace fs = std::filesystem;

namespace {

// The steady clock handed to History counts nanoseconds, so each move of the clock is written as a
// multiple of this.
constexpr int64_t kSecond = 1'000'000'000;
// Unix seconds. unix_s stays here until a test moves it by hand, since ticks move the steady clock
// and not this one; that is why the records below show began=1700000000.
constexpr int64_t kBegan = 1'700'000'000;

// A history on the test's clock: ticks move it a second each.
struct Game {
    // Both clocks are shared pointers because the lambdas given to History keep copies: the
    // history's thread and the test then read the same atomics. They are declared before h, whose
    // initializer captures them, so the order of these members matters. Starting at 500 s instead
    // of 0 shows that event and row times are counted from begin().
    std::shared_ptr<std::atomic<int64_t>> ns = std::make_shared<std::atomic<int64_t>>(500 * kSecond);
    std::shared_ptr<std::atomic<int64_t>> unix_s = std::make_shared<std::atomic<int64_t>>(kBegan);
    History h;
    // The status as the game would hold it. It is plain data with no lock, so a test changes it on
    // the thread that calls tick().
    Status s;

    // The period is real time for the history's thread, while the two clocks are moved by hand.
    // Tests that wait for the thread pass a few milliseconds; the others leave 10 s.
    explicit Game(std::chrono::milliseconds period = std::chrono::milliseconds(10000))
        : h(HistoryClock{[n = ns] { return n->load(); }, [u = unix_s] { return u->load(); }, period}) {}
    int64_t now() const { return ns->load(); }
    // The status handed in here is the baseline: counts already in it don't show in the first row,
    // and values already set make no change event.
    void begin(uint64_t room = 0x0f3c9a2b5d7e1184) { h.begin(room, s, now()); }
    // One second passes, then the status is handed in.
    uint16_t tick() {
        *ns += kSecond;
        // The returned bits tell of watching that began or has lasted; 0 means neither happened on
        // this tick.
        return h.tick(s, now());
    }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) tick();
    }
    // Ten seconds at a speed: frames and the frame counters as the per-frame step leaves them.
    void ten_seconds(double speed, double work_ms = 5, double draw_ms = 2) {
        // Rounded to a whole number of frames for the ten seconds. The remainder is spread over
        // the first ticks: 575 frames give 58 in each of the first five seconds and 57 in the
        // other five.
        const int64_t frames = int64_t(speed * kArcadeRate * 10 + 0.5);
        for (int i = 0; i < 10; ++i) {
            s.frames += uint64_t(frames / 10 + (i < frames % 10 ? 1 : 0));
            // The remainder frames aren't counted here, which leaves the row's averages alone, as
            // each counted frame has the same work and drawing time.
            for (int f = 0; f < frames / 10; ++f) h.counters().count(work_ms, draw_ms);
            tick();
        }
    }
    std::vector<std::string> event_texts() const {
        std::vector<std::string> out;
        for (const Event& e : h.events()) out.push_back(e.text);
        return out;
    }
};

// A row with what the views judge by; fields not named here keep Row's own defaults. draw is a
// part of work, not an addition to it, and waits is the seat's index from 0, or -1 for none, so
// waits 1 reads as "seat 2" in the texts.
Row row(double t, double speed, double work = 5, double draw = 2, int32_t waits = -1, int32_t share = 0) {
    Row r;
    r.t = t;
    r.speed = speed;
    r.work = work;
    r.draw = draw;
    r.mode = "all";
    r.waits = waits;
    r.share = share;
    return r;
}

// Empty lines inside the text are kept, and a newline at the very end adds no empty line, so line
// counts can be checked exactly.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// python3 on files the test writes: one output line per file.
std::vector<std::string> python_lines(const std::string& mode, const std::vector<std::string>& paths) {
    std::vector<std::string> args = {script("history_check.py"), mode};
    args.insert(args.end(), paths.begin(), paths.end());
    const testsupport::RunResult r = python(args);
    // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value.
    // After a failed run the caller still gets whatever was printed, so callers check the number
    // of lines before indexing.
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return lines_of(r.output);
}

}  // namespace

TEST(HistoryRecord, ParsedByItsRules) {
    struct Case {
        const char* text;
        bool game;
        const char* room;
        int64_t began, seconds;
        bool watching;
        const char* ended;
    };
    // A text is a game only with a room and a began other than 0. Of the rest: watching is true
    // for "1" alone, a last line needs no newline, "9x" reads as 9, a later room replaces an
    // earlier one, unknown keys and lines with no equals sign are passed over, and a value runs
    // from the first equals sign, so "ended=a=b" gives "a=b".
    const Case cases[] = {
        {"room=00000000000000ab\nbegan=1700000000\nseconds=42\nwatching=1\nended=left\n", true, "00000000000000ab",
         1700000000, 42, true, "left"},
        {"room=ab\nbegan=5\nseconds=1\nwatching=true\nended=", true, "ab", 5, 1, false, ""},  // last line, no end
        {"room=\nbegan=5\nended=left\n", false, "", 0, 0, false, ""},
        {"room=ab\nbegan=0\nended=left\n", false, "", 0, 0, false, ""},
        {"room=ab\nbegan=9x\nseconds=-3\nsize=7\nno equals sign\nroom=cd\nended=a=b\n", true, "cd", 9, -3, false, "a=b"},
        {"", false, "", 0, 0, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<GameRecord> r = parse_game_record(c.text);
        ASSERT_EQ(r.has_value(), c.game);
        if (!r) continue;
        EXPECT_EQ(r->room, c.room);
        EXPECT_EQ(r->began, c.began);
        EXPECT_EQ(r->seconds, c.seconds);
        EXPECT_EQ(r->watching, c.watching);
        EXPECT_EQ(r->ended, c.ended);
    }
}

TEST(HistoryRecord, AGameWithNoEndIsOneTheProgramStoppedIn) {
    const std::string folder = testsupport::fresh_folder("history_record_start");
    // A null file means that none is written, and an empty ended means that no last game is
    // expected.
    struct Case {
        const char* file;
        std::optional<std::string> ended;
    };
    const Case cases[] = {
        {"room=ab\nbegan=7\nseconds=3\nwatching=0\nended=\n", "the program stopped in it"},
        {"room=ab\nbegan=7\nseconds=3\nwatching=0\nended=left\n", "left"},
        {"room=\nbegan=7\n", std::nullopt},
        {nullptr, std::nullopt},  // no file
    };
    for (const Case& c : cases) {
        const std::string path = folder + "/last-game.txt";
        // Takes away the file of the case before, or the case with no file would read that one.
        fs::remove(path);
        if (c.file) write_file(path, c.file);
        History h;
        h.start(path, {});
        const std::optional<GameRecord> last = h.last_game();
        h.stop();
        ASSERT_EQ(last.has_value(), c.ended.has_value()) << (c.file ? c.file : "(none)");
        if (last) {
            EXPECT_EQ(last->ended, *c.ended);
        }
        if (c.file) {
            // start() and stop() with no game between them mustn't write: the missing end is
            // filled in for last_game() and not in the file.
            EXPECT_EQ(read_file(path), c.file);  // left as it is
        }
    }
}

// The thread writes the record every period of a game and once more at its end; python3 reads it
// whole after each write, and the last one carries the end.
TEST(HistoryRecord, WrittenDuringTheGameAndAtItsEnd) {
    const std::string folder = testsupport::fresh_folder("history_record_writes");
    const std::string path = folder + "/last-game.txt";
    Game g(std::chrono::milliseconds(30));
    std::atomic<int> samples{0};
    // The outer function makes a sampler and the inner one is the sampler. Counting its calls lets
    // the test see that the thread has woken.
    g.h.start(path, [&] {
        return Sampler([&] {
            ++samples;
            tools::PcCondition c;
            c.cpu = 40;
            return c;
        });
    });
    g.begin(0xab);
    std::vector<std::string> copies;
    for (int i = 0; i < 4; ++i) {
        const int before = samples.load();
        while (samples.load() == before) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The changed sample count shows a wake; this pause gives that wake's record time to reach
        // the file before it is copied.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        *g.ns += 10 * kSecond;
        // Each write replaces the file, so every state to be checked needs a copy of its own.
        const std::string copy = folder + "/copy" + std::to_string(i);
        write_file(copy, read_file(path));
        copies.push_back(copy);
    }
    g.s.watching = true;
    g.tick();
    // Ending the game and then stopping comes before the file itself is read, so that the record
    // with the end is the one python3 sees.
    g.h.end_game("the host closed the room", g.now());
    g.h.stop();
    copies.push_back(path);
    const std::vector<std::string> parsed = python_lines("record", copies);
    ASSERT_EQ(parsed.size(), copies.size());
    // Leaves out the last entry, the finished record, as the copies taken during the game must
    // still have an empty end.
    for (size_t i = 0; i + 1 < parsed.size(); ++i) {
        EXPECT_NE(parsed[i].find("\"whole\": true"), std::string::npos) << parsed[i];
        EXPECT_NE(parsed[i].find("\"ended\": \"\""), std::string::npos) << parsed[i];
        EXPECT_NE(parsed[i].find("\"room\": \"00000000000000ab\""), std::string::npos) << parsed[i];
    }
    // 41 is four moves of 10 s in the loop and the one-second tick. That tick is also what carries
    // watching into the record.
    EXPECT_EQ(parsed.back(), "{\"began\": 1700000000, \"ended\": \"the host closed the room\", \"room\": "
                             "\"00000000000000ab\", \"seconds\": 41, \"watching\": true, \"whole\": true}");
    // After its end the game itself is what last_game() gives, without the file being read by a
    // new start().
    const std::optional<GameRecord> last = g.h.last_game();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->seconds, 41);
}

// A record file rewritten by a program killed at random moments is always whole.
TEST(HistoryRecord, AKilledWriterLeavesAWholeFile) {
    const std::string folder = testsupport::fresh_folder("history_record_kills");
    const std::string program = testsupport::binary_dir() + "/tests/history_writer";
    const std::string path = folder + "/last-game.txt";
    // A fixed seed, so each run draws the same row of delays, though where in a write the kill
    // lands still varies.
    std::mt19937 random(62);
    std::vector<std::string> copies;
    for (int i = 0; i < 200; ++i) {
        int cue[2];
        ASSERT_EQ(pipe(cue), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The writer's standard output becomes the pipe, which is how it gives its cue. If the
            // program can't be run, _exit leaves at once without running the test program's own
            // exit steps in the child.
            dup2(cue[1], 1);
            execl(program.c_str(), program.c_str(), path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // The parent must close its writing end before it reads: with that open, a writer that
        // died without a word would never bring the end of the pipe, and read() would wait
        // forever.
        close(cue[1]);
        // Its game has begun (a slow start, a sanitizer's, doesn't shorten the writing), then a
        // moment of up to 15 ms.
        char line[16];
        const ssize_t got = read(cue[0], line, sizeof line);
        close(cue[0]);
        ASSERT_GT(got, 0) << "the writer said nothing";
        // 0 to 14,999 microseconds, to spread the kills over different points of the writing.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 15000));
        kill(pid, SIGKILL);
        int status = 0;
        // Collects the child, so 200 rounds leave no zombies, and gives the status that tells a
        // kill from an exit.
        waitpid(pid, &status, 0);
        // A writer that had ended before the signal would leave a finished file, and the round
        // would prove nothing about being cut short.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;
        if (!fs::exists(path)) continue;  // killed before its first write was whole
        // The test doesn't remove the file between rounds, so a round killed before its own first
        // write can copy the record of an earlier one.
        const std::string copy = folder + "/copy" + std::to_string(i);
        write_file(copy, read_file(path));
        copies.push_back(copy);
    }
    // Guards against a test that passes on nothing: more than half of the rounds must have left a
    // file to check.
    ASSERT_GT(copies.size(), 100u);
    for (const std::string& line : python_lines("record", copies))
        EXPECT_NE(line.find("\"whole\": true"), std::string::npos) << line;
}

TEST(History, NotesWithNoGameAreDropped) {
    Game g;
    g.h.add_event("one", g.now());
    g.h.add_event("two", g.now());
    EXPECT_TRUE(g.h.events().empty());
    // A tick outside a game is allowed and returns no bits.
    EXPECT_EQ(g.h.tick(g.s, g.now()), 0);
}

TEST(History, TheFirstHundredEventsAndTheNewestAreKept) {
    Game g;
    g.begin();
    for (int i = 0; i < 450; ++i) g.h.add_event("e" + std::to_string(i), g.now());
    const std::vector<std::string> texts = g.event_texts();
    // 400 are kept: e0 to e99 for good and the newest 300, e150 to e449. The 50 dropped, e100 to
    // e149, come from the middle, so the start of a game stays readable however many events
    // follow.
    ASSERT_EQ(texts.size(), 400u);
    EXPECT_EQ(texts[99], "e99");
    EXPECT_EQ(texts[100], "e150");
    EXPECT_EQ(texts.back(), "e449");
}

TEST(History, NoteCutsAtTwoHundredNinetyNineCharacters) {
    // note() writes to the program's one shared history, so this test can't use a Game with its
    // own clock. The game begun here is ended again below, as later code in the same process sees
    // the same history.
    History& h = History::instance();
    h.begin(1, {}, h.now());
    note("%s:%d", std::string(400, 'x').c_str(), 7);
    note("problem %s: %s", "slow", "it ran slow");
    // Read before end_game(), which adds an event of its own.
    const std::vector<Event> events = h.events();
    h.end_game("left", h.now());
    ASSERT_GE(events.size(), 2u);
    // The format gives 400 letters and ":7"; the cut at 299 leaves only letters, so the number at
    // the end is lost.
    EXPECT_EQ(events[0].text, std::string(299, 'x'));
    EXPECT_EQ(events[1].text, "problem slow: it ran slow");
}

TEST(History, ChangesBecomeEvents) {
    Game g;
    g.begin();
    g.s.one_board = true;
    g.s.frame_skip = true;
    g.s.input_delay = 3;
    g.tick();
    g.s.one_board = false;
    g.s.frame_skip = false;
    g.s.catching_up = true;
    g.tick();
    g.s.catching_up = false;
    g.tick();
    // Several changes in one tick come in a fixed order: boards, frame skip, input delay. The
    // second tick still has a delay of 3 and makes no event for it, since an event marks a change
    // from the status before.
    const std::vector<std::string> want = {"one board from here", "frame skip on", "input delay 3",
                                           "every board from here", "frame skip off", "catching up", "caught up"};
    EXPECT_EQ(g.event_texts(), want);
}

TEST(History, RowsOfCountsGoneBack) {
    Game g;
    // Counts that are already high at the start, to show that the first row holds differences and
    // not totals.
    g.s.frames = 10000;
    g.s.rerun_frames = 500;
    g.s.bytes_sent = 1 << 20;
    g.s.bytes_got = 1 << 20;
    g.begin();
    // A normal row first: 575 frames, 20 rerun, 100 KiB each way over 10 s.
    g.s.frames += 575;
    g.s.rerun_frames += 20;
    g.s.bytes_sent += 100 << 10;
    g.s.bytes_got += 200 << 10;
    // The tenth tick closes the row, 10 s after begin().
    g.ticks(10);
    // Then every count goes back.
    g.s.frames = 5;
    g.s.rerun_frames = 7;
    g.s.bytes_sent = 3;
    g.s.bytes_got = 3;
    g.ticks(10);
    const std::vector<Row> rows = g.h.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NEAR(rows[0].speed, 575 / 10.0 / kArcadeRate, 1e-12);
    EXPECT_EQ(rows[0].rerun, 20);
    // Bytes become units of 1,024 a second: 100 << 10 over 10 s is 10, and 200 << 10 is 20.
    EXPECT_EQ(rows[0].sent, 10);
    EXPECT_EQ(rows[0].got, 20);
    EXPECT_EQ(rows[0].t, 10);
    // A frame count that went back gives speed 0, not a negative one. The rerun count is treated
    // otherwise: 520 down to 7 gives 7, the new count itself, and not -513.
    EXPECT_EQ(rows[1].speed, 0);
    EXPECT_EQ(rows[1].rerun, 7);
    EXPECT_EQ(rows[1].sent, 0);
    EXPECT_EQ(rows[1].got, 0);
}

TEST(History, TheSeatWaitedForMost) {
    struct Case {
        std::vector<int32_t> waited;  // one a tick, 20 ticks (two rows of 10; the first row's is judged)
        int32_t waits, share;
    };
    // Seat index 1 is waited for in the first five ticks and index 0 in the last five. The lower
    // index wins the tie, so neither coming first nor coming last decides it.
    std::vector<int32_t> tie(10, -1);
    tie[0] = tie[1] = tie[2] = tie[3] = tie[4] = 1;
    tie[5] = tie[6] = tie[7] = tie[8] = tie[9] = 0;
    // The share is out of all the row's ticks, also those with no wait: 3 of 10 gives 30. An index
    // past the last seat is ignored and not counted for anyone.
    const Case cases[] = {
        {tie, 0, 50},
        {std::vector<int32_t>(10, -1), -1, 0},
        {{2, 2, 2, -1, -1, -1, -1, -1, -1, 3}, 2, 30},
        {{7, 7, 7, 7, 7, -1, -1, -1, -1, -1}, -1, 0},  // no seat 8
    };
    for (const Case& c : cases) {
        Game g;
        g.begin();
        for (int32_t w : c.waited) {
            g.s.waited_seat = w;
            g.tick();
        }
        const std::vector<Row> rows = g.h.rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].waits, c.waits);
        EXPECT_EQ(rows[0].share, c.share);
    }
    // Wait counts {5, 5, 0, 0} over 20 ticks (half a second apart, so that one row takes them).
    Game g;
    g.begin();
    // Steps the clock itself instead of using Game::tick(), which moves a whole second. 5 waits
    // out of 20 ticks give 25, so the divisor is the number of ticks and not the row's 10 seconds.
    for (int i = 0; i < 20; ++i) {
        g.s.waited_seat = i < 5 ? 0 : i < 10 ? 1 : -1;
        *g.ns += kSecond / 2;
        g.h.tick(g.s, g.now());
    }
    const std::vector<Row> rows = g.h.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].waits, 0);
    EXPECT_EQ(rows[0].share, 25);
}

TEST(History, SlowRowsAndTheirCauses) {
    Game g;
    g.begin();
    g.ten_seconds(1.0);           // full speed
    g.ten_seconds(0.5, 20, 4);    // too slow a PC
    g.s.waited_seat = 1;
    g.ten_seconds(0.5, 10, 4);    // waiting for seat 2 all the time
    g.s.waited_seat = -1;
    g.ten_seconds(0.5, 10, 4);    // not known
    g.s.catching_up = true;
    g.ten_seconds(0.94, 10, 4);   // catching up: not slow
    g.s.catching_up = false;
    g.s.spectator = true;
    g.ten_seconds(0.5, 10, 4);    // a spectator: not slow
    // Three of the six rows count as slow. Work of 20 ms is more than a frame's 17.4, so the PC is
    // blamed; at 10 ms the blame falls on the seat waited for, and with no such seat the cause
    // stays unknown. The catching-up and spectator rows are left out however low their speed.
    const History::Counts c = g.h.counts();
    EXPECT_EQ(c.slow_rows, 3);
    const std::map<std::string, int32_t> want = {
        {"this PC is too slow", 1}, {"waiting for seat 2", 1}, {"not this PC's work, the cause not known", 1}};
    EXPECT_EQ(c.causes, want);
    const std::vector<Row> rows = g.h.rows();
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_NEAR(rows[1].work, 20, 1e-9);
    EXPECT_NEAR(rows[1].draw, 4, 1e-9);
    EXPECT_EQ(rows[4].mode, "all+catching up");
    EXPECT_EQ(rows[5].mode, "all+spectator");
    EXPECT_EQ(rows[0].t, 10);
    EXPECT_EQ(rows[5].t, 60);
}

TEST(History, AWatchPeriodOf45Seconds) {
    Game g;
    g.begin();
    g.ticks(3);
    g.s.watching = true;
    // Holds both kinds of notice in one list: the tick's index for the beginning, and 1,000 more
    // for the notice of still watching. {0, 1030} therefore says that each came once, the second
    // 30 s after the first.
    std::vector<int> bits_at;
    for (int i = 0; i < 45; ++i) {
        const uint16_t bits = g.tick();
        if (bits & kWatchingBegan) bits_at.push_back(i);
        if (bits & kStillWatching) bits_at.push_back(1000 + i);
    }
    EXPECT_EQ(bits_at, (std::vector<int>{0, 1030}));
    g.s.watching = false;
    g.s.catching_up = true;  // catching up after watching keeps the period open
    g.tick();
    g.s.catching_up = false;
    g.tick();
    // The period runs from the first watching tick to the tick where both watching and catching up
    // are over: 44 s of further watching, one for catching up and one for the return make 46.
    const std::vector<std::string> want = {"watching: this PC couldn't keep up, its seat kept", "still watching after 30 s",
                                           "playing again after watching 46 s"};
    EXPECT_EQ(g.event_texts(), want);
    const History::Counts c = g.h.counts();
    EXPECT_EQ(c.watch_times, 1);
    EXPECT_DOUBLE_EQ(c.watch_seconds, 46);
    EXPECT_FALSE(c.watching_now);
    // A spectator's watching is no watch period.
    Game s;
    s.begin();
    // A spectator has no seat to keep, so neither the bits nor the events may speak of watching or
    // catching up.
    s.s.watching = s.s.spectator = true;
    EXPECT_EQ(s.tick(), 0);
    s.s.catching_up = true;
    s.tick();
    EXPECT_TRUE(s.event_texts().empty());
}

TEST(History, EndingWhileWatching) {
    const std::string folder = testsupport::fresh_folder("history_end_watching");
    Game g;
    g.h.start(folder + "/last-game.txt", {});
    g.begin(0x5);
    g.ticks(2);
    g.s.watching = true;
    // Watching begins at second 3, and the 12 ticks after it bring the end to second 15: hence 12
    // s of watching in the counts and seconds=15 in the record.
    g.tick();
    g.ticks(12);
    g.h.end_game("closed the game", g.now());
    // Must change nothing: the file and the last event below still carry the first reason.
    g.h.end_game("left", g.now());  // no game: nothing
    g.h.stop();
    const History::Counts c = g.h.counts();
    EXPECT_DOUBLE_EQ(c.watch_seconds, 12);
    // Stays true after the end, which is how the record and the summary can tell that the game
    // ended while watching.
    EXPECT_TRUE(c.watching_now);
    EXPECT_EQ(read_file(folder + "/last-game.txt"),
              "room=0000000000000005\nbegan=1700000000\nseconds=15\nwatching=1\nended=closed the game\n");
    EXPECT_EQ(g.event_texts().back(), "the game ended here: closed the game");
}

TEST(History, TheThreadWakesOnlyInAGame) {
    Game g(std::chrono::milliseconds(20));
    std::atomic<int> factories{0};
    g.h.start("", [&] {
        ++factories;
        return Sampler([] { return tools::PcCondition{}; });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Five periods of 20 ms have passed by now; before a game begins the thread must sleep through
    // them.
    EXPECT_EQ(g.h.wakes(), 0u);
    g.begin();
    while (g.h.wakes() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    g.h.end_game("left", g.now());
    // Lets the wake that belongs to the end itself go by, so that it isn't counted as a wake after
    // the game.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const uint64_t after = g.h.wakes();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(g.h.wakes(), after);
    g.begin();  // a new sampler for the next game
    while (g.h.wakes() == after) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    g.h.stop();
    // One for each of the two games: neither start() nor the later wakes of a game make another
    // sampler.
    EXPECT_EQ(factories.load(), 2);
}

TEST(HistoryRows, AsText) {
    Row r = row(120, 0.98, 12.3, 4.5, 1, 30);
    r.mode = "all+skip";
    r.delay = 2;
    r.rerun = 15;
    r.sent = 12;
    r.got = 13;
    r.ping = {35, 40, -1, -1};
    r.cpu = 55;
    r.own = 20;
    r.clock = 99;
    r.battery = 80;
    EXPECT_EQ(row_text(r), "120 s: speed 0.98, work 12.3 (drawing 4.5), boards all+skip, delay 2, run again 15, sent 12 "
                           "KB/s, got 13 KB/s, ping 35 40 - -, seat 2 behind 30%, processor 55%, this game 20%, clock "
                           "99%, ON BATTERY 80%");
    // With -1 as its value a reading is left out of the line, whereas an unknown ping shows as "-"
    // so that each seat keeps its place. Below, a processor at 0% is a real reading and is shown,
    // but saving and heat at 0 have nothing to tell and are not.
    Row bare = row(0, 0, 0, 0);
    EXPECT_EQ(row_text(bare),
              "0 s: speed 0.00, work 0.0 (drawing 0.0), boards all, delay 0, run again 0, sent 0 KB/s, got 0 KB/s, ping - - - -");
    bare.saving = 1;
    bare.heat = 2;
    bare.cpu = 0;
    EXPECT_EQ(row_text(bare).substr(row_text(bare).find("ping")), "ping - - - -, processor 0%, POWER SAVING, HOT (2)");
    bare.saving = 0;
    bare.heat = 0;
    EXPECT_EQ(row_text(bare).substr(row_text(bare).find("ping")), "ping - - - -, processor 0%");
}

TEST(HistoryRows, Halved) {
    std::vector<Row> rows;
    for (int i = 0; i < 5; ++i) {
        // The fields run in different directions on purpose: cpu falls from row to row while own
        // rises, so taking the larger can be told from taking the later.
        Row r = row(10.0 * (i + 1), 0.5 + 0.1 * i, i, 2 * i, i % 2 ? 1 : 2, 10 * i);
        r.rerun = i;
        r.sent = 3 + i;
        r.got = 3 + i;
        r.cpu = 50 - i;
        r.mode = "m" + std::to_string(i);
        r.own = i;
        rows.push_back(r);
    }
    rows[3].share = rows[2].share;  // a tie: the later row's pair
    const Row last = rows[4];
    halve_rows(rows);
    // Rows 0 and 1 become one, rows 2 and 3 another, and the fifth has no partner and passes
    // unchanged. A merged row takes the time and mode of its later half.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].t, 20);
    EXPECT_EQ(rows[0].mode, "m1");
    // Speed and work are means: 0.5 and 0.6 give 0.55, 0 and 1 give 0.5.
    EXPECT_DOUBLE_EQ(rows[0].speed, 0.55);
    EXPECT_DOUBLE_EQ(rows[0].work, 0.5);
    EXPECT_EQ(rows[0].rerun, 1);
    EXPECT_EQ(rows[0].sent, 3);  // 3 and 4
    EXPECT_EQ(rows[0].got, 4);
    EXPECT_EQ(rows[0].cpu, 50);
    EXPECT_EQ(rows[0].own, 1);
    // Seat and share travel together from the half with the larger share, here 10 against 0;
    // taking them apart would pair a share with the wrong seat.
    EXPECT_EQ(rows[0].waits, 1);
    EXPECT_EQ(rows[0].share, 10);
    EXPECT_EQ(rows[1].waits, 1);  // the tie
    EXPECT_EQ(rows[1].share, 20);
    EXPECT_EQ(rows[2].t, last.t);
    EXPECT_EQ(rows[2].sent, last.sent);
    EXPECT_EQ(rows[2].mode, last.mode);
    // The truncated mean goes toward zero.
    std::vector<Row> negative = {row(1, 1), row(2, 1)};
    // The mean is -1.5, and -1 is wanted. Rounding down, as a right shift does, would give -2.
    negative[0].sent = -3;
    negative[1].sent = 0;
    halve_rows(negative);
    EXPECT_EQ(negative[0].sent, -1);
}

TEST(HistoryRows, JsonStrings) {
    // Control characters below 0x20 are dropped, not escaped; quotes and backslashes get a
    // backslash; 0x7f and the bytes of UTF-8 letters pass as they are.
    const std::pair<std::string, std::string> cases[] = {
        {"a\tb\nc", "\"abc\""},
        {"say \"hi\" \\ there", "\"say \\\"hi\\\" \\\\ there\""},
        {std::string("\x01z\x1f\x7f\xc3\xa9", 6), "\"z\x7f\xc3\xa9\""},
        {"", "\"\""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(history_json_string(in), out);
}

TEST(HistoryViews, TheEmptyDocument) {
    EXPECT_EQ(history_document({}, {}, "\"version\":\"0.2.1\""),
              "{\"kind\":\"history\",\"version\":\"0.2.1\",\"columns\":[\"t\",\"speed\",\"work\",\"draw\",\"mode\",\"delay\","
              "\"rerun\",\"sent\",\"got\",\"ping\",\"waits\",\"share\",\"cpu\",\"own\",\"clock\",\"saving\",\"heat\","
              "\"battery\"],\"rows\":[],\"events\":[]}");
    // No members: no empty member between the commas.
    EXPECT_EQ(history_document({}, {}, "").rfind("{\"kind\":\"history\",\"columns\"", 0), 0u);
}

TEST(HistoryViews, ARowInTheDocument) {
    Row r = row(35, 1.004, 3.25, 1.04);
    r.ping = {35, -1, -1, -1};
    // In the document waits is the index plus one, so 0 stands for no seat, and the four pings
    // share one string. An unknown reading stays -1. The tab in the event's text is dropped.
    const std::string doc = history_document({r}, {{35, "say \"x\"\t"}}, "\"seat\":1");
    EXPECT_NE(doc.find("\"rows\":[[35,1.00,3.2,1.0,\"all\",0,0,0,0,\"35/-1/-1/-1\",0,0,-1,-1,-1,-1,-1,-1]]"),
              std::string::npos)
        << doc;
    EXPECT_NE(doc.find("\"events\":[[35,\"say \\\"x\\\"\"]]"), std::string::npos) << doc;
}

TEST(HistoryViews, TooLongADocument) {
    // 8 events weighing over 2,800 beside 70 rows: the event at index 2 goes first, then the rows
    // are halved.
    std::vector<Event> events;
    // Each event weighs its length plus 10, so eight weigh 2,960, above 2,800, and the one at
    // index 8 / 4 = 2, the 'c' text, goes. Seven weigh 2,590, so the next round turns to the rows
    // and makes 35 of 70.
    for (int i = 0; i < 8; ++i) events.push_back({double(i), std::string(360, char('a' + i))});
    std::vector<Row> many;
    for (int i = 0; i < 70; ++i) many.push_back(row(10.0 * (i + 1), 1));
    size_t rounds = 0;
    std::string doc = history_document(many, events, "\"a\":1", &rounds);
    EXPECT_EQ(rounds, 2u);
    EXPECT_EQ(doc.find(std::string(360, 'c')), std::string::npos);
    for (char kept : {'a', 'b', 'd', 'h'}) EXPECT_NE(doc.find(std::string(360, kept)), std::string::npos) << kept;
    // The rows at 690 and 700 merge into one that keeps the later time.
    EXPECT_NE(doc.find("[700,1.00"), std::string::npos);
    EXPECT_EQ(doc.find("[690,1.00"), std::string::npos);
    EXPECT_LE(doc.size(), 7000u);
    // No events and one row: as it stands, however long.
    Row wide = row(1, 1);
    // With one row and no events there is nothing left to drop, so the loop has to give up on the
    // limit or it would never end.
    wide.mode = std::string(8000, 'm');
    doc = history_document({wide}, {}, "\"a\":1", &rounds);
    EXPECT_GT(doc.size(), 7000u);
    EXPECT_EQ(rounds, 0u);
    // 5 rows too long for the document: halved to 3, the fifth as it was.
    std::vector<Row> rows;
    for (int i = 0; i < 5; ++i) {
        // Five modes of 1,600 characters make 8,000, over the limit; the three left by one halving
        // make 4,800 and fit.
        rows.push_back(row(10.0 * (i + 1), 1));
        rows.back().mode = std::string(1600, 'x');
    }
    doc = history_document(rows, {}, "\"a\":1", &rounds);
    EXPECT_EQ(rounds, 1u);
    const std::vector<std::string> checked = [&] {
        const std::string path = testsupport::fresh_folder("history_five_rows") + "/doc.json";
        write_file(path, doc);
        return python_lines("json", {path});
    }();
    ASSERT_EQ(checked.size(), 1u);
    // The checker prints the document's length, then its rows and its events; cutting at the first
    // space leaves the last two.
    EXPECT_EQ(checked[0].substr(checked[0].find(' ')), " 3 0");
    EXPECT_NE(doc.find("[50,1.00"), std::string::npos);
}

// Documents of up to 300 rows and 100 events: python3 loads each, its rows match the columns, it
// fits unless it can't, and it equals the one rebuilt every round.
TEST(HistoryViews, TheDocumentAsRebuiltEveryRound) {
    // The fixed seed gives a failing case number the same documents when the test is run again
    // with the same build.
    std::mt19937 random(1062);
    const std::string folder = testsupport::fresh_folder("history_documents");
    std::vector<std::string> paths;
    std::vector<size_t> sizes;
    for (int c = 0; c < 60; ++c) {
        const size_t n_rows = random() % 301, n_events = random() % 101;
        std::vector<Row> rows;
        for (size_t i = 0; i < n_rows; ++i) {
            Row r = row(10.0 * double(i + 1), double(random() % 1200) / 1000, double(random() % 300) / 10,
                        double(random() % 100) / 10, int32_t(random() % 5) - 1, int32_t(random() % 101));
            r.mode = random() % 2 ? "all+watching+skip" : "one";
            r.sent = int32_t(random() % 500);
            r.got = int32_t(random() % 500);
            r.ping = {int32_t(random() % 200) - 1, -1, 12, int32_t(random() % 3) - 1};
            r.cpu = int32_t(random() % 102) - 1;
            rows.push_back(r);
        }
        std::vector<Event> events;
        // Every third case has texts of under 20 characters before the tail, which keeps the
        // events light and sends more of the cutting to the rows. The tail tests the length
        // counting: its three characters become four in the document, as the quote and the
        // backslash double and the tab goes.
        for (size_t i = 0; i < n_events; ++i)
            events.push_back({double(random() % 3000), std::string(random() % (c % 3 ? 120 : 20), 'e') + "\"\\\t"});
        size_t rounds = 0, rebuilt_rounds = 0;
        const std::string doc = history_document(rows, events, "\"version\":\"0.2.1\",\"seat\":2", &rounds);
        const std::string want =
            history_reference::rebuilt_document(rows, events, "\"version\":\"0.2.1\",\"seat\":2", rebuilt_rounds);
        ASSERT_EQ(doc, want) << "case " << c;
        // The same text could be reached by another count of rounds; this holds the number
        // reported to the caller as well.
        EXPECT_EQ(rounds, rebuilt_rounds);
        if (events.empty() && rows.size() > 1) {
            EXPECT_LE(doc.size(), 7000u);
        }
        paths.push_back(folder + "/doc" + std::to_string(c) + ".json");
        write_file(paths.back(), doc);
        sizes.push_back(doc.size());
    }
    const std::vector<std::string> checked = python_lines("json", paths);
    ASSERT_EQ(checked.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        // stoul stops at the first space and so reads just the length.
        const size_t length = std::stoul(checked[i]);
        EXPECT_LE(length, 7000u) << paths[i];
        EXPECT_EQ(length, sizes[i]);  // ASCII: characters are bytes
    }
}

TEST(HistoryViews, TheSummary) {
    Game g;
    g.begin(0xaa);
    g.ticks(5);
    g.h.end_game("left \"now\"", g.now());
    std::string summary = g.h.summary_json();
    // Begins with a comma because it is spliced in after other members, as the file written at the
    // end of this test does. Five ticks close no row, so the work is 0.0, and with no earlier game
    // there is no "before".
    EXPECT_EQ(summary, ",\"ended\":\"left \\\"now\\\"\",\"watching\":{\"times\":0,\"seconds\":0,\"longest\":0,\"at_end\":"
                       "false},\"work_ms\":0.0,\"slow_seconds\":0,\"slow_why\":{}");
    // The next game, in the same room, began before the last one's end by the clocks.
    *g.unix_s += 3;
    // The last game ran 5 s by the steady clock, but the Unix clock moved only 3, so the gap works
    // out as -2 and is given as 0.
    g.begin(0xaa);
    g.ten_seconds(0.5, 20, 2);
    g.s.watching = true;
    g.tick();
    g.ticks(8);
    summary = g.h.summary_json();
    EXPECT_NE(summary.find(",\"work_ms\":20.0,\"slow_seconds\":10,\"slow_why\":{\"this PC is too slow\":10}"),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find(",\"before\":{\"same_room\":true,\"room\":\"00000000000000aa\",\"ended\":\"left \\\"now\\\"\","
                           "\"seconds\":5,\"watching\":false,\"ago\":0}"),
              std::string::npos)
        << summary;
    // The open watch period is counted in times and at_end, but its seconds are added when it
    // closes or the game ends, so both lengths are still 0 here.
    EXPECT_NE(summary.find("\"watching\":{\"times\":1,\"seconds\":0,\"longest\":0,\"at_end\":true}"), std::string::npos)
        << summary;
    const std::string path = testsupport::fresh_folder("history_summary") + "/summary.json";
    write_file(path, "{\"kind\":\"stats\"" + summary + "}");
    EXPECT_EQ(python_lines("json", {path}).size(), 1u);
}

TEST(HistoryViews, TheText) {
    Game g;
    EXPECT_EQ(g.h.history_text(), "");
    g.begin(0x1184);
    // Given the same time as the row that will close at 10 s, to fix the order of equal times: the
    // event is printed first.
    g.h.add_event("first", g.now() + 10 * kSecond);  // at the first row's time: before it
    g.ticks(10);
    g.h.add_event("second", g.now() + kSecond);
    g.ticks(10);
    g.h.add_event("after the rows", g.now() + 5 * kSecond);
    std::string text = g.h.history_text();
    EXPECT_EQ(text.find("the game before"), std::string::npos);
    std::vector<std::string> lines = lines_of(text);
    // Three lines of heading, one of them empty, then two rows and three events. An event later
    // than the last row must still come out, at the end.
    ASSERT_EQ(lines.size(), 8u) << text;
    EXPECT_EQ(lines[0], "room 0000000000001184");
    EXPECT_EQ(lines[1], "seconds from this PC's start in the game; speed 1.00 is the arcade's; work and drawing in ms a "
                        "frame (a frame is 17.4)");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "    10 s: first");
    EXPECT_EQ(lines[4].rfind("10 s: speed 0.00", 0), 0u);
    EXPECT_EQ(lines[5], "    11 s: second");
    EXPECT_EQ(lines[6].rfind("20 s: speed", 0), 0u);
    EXPECT_EQ(lines[7], "    25 s: after the rows");
    // Another room after it, 45 s later.
    g.ticks(5);
    g.h.end_game("closed the game", g.now());
    *g.unix_s += 25 + 45;
    // The gap is taken between the two beginnings less the last game's length: 70 s apart, 25 s
    // played, 45 s between.
    g.begin(0x0f3c9a2b5d7e1184);
    text = g.h.history_text();
    EXPECT_EQ(lines_of(text)[1],
              "the game before: another room (0000000000001184), 25 s of it, ended: closed the game, 45 s before this one");
    // The same room, watching at its end, ended by the clocks after this one began.
    g.s.watching = true;
    g.tick();
    g.h.end_game("left", g.now());
    g.begin(0x0f3c9a2b5d7e1184);
    // The Unix clock hasn't moved since the last beginning, so the one second played would make
    // the gap -1; it is shown as 0.
    EXPECT_EQ(lines_of(g.h.history_text())[1],
              "the game before: this same room, 1 s of it, watching at its end, ended: left, 0 s before this one");
}

TEST(HistoryViews, TheSpeedVerdict) {
    struct Case {
        const char* name;
        std::vector<Row> rows;
        size_t count;
        const char* verdict;
    };
    const double frame = kArcadeFrameMs;
    // If there are slow rows, the figures come from those alone: in the first example work is (9 +
    // 11) / 2 = 10.0 and the share (60 + 80) / 2 = 70%, the rows at speed 1 left out. A speed of
    // 0.95 isn't slow, work equal to a frame already blames the PC, and a seat is blamed from 50%.
    // Two seats with 60% in one row each have 30% over both, and the lower seat is named.
    const Case cases[] = {
        {"none", {}, 6, "not measured yet"},
        {"the Part's example",
         {row(10, 1), row(20, 0.80, 9, 2, 1, 60), row(30, 1), row(40, 0.70, 11, 3, 1, 80), row(50, 1), row(60, 1)},
         6,
         "waiting for seat 2; this PC's work 10.0 ms a frame (a frame is 17.4), 2.5 of it drawing; seat 2 behind 70% of "
         "the time"},
        {"full speed at the bound", {row(10, 0.95, 4, 1), row(20, 1.05, 6, 3, 2, 10)}, 6,
         "full speed; this PC's work 5.0 ms a frame (a frame is 17.4), 2.0 of it drawing; seat 3 behind 5% of the time"},
        {"a frame's work exactly", {row(10, 0.5, frame, 1)}, 3,
         "this PC is too slow; this PC's work 17.4 ms a frame (a frame is 17.4), 1.0 of it drawing"},
        {"just under a frame", {row(10, 0.5, std::nextafter(frame, 0.0), 1)}, 3,
         "not this PC's work, the cause not known; this PC's work 17.4 ms a frame (a frame is 17.4), 1.0 of it drawing"},
        {"a seat at 50%", {row(10, 0.5, 5, 1, 0, 50)}, 3,
         "waiting for seat 1; this PC's work 5.0 ms a frame (a frame is 17.4), 1.0 of it drawing; seat 1 behind 50% of "
         "the time"},
        {"a seat under 50%", {row(10, 0.5, 5, 1, 0, 49)}, 3,
         "not this PC's work, the cause not known; this PC's work 5.0 ms a frame (a frame is 17.4), 1.0 of it drawing; "
         "seat 1 behind 49% of the time"},
        {"two seats level", {row(10, 0.5, 5, 1, 3, 60), row(20, 0.5, 5, 1, 1, 60)}, 3,
         "not this PC's work, the cause not known; this PC's work 5.0 ms a frame (a frame is 17.4), 1.0 of it drawing; seat 2 behind 30% of "
         "the time"},
        {"only the last rows", {row(10, 0.1, 30, 1), row(20, 1), row(30, 1), row(40, 1)}, 3,
         "full speed; this PC's work 5.0 ms a frame (a frame is 17.4), 2.0 of it drawing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(speed_verdict_of({c.rows.begin(), c.rows.end()}, c.count), c.verdict);
    }
    // Through a game's rows: none yet, then a slow one.
    Game g;
    g.begin();
    // A game has begun, but until its first row closes there is nothing to judge.
    EXPECT_EQ(g.h.speed_verdict(6), "not measured yet");
    g.ten_seconds(0.5, 20, 3);
    EXPECT_EQ(g.h.speed_verdict(6),
              "this PC is too slow; this PC's work 20.0 ms a frame (a frame is 17.4), 3.0 of it drawing");
}

// TSan: ticks on one thread, the history's thread writing, ends and notes from others, the views
// read while rows are taken.
TEST(History, SharedBetweenThreads) {
    const std::string folder = testsupport::fresh_folder("history_threads");
    // A 2 ms period makes the thread write often enough to overlap with the ticks and the views.
    Game g(std::chrono::milliseconds(2));
    g.h.start(folder + "/last-game.txt", [] { return Sampler([] { return tools::PcCondition{}; }); },
              [] { return int32_t(-1); });
    std::atomic<bool> done{false};
    // The results are thrown away, as the point is the reading itself while other threads change
    // the history. This thread and the next use g.h and never the plain status g.s, which belongs
    // to the ticking thread.
    std::thread viewer([&] {
        while (!done) {
            (void)g.h.history_json("\"a\":1");
            (void)g.h.summary_json();
            (void)g.h.history_text();
            (void)g.h.speed_verdict(6);
        }
    });
    std::thread noter([&] {
        // Runs on across the ends and beginnings of games, so notes and frame counts also arrive
        // when no game is on.
        for (int i = 0; !done; ++i) {
            g.h.add_note("note " + std::to_string(i));
            g.h.counters().count(3, 1);
        }
    });
    for (int game = 0; game < 5; ++game) {
        g.begin(uint64_t(game));
        for (int i = 0; i < 200; ++i) {
            g.s.frames += 57;
            g.tick();
        }
        // The end comes from another thread than the ticks. It is joined before the next begin(),
        // so ends and beginnings keep their order while the viewer, the noter and the history's
        // thread run on.
        std::thread ender([&] { g.h.end_game("left", g.now()); });
        ender.join();
    }
    // Has to be set before the joins, since both loops run until they see it. The history is
    // stopped after them, and then the file is read with nobody writing it.
    done = true;
    viewer.join();
    noter.join();
    g.h.stop();
    EXPECT_EQ(parse_game_record(read_file(folder + "/last-game.txt"))->ended, "left");
}
