// The arcade settings as the menu edits them: a copy of the shown board's EEPROM (128 bytes, the
// words in host order, as the board holds them), the four values read from it, and the flag that a
// page changed it. The Arcade settings page edits the copy's words (each with its second copy 29
// words on, and the CRC in word 3); when the menu closes with the flag set, the four values go into
// every board's own settings block and the game starts again.
#pragma once

#include "saves/board_files.hpp"
#include "ui/menu_ui.hpp"
#include "ui/pages/game_restart.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ui {

struct ArcadeSettingsCopy {
    std::array<uint16_t, 64> eeprom{};
    bool valid = false;        // the copy holds a valid settings block
    uint16_t difficulty = 2;   // word 16 as it is: 0 to 4 is a difficulty
    uint8_t region = 0;        // 1 to 4; anything else unknown
    uint8_t coin = 1;          // 27: free play
    bool demo_sound = true;
    bool arcade_settings_changed = false;

    // From a board's 128 bytes (any other size: all 0xFF, no valid copy).
    static ArcadeSettingsCopy of(const std::vector<uint8_t>& board_eeprom);
    // The values again from the words.
    void read_values();
    // The values the boards get.
    saves::ArcadeSettings values() const;
};

// The page's four edits; each that changes a word writes it at n and n + 29, the CRC into word 3,
// and sets the flag. One that changes nothing (a difficulty at its end, a region not set) leaves
// the copy and the flag alone. True when a word changed.
bool step_arcade_difficulty(ArcadeSettingsCopy& copy, int step);
bool step_arcade_region(ArcadeSettingsCopy& copy, int step);
bool toggle_free_play(ArcadeSettingsCopy& copy);
bool toggle_demo_sound(ArcadeSettingsCopy& copy);
// "Easiest" to "Hardest", or "-" above 4; the region's name, or "-" outside 1 to 4.
std::string difficulty_text(const ArcadeSettingsCopy& copy);
std::string region_text(const ArcadeSettingsCopy& copy);

// "arcade settings: difficulty Normal, region Export, free play off, demo sound on: into every
// board, the game started again"
std::string arcade_settings_line(const ArcadeSettingsCopy& copy);

struct ArcadeSettingsPageInputs {
    Menu& menu;
    ArcadeSettingsCopy& copy;  // outlives the page: changes wait for the menu's close
    // The shown board's EEPROM now, taken under the game's lock; empty without a board.
    std::function<std::vector<uint8_t>()> board_eeprom;
};

// Takes the copy afresh from the board unless changes wait in it, then the page over it.
MenuPage build_arcade_settings_page(const ArcadeSettingsPageInputs& in);
void open_arcade_settings_page(const ArcadeSettingsPageInputs& in);

// The menu's close: with changes waiting, logs the line and starts the game again with them; the
// flag is cleared. False when nothing waited.
bool close_arcade_settings(ArcadeSettingsCopy& copy, GameRestart& restart,
                           const std::function<void(const std::string&)>& print = {});

}  // namespace ui
