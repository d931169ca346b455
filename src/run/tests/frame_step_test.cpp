// The per-line and per-frame steps over a board, pictures and network work that record what is
// asked of them: the order of the stages, the pause, the stop, the link role, the meetings, the
// rewind mark, the texture rows after an unshown frame or a board switch, frame skipping and the
// early pace.
#include "run/frame_step.hpp"

#include "run/run_exceptions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

namespace {

using Log = std::vector<std::string>;

// A board whose answers a test sets by hand. Calls whose order matters go into the shared log, the
// others into counters or lists. The RAM is 4096 bytes by default, so tests that let the step read
// the game's own addresses, such as 0x1000AB, first assign 0x800000 bytes.
struct FakeBoard final : FrameBoard {
    Log* log;
    uint64_t frame = 1;
    std::vector<uint8_t> ram_bytes = std::vector<uint8_t>(4096);
    uint8_t in[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    std::vector<std::pair<uint32_t, uint8_t>> writes;
    int net_advances = 0;
    explicit FakeBoard(Log* l) : log(l) {}
    uint64_t frames() const override { return frame; }
    std::span<uint8_t> ram() override { return ram_bytes; }
    uint8_t* inputs() override { return in; }
    void write8(uint32_t a, uint8_t v) override {
        writes.push_back({a, v});
        // The log gets this name whatever the address is, so an unexpected write8 in a frame also
        // shows up as an extra "link role" and breaks the comparison of the stages. The address
        // and value are checked through writes.
        log->push_back("link role");
    }
    // Keeps the flag in the entry's text: a step that took the commands but dropped them would
    // fail the stage order test as well.
    void take_sound_commands(bool forward) override { log->push_back(forward ? "sound on" : "sound dropped"); }
    // Counted and kept out of the log: it happens at the meetings in the middle of a frame, and
    // the tests compare it with the number of meetings.
    void advance_net_board() override { ++net_advances; }
    void request_save() override { log->push_back("save"); }
    std::optional<audio::MusicState> music;
    std::optional<audio::MusicState> music_state() override { return music; }
    std::string board_name = "a net board";
    // The pointer belongs to board_name and is good until that string is changed, so a test may
    // give the board another name between two frames but not during one.
    const char* net_board_name() override { return board_name.c_str(); }
};

struct FakePictures final : BoardPictures {
    Log* log;
    std::vector<std::pair<uint32_t, uint32_t>> changed;
    std::vector<uint8_t> sheet = std::vector<uint8_t>(size_t(kTextureRows) * kTextureRowBytes);
    int lines = 0;
    explicit FakePictures(Log* l) : log(l) {
        // Marks each row with the low byte of its number, so a published run can be checked
        // against its first row: row 5 begins with 5, row 300 with 44.
        for (size_t r = 0; r < kTextureRows; ++r) sheet[r * kTextureRowBytes] = static_cast<uint8_t>(r);
    }
    void start_2d_frame() override { log->push_back("2d frame"); }
    void draw_2d_line(unsigned) override { ++lines; }
    void build_gpu_picture(GpuPicture& into) override {
        log->push_back("gpu picture");
        // A mark with no other use: finding 7 in the shared picture later proves that this very
        // picture was published.
        into.tiles.side_width = 7;
    }
    // Hands the list over and leaves it empty, so a changed row is reported once. A step that
    // drops the answer for an unshown frame can't ask for it again, which is why it must send
    // every row afterwards.
    std::vector<std::pair<uint32_t, uint32_t>> take_changed_rows() override { return std::exchange(changed, {}); }
    const uint8_t* texture_sheet() override { return sheet.data(); }
    void draw_soft_picture(std::vector<uint32_t>& pixels, bool) override {
        log->push_back("soft picture");
        // Keeps the size the step gave the buffer and fills it with a colour that differs from the
        // window's initial 0xFF000000, so the tests can tell a new picture from an untouched
        // buffer.
        pixels.assign(pixels.size(), 0xFF112233u);
    }
    bool redraw_for_widths(int, int, GpuPicture&) override { return false; }
};

struct FakeNet final : NetFrame {
    Log* log;
    explicit FakeNet(Log* l) : log(l) {}
    double inputs_wait_ms = 0;
    // The result is the time in ms spent waiting for inputs, which the step adds up for its net
    // debug line.
    double frame_hooks(uint64_t) override {
        log->push_back("net hooks");
        return inputs_wait_ms;
    }
};

struct FakeRollback final : Rollback {
    std::atomic<bool> mark{false};
    bool is_rerun(size_t, uint64_t) override { return false; }
    // Reads and clears the mark in one atomic step, so a mark set from another thread causes one
    // rewind and can't be lost between a read and a write.
    bool take_rewind_mark(size_t) override { return mark.exchange(false); }
    void frame_end(size_t, uint64_t, bool) override {}
};

// Other cabinets whose shadows the meetings may wait for. The flags are set from the test's
// thread while the stepping thread polls them.
struct FakeSideRuns final : SideRuns {
    Log* log;
    explicit FakeSideRuns(Log* l) : log(l) {}
    std::atomic<bool> cabinets{true}, waiting{true}, ready{false}, stopped{false};
    std::atomic<int> polls{0}, runs_done{0};
    // A plain vector with no lock. While the stepping thread is running, another thread may look
    // at runs_done but not at this.
    std::vector<std::pair<uint64_t, uint64_t>> runs;  // (frame, cycle); read once the stepping is over
    double seconds = 0;
    std::function<void()> on_run;
    void frame_end(uint64_t f) override { log->push_back("side runs " + std::to_string(f)); }
    bool has_cabinets() override { return cabinets; }
    // The seat that waits is second in the list, so a step that asked about the first seat alone
    // would go on without waiting.
    std::vector<uint64_t> shadow_seats() override { return {3, 2}; }
    bool waits_for_shadow(uint64_t seat) override {
        // Counts the questions for both seats, including those answered with false. A growing
        // count shows the test's thread that the step is still in its waiting loop, and zero shows
        // that it didn't ask at all.
        ++polls;
        return seat == 2 && waiting;
    }
    bool shadow_ready(uint64_t) override { return ready; }
    bool shadows_stopped() override { return stopped; }
    void run_to(uint64_t f, uint64_t cycle) override {
        runs.push_back({f, cycle});
        ++runs_done;
        // Lets a test make time pass inside a side run, by raising another fake's seconds.
        if (on_run) on_run();
    }
    double side_run_seconds() override { return seconds; }
    std::optional<SideRunReport> end_of_run(size_t) override { return std::nullopt; }
};

struct FakeOneBoard final : OneBoardGame {
    double seconds = 0;
    // The frame numbers in the order they were reported, so a report from the wrong board or a
    // doubled one shows up as a wrong or extra entry.
    std::vector<uint64_t> ended;
    double waiting_seconds() override { return seconds; }
    void frame_ended(uint64_t frame) override { ended.push_back(frame); }
};

// Everything one FrameStep needs, with the fakes writing to one log so that their calls can be put
// in order. The step gets references and callbacks that point into the rig, so the rig must
// outlive it and stay where it is. The log is declared first because the fakes take its address
// when they are built.
struct Rig {
    Log log;
    Shared shared;
    FakeBoard bus{&log};
    FakePictures pictures{&log};
    FakeNet net{&log};
    BoardTimes times;
    StepSwitches switches;
    int sleeps = 0;
    std::vector<int> slept;  // ms, each sleep
    std::function<void()> on_sleep;
    std::unique_ptr<tools::Turns> turns = std::make_unique<tools::Turns>(1, true, nullptr, 0);
    // All ones means that the pace hasn't run yet, which is different from 0, a pace that ran
    // before any picture was published.
    uint64_t made_at_pace = ~0ull;
    size_t board = 0;
    SideRuns* side_runs = nullptr;
    OneBoardGame* one_board = nullptr;
    std::function<int64_t()> now_ns;
    std::function<void()> on_pace;

    // Builds the step from the rig's present state. side_runs, one_board, now_ns and turns must be
    // set before this call, because they are handed over here. on_pace and on_sleep are looked up
    // through the rig at each call and may still be changed afterwards.
    FrameStep make(bool network = false, bool linked = false, Rollback* rollback = nullptr) {
        FrameStep::Links l{shared, board, bus, pictures, *turns, times};
        l.side_runs = side_runs;
        l.one_board = one_board;
        l.now_ns = now_ns;
        l.pace = [this] {
            // Runs before the lock is taken, so the hook may use the shared state itself.
            if (on_pace) on_pace();
            log.push_back("pace");
            // The step must call the pace without holding this lock: std::mutex can't be locked
            // twice by one thread, so the test would hang here.
            std::lock_guard<std::mutex> g(shared.lock);
            made_at_pace = shared.pictures_made;
        };
        // Without this link the step plays a single game; its presence is what makes the rig a
        // network game.
        if (network) l.net = &net;
        l.linked = linked;
        // The byte that LinkRoleOnlyBelowFrame3000 expects to find written to the board.
        l.link_role = 2;
        l.rollback = rollback;
        l.switches = &switches;
        // No real time passes: the length is noted and the step goes straight on. The counter is
        // raised before the hook runs, so a hook that tests for the third sleep acts during the
        // third.
        l.sleep_ms = [this](int ms) {
            slept.push_back(ms);
            ++sleeps;
            if (on_sleep) on_sleep();
        };
        l.print = [this](const std::string& s) { log.push_back(s); };
        return FrameStep(std::move(l));
    }
};

}  // namespace

TEST(FrameStep, StagesInOrder) {
    struct Case {
        const char* what;
        bool network, gpu, linked, save;
        Log want;
    };
    // The log holds just the calls the fakes note, in order. In the last case a save is wanted
    // too, but network play must not carry it out, so "save" is missing from the wanted list.
    const Case cases[] = {
        {"single play", false, false, false, false, {"soft picture", "pace", "sound on"}},
        {"single play, GPU, linked, a save", false, true, true, true,
         {"gpu picture", "pace", "sound on", "link role", "save"}},
        {"network play", true, false, false, true, {"soft picture", "pace", "sound on", "net hooks"}},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.shared.gpu_picture = c.gpu;
        rig.shared.save_wanted = c.save;
        FrameStep step = rig.make(c.network, c.linked);
        step.frame_end_step();
        EXPECT_EQ(rig.log, c.want) << c.what;
        EXPECT_EQ(rig.shared.pictures_made, 1u) << c.what;
        // In single play the request must be used up by the end of the frame. In network play it
        // may remain set, so that half isn't judged here.
        EXPECT_FALSE(rig.shared.save_wanted.load() && !c.network) << c.what;
    }
}

// Only the staying board's frame ends move the one-board game on, also when a meeting switched
// to the game after the board's steps were made.
TEST(FrameStep, TheStayingBoardsFrameEndsReachTheOneBoardGame) {
    for (bool switched : {false, true}) {
        // Lives outside the loop over the boards, so both boards report to the same game and a
        // report from board 0 would be seen.
        FakeOneBoard game;
        for (size_t board : {size_t{0}, size_t{1}}) {
            Rig rig;
            rig.board = board;
            rig.shared.own_board = 1;
            // The game can reach the step in two ways, through the shared state or through its own
            // links, and both must lead to the same result.
            if (switched)
                rig.shared.one_board = &game;
            else
                rig.one_board = &game;
            FrameStep step = rig.make();
            // Board 0 ends frame 40 and board 1 frame 41. With own_board set to 1, the list must
            // hold 41 alone.
            rig.bus.frame = 40 + board;
            step.frame_end_step();
        }
        EXPECT_EQ(game.ended, std::vector<uint64_t>{41}) << switched;
    }
}

TEST(FrameStep, WindowInputsAndTheSoftwarePicture) {
    Rig rig;
    // The word goes to the board low byte first: 0xABCDEF gives EF, CD, AB. The top byte of the
    // word is 0, yet in[3] must keep its FF, so the step may write three bytes and no more.
    rig.shared.boards[0].window.input_word = 0xABCDEF;
    FrameStep step = rig.make();
    rig.bus.frame = 9;
    step.frame_end_step();
    EXPECT_EQ(rig.bus.in[0], 0xEF);
    EXPECT_EQ(rig.bus.in[1], 0xCD);
    EXPECT_EQ(rig.bus.in[2], 0xAB);
    EXPECT_EQ(rig.bus.in[3], 0xFF);
    EXPECT_EQ(rig.shared.boards[0].window.frame, 9u);
    EXPECT_EQ(rig.shared.boards[0].window.pixels[100], 0xFF112233u);
    // The step now holds the buffer the window had before, still in its initial colour. Code that
    // reads drawn_frame after the frame's end therefore doesn't find the picture just drawn.
    EXPECT_EQ(step.drawn_frame.pixels[100], 0xFF000000u);  // swapped, not copied
}

TEST(FrameStep, PauseHoldsUntilStopButNeverANetworkGame) {
    for (bool network : {false, true}) {
        Rig rig;
        rig.shared.paused = true;
        // The test has one thread, so the pause can be ended only from inside its own sleep. The
        // third sleep asks for the stop, which the pause loop must notice by itself.
        rig.on_sleep = [&] {
            if (rig.sleeps == 3) rig.shared.stop = true;
        };
        FrameStep step = rig.make(network);
        if (network) {
            step.frame_end_step();
            EXPECT_EQ(rig.sleeps, 0);
        } else {
            // A stop during a pause leaves by exception after exactly three sleeps of 5 ms; a loop
            // that looked at the pause alone would never return.
            EXPECT_THROW(step.frame_end_step(), Stop);
            EXPECT_EQ(rig.slept, (std::vector<int>{5, 5, 5}));
            EXPECT_TRUE(step.was_paused);
        }
    }
}

TEST(FrameStep, StopsAtTheFrameAskedFor) {
    Rig rig;
    rig.shared.stop_at_frame = 5;
    FrameStep step = rig.make();
    rig.bus.frame = 4;
    step.frame_end_step();
    // Frame 4 is below the limit and must leave the link up. Frame 5 reaches it: the step sets the
    // shared stop, so that others see it too, takes the link down and throws.
    EXPECT_TRUE(rig.shared.link_alive);
    rig.bus.frame = 5;
    EXPECT_THROW(step.frame_end_step(), Stop);
    EXPECT_TRUE(rig.shared.stop);
    EXPECT_FALSE(rig.shared.link_alive);
}

TEST(FrameStep, LinkRoleOnlyBelowFrame3000) {
    Rig rig;
    FrameStep step = rig.make(false, true);
    // The limit is exclusive: frames 1 and 2999 write the role, 3000 and 3001 don't, which makes
    // two writes.
    for (uint64_t f : {1, 2999, 3000, 3001}) {
        rig.bus.frame = f;
        step.frame_end_step();
    }
    ASSERT_EQ(rig.bus.writes.size(), 2u);
    EXPECT_EQ(rig.bus.writes[0], (std::pair<uint32_t, uint8_t>{0x10019E, 2}));
}

TEST(FrameStep, LinkedBoardsMeetEveryEighthLine) {
    for (bool linked : {false, true}) {
        Rig rig;
        int meetings = 0;
        // Replaces the rig's turns before make() hands them out; the callback is run once for each
        // meeting.
        rig.turns = std::make_unique<tools::Turns>(1, true, [&] { ++meetings; }, 0);
        FrameStep step = rig.make(false, linked);
        for (unsigned line = 0; line < 384; ++line) step.line_step(line);
        EXPECT_EQ(meetings, linked ? 48 : 0);
        EXPECT_EQ(rig.bus.net_advances, linked ? 48 : 0);
        EXPECT_EQ(rig.pictures.lines, 384);
    }
}

TEST(FrameStep, ARewindMarkFromAnotherThreadActsAtTheNextMeeting) {
    Rig rig;
    FakeRollback rollback;
    FrameStep step = rig.make(false, true, &rollback);
    // Joining at once makes sure the mark is set before the first line runs, so the test doesn't
    // depend on timing.
    std::thread([&] { rollback.mark = true; }).join();
    for (unsigned line = 0; line < 7; ++line) step.line_step(line);
    EXPECT_THROW(step.line_step(7), tools::rollback::Rewound);
    EXPECT_FALSE(rollback.mark);
    step.line_step(15);  // taken once
}

TEST(FrameStep, EveryTextureRowAfterAnUnshownFrameOrABoardSwitch) {
    Rig rig;
    rig.shared.gpu_picture = true;
    FrameStep step = rig.make();
    // Runs one whole frame in which the fake reports the given rows as changed, and returns the
    // runs published for it as (first row, count). It also checks that each run carries bytes for
    // its full length and begins with the right row.
    auto frame = [&](std::vector<std::pair<uint32_t, uint32_t>> changed) {
        rig.pictures.changed = changed;
        for (unsigned line = 0; line < 384; ++line) step.line_step(line);
        step.frame_end_step();
        // The board moves on after the step, so the picture published last carries the number
        // bus.frame - 1.
        ++rig.bus.frame;
        std::vector<std::pair<uint32_t, uint32_t>> runs;
        std::lock_guard<std::mutex> g(rig.shared.lock);
        for (const TextureRowRun& r : rig.shared.texture_rows) {
            runs.push_back({r.first, r.count});
            EXPECT_EQ(r.bytes.size(), size_t(r.count) * kTextureRowBytes);
            if (r.count) {
                EXPECT_EQ(r.bytes[0], static_cast<uint8_t>(r.first));
            }
        }
        // Without this the runs would pile up and the next call would return the old ones together
        // with the new.
        rig.shared.texture_rows.clear();  // the window thread takes them
        return runs;
    };
    using Runs = std::vector<std::pair<uint32_t, uint32_t>>;
    EXPECT_EQ(frame({{5, 3}}), (Runs{{0, 2048}}));  // the first picture carries every row
    // Once the window has a complete sheet, the changed runs are enough, and they arrive as
    // separate runs in the order reported.
    EXPECT_EQ(frame({{5, 3}, {100, 1}}), (Runs{{5, 3}, {100, 1}}));
    rig.shared.catching_up = true;
    EXPECT_EQ(frame({{5, 3}}), Runs{});  // unshown: nothing published
    rig.shared.catching_up = false;
    // Rows 5 to 7 changed in the unshown frame and were not published. Sending row 6 alone would
    // leave the window with old rows, so the whole sheet goes out once; the frame after that is
    // back to changes only.
    EXPECT_EQ(frame({{6, 1}}), (Runs{{0, 2048}}));
    EXPECT_EQ(frame({}), Runs{});

    // Another board is shown for a while; when this one is shown again, every row.
    rig.shared.shown_board_free = true;
    rig.shared.show_board = 1;
    // The count before the unshown frame: it must stay the same although the step is called for
    // 384 more lines.
    const int lines = rig.pictures.lines;
    EXPECT_EQ(frame({{9, 1}}), Runs{});
    EXPECT_EQ(rig.pictures.lines, lines);  // no 2D lines drawn for an unshown board
    rig.shared.show_board = 0;
    // The same loss as after catching up, this time by way of the board switch: the change to row
    // 9 in the unshown frame reached nobody.
    EXPECT_EQ(frame({{9, 1}}), (Runs{{0, 2048}}));
    EXPECT_EQ(rig.shared.picture.tiles.side_width, 7);
    EXPECT_EQ(rig.shared.picture.frame, rig.bus.frame - 1);
}

TEST(FrameStep, ASkippedFramePacesWithoutAPicture) {
    Rig rig;
    FrameStep step = rig.make(true);
    // Set on the step itself, with the network present: the sound commands and the network's hooks
    // must still run in a frame that draws nothing, or a skipped frame would break the game and
    // not just the picture.
    step.skip_drawing = true;
    step.frame_end_step();
    EXPECT_EQ(rig.log, (Log{"pace", "sound on", "net hooks"}));
    EXPECT_EQ(rig.shared.pictures_made, 0u);
}

TEST(FrameStep, EarlyInputsPaceBeforeThePictureIsPublished) {
    for (bool early : {false, true}) {
        for (bool gpu : {false, true}) {
            Rig rig;
            rig.switches.early_inputs = early;
            rig.shared.gpu_picture = gpu;
            FrameStep step = rig.make();
            step.frame_end_step();
            // With early inputs the pace finds no picture published yet, otherwise it finds one.
            // By the end of the frame both orders have published exactly one, for the software and
            // the GPU picture alike.
            EXPECT_EQ(rig.made_at_pace, early ? 0u : 1u) << early << gpu;
            EXPECT_EQ(rig.shared.pictures_made, 1u);
        }
    }
}

TEST(FrameStep, WhatTheGameShowsForTheRoomListing) {
    struct Case {
        uint8_t mode, stage;
        uint32_t area_word;  // the current area id; the table holds 0x500 + i
        uint8_t listing_stage, listing_area;
        uint32_t stage_bits;
    };
    // An area's number is its place in the table plus one, so 0x502 at index 2 gives 3, 0x57F at
    // index 127 gives 128, and 0x999, which isn't in the table, gives 0. Stage 40 has no bit in a
    // 32-bit mask and leaves it empty. With mode 6 nothing is listed or marked as seen, although
    // stage and area are the same as in the first case.
    const Case cases[] = {
        {7, 3, 0x502, 2, 3, 1u << 3}, {7, 5, 0x57F, 4, 128, 1u << 5}, {7, 7, 0x999, 1, 0, 1u << 7},
        {7, 40, 0x500, 3, 1, 0},      {6, 3, 0x502, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.bus.ram_bytes.assign(0x800000, 0);
        auto put = [&](size_t a, uint32_t v) {
            // Writes a word high byte first, the way the board's memory holds it: 0x502 becomes 00
            // 00 05 02.
            for (int i = 0; i < 4; ++i) rig.bus.ram_bytes[a + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
        };
        for (unsigned i = 0; i < 128; ++i) put(0xA1D28 + 8 * i, 0x500 + i);
        put(0x11BA90, c.area_word);
        rig.bus.ram_bytes[0x10400A] = c.mode;
        rig.bus.ram_bytes[0x10402C] = c.stage;
        FrameStep step = rig.make(true);
        // Frame 59 must leave the listing alone, although the RAM already holds everything that
        // frame 60 then reads.
        rig.bus.frame = 59;
        step.frame_end_step();  // only every 60 frames
        EXPECT_EQ(rig.shared.stage_ids_seen, 0u);
        rig.bus.frame = 60;
        step.frame_end_step();
        EXPECT_EQ(rig.shared.listing_stage, c.listing_stage) << int(c.mode) << " " << int(c.stage);
        EXPECT_EQ(rig.shared.listing_area, c.listing_area) << int(c.mode) << " " << int(c.stage);
        EXPECT_EQ(rig.shared.stage_ids_seen, c.stage_bits);
        const uint64_t bits[2] = {rig.shared.areas_seen[0], rig.shared.areas_seen[1]};
        if (c.listing_area) {
            // Area numbers start at 1 and bits at 0, and the bits are spread over two words: area
            // 3 is bit 2 of the first word, area 128 is (128 - 1) / 64 = 1 and 127 % 64 = 63, the
            // top bit of the second.
            EXPECT_EQ(bits[(c.listing_area - 1) / 64], 1ull << ((c.listing_area - 1) % 64));
        } else {
            EXPECT_EQ(bits[0] | bits[1], 0u);
        }
    }
}

TEST(FrameStep, BoardLogOnlyInANetworkGameOrWithNetDebug) {
    struct Case {
        bool network, net_debug;
        std::vector<uint64_t> logged;  // of frames 300, 600, ..., 7200
    };
    // A network game logs every 3600 frames. With net_debug the log comes every 300 frames; that
    // list is long, so it stays empty here and is filled in below.
    const Case cases[] = {{false, false, {}}, {true, false, {3600, 7200}}, {false, true, {}}};
    for (const Case& c : cases) {
        Rig rig;
        rig.switches.net_debug = c.net_debug;
        rig.bus.ram_bytes.assign(0x800000, 0);
        FrameStep step = rig.make(c.network);
        std::vector<uint64_t> logged;
        for (uint64_t f = 300; f <= 7200; f += 300) {
            rig.bus.ram_bytes[0x1000AB] = static_cast<uint8_t>(f / 300);  // the game-logic counter
            rig.bus.frame = f;
            // Cleared for each frame, so a line that is found belongs to frame f.
            rig.log.clear();
            step.frame_end_step();
            for (const std::string& l : rig.log)
                if (l.rfind("quarrend: board 0 at ", 0) == 0) logged.push_back(f);
        }
        std::vector<uint64_t> want = c.logged;
        if (c.net_debug)
            for (uint64_t f = 300; f <= 7200; f += 300) want.push_back(f);
        EXPECT_EQ(logged, want) << c.network << c.net_debug;
    }
    Rig rig;
    rig.bus.ram_bytes.assign(0x800000, 0);
    // No earlier line exists to compare with, so the first one shows the whole counter as its
    // advance: +12.
    rig.bus.ram_bytes[0x1000AB] = 12;
    FrameStep step = rig.make(true);
    rig.bus.frame = 3600;
    step.frame_end_step();
    EXPECT_NE(std::find(rig.log.begin(), rig.log.end(),
                        "quarrend: board 0 at 3600: game logic +12; inputs ff ff ff ff; a net board; shown\n"),
              rig.log.end());
    // A comm board's long description: the line stays whole, its end and newline kept.
    rig.bus.board_name = "68000 board, " + std::string(600, 'x');
    rig.bus.frame = 7200;
    step.frame_end_step();
    // The counter is still 12, as it was at frame 3600, so this line shows +0: the figure is the
    // advance since the last line, not the counter itself.
    EXPECT_NE(std::find(rig.log.begin(), rig.log.end(),
                        "quarrend: board 0 at 7200: game logic +0; inputs ff ff ff ff; " + rig.bus.board_name + "; shown\n"),
              rig.log.end());
}

TEST(FrameStep, FrameSplitLineEvery300Frames) {
    Rig rig;
    rig.switches.frame_split = true;
    FrameStep step = rig.make();
    std::vector<std::string> lines;
    for (uint64_t f = 1; f <= 600; ++f) {
        rig.bus.frame = f;
        rig.log.clear();
        step.frame_end_step();
        for (const std::string& l : rig.log)
            if (l.rfind("frame split: ", 0) == 0) lines.push_back(l);
        // Set between the two lines, at frame 400: the line at 300 must still say that nothing was
        // shown, while the one at 600 counts the 4 pictures and sets the counter back to 0 for the
        // next stretch.
        if (f == 400) rig.shared.pictures_shown = 4;
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("window thread nothing shown\n"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("window thread 4 pictures:"), std::string::npos) << lines[1];
    EXPECT_EQ(rig.shared.pictures_shown, 0u);
}

TEST(FrameStep, ASaveOnlyFromBoard0InSinglePlay) {
    constexpr char kRefused[] = "quarrend: no save state: not every board runs whole here (one board)\n";
    struct Case {
        size_t board;
        bool network;
        uint64_t one_board_from;  // all ones: not in one-board mode
        bool saves, refused;
    };
    // The step runs at frame 9. One-board mode from 9 has begun, so the save is refused with a
    // message; from 10 it hasn't, so the save is made. Board 1 and a network game do neither and
    // leave the request standing.
    const Case cases[] = {
        {0, false, ~0ull, true, false}, {1, false, ~0ull, false, false}, {0, true, ~0ull, false, false},
        {1, true, ~0ull, false, false}, {0, false, 9, false, true},      {0, false, 10, true, false},  // not yet
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.board << c.network << " from " << c.one_board_from);
        Rig rig;
        FakeOneBoard one_board;
        rig.board = c.board;
        // Given in every case, so it is one_board_from alone that decides whether the one-board
        // mode has begun.
        rig.one_board = &one_board;
        rig.shared.one_board_from = c.one_board_from;
        rig.shared.save_wanted = true;
        rig.bus.frame = 9;
        FrameStep step = rig.make(c.network);
        step.frame_end_step();
        step.frame_end_step();  // one request, one save
        EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "save"), c.saves ? 1 : 0);
        EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), kRefused), c.refused ? 1 : 0);
        // Both a save and a refusal use the request up. A refused one that stayed set would print
        // its message again every frame.
        EXPECT_EQ(rig.shared.save_wanted.load(), !c.saves && !c.refused);  // left for board 0
        // A one-board frame run: the board memories aren't written at the close.
        EXPECT_EQ(rig.shared.one_board_ran.load(), c.one_board_from <= 9);
    }
}

// The one-board measure runs on the shown board while the game has a one-board game.
TEST(FrameStep, SpeedDecisionsOnTheShownBoardOfAOneBoardGame) {
    struct Speed final : SpeedSteps {
        std::vector<uint64_t> frames;
        void one_board_step(uint64_t f) override { frames.push_back(f); }
        void too_slow_for_room(uint64_t) override {}
        void watching(uint64_t) override {}
    };
    struct Case {
        size_t board;
        bool one_board;
        size_t calls;
    } const cases[] = {{0, true, 1}, {1, true, 0}, {0, false, 0}};
    // The game is in the step's own links in all three cases. In the last one it is missing from
    // the shared state, and that is enough to prevent the call, so it is the shared pointer that
    // counts here.
    for (const Case& c : cases) {
        Rig rig;
        FakeOneBoard one_board;
        Speed speed;
        rig.board = c.board;
        rig.one_board = &one_board;
        if (c.one_board) rig.shared.one_board = &one_board;
        rig.shared.speed = &speed;
        rig.bus.frame = 9;
        FrameStep step = rig.make(true);
        step.frame_end_step();
        EXPECT_EQ(speed.frames.size(), c.calls) << c.board << c.one_board;
        if (c.calls) EXPECT_EQ(speed.frames[0], 9u);
    }
}

namespace {

// How long a wait for the stepping thread may last before it counts as a hang: a sanitizer build on
// a loaded machine may leave it unscheduled for many seconds.
constexpr auto kHangBound = std::chrono::seconds(60);

// Waits until the condition holds, asking about every millisecond, and returns false once the
// bound has passed. The condition runs on the calling thread while the stepping thread works, so
// it may read just atomics or data under a lock.
bool soon(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + kHangBound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

TEST(FrameStep, TheWaitForAShadowEndsEveryWayItCan) {
    struct Case {
        const char* what;
        std::function<void(Rig&, FakeSideRuns&)> release;
        std::string ends;  // "met", or the abort's reason
    };
    // Each entry undoes one reason for waiting and leaves the others as they are, so the wait has
    // to look at all five. A stop ends the wait without an exception from line_step; aborted turns
    // do throw, with their reason.
    const Case cases[] = {
        {"the shadow is ready", [](Rig&, FakeSideRuns& s) { s.ready = true; }, "met"},
        {"the cabinet waits no more", [](Rig&, FakeSideRuns& s) { s.waiting = false; }, "met"},
        {"the run stops", [](Rig& r, FakeSideRuns&) { r.shared.stop = true; }, "met"},
        {"the turns are aborted", [](Rig& r, FakeSideRuns&) { r.turns->abort("board 1 failed: x"); }, "board 1 failed: x"},
        {"the shadow workers stop", [](Rig&, FakeSideRuns& s) { s.stopped = true; }, "met"},
    };
    for (const Case& c : cases) {
        Rig rig;
        FakeSideRuns side(&rig.log);
        rig.side_runs = &side;
        FrameStep step = rig.make(false, true);
        std::promise<std::string> ended;
        std::future<std::string> result = ended.get_future();
        std::thread t([&] {
            try {
                step.line_step(7);
                ended.set_value("met");
            } catch (const tools::Turns::Aborted& e) {
                ended.set_value(e.reason);
            }
        });
        // It waits, asking about the shadow again and again, and has run no side run yet.
        EXPECT_TRUE(soon([&] { return side.polls > 200; })) << c.what;
        // The side run has to come after the wait: running it before the shadow is ready would
        // defeat the waiting.
        EXPECT_EQ(side.runs_done, 0) << c.what;
        c.release(rig, side);
        const bool done = result.wait_for(kHangBound) == std::future_status::ready;
        if (!done) side.ready = true;  // let the thread go before failing
        // Must come before the assertion: ASSERT_TRUE returns from the test when it fails, and
        // destroying a thread that hasn't been joined ends the whole program.
        t.join();
        ASSERT_TRUE(done) << c.what;
        EXPECT_EQ(result.get(), c.ends) << c.what;
        // One run in every case, the aborted turns included: there the side run is still made
        // before the exception leaves line_step.
        EXPECT_EQ(side.runs_done, 1) << c.what;
    }
}

TEST(FrameStep, SideRunsAtTheMeetingsAndTheFrameEnd) {
    for (bool cabinets : {true, false}) {
        Rig rig;
        FakeSideRuns side(&rig.log);
        FakeOneBoard one_board;
        side.cabinets = cabinets;
        side.waiting = false;
        // The clock below stands still, so these 2 ms per side run are the only time that can
        // pass. What ends up in wait_ms must come from here.
        side.on_run = [&] { one_board.seconds += 0.002; };  // the buttons waited for meanwhile
        rig.side_runs = &side;
        rig.one_board = &one_board;
        rig.now_ns = [] { return int64_t(0); };
        rig.bus.frame = 5;
        FrameStep step = rig.make(false, true);
        for (unsigned line = 0; line < 384; ++line) step.line_step(line);
        if (cabinets) {
            ASSERT_EQ(side.runs.size(), 48u);
            EXPECT_EQ(side.runs[0], (std::pair<uint64_t, uint64_t>{5, 5 * 2885744ull + 47 * (2885744ull / 424)}));
            EXPECT_EQ(side.runs[47].second, 5 * 2885744ull + 423 * (2885744ull / 424));
            EXPECT_NEAR(rig.times.wait_ms[0], 48 * 2.0, 1e-6);  // the button waits count as waiting
        } else {
            // Without cabinets the meetings don't run or ask anything, but the call at the frame's
            // end is still made, as the log check below shows for both cases.
            EXPECT_TRUE(side.runs.empty());
            EXPECT_EQ(side.polls, 0);
            EXPECT_EQ(rig.times.wait_ms[0], 0);
        }
        rig.log.clear();
        step.frame_end_step();
        ASSERT_GE(rig.log.size(), 2u);
        EXPECT_EQ(rig.log[0], "side runs 5");  // before the picture
        EXPECT_EQ(rig.log[1], "soft picture");
    }
}

TEST(FrameStep, TheBoardLogInOneBoardMode) {
    struct Case {
        size_t board, shown;
        uint64_t one_board_from;
        const char* tail;
    };
    // The log is written at frame 300. For board 1, one-board mode from 300 has begun and the line
    // says so; from 301 it hasn't and the line ends after the board's name. Board 0 is the shown
    // one and reads the same in either mode.
    const Case cases[] = {
        {0, 0, ~0ull, "a net board; shown\n"},
        {1, 0, ~0ull, "a net board\n"},
        {0, 0, 300, "a net board; shown\n"},
        {1, 0, 300, "a net board; on side runs (one board)\n"},
        {1, 0, 301, "a net board\n"},  // not yet
    };
    for (const Case& c : cases) {
        Rig rig;
        FakeOneBoard one_board;
        rig.board = c.board;
        rig.one_board = &one_board;
        rig.switches.net_debug = true;
        rig.shared.one_board_from = c.one_board_from;
        rig.bus.ram_bytes.assign(0x800000, 0);
        rig.bus.ram_bytes[0x1000AB] = 7;
        rig.bus.frame = 300;
        FrameStep step = rig.make();
        step.frame_end_step();
        const std::string want = "quarrend: board " + std::to_string(c.board) +
                                 " at 300: game logic +7; inputs ff ff ff ff; " + c.tail;
        EXPECT_NE(std::find(rig.log.begin(), rig.log.end(), want), rig.log.end()) << want;
    }
}

TEST(FrameStep, TheNetDebugLines) {
    for (size_t board : {0, 1}) {
        Rig rig;
        FakeSideRuns side(&rig.log);
        side.cabinets = true;
        side.waiting = false;
        // Time in nanoseconds, moved by hand: 10 ms before each frame's end and 5 ms in the pace
        // inside it. The averages below are therefore exact and don't depend on the machine.
        int64_t clock = 1000000000;
        rig.board = board;  // board 1 is not shown
        rig.side_runs = &side;
        rig.now_ns = [&] { return clock; };
        rig.switches.net_debug = true;
        rig.bus.ram_bytes.assign(0x800000, 0);
        rig.bus.music = audio::MusicState{true, 0x12345, 0x23456, 0x13000, 0xA0, 0x0F};
        rig.net.inputs_wait_ms = 2;
        uint64_t pace_ms = 5;
        rig.on_pace = [&] { clock += int64_t(pace_ms) * 1000000; };  // the pace is part of the frame's end
        FrameStep step = rig.make(true);
        std::vector<std::string> lines;
        for (uint64_t f = 1; f <= 601; ++f) {
            rig.bus.frame = f;
            // The counter takes two bytes, high one first, and goes up by one every second frame:
            // 150 at frame 300 and 300, or 01 2C, at frame 600. One byte couldn't hold the second
            // value, so +150 on both lines proves that the two are read together.
            rig.bus.ram_bytes[0x1000AA] = static_cast<uint8_t>(f / 2 >> 8);
            rig.bus.ram_bytes[0x1000AB] = static_cast<uint8_t>(f / 2);
            side.seconds += 0.003;
            // One slow end, in the first frame after the second line, to bring out the separate
            // message about a long end without touching the averages.
            if (f == 601) pace_ms = 301;
            clock += 10000000;  // the frame runs for 10 ms
            rig.log.clear();
            step.frame_end_step();
            for (const std::string& l : rig.log)  // not the board log
                if (l.find(", frames to ") != std::string::npos || l.find(": its end took ") != std::string::npos)
                    lines.push_back(l);
        }
        if (board == 1) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        const std::string b = "quarrend: board 0";
        // The first line divides by 300 frames: 299 * 15 / 300 = 14.95, 299 * 5 / 300 = 4.98 and
        // 299 * 2 / 300 = 1.99. The second has 300 of each and comes out at 15.00, 5.00 and 2.00.
        // The side runs take 3 ms in every frame.
        const std::vector<std::string> want = {
            // The first 300 frames have 299 gaps between their measuring points, and 299 ends and
            // input waits after them (frame 300's go to the next line).
            b + ", frames to 300: 14.95 ms a frame (10.00 running, 4.98 its end, 1.99 waiting for inputs; of the "
                "running 3.00 side runs, 0.00 at meetings, 0.00 waiting at them), game logic +150\n"
                "quarrend: board 0 at 300: music playing 012345-023456 at 013000, volume a0 0f\n",
            b + ", frames to 600: 15.00 ms a frame (10.00 running, 5.00 its end, 2.00 waiting for inputs; of the "
                "running 3.00 side runs, 0.00 at meetings, 0.00 waiting at them), game logic +150\n"
                "quarrend: board 0 at 600: music playing 012345-023456 at 013000, volume a0 0f\n",
            b + " frame 601: its end took 301 ms\n",
        };
        EXPECT_EQ(lines, want);
    }
}

TEST(FrameStep, ASlowPcOnlyOnTheShownBoardOfANetworkGame) {
    struct Case {
        bool network;
        size_t board;
        std::vector<int> slept;  // over frames 9 to 13
    };
    const Case cases[] = {{true, 0, {40, 40, 40}}, {false, 0, {}}, {true, 1, {}}};
    for (const Case& c : cases) {
        Rig rig;
        rig.board = c.board;
        // The last number is exclusive: from frame 10 up to but not including 13 gives three
        // sleeps of 40 ms, at 10, 11 and 12. Frames 9 and 13 run at full speed.
        rig.switches.play_ms = parse_play_ms("10:40:13");
        FrameStep step = rig.make(c.network);
        for (uint64_t f = 9; f <= 13; ++f) {
            rig.bus.frame = f;
            step.frame_end_step();
        }
        EXPECT_EQ(rig.slept, c.slept) << c.network << c.board;
    }
}
