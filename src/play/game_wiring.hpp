// What the main loop builds before the game starts: the shared record with the main loop's own
// part (the notice board, the problem saver and the watchdog, the folders, F10's last save, the
// save writer's news), the current-game slot, F10's last save and the scripted menu keys.
#pragma once

#include "run/shared.hpp"
#include "ui/notices.hpp"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace tools::problems {
class Saver;
class Watchdog;
}  // namespace tools::problems

// The run loop's record with the fields only the main loop and the services it starts use.
struct GameShared : Shared {
    ui::NoticeBoard notices;
    tools::problems::Saver* saver = nullptr;
    std::string saves_folder, screenshots_folder;  // each ends with "/"
    std::string undo_path;  // "quarrend-undo.state" in the saves folder: the state a load can go back to
    std::string last_save;                         // F10's: the save to load
    // Under lock: when not empty, the next save's path; such a save is quiet (the undo state).
    std::string next_save_name;
    // The save writer's news, under lock: saves finished (written or not), and the path written
    // last with a notice, whose picture is still to be written.
    uint64_t save_count = 0;
    std::string last_save_path;
    bool quiet_save_written = false;  // how the last quiet save ended: its file is in place
};

// The current game, for the watchdog's and the problem saver's threads: null until the game is
// wired and again once it is released.
std::atomic<GameShared*>& current_game();

// F10's last save in the saves folder: of the files "quarrend-<digits>.state", the one modified
// last (a later one in the listing wins only when strictly newer); empty when none or the folder
// can't be listed.
std::string find_last_save(const std::string& saves_folder);

// QUARREND_MENU_KEYS' value as scancodes: cut at commas, "esc" and "enter" by name, any other piece
// by SDL's key name; pieces SDL doesn't know are dropped.
std::vector<int> parse_menu_keys(const std::string& value);
