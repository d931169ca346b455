// The game's run on the main thread, from the closed start screen to the shutdown: the wiring
// (the shared record, the sound, the folders, F10's last save, the pads, the boards), the main
// loop (one pass per picture: the wait, the events, the menu's opening and closing, the controls,
// the boards' pictures and stops, the 3D on the GPU, the once-a-second line, the drawing), and the
// shutdown ("quarrend: closed normally").
#pragma once

#include <SDL.h>

#include <functional>
#include <string>
#include <vector>

struct StartOptions;
struct StartEnv;
struct GpuDevice;
struct PicturePresenter;
struct GpuRenderer;
class MainLoop;
struct UpdateRun;
namespace tools {
struct Settings;
}
namespace tools::problems {
class Saver;
class Watchdog;
}  // namespace tools::problems
namespace ui {
class Menu;
}
namespace m3 {
struct RomSet;
}

// What start-up hands the game: everything here outlives the call, and start-up releases it
// afterwards (the window, the GPU objects, the menu, SDL). The game's code must be translated and
// loaded already.
struct GameStart {
    const StartOptions& options;
    const StartEnv& env;
    tools::Settings& settings;
    const std::string& settings_path;  // "settings.ini" in the data folder
    std::string& settings_saved;       // the settings text last loaded or saved
    bool settings_writable = true;     // false: the file there couldn't be read; never written over
    const std::string& data;           // the data folder, ending with "/"
    const std::string& last_crash;     // the last run's crash name; empty when it ended cleanly
    SDL_Window* window = nullptr;
    // With the GPU: the device and the presenter set up on it. Both null with "--no-gpu".
    GpuDevice* gpu = nullptr;
    PicturePresenter* presenter = nullptr;
    // Start-up's 3D renderer on that device, when it made one: the game takes it over.
    GpuRenderer* renderer_3d = nullptr;
    // Without the GPU: SDL's 2D renderer on the window.
    SDL_Renderer* renderer = nullptr;
    ui::Menu* menu = nullptr;  // null when the menu isn't built
    tools::problems::Watchdog& watchdog;
    tools::problems::Saver* saver = nullptr;
    const m3::RomSet& rom;
    std::string rom_path{};      // the set's path, as start-up found it (UTF-8)
    std::string cache_folder{};  // the translation cache's folder this run used; empty: none
    // The updater's run: the check, the start health, the download (null: none).
    UpdateRun* updates = nullptr;
    // Tests and the benchmark look at the loop after every pass.
    std::function<void(const MainLoop&)> after_pass{};
};

// Runs the game until it is quit or a "--frames" run ends; returns the exit value.
int play_game(GameStart& start);
