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
#include <cstdlib>
#include <string>

namespace {

int refuse(const std::string& why) {
    std::fprintf(stderr, "start-page: %s\n", why.c_str());
    return 2;
}

int start_page(const std::vector<std::string>& args) {
    if (args.empty() || (args[0] != "chooser" && args[0] != "progress"))
        return refuse("which page: chooser or progress");
    const bool chooser = args[0] == "chooser";
    float value = 0.5f;
    std::string text = chooser ? "" : "Part 19 of 48";
    bool use_gpu = true;
    int frames = -1;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--no-gpu") {
            use_gpu = false;
            continue;
        }
        if (i + 1 >= args.size()) return refuse("missing the value of " + a);
        const std::string& v = args[++i];
        if (a == "--value") {
            char* end = nullptr;
            value = std::strtof(v.c_str(), &end);
            if (end == v.c_str() || *end) return refuse("not a number: " + v);
        } else if (a == "--text") {
            text = v;
        } else if (a == "--frames") {
            auto n = qdev::parse_count(v);
            if (!n || *n == 0 || *n > 1000000) return refuse("not a count of frames: " + v);
            frames = int(*n);
        } else {
            return refuse("unknown option " + a);
        }
    }

    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
        std::fprintf(stderr, "start-page: SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    int rc = 0;
    {
        StartOptions options;
        options.scale = 2;
        std::string refused;
        SDL_Window* window = make_window(plan_window(options, tools::Settings{}, {}), use_gpu, refused);
        if (!window) {
            std::fprintf(stderr, "start-page: %s\n", SDL_GetError());
            SDL_Quit();
            return 1;
        }
        set_window_icon(window);
        StartGpu gpu;
        if (use_gpu) {
            SDL_ShowWindow(window);
            if (!refused.empty() || !open_start_gpu(gpu, window, false, 1, false)) {
                std::fprintf(stderr, "start-page: no GPU (%s)\n", refused.empty() ? gpu.error.c_str() : refused.c_str());
                gpu.release();
                SDL_DestroyWindow(window);
                SDL_Quit();
                return 1;
            }
            if (!start_menu(gpu, window)) std::printf("start-page: no menu (%s)\n", gpu.menu.error.c_str());
        }
        {
            StartScreen screen;
            screen.window = window;
            if (gpu.opened) {
                screen.presenter = &gpu.presenter;
                if (gpu.menu_started) screen.menu = &gpu.menu;
            }
            std::printf("start-page: %s on %s\n", args[0].c_str(),
                        screen.menu ? "the menu" : screen.presenter ? "the GPU" : "the 2D renderer");
            std::fflush(stdout);
            if (chooser) {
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
                    while (SDL_PollEvent(&e))
                        if (e.type == SDL_QUIT || (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE)) quit = true;
                    if (quit) break;
                    show_translation_progress(screen, value, text);
                    SDL_Delay(16);
                }
                std::printf("start-page: shown\n");
            }
        }
        gpu.release();
        SDL_DestroyWindow(window);
    }
    SDL_Quit();
    return rc;
}

}  // namespace

QDEV_COMMAND("start-page",
             "chooser|progress [--value P] [--text T] [--no-gpu] [--frames N]: one start page in a window",
             start_page);
