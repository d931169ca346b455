// The Game page: what concerns the arcade machine and the program as a whole: a reset, the
// arcade's own settings and test menu, a service credit, the ROM set, the update check and going
// back to the version before the last update, the data folder, the save states and problem reports.
#pragma once

#include "tools/settings.hpp"
#include "ui/menu_ui.hpp"
#include "ui/pads.hpp"
#include "ui/pages/arcade_settings.hpp"
#include "ui/pages/game_restart.hpp"
#include "ui/pages/report_pages.hpp"
#include "ui/pages/rom_set_page.hpp"
#include "ui/pages/update_page.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace ui {

// What the game hands the page; everything outlives the menu.
struct GamePageInputs {
    Menu& menu;
    tools::Settings& settings;
    bool& settings_changed;
    std::atomic<bool>& running;  // the main loop's: the go-back row clears it
    int& restart_request;        // 2: go back to the previous version after the shutdown
    // Steady-clock times (ns) until which the main loop holds the arcade's test and service
    // buttons pressed.
    int64_t& test_hold_until;
    int64_t& service_hold_until;
    GameRestart& restart;
    ArcadeSettingsPageInputs arcade;
    const PadList& pads;  // the hotkeys' names
    std::string version{};  // this program's
    std::string data_folder{};
    uint64_t cabinets = 1;
    const UpdateState* update = nullptr;  // null: no updater, nothing kept
    bool installs_off = false;            // QUARREND_UPDATE_INSTALL began with "0"
    std::function<bool()> network_game{};  // one exists; null: none
    // Its game has started (the top page then has no "Game" row); null: none has.
    std::function<bool()> network_game_started{};
    std::function<MenuPage()> saves_page{};  // the Saves page over the running game
    const RomSetPageInputs* rom_set = nullptr;  // the ROM set page's; null: no "ROM set" row
    const ReportPagesInputs* report = nullptr;  // the report pages'; null: no "Report a problem" row
    std::function<int64_t()> now_ns{};     // null: the steady clock
    std::function<void(const std::string&)> print{};  // null: standard output
};

MenuPage build_game_page(const GamePageInputs& in);
void open_game_page(const GamePageInputs& in);

// The menu's own reset: closes the menu, then starts the game again as at power-on.
void reset_game(Menu& menu, GameRestart& restart);
// Opens the data folder in the desktop's file manager; logs why it can't. The menu stays open.
void open_data_folder(const std::string& path, const std::function<void(const std::string&)>& print = {});

}  // namespace ui
