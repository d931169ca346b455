// A network game's frame work over a board, a room and network play control that record what is
// asked of them: the order of the steps, our inputs with their delay, leaving and stepping aside,
// the saves and their refusals, the check values, the communication error, the recording and the
// inputs read into the bus.
#include "run/net_frame.hpp"

#include "net/formats/pack.hpp"
#include "run/net_recording.hpp"
#include "run/run_exceptions.hpp"
#include "tools/board_digest.hpp"
#include "tools/input_table.hpp"
#include "tools/net_recordings.hpp"
#include "tools/watchdog.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>
#include <tuple>

namespace {

using Log = std::vector<std::string>;

// Board, Room and Play write to one shared log, so a test can compare the order of steps across
// the three of them as a single list.
struct Board final : FrameBoard {
    Log* log;
    // 8192 bytes are two pages of 4096, which the size of the RAM hash file in test_switches
    // counts on. The content stays the same unless a test pokes it, so a test can work out the
    // digest itself.
    std::vector<uint8_t> ram_bytes = std::vector<uint8_t>(8192, 0x5A);
    std::vector<uint8_t> tiles = std::vector<uint8_t>(0x120000, 0);
    uint8_t in[4] = {};
    explicit Board(Log* l) : log(l) {}
    uint64_t frames() const override { return 0; }
    std::span<uint8_t> ram() override { return ram_bytes; }
    uint8_t* inputs() override { return in; }
    void write8(uint32_t a, uint8_t v) override {
        ram_bytes[a] = v;
        log->push_back("poke");
    }
    void take_sound_commands(bool) override {}
    void advance_net_board() override {}
    void request_save() override { log->push_back("save"); }
    std::span<const uint8_t> tile_memory() override { return tiles; }
    // Writes text where the hooks look for the game's screen: 64 cells a row, two bytes a cell,
    // the character in the odd byte, starting at column 2. In row 7 the first character lands at
    // 0xF8000 + 2 * (448 + 2) + 1 = 0xF8385. The cells after the text stay zero.
    void show(const std::string& text, int row) {
        for (size_t i = 0; i < text.size(); ++i) tiles[0xF8000 + 2 * (64 * row + 2 + i) + 1] = static_cast<uint8_t>(text[i]);
    }
};

struct Room final : NetRoom {
    Log* log;
    std::vector<std::pair<uint64_t, uint32_t>> inputs;
    std::vector<std::pair<uint64_t, uint64_t>> checks;
    explicit Room(Log* l) : log(l) {}
    void part_after(uint64_t f) override { log->push_back("part after " + std::to_string(f)); }
    // Packs the four bytes with the first one lowest, so that a test compares whole words: EF CD
    // AB FF becomes 0xFFABCDEF. The last byte is widened before its shift because as an int it
    // would reach the sign bit.
    void give_input(uint64_t f, std::array<uint8_t, 4> b) override {
        inputs.push_back({f, uint32_t{b[0]} | b[1] << 8 | b[2] << 16 | uint32_t{b[3]} << 24});
        log->push_back("input");
    }
    void note_frame_check(uint64_t key, uint64_t value) override {
        checks.push_back({key, value});
        log->push_back("check");
    }
    void comm_error(uint64_t f, const std::string& text) override {
        log->push_back("comm error to the host at " + std::to_string(f) + ": " + text);
    }
};

struct Play final : NetPlaySteps {
    Log* log;
    // asking is the answer to send_state_if_asked, and true ends the frame's work early. end is
    // the answer to ended(), and true makes the hooks throw Stop.
    bool asking = false, end = false;
    explicit Play(Log* l) : log(l) {}
    void board_states(size_t, uint64_t, bool shown, FrameBoard&) override { log->push_back(shown ? "states shown" : "states"); }
    void keep_up(uint64_t) override { log->push_back("keep up"); }
    void state_asks(uint64_t, FrameBoard&) override { log->push_back("state asks"); }
    bool send_state_if_asked(size_t, uint64_t, bool, FrameBoard&) override {
        log->push_back("asked");
        return asking;
    }
    void every_board_request(size_t, uint64_t) override { log->push_back("every board"); }
    bool ended() const override { return end; }
    void watching(uint64_t) override { log->push_back("watching"); }
    void speaking(size_t, uint64_t, std::span<const uint8_t>) override { log->push_back("speaking"); }
    std::optional<std::pair<uint8_t, uint8_t>> presses;  // first and third bytes
    uint64_t presses_seat = ~0ull;
    // Notes the seat even when there is nothing to press, and leaves both bytes alone in that
    // case. With presses set it overwrites the bytes rather than mixing them with what the player
    // holds.
    bool test_presses(uint64_t seat, uint64_t, uint8_t& first, uint8_t& third) override {
        presses_seat = seat;
        if (!presses) return false;
        std::tie(first, third) = *presses;
        return true;
    }
};

// The hooks' choices in these tests turn on whether shared.one_board is set, so the game itself
// needs no behaviour.
struct OneBoard final : OneBoardGame {
    double waiting_seconds() override { return 0; }
};

// One board of a two-seat game, the table filled for both seats from frame 0.
struct Net {
    Log log;
    Shared shared;
    tools::InputTable table;
    Board board{&log};
    Room room{&log};
    Play play{&log};
    std::vector<std::string> lines;
    // Declared last so that it is destroyed first, while the board, room, table and shared state
    // it was made over still exist.
    std::unique_ptr<NetFrameHooks> hooks;

    // b is the board the hooks work for. Our own board stays 0, so Net(0) tests the shown board
    // and Net(1) one of the others. The table ends at frames_in: running a frame at or past it
    // blocks until more inputs come or the table is stopped.
    explicit Net(size_t b = 0, uint64_t frames_in = 400) {
        shared.seats = 2;
        shared.own_board = 0;
        shared.inputs = &table;
        shared.data_folder = dir() + "/";
        std::filesystem::create_directories(dir());
        fill(frames_in);
        NetFrameLinks links{shared, b, board, room, play};
        links.print = [this](const std::string& t) { lines.push_back(t); };
        // A fixed time makes the recordings' file names predictable. It also makes two recordings
        // in one folder ask for the same name.
        links.local_time = [] { return std::string("20270101-120000"); };
        hooks = std::make_unique<NetFrameHooks>(std::move(links));
    }
    // Named by process, so test programs running side by side keep apart, while the tests within
    // one process share the folder. That is why the recording tests empty it first.
    static std::string dir() {
        return std::filesystem::temp_directory_path().string() + "/net-frame-test-" + std::to_string(getpid());
    }
    // Each word tells its seat and frame: 0xFF on top, then the seat, then the frame in the low 16
    // bits. Seat 1 at frame 240 gives 0xFF0100F0. Frames must stay below 65536 or they would run
    // into the seat's byte. Filling goes on from the table's present end, so a later call only
    // adds the missing frames.
    void fill(uint64_t to) {
        std::lock_guard<std::mutex> g(table.mutex);
        for (size_t s = 0; s < 2; ++s)
            while (table.boards[s].end < to) table.push(table.boards[s], 0xFF000000u | uint32_t(s) << 16 | uint32_t(table.boards[s].end));
    }
    void run(uint64_t F) { hooks->frame_hooks(F); }
};

TEST(NetFrame, TheStepsInOrderOnTheShownBoardAndTheOthers) {
    Net shown;
    shown.run(5);
    // Two inputs in one frame: the first run gives a blank word for frame 5 as well as our own
    // word further on, because the input delay is not zero unless a test sets it so.
    EXPECT_EQ(shown.log, (Log{"states shown", "keep up", "state asks", "asked", "every board", "watching", "input",
                              "input", "speaking"}));
    EXPECT_EQ(shown.board.in[0], 5);
    EXPECT_EQ(shown.board.in[3], 0xFF);

    Net other(1);
    // Board 1 isn't shown, so it gives no input and takes none of the play control's steps for the
    // shown board. Frame 240 is one whose check value is due; at frame 5 the same board logs no
    // check.
    other.run(240);
    EXPECT_EQ(other.log, (Log{"states", "speaking", "check"}));
    EXPECT_EQ(other.board.in[2], 1);  // seat 1's word
    // The key joins board and frame as board + 4 * frame, here 1 + 960 = 961.
    EXPECT_EQ(other.room.checks, (std::vector<std::pair<uint64_t, uint64_t>>{{1 + 4 * 240, tools::board_digest(other.board.ram_bytes)}}));
    std::lock_guard<std::mutex> g(other.shared.check_lock);
    // One value a board, in board order. Board 0 didn't run in this Net, so its place holds 0.
    EXPECT_EQ(other.shared.check_values[240], (std::vector<uint64_t>{0, tools::board_digest(other.board.ram_bytes)}));
}

// The speed decisions take their two places in the order, on the shown board only.
TEST(NetFrame, TheSpeedDecisionsInOrder) {
    // one_board_step would log too, so its absence from the expected lists shows that it isn't
    // called when no one-board game is set up.
    struct Speed final : SpeedSteps {
        Log* log;
        explicit Speed(Log* l) : log(l) {}
        void one_board_step(uint64_t) override { log->push_back("one board"); }
        void too_slow_for_room(uint64_t) override { log->push_back("too slow"); }
        void watching(uint64_t) override { log->push_back("keeping up"); }
    };
    Net shown;
    Speed speed(&shown.log);
    shown.shared.speed = &speed;
    shown.run(5);
    // Too slow comes right after the board states and before keep up; keeping up comes between
    // every board and watching.
    EXPECT_EQ(shown.log, (Log{"states shown", "too slow", "keep up", "state asks", "asked", "every board", "keeping up",
                              "watching", "input", "input", "speaking"}));
    Net other(1);
    Speed other_speed(&other.log);
    other.shared.speed = &other_speed;
    other.run(5);
    EXPECT_EQ(other.log, (Log{"states", "speaking"}));
}

// The hooks set the word's top byte to 0xFF, so 0x00ABCDEF goes out as 0xFFABCDEF. With a delay of
// 2, frame 10 gives the blank word for 10 and ours for 12, and frame 11 gives ours for 13. The
// blank comes once however long the delay, and not at all with a delay of 0.
TEST(NetFrame, OurInputsGoAheadByTheDelayAfterOneBlankFrame) {
    for (uint64_t delay : {0, 2, 3}) {
        SCOPED_TRACE(delay);
        Net n;
        n.shared.input_delay = delay;
        n.shared.boards[0].window.input_word = 0x00ABCDEF;
        n.run(10);
        n.run(11);
        std::vector<std::pair<uint64_t, uint32_t>> want;
        if (delay != 0) want.push_back({10, 0xFFFFFFFFu});
        want.push_back({10 + delay, 0xFFABCDEFu});
        want.push_back({11 + delay, 0xFFABCDEFu});
        EXPECT_EQ(n.room.inputs, want);
    }
}

TEST(NetFrame, TestPressesTakeTheFirstAndThirdBytesOfOurSeat) {
    Net n;
    n.shared.own_board = 1;
    n.shared.input_delay = 0;
    n.shared.boards[1].window.input_word = 0x00ABCDEF;
    // The hooks are made again because the board number is part of their links: board 1 has to be
    // the one they work for now that it is our own.
    n.hooks = std::make_unique<NetFrameHooks>(NetFrameLinks{n.shared, 1, n.board, n.room, n.play});
    n.play.presses = std::pair<uint8_t, uint8_t>{0xEE, 0x7F};
    n.run(10);
    EXPECT_EQ(n.play.presses_seat, 1u);
    // The word's bytes from the lowest are EF CD AB FF. The first becomes EE and the third 7F, the
    // other two stay, which gives 0xFF7FCDEE. No blank word comes before it as the delay is 0.
    EXPECT_EQ(n.room.inputs, (std::vector<std::pair<uint64_t, uint32_t>>{{10, 0xFF7FCDEEu}}));
}

TEST(NetFrame, LeavingAndSteppingAside) {
    Net stop;
    stop.shared.leave_after = 50;
    stop.shared.leave_and_stop = true;
    // Leaving with leave_and_stop ends the run by an exception, after the flags are set and the
    // input table is stopped. Without that flag, as in the next case, run returns normally and
    // only left is set.
    EXPECT_THROW(stop.run(50), Stop);
    EXPECT_TRUE(stop.shared.left && stop.shared.stop && !stop.shared.link_alive);
    EXPECT_TRUE(stop.table.stopped);  // its waiters give up

    Net stay;
    stay.shared.leave_after = 50;
    stay.run(50);
    EXPECT_TRUE(stay.shared.left);
    EXPECT_FALSE(stay.shared.stop);

    Net asked;
    // A frame that sends the state ends before the leaving step, so the leave that is due at this
    // same frame doesn't happen in it and nothing is thrown.
    asked.play.asking = true;
    asked.shared.leave_after = 50;
    asked.shared.leave_and_stop = true;
    asked.run(50);
    EXPECT_FALSE(asked.shared.left);

    Net aside;
    aside.shared.step_aside_at = 60;
    aside.run(60);
    EXPECT_TRUE(aside.shared.watching && aside.shared.seat_kept);
    // Back to 0, which stands for no step aside planned, so later frames don't do it again.
    EXPECT_EQ(aside.shared.step_aside_at, 0u);
    EXPECT_EQ(aside.lines, Log{"quarrend: stepped aside at frame 60: watching, the seat kept\n"});

    // Leaving a one-board game tells the room 30 frames ahead, once.
    Net one;
    OneBoard game;
    one.shared.one_board = &game;
    // The last frame is set 30 ahead of the one that sees the wish: 70 + 30 = 100. Frame 71 sees
    // leaving still set and must neither tell the room again nor move the frame to 101.
    one.shared.leaving = true;
    one.run(70);
    one.run(71);
    EXPECT_EQ(std::count(one.log.begin(), one.log.end(), "part after 100"), 1);
    EXPECT_EQ(one.lines, Log{"quarrend: leaving after frame 100\n"});

    Net ended;
    ended.play.end = true;
    EXPECT_THROW(ended.run(5), Stop);
}

// A wish seen at frame F sets the save for F + 2, so 10 gives 12 and 14 gives 16. The file name
// carries the frame of the save, not that of the wish.
TEST(NetFrame, TheSaveOfEveryBoardAndItsRefusal) {
    Net n;
    n.shared.net_save_wanted = true;
    n.run(10);
    EXPECT_EQ(n.shared.save_at_frame, 12u);
    EXPECT_EQ(n.shared.save_path, Net::dir() + "/quarrend-net-12.state");
    EXPECT_TRUE(n.shared.save_is_net);
    n.run(11);
    n.log.clear();
    n.run(12);
    EXPECT_EQ(std::count(n.log.begin(), n.log.end(), "save"), 1);
    // While a save is under way another one waits.
    n.shared.net_save_wanted = true;
    n.run(13);
    EXPECT_EQ(n.shared.save_at_frame, 12u);
    // The wish made at frame 13 was kept, not dropped. Frame 14 is the first that can take it up,
    // two frames after the save at 12.
    n.run(14);
    EXPECT_EQ(n.shared.save_at_frame, 16u);

    Net one;
    OneBoard game;
    one.shared.one_board = &game;
    one.shared.net_save_wanted = true;
    one.run(10);
    one.shared.record_wanted = true;
    // Saves and recordings are refused for the same reason while a one-board game is set up, each
    // with a line of its own. save_at_frame stays 0, so nothing is left pending.
    one.run(11);
    EXPECT_EQ(one.shared.save_at_frame, 0u);
    EXPECT_EQ(one.lines, (Log{"quarrend: no save state: not every board runs whole here (one board)\n",
                              "net: this game not recorded: not every board runs whole here (one board)\n"}));
}

TEST(NetFrame, TheCommunicationErrorIsReportedOnce) {
    struct Case {
        const char* name;
        bool save_under_way, one_board, joined;
        // Empty means that the error is reported with a save of the boards. Otherwise it is the
        // reason put after the text, and the problem is filed at once without a state.
        std::string report;  // "" : through the save
        bool own_taker = true;  // comm_error_saved set; else the default files the packed state
    } cases[] = {
        {"with the boards' state", false, false, false, ""},
        {"with the boards' state, filed by default", false, false, false, "", false},
        {"a save under way", true, false, false, " (no boards' state: a save under way)"},
        {"one board", false, true, true, " (no boards' state: not every board whole here)"},
    };
    // The row's spaces squeezed, the last run of them too.
    const std::string text = "the game's Communication error on the screen at frame 90: Communication error 3 ";
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Net n;
        tools::problems::StandInSaver saver;
        OneBoard game;
        n.shared.problems = &saver;
        if (k.one_board) n.shared.one_board = &game;
        // A save set for frame 200 is still to come at frame 90, so the error can't ask for one of
        // its own.
        if (k.save_under_way) n.shared.save_at_frame = 200;
        n.shared.joined = k.joined;
        n.shared.joined_at = 0;
        std::vector<std::string> saved;
        if (k.own_taker)
            n.shared.comm_error_saved = [&](std::string t, uint64_t f, std::vector<uint8_t> state) {
                saved.push_back(t + " @" + std::to_string(f) + " " + std::to_string(state.size()));
            };
        n.run(60);
        n.board.show("  Communication error    3", 7);
        n.run(89);  // only every 30 frames
        // The text has been on the screen since after frame 60, but 89 isn't a multiple of 30, so
        // frame 90 is the first to look. Frame 120 looks again, finds the same text and must not
        // report it twice.
        n.run(90);
        // Read before frame 120 runs, so that it shows what frame 90 alone decided: 90 + 2 = 92.
        const uint64_t save_at = n.shared.save_at_frame;
        n.run(120);
        EXPECT_EQ(std::count(n.lines.begin(), n.lines.end(), "quarrend: " + text + "\n"), 1);
        EXPECT_EQ(std::count(n.log.begin(), n.log.end(), "comm error to the host at 90: " + text), k.joined ? 1 : 0);
        if (k.report.empty()) {
            EXPECT_EQ(saver.count(), 0u);
            EXPECT_EQ(save_at, 92u);
            EXPECT_EQ(n.shared.save_path, Net::dir() + "/comm-error.state");
            // The board here only logs a save request, so the test itself hands over the finished
            // state, three bytes long. Nothing may be filed before this call.
            n.shared.on_saved(n.shared.save_path, {1, 2, 3});
            if (k.own_taker) {
                EXPECT_EQ(saved, Log{text + " @90 3"});
                continue;
            }
            // Filed on a thread of its own, the state packed under the save's name.
            const auto hang_bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            // The wait has a bound, so that a report that never comes fails at the count below and
            // doesn't hang the test.
            while (saver.count() == 0 && std::chrono::steady_clock::now() < hang_bound)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_EQ(saver.count(), 1u);
            const tools::problems::Problem p = saver.last();
            EXPECT_EQ(p.text, text);
            EXPECT_EQ(p.frame, 90u);
            ASSERT_EQ(p.attachments.size(), 1u);
            EXPECT_EQ(p.attachments[0].name, "comm-error.state");
            EXPECT_EQ(net::decompress(p.attachments[0].content, 3), (std::vector<uint8_t>{1, 2, 3}));
        } else {
            EXPECT_EQ(saver.count(), 1u);
            EXPECT_EQ(saver.last().kind, "comm-error");
            EXPECT_EQ(saver.last().text, text + k.report);
            EXPECT_EQ(saver.last().frame, 90u);
        }
    }
}

// The variables are set before the first hooks run, since they are read once. The forms, traced
// through the checks below: board 1, address 40, value 7f, both in hex, at frame 30; a problem of
// kind slow at frame 31; the RAM hashes of board 1 from frame 32 on, into the named file.
void test_switches() {
    setenv("QUARREND_TEST_POKE", "1:40=7f@30", 1);
    setenv("QUARREND_TEST_PROBLEM_AT", "31:slow", 1);
    const std::string hashes = Net::dir() + "-hashes";
    setenv("QUARREND_RAM_HASHES", ("1@32:" + hashes).c_str(), 1);
    Net n(1);
    tools::problems::StandInSaver saver;
    n.shared.problems = &saver;
    for (uint64_t f = 29; f <= 33; ++f) n.run(f);
    EXPECT_EQ(n.board.ram_bytes[0x40], 0x7F);
    EXPECT_EQ(std::count(n.log.begin(), n.log.end(), "poke"), 1);
    EXPECT_EQ(n.lines, Log{"quarrend: test poke, board 1 000040 = 7f at frame 30\n"});
    EXPECT_EQ(saver.count(), 0u);  // only the shown board reports
    n.hooks.reset();
    Net shown;
    shown.shared.problems = &saver;
    shown.run(31);
    EXPECT_EQ(saver.last().kind, "slow");
    EXPECT_EQ(saver.last().text, "a test's (QUARREND_TEST_PROBLEM_AT)");
    // Flushes every open output stream of the process, so that the file's size counts hashes still
    // held in a buffer.
    std::fflush(nullptr);
    // Each frame takes 8 bytes and 4 more for each page, so 16 for the board's two pages and 32
    // for the two frames.
    EXPECT_EQ(std::filesystem::file_size(hashes), 2 * (8 + 4 * 2u));  // frames 32 and 33, two pages
    std::filesystem::remove(hashes);
}

// The switches are read once a process: the test runs in a child of its own, which reads them
// fresh whatever ran before it in this process.
TEST(NetFrame, TheTestSwitches) {
    // In this style the child starts the test program again from the beginning and doesn't go on
    // from a copy of the present process, so it has no switches read already.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Failed checks in the child are not seen by the parent, so they are turned into the exit
    // code.
    EXPECT_EXIT(
        {
            test_switches();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(NetFrame, TheInputsReadAndLetGo) {
    Net n(1, 10);
    n.run(5);
    EXPECT_EQ(n.board.in[0], 5);
    // Running frame 5 lets go of frames 0 to 4 of this board's seat.
    EXPECT_EQ(n.table.boards[1].first, 5u);  // without a recording nothing older is kept
    n.table.stop();
    // The table ends at frame 10, so frame 12 would wait for ever; a stopped table throws instead.
    EXPECT_THROW(n.run(12), Stop);
}

// A board that isn't the shown one waiting for its inputs is the game's stall too (a host's shown
// board waits for it at the boards' meeting): its start is published until the inputs come.
TEST(NetFrame, AnyBoardsWaitForInputsIsPublished) {
    Net n(1, 10);
    n.run(5);
    EXPECT_EQ(n.shared.inputs_wait_since.load(), 0u);
    // The table ends at frame 10, so this blocks inside the hooks and needs a thread of its own.
    std::thread waiting([&] { n.run(12); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (n.shared.inputs_wait_since.load() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // EXPECT and not ASSERT: returning from the test here would destroy a thread not yet joined,
    // which ends the whole program.
    EXPECT_NE(n.shared.inputs_wait_since.load(), 0u);
    // The published frame is one more than the frame being run, 13 for 12.
    EXPECT_EQ(n.shared.inputs_wait_frame.load(), 13u);
    n.fill(20);
    // Comes after fill has put the frames in and released the lock, so the woken board finds frame
    // 12 there.
    n.table.changed.notify_all();
    waiting.join();
    EXPECT_EQ(n.shared.inputs_wait_since.load(), 0u);
    EXPECT_EQ(n.shared.inputs_waiting.load(), 0);
}

// The recording's file, as a reader sees it.
struct Recorded {
    std::vector<uint8_t> bytes;
    // A file that can't be opened leaves bytes empty, and the size checks fail on that.
    explicit Recorded(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(f), {});
    }
    // Reads n bytes, at most 8, with the lowest first. An offset past the end throws rather than
    // reading beyond the file.
    uint64_t at(size_t offset, int n) const {
        uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = v << 8 | bytes.at(offset + i);
        return v;
    }
};

TEST(NetFrame, TheRecording) {
    Net n(0, 300);
    // Files left by another test under the same fixed time would give this recording a different
    // name. The folder has to be made again as the constructor's was removed too.
    std::filesystem::remove_all(Net::dir());
    std::filesystem::create_directories(Net::dir());
    store_check_value(n.shared, 120, 1, 0x1111);
    store_check_value(n.shared, 120, 0, 0x2222);
    store_check_value(n.shared, 0, 0, 0x3333);  // before D: never written
    n.shared.record_wanted = true;
    n.run(117);  // D = 119
    EXPECT_EQ(n.shared.save_at_frame, 119u);
    EXPECT_EQ(n.shared.save_path, Net::dir() + "/net-game-20270101-120000.state");
    EXPECT_EQ(n.lines.at(0), "net: this game recorded from frame 119: " + Net::dir() +
                                 "/net-game-20270101-120000.state and .inputs (qdev run-game SET --net-replay BASE)\n");
    // The game runs only to frame 249, yet the file reaches 299: the writing follows the inputs
    // the table holds, not the frame being run.
    for (uint64_t f = 118; f < 250; ++f) n.run(f);
    n.shared.recording.flush();
    Recorded r(Net::dir() + "/net-game-20270101-120000.inputs");
    // Frames 119 to 299 are in: 181 entries of 8 bytes, and 16 more at 120 and 240.
    ASSERT_EQ(r.bytes.size(), 24 + 181 * 8 + 2 * 16u);
    EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.begin() + 8), "QRDNETIN");
    EXPECT_EQ(r.at(8, 4), 2u);
    EXPECT_EQ(r.at(12, 4), 2u);
    EXPECT_EQ(r.at(16, 8), 119u);
    EXPECT_EQ(r.at(24, 4), 0xFF000000u + 119);
    EXPECT_EQ(r.at(28, 4), 0xFF010000u + 119);
    // Frame 119 takes bytes 24 to 31 and frame 120's words start at 32, so its block starts at 40.
    // A block holds the values of 120 frames earlier: board 0's 0x3333 at 40 and board 1's at 48.
    EXPECT_EQ(r.at(32 + 8, 8), 0x3333u);  // frame 120's block: frame 0's values
    EXPECT_EQ(r.at(32 + 16, 8), 0u);      // none known
    // Frame 240 comes 121 entries after frame 119, with frame 120's block of 16 in between: 24 +
    // 968 + 16 = 1008. Its own block then holds the values stored for frame 120.
    const size_t at240 = 24 + 121 * 8 + 16;
    EXPECT_EQ(r.at(at240, 4), 0xFF000000u + 240);
    EXPECT_EQ(r.at(at240 + 8, 8), 0x2222u);
    EXPECT_EQ(r.at(at240 + 16, 8), 0x1111u);
    {
        std::lock_guard<std::mutex> g(n.shared.check_lock);
        EXPECT_EQ(n.shared.check_values.count(0), 0u);  // dropped once written past
    }

    // An input let go before it was written ends the recording; the game goes on.
    n.fill(320);
    // The file has frames up to 299, so 300 is the next to write. Seat 1 now starts at 310, and a
    // gap can't be recorded.
    n.table.forget_before(1, 310);
    n.run(250);
    EXPECT_FALSE(n.shared.recording.is_open());
    EXPECT_EQ(n.lines.back(), "net: the recording stops at frame 300 (its inputs let go before it was written)\n");
    std::filesystem::remove_all(Net::dir());
}

// Closed with no last frame (the program's games), the recording ends at the frames the boards
// ran, also when every seat is held for good (the players gone) and the table never runs out.
TEST(NetFrame, TheRecordingClosedAtTheFramesRun) {
    Net n(0, 150);
    std::filesystem::remove_all(Net::dir());
    std::filesystem::create_directories(Net::dir());
    n.shared.record_wanted = true;
    n.run(117);  // D = 119
    for (size_t s = 0; s < 2; ++s) {
        n.table.hold_from(s, 150, 0xFFFFFFFFu, 0);
        // Held with no end, the seats have an input for any frame, so the table can't say where
        // the recording should stop. The frame count set below has to.
        n.table.hold_until(s, tools::kNoFrame);
    }
    n.shared.frame_now = 260;
    // A wish still open at the end must be cleared as well, or it would start a recording in a
    // later game.
    n.shared.record_wanted = true;
    leave_net_recording(n.shared, {});
    EXPECT_FALSE(n.shared.recording.is_open());
    EXPECT_FALSE(n.shared.record_wanted);
    // Frames 119 to 260: 142 entries of 8 bytes, and 16 more at 120 and 240.
    EXPECT_EQ(Recorded(Net::dir() + "/net-game-20270101-120000.inputs").bytes.size(), 24 + 142 * 8 + 2 * 16u);
    std::filesystem::remove_all(Net::dir());
}

// Two programs sharing a data folder start their games in the same second: each recording gets
// files of its own.
TEST(NetFrame, TwoRecordingsOfOneSecondKeepTheirOwnFiles) {
    std::filesystem::remove_all(Net::dir());
    std::filesystem::create_directories(Net::dir());
    Net a(0, 200), b(0, 200);
    for (Net* n : {&a, &b}) {
        n->shared.record_wanted = true;
        // Both ask before either reaches its save at frame 119, so the name must count as taken
        // from the moment the first recording starts.
        n->run(117);
    }
    EXPECT_EQ(a.shared.save_path, Net::dir() + "/net-game-20270101-120000.state");
    EXPECT_EQ(b.shared.save_path, Net::dir() + "/net-game-20270101-120000-2.state");
    for (Net* n : {&a, &b}) {
        // Both recordings are open in turn with the same inputs, so the sizes and start frames
        // checked below would show one writing into the other's file.
        for (uint64_t f = 118; f < 150; ++f) n->run(f);
        n->shared.recording.flush();
    }
    for (const char* name : {"/net-game-20270101-120000.inputs", "/net-game-20270101-120000-2.inputs"}) {
        const Recorded r(Net::dir() + name);
        ASSERT_EQ(r.bytes.size(), 24 + 81 * 8 + 16u) << name;  // frames 119 to 199, a block at 120
        EXPECT_EQ(r.at(16, 8), 119u) << name;
    }
    std::filesystem::remove_all(Net::dir());
}

TEST(NetFrame, RecordingsArePrunedToFive) {
    const std::string d = Net::dir() + "-prune";
    std::filesystem::create_directories(d);
    for (int i = 1; i <= 7; ++i)
        for (const char* ext : {".inputs", ".state", ".events"}) std::ofstream(d + "/net-game-2027010" + std::to_string(i) + ext);
    std::ofstream(d + "/other.inputs");
    tools::prune_recordings(d, 5);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(d)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    // Seven games of three files make 21. The two oldest games go, which leaves 15, and
    // other.inputs stays because its name isn't a recording's.
    EXPECT_EQ(left.size(), 16u);
    EXPECT_EQ(left.front(), "net-game-20270103.events");
    // A folder that doesn't exist must be passed over without an exception.
    tools::prune_recordings(d + "/missing", 5);
    std::filesystem::remove_all(d);
}

}  // namespace
