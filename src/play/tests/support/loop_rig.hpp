// The main loop over a record of its own for tests and the benchmark: one board that never runs,
// the menu given, no waits (each pass finds its picture ready), on the test pace clock.
#pragma once

#include "m3/rom/rom_set.hpp"
#include "play/game_wiring.hpp"
#include "play/main_loop.hpp"
#include "play/main_pass.hpp"
#include "play/tests/support/test_pace_clock.hpp"
#include "start/start_options.hpp"
#include "tools/settings.hpp"
#include "tools/watchdog.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace testsupport {

struct LoopRig {
    StartOptions options;
    StartEnv env;
    std::string path, saved, data, crash;
    tools::problems::Watchdog watchdog;
    m3::RomSet rom;
    GameStart start;
    GameShared shared;
    DisplaySetUp display;
    ui::PadList pads;
    TestPaceClock clock;
    std::unique_ptr<MainLoop> loop;

    // `data`: the data folder, ending in "/" (the screenshots go there).
    LoopRig(ui::Menu& menu, tools::Settings& settings, std::string data_folder)
        : data(std::move(data_folder)),
          start{.options = options, .env = env, .settings = settings, .settings_path = path, .settings_saved = saved,
                .data = data, .last_crash = crash, .watchdog = watchdog, .rom = rom, .after_pass = {}},
          display(nullptr, nullptr, settings, shared) {
        options.boards = 1;
        finish_options(options);
        start.menu = &menu;
        shared.seats = 1;
        shared.screenshots_folder = data;
        loop = std::make_unique<MainLoop>(start, shared, display, pads, clock);
    }
    // One pass, its picture ready; what it took, in ms.
    double pass() {
        {
            std::lock_guard<std::mutex> g(shared.lock);
            ++shared.pictures_made;
        }
        const auto t0 = std::chrono::steady_clock::now();
        loop->pass();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
};

}  // namespace testsupport
