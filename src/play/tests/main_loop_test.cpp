// The main loop's passes over a record of the test's own, with no boards running: the boards'
// pictures into the composite, stopped boards, the end of a --frames run, the once-a-second title,
// and the menu's opening and closing.
#include "play/main_pass.hpp"

#include "audio/audio_output.hpp"
#include "audio/tests/audio_fakes.hpp"
#include "helpers.hpp"
#include "m3/rom/rom_set.hpp"
#include "play/game_wiring.hpp"
#include "play/main_loop.hpp"
#include "play/tests/support/sdl_video_suite.hpp"
#include "play/tests/support/test_pace_clock.hpp"
#include "start/start_options.hpp"
#include "support/run_program.hpp"
#include "tools/settings.hpp"
#include "tools/watchdog.hpp"
#include "ui/doc/cpu_raster.hpp"
#include "ui/menu_ui.hpp"
#include "ui/notices.hpp"
#include "ui/pages/report_script.hpp"
#include "ui/pages/tests/update_fake.hpp"
#include "ui/top_page.hpp"

#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using TestClock = testsupport::TestPaceClock;

struct Loop {
    StartOptions options;
    StartEnv env;
    tools::Settings settings;
    std::string path, saved, data = testsupport::fresh_folder("main-loop") + "/", crash;
    tools::problems::Watchdog watchdog;
    m3::RomSet rom;
    GameStart start{.options = options, .env = env, .settings = settings, .settings_path = path,
                    .settings_saved = saved, .data = data, .last_crash = crash, .watchdog = watchdog, .rom = rom, .after_pass = {}};
    GameShared shared;
    DisplaySetUp display{nullptr, nullptr, settings, shared};
    ui::PadList pads;
    TestClock clock;
    std::unique_ptr<MainLoop> loop;

    explicit Loop(uint64_t boards, uint64_t frames = 0, ui::Menu* menu = nullptr) {
        options.boards = boards;
        options.frames = frames;
        finish_options(options);
        start.menu = menu;
        shared.seats = boards;
        shared.screenshots_folder = data;
        loop = std::make_unique<MainLoop>(start, shared, display, pads, clock);
    }
    // A pass that finds a new picture waiting.
    void pass() {
        {
            std::lock_guard<std::mutex> g(shared.lock);
            ++shared.pictures_made;
        }
        loop->pass();
    }
    void picture(size_t board, uint64_t frame, uint32_t colour, size_t pixels = size_t(kPictureWidth) * kPictureHeight) {
        std::lock_guard<std::mutex> g(shared.lock);
        shared.boards[board].window.pixels.assign(pixels, colour);
        shared.boards[board].window.frame = frame;
    }
    uint32_t at(int x, int y) const { return loop->composite[size_t(y) * size_t(loop->composite_w) + size_t(x)]; }
};

class MainLoopTest : public testsupport::SdlVideoSuite {};

}  // namespace

TEST_F(MainLoopTest, BoardPicturesTakeTheirTiles) {
    Loop l(4);
    ASSERT_EQ(l.loop->composite_w, 992);
    ASSERT_EQ(l.loop->composite_h, 768);
    l.picture(3, 1, 0xFF0000FFu);
    l.picture(1, 1, 0xFF00FF00u);
    l.pass();
    EXPECT_EQ(l.at(496, 384), 0xFF0000FFu);  // board 3: column 1, row 1
    EXPECT_EQ(l.at(991, 767), 0xFF0000FFu);
    EXPECT_EQ(l.at(496, 0), 0xFF00FF00u);    // board 1: column 1, row 0
    EXPECT_EQ(l.at(0, 0), 0xFF000000u);      // board 0 made no picture yet
    // A picture number that moves without a whole picture (the GPU path) leaves the tile.
    l.picture(3, 2, 0xFFFFFFFFu, 0);
    l.pass();
    EXPECT_EQ(l.at(496, 384), 0xFF0000FFu);
    l.picture(3, 3, 0xFFFFFFFFu, 10);
    l.pass();
    EXPECT_EQ(l.at(496, 384), 0xFF0000FFu);
}

// A network game of more cabinets than this PC's window was made for: the shown board takes the
// one tile, the others draw nowhere (they once ran past the picture's end).
TEST_F(MainLoopTest, ARoomOfMoreCabinetsThanTheWindowsTilesShowsTheShownBoard) {
    Loop l(1);
    ASSERT_EQ(l.loop->composite.size(), size_t(kPictureWidth) * kPictureHeight);
    l.shared.seats = 2;
    l.shared.show_board = 1;
    l.picture(0, 1, 0xFF0000FFu);
    l.picture(1, 1, 0xFF00FF00u);
    l.pass();
    EXPECT_EQ(l.at(0, 0), 0xFF00FF00u);
    EXPECT_EQ(l.at(kPictureWidth - 1, kPictureHeight - 1), 0xFF00FF00u);
    EXPECT_EQ(l.loop->composite.size(), size_t(kPictureWidth) * kPictureHeight);
}

TEST_F(MainLoopTest, StoppedBoardsAndTheEndOfAFramesRun) {
    Loop l(2, 30);
    l.picture(0, 30, 0xFF112233u);
    l.picture(1, 29, 0xFF445566u);
    testing::internal::CaptureStdout();
    l.pass();
    {
        std::lock_guard<std::mutex> g(l.shared.lock);
        l.shared.boards[1].status = "quit";
    }
    l.pass();
    l.pass();  // a board's stop is said once
    EXPECT_TRUE(l.loop->running);
    {
        std::lock_guard<std::mutex> g(l.shared.lock);
        l.shared.boards[0].status = "quit";
    }
    l.pass();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(l.loop->running);
    EXPECT_EQ(l.loop->exit_code, 0);
    const std::string png = l.data + "quarrend-30.png";
    EXPECT_EQ(out, "start: the first picture shown\n"
                   "quarrend: board 1 stopped at frame 29: quit\n"
                   "quarrend: board 0 stopped at frame 30: quit\n"
                   "screenshot: " + png + "\n");
    EXPECT_TRUE(std::filesystem::exists(png));
}

TEST_F(MainLoopTest, TheSecondClosesAtOneSecondExactly) {
    SDL_Window* window = SDL_CreateWindow("before", 0, 0, 64, 64, 0);
    ASSERT_NE(window, nullptr);
    Loop l(1);
    l.start.window = window;
    l.loop->pass();  // the loop's first second starts at the clock's time
    l.clock.t += 999'999'999 - (l.clock.t - 1'000'000'000);
    l.picture(0, 57, 0xFF000000u);
    l.pass();
    EXPECT_STREQ(SDL_GetWindowTitle(window), "before");
    l.clock.t += 1;
    l.pass();
    EXPECT_STREQ(SDL_GetWindowTitle(window), "Quarrend: Mirrowen  (57.0 fps)");
    SDL_DestroyWindow(window);
}

TEST_F(MainLoopTest, TheMenuHoldsTheGame) {
    ui::Menu menu;
    ASSERT_TRUE(menu.start_menu_ui(std::make_unique<ui::doc::CpuRaster>(320, 240), nullptr, 320, 240)) << menu.error;
    Loop l(1, 0, &menu);
    l.picture(0, 12, 0xFF000000u);
    testing::internal::CaptureStdout();
    l.pass();
    SDL_Event esc{};
    esc.type = SDL_KEYDOWN;
    esc.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
    SDL_PushEvent(&esc);
    l.pass();
    EXPECT_TRUE(l.shared.paused);
    SDL_PushEvent(&esc);
    l.pass();
    EXPECT_FALSE(l.shared.paused);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "start: the first picture shown\n"
                                                      "quarrend: menu opened (board 1 at frame 12)\n"
                                                      "quarrend: menu closed (board 1 at frame 12)\n");
    EXPECT_FALSE(std::filesystem::exists(l.data + "settings.ini"));
    menu.stop_menu_ui();
}

// In a network game the game runs on under the menu: its sound isn't held, and the menu's lines and
// the title's rate follow the watched seat's board, the only one that draws (board 1's number
// stands where it was before the room's start).
TEST_F(MainLoopTest, ANetworkGamesMenuLeavesItsSoundAndFollowsTheWatchedBoard) {
    audio_test::AudioDriver driver("dummy");
    ASSERT_TRUE(driver.ok);
    auto seen = std::make_shared<audio_test::CounterSource::Seen>();
    auto sound = audio::make_audio_output(std::make_unique<audio_test::CounterSource>(seen), 100, 100, {});
    ASSERT_TRUE(sound->streams().front);
    struct Room final : NetGame {
        void stop_inputs() override {}
    } room;
    SDL_Window* window = SDL_CreateWindow("before", 0, 0, 64, 64, 0);
    ASSERT_NE(window, nullptr);
    ui::Menu menu;
    ASSERT_TRUE(menu.start_menu_ui(std::make_unique<ui::doc::CpuRaster>(320, 240), nullptr, 320, 240)) << menu.error;
    Loop l(1, 0, &menu);
    l.start.window = window;
    l.loop->sound = sound.get();
    l.picture(0, 234, 0xFF000000u);
    testing::internal::CaptureStdout();
    l.pass();
    l.clock.t += 1'000'000'000;
    l.pass();  // the single-player game's second
    // The room's game: this PC watches seat 2, whose board alone draws.
    l.shared.seats = 2;
    l.shared.net = &room;
    l.shared.show_board = 1;
    l.picture(1, 3000, 0xFF000000u, 0);
    l.pass();
    SDL_Event esc{};
    esc.type = SDL_KEYDOWN;
    esc.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
    SDL_PushEvent(&esc);
    l.pass();
    EXPECT_FALSE(sound->streams().held) << "the network game's sound goes on under the menu";
    l.clock.t += 1'000'000'000;
    l.picture(1, 3057, 0xFF000000u, 0);
    l.pass();
    EXPECT_STREQ(SDL_GetWindowTitle(window), "Quarrend: Mirrowen  (57.0 fps)");
    SDL_PushEvent(&esc);
    l.pass();
    EXPECT_FALSE(sound->streams().held);
    // Out of the room the menu holds the game and its sound again.
    l.shared.net = nullptr;
    SDL_PushEvent(&esc);
    l.pass();
    EXPECT_TRUE(sound->streams().held);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "start: the first picture shown\n"
                                                      "quarrend: menu opened (board 2 at frame 3000)\n"
                                                      "quarrend: menu closed (board 2 at frame 3057)\n"
                                                      "quarrend: menu opened (board 2 at frame 3057)\n");
    menu.stop_menu_ui();
    SDL_DestroyWindow(window);
}

// The save key in a network game: refused without "--net-save-key", with it every cabinet is saved
// at the end of a frame by the game's own hook.
TEST_F(MainLoopTest, TheSaveKeyInANetworkGameSavesOnlyWithTheNetSaveKey) {
    struct Room final : NetGame {
        void stop_inputs() override {}
    } room;
    for (const bool key : {false, true}) {
        SCOPED_TRACE(key ? "--net-save-key" : "no --net-save-key");
        Loop l(1);
        l.shared.net = &room;
        l.shared.net_save_key = key;
        testing::internal::CaptureStdout();
        l.loop->events.save();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(l.shared.net_save_wanted.load(), key);
        EXPECT_FALSE(l.shared.save_wanted.load()) << "never the single-player save";
        EXPECT_EQ(ui::notice_now(l.shared.notices), key ? "" : "SAVE STATES ARE FOR SINGLE-PLAYER GAMES");
        EXPECT_EQ(out, key ? "quarrend: saving every cabinet at the end of a frame (quarrend-net-<frame>.state)\n"
                           : "notice: SAVE STATES ARE FOR SINGLE-PLAYER GAMES\n");
    }
}

// The download's watch on each pass: the page drawn again as the percentage moves, the notice
// once the download is ready, and "Restart as" leaving the restart request for the shutdown.
TEST_F(MainLoopTest, TheUpdateDownloadIsWatchedOnEachPass) {
    ui::Menu menu;
    ASSERT_TRUE(menu.start_menu_ui(std::make_unique<ui::doc::CpuRaster>(320, 240), nullptr, 320, 240)) << menu.error;
    Loop l(1, 0, &menu);
    ui::test::RecordingUpdates updates;
    updates.found = net::Release{"1.2.3", "https://github.com/quarrend/quarrend/releases/tag/v1.2.3", "q.tar.gz",
                                 "https://github.com/quarrend/quarrend/releases/download/v1.2.3/q.tar.gz", 1000, "", ""};
    ui::UpdatePageInputs in{menu, updates, l.loop->running, l.loop->restart_request, l.settings, l.pads, "0.2.1"};
    l.loop->update = &in;
    testing::internal::CaptureStdout();
    ui::open_top_page(ui::TopPageInputs{menu, l.loop->running});
    ui::open_update_page(in);
    menu.activate_selected();  // Install now
    l.pass();
    updates.status.done = 410;
    l.pass();
    ASSERT_EQ(menu.top().items.at(0).label, "Downloading");
    EXPECT_EQ(menu.top().items[0].value(), "0.0 of 0.0 MB");
    EXPECT_EQ(menu.top().items[0].progress, 41);
    updates.status.state = ui::DownloadStatus::ready;
    l.pass();
    EXPECT_EQ(ui::notice_now(l.shared.notices), "VERSION 1.2.3 IS READY: RESTART AS IT IN THE MENU (ESC)");
    ASSERT_EQ(menu.top().items.at(0).label, "Restart as version 1.2.3");
    menu.activate_selected();
    EXPECT_FALSE(l.loop->pass());
    EXPECT_EQ(l.loop->restart_request, 1);
    testing::internal::GetCapturedStdout();
    menu.stop_menu_ui();
}

TEST_F(MainLoopTest, TheControlsReachTheBoardJustBeforeItTakesThem) {
    struct Case {
        int64_t ahead_ns;  // the board's next input time, from now
        bool paused;
        bool read_late;
    } cases[] = {
        {10'000'000, false, true},
        {30'000'000, false, false},  // 25 ms at most
        {1'400'000, false, false},   // already within the last 1.5 ms
        {10'000'000, true, false},   // the menu holds the game
    };
    for (const Case& c : cases) {
        Loop l(1);
        const int64_t t0 = l.clock.t;
        l.shared.frame_deadline = t0 + c.ahead_ns;
        l.shared.paused = c.paused;
        {
            std::lock_guard<std::mutex> g(l.shared.lock);
            l.shared.boards[0].window.input_word = 0;
        }
        l.pass();
        // The late read sleeps on the loop's clock to the wake margin before 1.5 ms before the
        // board's time, and reads then; no other step of a pass waits on it.
        EXPECT_EQ(l.clock.t > t0, c.read_late) << c.ahead_ns;
        if (c.read_late) {
            EXPECT_GE(l.clock.t, t0 + c.ahead_ns - 1'500'000 - WakeMargin::kMost) << c.ahead_ns;
            EXPECT_LE(l.clock.t, t0 + c.ahead_ns - 1'500'000) << c.ahead_ns;
        }
        std::lock_guard<std::mutex> g(l.shared.lock);
        EXPECT_EQ(l.shared.boards[0].window.input_word, 0xFFFFFF) << c.ahead_ns;  // read in step 10 anyway
    }
}

// The Game page's test and service buttons: held pressed (their system bit low) while the steady
// clock is before their times, on the seat's cabinet only.
TEST_F(MainLoopTest, TheTestAndServiceHoldsPressTheirButtonsUntilTheirTimes) {
    struct Case {
        int64_t test_from_now, service_from_now;  // ns; negative: passed
        int word;
    } cases[] = {
        {60'000'000'000, -1, 0xFFFFFB},  // system bit 2
        {-1, 60'000'000'000, 0xFFFFF7},  // system bit 3
        {60'000'000'000, 60'000'000'000, 0xFFFFF3},
        {-1, -1, 0xFFFFFF},
    };
    for (const Case& c : cases) {
        Loop l(2);
        const int64_t now = int64_t(steady_now_ns());
        l.loop->test_hold_until = now + c.test_from_now;
        l.loop->service_hold_until = now + c.service_from_now;
        l.pass();
        std::lock_guard<std::mutex> g(l.shared.lock);
        EXPECT_EQ(l.shared.boards[0].window.input_word, c.word) << c.test_from_now << " " << c.service_from_now;
        EXPECT_EQ(l.shared.boards[1].window.input_word, 0xFFFFFF);
    }
}

// The menu-key script: nothing before the shown board's 300th frame, then one key every 250 ms of
// the loop's clock, each read by the same pass, going on while the menu holds the game, and once.
TEST_F(MainLoopTest, TheMenuKeyScriptPlaysItsKeysOnce) {
    ui::Menu menu;
    ASSERT_TRUE(menu.start_menu_ui(std::make_unique<ui::doc::CpuRaster>(320, 240), nullptr, 320, 240)) << menu.error;
    menu.key_log = true;
    Loop l(1, 0, &menu);
    l.loop->menu_keys = parse_menu_keys("esc,down,enter");
    testing::internal::CaptureStdout();
    l.picture(0, 299, 0xFF000000u);
    l.pass();
    EXPECT_FALSE(menu.menu_open) << "a key before the 300th frame";
    l.picture(0, 300, 0xFF000000u);
    l.pass();
    ASSERT_TRUE(menu.menu_open);
    EXPECT_TRUE(l.shared.paused);
    EXPECT_EQ(menu.cursor, 0);
    const int64_t escape_at = l.clock.t;
    l.clock.t = escape_at + 249'000'000;
    l.pass();  // the game is held, its frame stands still: the script goes on by the clock
    EXPECT_EQ(menu.cursor, 0) << "Down before its 250 ms";
    l.clock.t = escape_at + 250'000'000;
    l.pass();
    EXPECT_EQ(menu.cursor, 1);
    const int64_t down_at = l.clock.t;
    l.clock.t = down_at + 250'000'000;
    l.pass();
    EXPECT_FALSE(l.loop->running);
    EXPECT_FALSE(menu.menu_open);
    // Nothing is left to play: later passes push nothing.
    l.clock.t += 1'000'000'000;
    l.loop->pass();
    SDL_Event e;
    EXPECT_FALSE(SDL_PeepEvents(&e, 1, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYDOWN));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "start: the first picture shown\n"
                                                      "quarrend: menu opened (board 1 at frame 300)\n"
                                                      "quarrend: menu: Enter on \"Quit\" (item 1 of 2 on \"\")\n"
                                                      "quarrend: menu closed (board 1 at frame 300)\n");
    menu.stop_menu_ui();
}

// The question about reports: once, at the first picture, only when never answered, with a report
// desk, outside a "--frames" run; and the desk's news reaches the page on top.
TEST_F(MainLoopTest, TheReportsQuestionComesOnceAtTheFirstPicture) {
    struct Case {
        const char* what;
        int32_t reports;
        uint64_t frames;
        bool desk, uploads, asked;
    };
    const Case cases[] = {
        {"never answered", -1, 0, true, true, true},
        {"the old unanswered value", 1, 0, true, true, true},
        {"answered no", 0, 0, true, true, false},
        {"no report desk", -1, 0, false, false, false},
        {"a desk whose build uploads nothing", -1, 0, true, false, false},
        {"a frames run", -1, 1000, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui::Menu menu;
        ASSERT_TRUE(menu.start_menu_ui(std::make_unique<ui::doc::CpuRaster>(320, 240), nullptr, 320, 240));
        Loop l(1, c.frames, &menu);
        l.settings.send_reports = c.reports;
        ui::TopPageInputs top{menu, l.loop->running};
        l.loop->events.top = &top;
        auto state = std::make_shared<ui::ReportState>();
        auto fake = std::make_shared<ui::ScriptedReports>(ui::ReportScript{});
        const ui::ReportPagesInputs desk{menu, l.settings, l.loop->settings_changed, state, fake,
                                         ui::ReportAction{state, fake, nullptr, l.shared.notices, menu, {}, {}, {}}};
        if (c.desk) l.loop->reports = &desk;
        l.loop->ask_about_reports = c.uploads;
        testing::internal::CaptureStdout();
        l.pass();
        EXPECT_FALSE(menu.menu_open) << "before the first picture";
        l.picture(0, 5, 0xFF000000u);
        l.pass();
        EXPECT_EQ(menu.menu_open, c.asked);
        if (c.asked) {
            ASSERT_EQ(menu.pages.size(), 2u);
            EXPECT_EQ(menu.top().title, "Help improve the game?");
            menu.back();  // no answer
            menu.close();
        }
        l.picture(0, 6, 0xFF000000u);
        l.pass();
        EXPECT_FALSE(menu.menu_open) << "asked once a run";
        testing::internal::GetCapturedStdout();
        if (c.desk) {
            ui::open_top_page(top);
            menu.push(ui::report_problem_page(desk));
            {
                std::lock_guard<std::mutex> g(state->lock);
                state->what_happened = "it froze";
                state->send_error = "no answer";
            }
            state->changed = true;
            l.pass();
            EXPECT_EQ(menu.top().items[0].value(), "it froze");
            EXPECT_EQ(ui::notice_now(l.shared.notices), "NOT SENT: NO ANSWER");
            menu.close();
        }
        menu.stop_menu_ui();
    }
}

// Once the game runs outside a network game, a standstill is reported as this PC's alone.
TEST_F(MainLoopTest, AStandstillOutsideANetworkGameIsAHangAlone) {
    setenv("QUARREND_TEST_WATCHDOG_MS", "5", 1);  // each check a "second"
    Loop l(1);
    unsetenv("QUARREND_TEST_WATCHDOG_MS");
    tools::problems::StandInSaver saver;
    l.watchdog.start(saver, {});
    l.picture(0, 1, 0xFF00FF00);
    for (int i = 0; i < 3; ++i) l.pass();
    for (int i = 0; i < 2000 && saver.count() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    l.watchdog.stop();
    ASSERT_GE(saver.count(), 1u);
    EXPECT_EQ(saver.last().kind, "hang-alone");
}
