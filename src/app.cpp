// The program's start-up, step by step. Everything it creates lives in quarrend_main's scope and is
// released in reverse order on every way out; the log, the crash handling's two texts and the
// thread names are the only process-wide things it sets up.
#include "app.hpp"

#include "controllers.hpp"
#include "helpers.hpp"
#include "list_audio.hpp"
#include "platform/signals.hpp"
#include "render/png_writer.hpp"
#include "rom_set_step.hpp"
#include "start_options.hpp"
#include "tools/crash.hpp"
#include "tools/data_folder.hpp"
#include "tools/log.hpp"
#include "tools/settings.hpp"

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// What SDL_Init brought up; shut down on every way out after it.
struct SdlUp {
    bool up = false;
    ~SdlUp() {
        if (up) SDL_Quit();
    }
};

}  // namespace

int quarrend_main(int argc, char** argv) {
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

    // 17. The command line's overrides reach the file only when the settings are saved later.
    apply_option_overrides(options, settings);

    // 20. The ROM set: checked, read and verified; a good path chosen here becomes the setting.
    RomSetStepResult rom = run_rom_set_step({options.rom_path, settings.rom_path, {}});
    if (rom.exit_code >= 0) return rom.exit_code;
    if (rom.store_setting) {
        settings.rom_path = rom.path;
        if (!options.frames_mode && settings_problem.empty())
            tools::save_settings(settings_path, settings, settings_saved, settings_changed);
    }

    // The window, the GPU, the translation and the game follow. Until they are built the run ends here.
    std::printf("quarrend: start-up ends after the ROM set for now: the window, the translation and the game "
                "are not built yet\n");
    // A picture still being written is given a moment to finish.
    render::wait_for_png_writers(std::chrono::seconds(2));
    return 0;
}
