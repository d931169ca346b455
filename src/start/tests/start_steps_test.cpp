// Start-up's parts in this process: the window's size and place, the progress page's line and
// drawing, the cache folder, the file dialog's arguments, and the translation step itself (from the
// synthetic set: cold and drawn, from the cache and not drawn, failed, and stopped by a quit).
#include "jit/options.hpp"
#include "m3/rom/game_spec.hpp"
#include "m3/rom/rom_set.hpp"
#include "m3/rom/tests/synthetic_set.hpp"
#include "platform/file_dialog.hpp"
#include "ppc/decoder.hpp"
#include "start/start_options.hpp"
#include "start/start_screen.hpp"
#include "start/start_window.hpp"
#include "start/translation_step.hpp"
#include "tools/settings.hpp"
#include "tools/watchdog.hpp"

#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

TEST(StartWindow, SizeFromTheSettingsOrTheGrid) {
    struct Case {
        int boards, scale, saved_w, saved_h;
        bool frames_mode;
        int w, h;
    } cases[] = {
        {1, 0, 0, 0, false, 992, 768},        // the defaults: scale 2 times one cell
        {1, 0, 159, 119, false, 992, 768},    // too small to be a saved size
        {1, 0, 159, 600, false, 992, 768},    // one side too small is enough
        {1, 0, 800, 119, false, 992, 768},
        {1, 0, 160, 120, false, 160, 120},    // the smallest saved size
        {1, 0, 1280, 900, true, 992, 768},    // "--frames" ignores it
        {2, 0, 0, 0, false, 992, 384},        // two boards: 2 x 1 cells at scale 1
        {4, 3, 0, 0, false, 2976, 2304},      // four: 2 x 2 at the given scale
    };
    for (const Case& c : cases) {
        StartOptions o;
        o.boards = uint64_t(c.boards);
        o.scale = c.scale;
        o.frames = c.frames_mode ? 5 : 0;
        finish_options(o);
        tools::Settings s;
        s.window_w = c.saved_w;
        s.window_h = c.saved_h;
        s.window_maximized = true;
        s.fullscreen = true;
        WindowPlan p = plan_window(o, s, {{0, 0, 1920, 1080}});
        EXPECT_EQ(p.width, c.w) << c.saved_w << "x" << c.saved_h;
        EXPECT_EQ(p.height, c.h) << c.saved_w << "x" << c.saved_h;
        const bool saved = c.w == c.saved_w && c.h == c.saved_h;
        EXPECT_EQ(p.maximized, saved);
        EXPECT_EQ(p.fullscreen, !c.frames_mode);
        EXPECT_FALSE(p.restore_position);  // no position saved
    }
}

TEST(StartWindow, SavedPlaceNeedsItsTestPointOnADisplay) {
    // Two displays side by side; the test point is 40 right of and 10 below the corner.
    const std::vector<SDL_Rect> displays{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    struct Case {
        int x, y;
        bool restored;
    } cases[] = {
        {100, 100, true},
        {-40, 0, true},       // up to 40 left of the left edge
        {-41, 0, false},
        {1920 - 41, 0, true},  // 41 left of the first display's right edge: the point is its last column
        {3200 - 40, 0, false}, // the point on the second display's right edge, which is outside it
        {3200 - 41, 1013, true},
        {100, -10, true},
        {100, -11, false},
        {100, 1070, false},    // the bottom edge is outside
        {3000, 1020, false},   // below the second display, though the window would be partly seen
        {2147483640, 0, false},  // no wrap-around past the int's end
    };
    for (const Case& c : cases) {
        EXPECT_EQ(position_on_a_display(c.x, c.y, displays), c.restored) << c.x << "," << c.y;
        StartOptions o;
        finish_options(o);
        tools::Settings s;
        s.window_w = 800;
        s.window_h = 600;
        s.window_x = c.x;
        s.window_y = c.y;
        WindowPlan p = plan_window(o, s, displays);
        EXPECT_EQ(p.restore_position, c.restored);
        if (c.restored) {
            EXPECT_EQ(std::make_pair(p.x, p.y), std::make_pair(c.x, c.y));
        }
    }
    // One coordinate unsaved is no saved place.
    StartOptions o;
    finish_options(o);
    tools::Settings s;
    s.window_w = 800;
    s.window_h = 600;
    s.window_x = 100;
    EXPECT_FALSE(plan_window(o, s, displays).restore_position);
}

TEST(StartSteps, ProgressLineAndCacheFolder) {
    struct Case {
        int stage;
        unsigned part, parts;
        float fraction;
        const char* text;
    } cases[] = {
        {3, 0, 49, 0.1f, "Part 0 of 49"},
        {3, 19, 48, 19 * 0.88f / 48 + 0.1f, "Part 19 of 48"},
        {3, 49, 49, 0.98f, "Part 49 of 49"},
        {3, 0, 0, 0.0f, "Part 0 of 0"},
        {4, 0, 0, 0.98f, "Starting..."},
        {2, 0, 0, 0.05f, "Reading the game's code..."},
        {1, 7, 9, 0.0f, "Reading the game's code..."},
        {0, 0, 0, 0.0f, "Reading the game's code..."},
    };
    for (const Case& c : cases) {
        ProgressLine l = progress_line(c.stage, c.part, c.parts);
        EXPECT_FLOAT_EQ(l.fraction, c.fraction) << c.text;
        EXPECT_EQ(l.text, c.text);
    }
    EXPECT_EQ(translation_cache_folder("/mine", "/env", "/data/"), "/mine");
    EXPECT_EQ(translation_cache_folder("", "/env", "/data/"), "");
    EXPECT_EQ(translation_cache_folder("", "", "/data/"), "/data/jit-cache");
}

TEST(StartSteps, FileDialogArguments) {
    EXPECT_EQ(platform::file_dialog_arguments("Choose it", {{"Zip files", "zip"}, {"All files", "*"}}),
              (std::vector<std::string>{"zenity", "--file-selection", "--title=Choose it",
                                        "--file-filter=Zip files | *.zip", "--file-filter=All files | *"}));
}

// A software renderer on a surface of its own, for the start screen's 2D pages.
struct Canvas {
    SDL_Surface* surface = nullptr;
    Canvas(int w, int h) { surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888); }
    ~Canvas() { SDL_FreeSurface(surface); }
    uint32_t at(int x, int y) const {
        return static_cast<const uint32_t*>(surface->pixels)[size_t(y) * size_t(surface->pitch / 4) + size_t(x)] &
               0xFFFFFFu;
    }
    int count(uint32_t rgb, int y0 = 0, int y1 = -1) const {
        int n = 0;
        for (int y = y0; y < (y1 < 0 ? surface->h : y1); ++y)
            for (int x = 0; x < surface->w; ++x) n += at(x, y) == rgb;
        return n;
    }
};

constexpr uint32_t rgb(int r, int g, int b) { return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b); }

TEST(StartSteps, ProgressPageDrawing) {
    // 992 x 768: text scale 2, a bar 595 wide and 28 high at (199, 430), its track and fill 2 in.
    struct Case {
        float progress;
        int fill_end;  // the first column past the fill on the bar's middle row; 0: no fill
    } cases[] = {
        {-0.5f, 0}, {0.0f, 0}, {0.01f, 0},  // shorter than half the band: no fill at all
        {0.19f, 201 + int(0.19f * 591)}, {1.0f, 201 + 591}, {7.0f, 201 + 591},
    };
    for (const Case& c : cases) {
        Canvas canvas(992, 768);
        SDL_Renderer* r = SDL_CreateSoftwareRenderer(canvas.surface);
        ASSERT_NE(r, nullptr);
        StartScreen screen;
        screen.renderer = r;
        show_translation_progress(screen, c.progress, "Part 19 of 48");
        const int middle = 430 + 14;
        int end = 0;
        for (int x = 0; x < 992; ++x) {
            const uint32_t p = canvas.at(x, middle);
            if ((p >> 16) >= 232 && ((p >> 8) & 0xFF) >= 160) end = x + 1;  // the fill's warm colours
        }
        EXPECT_NEAR(end, c.fill_end, 2) << c.progress;
        // The title and the line in their colours; the line sits below the bar.
        EXPECT_GT(canvas.count(rgb(255, 211, 74), 0, 400), 100);
        EXPECT_GT(canvas.count(rgb(200, 204, 212), 458, 768), 100);
        if (c.progress >= 1) {
            // Both ends rounded: the fill's top row keeps clear of the track's right end.
            EXPECT_LT(canvas.at(201 + 590, 432) >> 16, 200u);
        }
        SDL_DestroyRenderer(screen.take_renderer());
    }
    // Under 600 pixels of height the text is at scale 1 (the title at 2).
    EXPECT_EQ(start_text_scale(599), 1);
    EXPECT_EQ(start_text_scale(600), 2);
}

// The translation step over the synthetic set, with SDL's events on the dummy driver.
class TranslationStepTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        rom_ = new m3::RomSet(m3::load_rom_set(m3::game_spec(), m3::testing::synthetic_set("good"), recomp::decode_insn));
    }
    static void TearDownTestSuite() {
        delete rom_;
        SDL_Quit();
    }
    TranslationOutcome run(const std::filesystem::path& cache, int slow_ms, bool fail,
                           std::chrono::milliseconds quit_after = std::chrono::milliseconds(-1)) {
        Canvas canvas(496, 384);
        StartScreen screen;
        screen.renderer = SDL_CreateSoftwareRenderer(canvas.surface);
        TranslationStep step;
        step.rom = rom_;
        step.cache_folder = cache;
        step.screen = &screen;
        step.watchdog = &watchdog_;
        step.slow_ms = slow_ms;
        step.fail = fail;
        std::thread quitter;
        if (quit_after.count() >= 0)
            quitter = std::thread([quit_after] {
                std::this_thread::sleep_for(quit_after);
                SDL_Event e{};
                e.type = SDL_QUIT;
                SDL_PushEvent(&e);
            });
        TranslationOutcome out = run_translation_step(step);
        if (quitter.joinable()) quitter.join();
        SDL_DestroyRenderer(screen.take_renderer());
        return out;
    }
    static m3::RomSet* rom_;
    tools::problems::Watchdog watchdog_;
};
m3::RomSet* TranslationStepTest::rom_ = nullptr;

TEST_F(TranslationStepTest, ColdThenCachedThenFailedThenStopped) {
    const std::filesystem::path cache = std::filesystem::path(std::getenv("QUARREND_TEST_HOME")) / "jit-cache";
    // Cold and slowed past 300 ms: the page is drawn, every report beats the watchdog.
    const uint64_t beats = watchdog_.progress.load();
    TranslationOutcome cold = run(cache, 30, false);
    EXPECT_EQ(cold.kind, TranslationOutcome::done) << cold.error;
    EXPECT_TRUE(cold.drew);
    EXPECT_FALSE(cold.cache_folder.empty());
    EXPECT_GE(watchdog_.progress.load() - beats, 5u);

    // From the cache, under 300 ms: nothing is drawn. (A sanitizer build may load it slower.)
    TranslationOutcome warm = run(cache, 0, false);
    EXPECT_EQ(warm.kind, TranslationOutcome::done);
    if (warm.seconds < 0.28) {
        EXPECT_FALSE(warm.drew) << warm.seconds;
    }
    // The same root; the entry may be another tier's (the cold start's fast tier, or the full-speed
    // one if it was written in between).
    EXPECT_EQ(warm.cache_folder.parent_path(), cold.cache_folder.parent_path());

    // A failure comes back with the translator's text.
    TranslationOutcome failed = run(std::filesystem::path(std::getenv("QUARREND_TEST_HOME")) / "other-cache", 0, true);
    EXPECT_EQ(failed.kind, TranslationOutcome::failed);
    EXPECT_EQ(failed.error, "jit: a test failure (QUARREND_TEST_JIT_FAIL)");

    // A quit during a slowed translation: the translator noticed the stop (it gave no result).
    TranslationOutcome stopped = run(std::filesystem::path(std::getenv("QUARREND_TEST_HOME")) / "third-cache", 400,
                                     false, std::chrono::milliseconds(100));
    EXPECT_EQ(stopped.kind, TranslationOutcome::cancelled);
    EXPECT_TRUE(stopped.cache_folder.empty());
    EXPECT_TRUE(stopped.error.empty());
}

}  // namespace
