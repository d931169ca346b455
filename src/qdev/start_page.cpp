// qdev start-page: one of the start pages (the ROM set chooser, or the translation's progress at a
// value) in a window, on the GPU with the menu as quarrend starts, or with --no-gpu on SDL's 2D
// renderer.
#include "qdev/args.hpp"
#include "qdev/qdev.hpp"
#include "start/rom_chooser.hpp"
#include "start/start_options.hpp"
#include "start/start_screen.hpp"
#include "start/start_window.hpp"
#include "tools/settings.hpp"

#include <SDL.h>

#include <cstdio>
#include <string>

namespace {

// The text is optional so that an empty --text differs from none. Negative frames mean no limit,
// which --frames itself can't set, as it starts at 1.
struct Options {
    std::string page;
    float value = 0.5f;
    std::optional<std::string> text;
    bool no_gpu = false;
    int frames = -1;
};

void table(qdev::OptionTable& t, Options& o) {
    const char* which = "which page: chooser or progress";
    t.word("PAGE", "chooser or progress", qdev::one_of(o.page, {"chooser", "progress"}, which)).required(which);
    t.value("--value", "P", "the progress bar's value (0.5 without it)",
            qdev::number(o.value, -1e9, 1e9, "not a number: {}"));
    t.value("--text", "T", "the page's text", [&o](const std::string& text) { o.text = text; });
    t.flag("--no-gpu", "on SDL's 2D renderer", o.no_gpu);
    t.value("--frames", "N", "shows N frames, up to 1000000 (until it is left without it)",
            qdev::count(o.frames, 1, 1000000, "not a count of frames: {}"));
}

int start_page(Options& o) {
    const bool chooser = o.page == "chooser";
    const float value = o.value;
    // Without --text the progress page gets a sample line and the chooser an empty text.
    const std::string text = o.text.value_or(chooser ? "" : "Part 19 of 48");
    const bool use_gpu = !o.no_gpu;
    const int frames = o.frames;

    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
        std::fprintf(stderr, "start-page: SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    int rc = 0;
    {
        // This block closes before SDL_Quit, so on the normal way out the objects in it are
        // destroyed while SDL is still up.
        StartOptions options;
        options.scale = 2;
        std::string refused;
        // Default settings are used here, not the user's saved ones, so the window depends only on
        // the options set above.
        SDL_Window* window = make_window(plan_window(options, tools::Settings{}, {}), use_gpu, refused);
        if (!window) {
            std::fprintf(stderr, "start-page: %s\n", SDL_GetError());
            SDL_Quit();
            return 1;
        }
        set_window_icon(window);
        // With --no-gpu this stays unopened, and the screen below then gets neither presenter nor
        // menu.
        StartGpu gpu;
        if (use_gpu) {
            SDL_ShowWindow(window);
            // A refusal from make_window skips opening the GPU, and the message takes its reason
            // from whichever step failed.
            if (!refused.empty() || !open_start_gpu(gpu, window, false, 1, false)) {
                std::fprintf(stderr, "start-page: no GPU (%s)\n", refused.empty() ? gpu.error.c_str() : refused.c_str());
                gpu.release();
                SDL_DestroyWindow(window);
                SDL_Quit();
                return 1;
            }
            // A menu that doesn't start isn't fatal: the page is then shown through the presenter
            // alone.
            if (!start_menu(gpu, window)) std::printf("start-page: no menu (%s)\n", gpu.menu.error.c_str());
        }
        {
            // The screen points into gpu, so its scope ends before gpu.release().
            StartScreen screen;
            screen.window = window;
            if (gpu.opened) {
                screen.presenter = &gpu.presenter;
                if (gpu.menu_started) screen.menu = &gpu.menu;
            }
            std::printf("start-page: %s on %s\n", o.page.c_str(),
                        screen.menu ? "the menu" : screen.presenter ? "the GPU" : "the 2D renderer");
            // The flush makes the line visible while the window is open, even when stdout is a
            // pipe.
            std::fflush(stdout);
            if (chooser) {
                // The chooser runs its own loop and takes the frame limit through the screen; the
                // progress page is counted by the loop below.
                screen.frames_left = frames;
                std::optional<std::string> chosen = choose_rom_set(screen, text);
                if (chosen)
                    std::printf("start-page: chose %s\n", chosen->c_str());
                else
                    std::printf("start-page: left\n");
            } else {
                for (int f = 0; frames < 0 || f < frames; ++f) {
                    SDL_Event e;
                    bool quit = false;
                    // The queue is emptied before quit is acted on, and no further frame is drawn
                    // after it.
                    while (SDL_PollEvent(&e))
                        if (e.type == SDL_QUIT || (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE)) quit = true;
                    if (quit) break;
                    show_translation_progress(screen, value, text);
                    // The pause keeps the loop to about 60 frames a second at most: 100 frames
                    // take at least 1.6 s.
                    SDL_Delay(16);
                }
                std::printf("start-page: shown\n");
            }
        }
        // The GPU goes before the window it was opened on, and both before SDL.
        gpu.release();
        SDL_DestroyWindow(window);
    }
    SDL_Quit();
    return rc;
}

}  // namespace

QDEV_COMMAND("start-page", "one start page in a window", Options, table, start_page);
