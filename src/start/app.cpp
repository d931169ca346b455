// The program's start-up, step by step. Everything it creates lives in quarrend_main's scope and is
// released in reverse order on every way out; the log, the crash handling's two texts and the
// thread names are the only process-wide things it sets up.
#include "start/app.hpp"

#include "helpers.hpp"
#include "jit/tier_one.hpp"
#include "platform/process.hpp"
#include "platform/signals.hpp"
#include "play/display_setup.hpp"
#include "play/main_loop.hpp"
#include "play/updater.hpp"
#include "render/png_writer.hpp"
#include "run/board_thread.hpp"
#include "start/controllers.hpp"
#include "start/list_audio.hpp"
#include "start/problem_saver.hpp"
#include "start/rom_chooser.hpp"
#include "start/rom_set_step.hpp"
#include "start/start_options.hpp"
#include "start/start_screen.hpp"
#include "start/start_window.hpp"
#include "start/translation_step.hpp"
#include "tools/crash.hpp"
#include "tools/data_folder.hpp"
#include "tools/log.hpp"
#include "tools/pad_layouts.hpp"
#include "tools/settings.hpp"
#include "tools/system_text.hpp"
#include "tools/watchdog.hpp"
#include "update/web.hpp"

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// What SDL_Init brought up; shut down on every way out after it.
struct SdlUp {
    bool up = false;
    void quit() {
        if (up) SDL_Quit();
        up = false;
    }
    ~SdlUp() { quit(); }
};

struct WindowOwner {
    SDL_Window* window = nullptr;
    void destroy() {
        if (window) SDL_DestroyWindow(window);
        window = nullptr;
    }
    ~WindowOwner() { destroy(); }
};

int env_int(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::atoi(v) : 0;
}

int start_and_play(int argc, char** argv) {
    // 1. Console: on this system standard output and error are already there. A file-size limit
    // makes writes fail (which every writer handles) rather than end the program without a word.
    platform::ignore_file_size_signal();

    // 2. The command line, in two passes.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    StartOptions options;
    if (read_handover_options(args, options)) {
        std::printf("quarrend %s\n", program_version);
        std::fflush(stdout);
        return 0;
    }
    read_options(args, options);
    if (options.list_audio) return list_audio();
    StartEnv env = read_start_env();

    // 3. The picture grid and the scale.
    finish_options(options);

    // 4. The data folder, and the log in it. Without one, the files land in the working folder:
    // the user is told where (through the log, so the line is in it too).
    const tools::DataFolder found = tools::find_data_folder();
    const std::string& data = found.folder;
    if (env.log) tools::report::start_log(data);
    if (!found.no_folder.empty()) std::fprintf(stderr, "%s\n", tools::no_data_folder_line(found.no_folder).c_str());

    // 5. Crash handling, before anything else installs a signal handler (later ones chain to it).
    tools::report::install_crash_handlers(data, program_version);

    // 6. The main thread's name for crash and hang texts.
    tools::report::name_thread("the window (its main thread)");

    // 7. The last run's crash, if it left its marker.
    const tools::report::CrashMarker last_crash = tools::report::take_crash_marker(data);

    // 8. The update's health, before anything that could fail: an install or a going back that
    // was cut short is put right, and a new version that stopped twice before its first picture
    // is taken out (the version before then runs instead of this run).
    UpdateRun updates;
    if (start_update_health(updates, options, data)) return 0;

    // 9. SDL: audio, video and gamepads.
    SdlUp sdl;
    if (SDL_Init(SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
        std::fprintf(stderr, "quarrend: SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    sdl.up = true;

    // 10. Controllers and the banner.
    start_controllers(data);
    print_banner();
    if (!last_crash.stem.empty())
        std::printf("quarrend: the last run crashed: %s.txt in the data folder\n", last_crash.stem.c_str());
    else if (last_crash.crashed)
        std::printf("quarrend: the last run crashed\n");
    else if (!last_crash.problem.empty())
        std::printf("quarrend: %s: not taken as the crash marker, and left as it is\n", last_crash.problem.c_str());

    // 14. The settings; a missing or bad file leaves the defaults. One that is there but can't be
    // read is never written over: it may be the user's, and the defaults would replace it.
    const std::string settings_path = data + "settings.ini";
    std::string settings_problem;
    tools::Settings settings = tools::load_settings(settings_path, settings_problem);
    if (!settings_problem.empty())
        std::printf("settings: %s: the defaults are used, and the file is left as it is\n", settings_problem.c_str());
    // The text last loaded or saved, and the menu's changed flag: the saves made later (by the ROM
    // set step and the menu) log their changes against it.
    std::string settings_saved = tools::settings_text(settings);
    bool settings_changed = false;

    // 11. The problem saver: bundles sealed to the report key (settings.ini may name its own), or
    // without one a stand-in that logs each problem. The last run's crash is its first problem.
    ProblemSaver problems(data, settings.report_key);
    tools::problems::Saver& saver = problems.saver();
    if (!last_crash.stem.empty()) problems.file_last_crash(last_crash.stem);

    // 12. The hang watchdog over it, reading the game's frame through the current-game slot. It
    // goes first on the way out (declared after), and then the saver saves what is queued.
    tools::problems::Watchdog watchdog;
    watchdog.start(saver, tools::current_frame);

    // 13. The start-up test switches; from here on the watchdog expects its beats.
    watchdog.arm(true);
    TestPad test_pad;
    if (env.test_virtual_pad) {
        attach_test_pad(*env.test_virtual_pad, test_pad);
        tools::add_generic_layouts();
    }

    // 15, 16. Settings that act at once: the release key, the detailed log, the update check.
    choose_release_key(updates, settings.update_key);
    if (settings.detailed_log && !env.net_debug) {
        setenv("QUARREND_NET_DEBUG", "1", 1);
        std::printf("quarrend: detailed logging on\n");
    }
    start_update_check(updates, settings.check_updates, env.update_as);

    // 17. The command line's overrides reach the file only when the settings are saved later.
    apply_option_overrides(options, settings);

    // The full-speed tier, when it is compiled behind the game: left on every way out after the
    // translation, the game's end or an error, with the parts still in LLVM's code generator not
    // waited for. An exception on its way out stops and waits for it instead: the ordinary exit it
    // takes would destroy LLVM's static objects under a thread left running.
    struct LeftOnTheWayOut {
        std::shared_ptr<jit::TierOne> tier_one;
        ~LeftOnTheWayOut() {
            if (tier_one && std::uncaught_exceptions() == 0) tier_one->leave();
        }
    } left;
    std::shared_ptr<jit::TierOne>& tier_one = left.tier_one;

    // 18. The window, hidden until the GPU or the start screen shows it.
    tools::start_step(watchdog, "making the window");
    tools::test_start_hang();
    const WindowPlan plan = plan_window(options, settings, display_bounds());
    std::string vulkan_refused;
    WindowOwner window{make_window(plan, options.gpu, vulkan_refused)};
    if (!window.window) {
        std::fflush(stdout);
        std::fprintf(stderr, "quarrend: %s\n", SDL_GetError());
        return 1;
    }
    set_window_icon(window.window);
    record_start_progress(updates, net::install::StartProgress::WindowOpen);
    if (plan.fullscreen) SDL_SetWindowFullscreen(window.window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    StartGpu gpu;

    // The exits that close the video before the common release: the start screen's renderer, the GPU
    // side, the window, then SDL.
    std::unique_ptr<StartScreen> screen;
    auto close_video = [&] {
        if (screen) screen->destroy_renderer();
        gpu.release();
        window.destroy();
        sdl.quit();
    };

    // 19. The GPU and the menu on it, unless "--no-gpu". A window that Vulkan refused has no GPU.
    if (options.gpu) {
        SDL_ShowWindow(window.window);
        tools::start_step(watchdog, "opening the GPU");
        bool ready = false;
        if (!vulkan_refused.empty()) {
            gpu.error = vulkan_refused;
        } else {
            // The 3D renderer at the scale and shape the game's display set-up will choose, which
            // then takes it over rather than building its programs again.
            int w = 0, h = 0;
            SDL_GetWindowSizeInPixels(window.window, &w, &h);
            const DisplayChoice shape = choose_display(true, options.boards, false, settings, w, h);
            const DisplayChoice on_cpu = choose_display(true, options.boards, false, settings, w, h, true);
            ready = open_start_gpu(gpu, window.window, options.fifo, shape.effective, shape.gpu_3d, shape.side,
                                   on_cpu.effective);
        }
        tools::start_step(watchdog, ready ? "the GPU is ready" : "no GPU");
        // SDL's stand-in video drivers have no display: nobody would see the page.
        const char* driver = SDL_GetCurrentVideoDriver();
        const std::string video = driver ? driver : "";
        if (!ready && (video == "dummy" || video == "offscreen") && !env.test_no_gpu_page) {
            std::printf("quarrend: no display to show the window on (SDL's video driver is \"%s\")\n", video.c_str());
            gpu.release();
            close_video();
            return 1;
        }
        if (!ready) {
            std::printf("quarrend: no GPU (%s)\n", gpu.error.c_str());
            tools::report::set_gpu_name("none (" + gpu.error + ")");
            gpu.release();
            watchdog.arm(false);
            show_no_graphics_card(window.window);
            close_video();
            return 1;
        }
        apply_picture_settings(gpu.presenter, settings);
        const std::string description = describe_gpu_device(gpu.device);
        tools::report::set_gpu_name(description);
        std::string name = gpu::get_device_properties(gpu.device.device).name;
        std::printf("quarrend: drawing with the GPU (%s, %s): %s\n", name.empty() ? "unknown card" : name.c_str(),
                    gpu.device.mailbox ? "mailbox" : "vsync", description.c_str());
        if (!start_menu(gpu, window.window)) std::printf("quarrend: no menu (%s)\n", gpu.menu.error.c_str());
    }

    // The start screen, and QUARREND_TEST_BARS's half second of the progress bar.
    screen = std::make_unique<StartScreen>();
    screen->window = window.window;
    if (gpu.opened) {
        screen->presenter = &gpu.presenter;
        if (gpu.menu_started) screen->menu = &gpu.menu;
    }
    if (env.test_bars >= 0) {
        // The events are dropped, but for a quit: that one is kept for the page that follows.
        bool quit = false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (std::chrono::steady_clock::now() < until) {
            SDL_Event e;
            while (SDL_PollEvent(&e)) quit = quit || e.type == SDL_QUIT;
            show_translation_progress(*screen, float(env.test_bars) / 100.0f, "Part 19 of 48");
            SDL_Delay(16);
        }
        if (quit) {
            SDL_Event e{};
            e.type = SDL_QUIT;
            SDL_PushEvent(&e);
        }
    }

    // 20. The ROM set: checked, read and verified, with the chooser while it is missing or bad; a
    // good path chosen here becomes the setting. The watchdog waits while the user chooses.
    RomSetStepInput rom_input{options.rom_path, settings.rom_path, {}, {}};
    rom_input.choose = [&](const std::string& problem) {
        watchdog.arm(false);
        std::optional<std::string> chosen = choose_rom_set(*screen, problem);
        watchdog.arm(true);
        return chosen;
    };
    rom_input.reading = [&] {
        tools::start_step(watchdog, "reading the ROM set");
        show_reading_rom_set(*screen);
    };
    RomSetStepResult rom = run_rom_set_step(rom_input);
    if (rom.exit_code == 0) {
        // Left from the chooser: an orderly end, a good start for the update's health.
        record_start_progress(updates, net::install::StartProgress::FirstPicture);
        close_video();
        return 0;
    }
    if (rom.exit_code > 0) {
        gpu.release();
        return rom.exit_code;
    }
    if (rom.store_setting) {
        settings.rom_path = rom.path;
        if (!options.frames_mode && settings_problem.empty())
            tools::save_settings(settings_path, settings, settings_saved, settings_changed);
    }

    // 21. The translation, on its own thread while the start screen shows its progress.
    TranslationStep translation;
    translation.rom = &rom.rom;
    translation.cache_folder = translation_cache_folder(settings.jit_cache, env.jit_cache, data);
    translation.boards = static_cast<unsigned>(options.boards);
    translation.screen = screen.get();
    translation.watchdog = &watchdog;
    translation.slow_ms = env_int("QUARREND_TEST_JIT_SLOW_MS");
    translation.fail = std::getenv("QUARREND_TEST_JIT_FAIL") != nullptr;
    const TranslationOutcome translated = run_translation_step(translation);
    tier_one = translated.tier_one;
    if (translated.kind == TranslationOutcome::cancelled) {
        record_start_progress(updates, net::install::StartProgress::FirstPicture);
        close_video();
        return 0;
    }
    if (translated.kind == TranslationOutcome::failed) {
        std::fflush(stdout);
        std::fprintf(stderr, "quarrend: the game couldn't be translated: %s\n", translated.error.c_str());
        const std::string text = "The game couldn't be translated from the ROM set:\n" + translated.error;
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Quarrend", text.c_str(), window.window);
        close_video();
        return 1;
    }

    // 22, first half: the start screen closes; without a GPU the picture's 2D path is made.
    tools::start_step(watchdog, "closing the start screen");
    close_loading_screen(screen->menu);
    SDL_Renderer* start_renderer = screen->take_renderer();
    screen.reset();
    SDL_ShowWindow(window.window);
    SoftwarePath software;
    if (!gpu.opened) {
        std::string error;
        if (!make_software_path(software, start_renderer, window.window, options.columns * 496, options.rows * 384,
                                error)) {
            std::fflush(stdout);
            std::fprintf(stderr, "quarrend: %s\n", error.c_str());
            return 1;
        }
    } else if (start_renderer) {
        SDL_DestroyRenderer(start_renderer);
    }

    // 22, second half, and the main loop: the game's wiring, the loop and its shutdown. The
    // window, the GPU side, the menu and SDL are released after it, on the way out.
    GameStart game{.options = options,
                   .env = env,
                   .settings = settings,
                   .settings_path = settings_path,
                   .settings_saved = settings_saved,
                   .settings_writable = settings_problem.empty(),
                   .data = data,
                   .last_crash = last_crash.stem,
                   .window = window.window,
                   .gpu = gpu.opened ? &gpu.device : nullptr,
                   .presenter = gpu.opened ? &gpu.presenter : nullptr,
                   .renderer_3d = gpu.opened ? &gpu.renderer : nullptr,
                   .renderer = gpu.opened ? nullptr : software.renderer,
                   .menu = gpu.menu_started ? &gpu.menu : nullptr,
                   .watchdog = watchdog,
                   .saver = &saver,
                   .rom = rom.rom,
                   .rom_path = rom.path,
                   .cache_folder = translated.cache_folder.string(),
                   .updates = &updates};
    const int code = play_game(game);
    if (tier_one) tier_one->leave();
    // A picture still being written is given a moment to finish.
    render::wait_for_png_writers(std::chrono::seconds(2));
    return code;
}

}  // namespace

int quarrend_main(int argc, char** argv) {
    const int code = start_and_play(argc, argv);
    // OpenSSL's exit handler frees what a request's thread still uses: those get 2 s, then the
    // process ends without the exit handlers.
    net::stop_transfers();
    if (!net::wait_for_requests(2000)) {
        tools::report::stop_log();
        platform::end_this_process_now(code);
    }
    // Everything the run made is released by now. A tier 1 left compiling reads LLVM's static
    // objects, which the ordinary exit would destroy under it: the process ends without them,
    // after the log's own exit step.
    jit::end_now_if_tier_one_left(code, tools::report::stop_log);
    return code;
}
