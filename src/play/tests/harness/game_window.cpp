// The game in a window as start-up makes it: see game_window.hpp.
#include "play/tests/harness/game_window.hpp"

#include "jit/game_hooks.hpp"
#include "jit/prepare.hpp"
#include "m3/rom/game_spec.hpp"
#include "m3/rom/rom_set.hpp"
#include "play/game_wiring.hpp"
#include "play/main_loop.hpp"
#include "ppc/decoder.hpp"
#include "render/picture_presenter.hpp"
#include "start/start_options.hpp"
#include "tools/settings.hpp"
#include "tools/watchdog.hpp"
#include "ui/menu_ui.hpp"

#include <SDL.h>

#include <cstdio>
#include <mutex>

namespace {

struct PrintingSaver final : tools::problems::Saver {
    void report(tools::problems::Problem p) override {
        std::printf("harness: problem %s: %s\n", p.kind.c_str(), p.text.c_str());
    }
};

// After each pass: board 0's input word whenever it changes.
struct InputWatch {
    int last = -1;
    void look() {
        GameShared* g = current_game().load();
        if (!g) return;
        int word;
        {
            std::lock_guard<std::mutex> l(g->lock);
            word = g->boards[0].window.input_word;
        }
        if (word == last) return;
        std::printf("harness: input %06x\n", unsigned(word));
        std::fflush(stdout);
        last = word;
    }
};

}  // namespace

int run_game_in_window(const std::vector<std::string>& args, const std::function<void(tools::Settings&)>& adjust,
                       std::function<void(const MainLoop&)> after_pass) {
    StartOptions options;
    read_handover_options(args, options);
    read_options(args, options);
    finish_options(options);
    StartEnv env = read_start_env();
    if (!options.rom_path) {
        std::fprintf(stderr, "usage: game_window ROMSET [options]\n");
        return 2;
    }
    const std::string data = std::getenv("HARNESS_DATA") ? std::getenv("HARNESS_DATA") : "./";
    tools::Settings settings;
    apply_option_overrides(options, settings);
    if (adjust) adjust(settings);
    const std::string settings_path = data + "settings.ini";
    std::string settings_saved = tools::settings_text(settings);
    const std::string last_crash;

    m3::RomSet rom = m3::load_rom_set(m3::game_spec(), *options.rom_path, recomp::decode_insn);
    jit::prepare(m3::game_spec(), rom, jit::Options{}, recomp::game_hook_addresses);

    if (SDL_Init(SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
        std::fprintf(stderr, "harness: SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    const int w = kPictureWidth * options.scale * options.columns, h = kPictureHeight * options.scale * options.rows;
    SDL_Window* window = SDL_CreateWindow("Quarrend", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                          (options.gpu ? SDL_WINDOW_VULKAN : 0) | SDL_WINDOW_RESIZABLE |
                                              SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window) {
        std::fprintf(stderr, "harness: %s\n", SDL_GetError());
        return 1;
    }
    GpuDevice gpu;
    PicturePresenter presenter;
    SDL_Renderer* renderer = nullptr;
    ui::Menu menu;
    bool gpu_ready = false, menu_built = false;
    if (options.gpu) {
        if (!create_gpu_device(gpu, window, options.fifo) || !setup_presenter(presenter, gpu)) {
            std::fprintf(stderr, "harness: no GPU (%s)\n", gpu.error.c_str());
            return 1;
        }
        gpu_ready = true;
        menu_built = menu.start_menu_ui(gpu.device, window);
        if (menu_built)
            presenter.overlay = [&](gpu::CommandBuffer* cb, gpu::Texture* t, unsigned tw, unsigned th) {
                menu.draw_menu_frame(cb, t, tw, th);
            };
    } else {
        renderer = SDL_CreateRenderer(window, -1, 0);
        if (!renderer) {
            std::fprintf(stderr, "harness: %s\n", SDL_GetError());
            return 1;
        }
    }
    tools::problems::Watchdog watchdog;
    InputWatch watch;
    PrintingSaver saver;

    int x = 0, y = 0;
    SDL_GetWindowPosition(window, &x, &y);
    std::printf("harness: window %u at %d %d size %d %d\n", SDL_GetWindowID(window), x, y, w, h);
    std::fflush(stdout);

    GameStart start{.options = options,
                    .env = env,
                    .settings = settings,
                    .settings_path = settings_path,
                    .settings_saved = settings_saved,
                    .data = data,
                    .last_crash = last_crash,
                    .window = window,
                    .gpu = gpu_ready ? &gpu : nullptr,
                    .presenter = gpu_ready ? &presenter : nullptr,
                    .renderer = renderer,
                    .menu = menu_built ? &menu : nullptr,
                    .watchdog = watchdog,
                    .saver = &saver,
                    .rom = rom,
                    .after_pass = [&](const MainLoop& loop) {
                        watch.look();
                        if (after_pass) after_pass(loop);
                    }};
    const int code = play_game(start);

    presenter.overlay = nullptr;
    if (menu_built) menu.stop_menu_ui();
    destroy_presenter(presenter);
    destroy_gpu_device(gpu);
    if (renderer) SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return code;
}
