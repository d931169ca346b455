// The arcade settings as the menu edits them: see arcade_settings.hpp.
#include "ui/pages/arcade_settings.hpp"

#include "m3/devices/eeprom.hpp"

#include <cstring>

namespace ui {

ArcadeSettingsCopy ArcadeSettingsCopy::of(const std::vector<uint8_t>& slot_eeprom) {
    ArcadeSettingsCopy c;
    if (slot_eeprom.size() != saves::kEepromFileBytes) return c;
    std::memcpy(c.eeprom.data(), slot_eeprom.data(), saves::kEepromFileBytes);
    c.valid = m3::eeprom_settings_valid(c.eeprom);
    if (!c.valid) return c;
    c.difficulty = c.eeprom[16] <= 4 ? c.eeprom[16] : 2;
    c.region = static_cast<uint8_t>(c.eeprom[12] >> 8);
    c.coin = static_cast<uint8_t>(c.eeprom[11] & 0xFF);
    c.demo_sound = (c.eeprom[17] >> 8) != 0;
    return c;
}

saves::ArcadeSettings ArcadeSettingsCopy::values() const {
    saves::ArcadeSettings s;
    s.difficulty = difficulty;
    s.demo_sound = demo_sound;
    s.region = unsigned(region) << 8;
    s.free_play = coin == 27;
    return s;
}

std::string arcade_settings_line(const ArcadeSettingsCopy& c) {
    static const char* const difficulties[] = {"Easiest", "Easy", "Normal", "Hard", "Hardest"};
    static const char* const regions[] = {"Japan", "U.S.A.", "Export", "Australia"};
    const std::string difficulty = c.difficulty <= 4 ? difficulties[c.difficulty] : "?";
    const std::string region = c.region >= 1 && c.region <= 4 ? regions[c.region - 1] : "?";
    return "arcade settings: difficulty " + difficulty + ", region " + region + ", free play " +
           (c.coin == 27 ? "on" : "off") + ", demo sound " + (c.demo_sound ? "on" : "off") +
           ": into every board, the game started again\n";
}

}  // namespace ui
