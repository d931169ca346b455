// The arcade settings as the menu edits them: a copy of the shown board's EEPROM (128 bytes, the
// words in host order, as the boards' slots keep it) read into the four values when the menu opens,
// and the flag that a page changed them. When the menu closes with the flag set, the program
// writes the four values into every board's own settings block and starts the game again.
#pragma once

#include "saves/board_files.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ui {

struct ArcadeSettingsCopy {
    std::array<uint16_t, 64> eeprom{};
    bool valid = false;        // the copy holds a valid settings block
    uint16_t difficulty = 2;   // 0 to 4
    uint8_t region = 0;        // 1 to 4; 0 unknown
    uint8_t coin = 1;          // 27: free play
    bool demo_sound = true;
    bool arcade_settings_changed = false;

    // From a slot's 128 bytes (any other size: no valid copy, the values as they are).
    static ArcadeSettingsCopy of(const std::vector<uint8_t>& slot_eeprom);
    // The values the boards get.
    saves::ArcadeSettings values() const;
};

// "arcade settings: difficulty Normal, region Export, free play off, demo sound on: into every
// board, the game started again"
std::string arcade_settings_line(const ArcadeSettingsCopy& copy);

}  // namespace ui
