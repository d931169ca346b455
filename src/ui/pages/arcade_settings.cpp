// The arcade settings as the menu edits them: see arcade_settings.hpp.
#include "ui/pages/arcade_settings.hpp"

#include "m3/devices/eeprom.hpp"
#include "ui/pages/shared_rows.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace ui {

namespace {

// Edits the arcade settings in a copy of the board's EEPROM words and hands the result to a game
// restart. The four edits go through set_word, which keeps both copies of a word, the CRC, the
// decoded fields and the changed flag in step. The page's rows read and edit that one copy through
// a pointer, and the flag keeps it from being reloaded until closing the menu consumes it.
constexpr const char* kDifficulties[] = {"Easiest", "Easy", "Normal", "Hard", "Hardest"};
// Regions count from 1, so the index is the region less one: 3 is Export.
constexpr const char* kRegions[] = {"Japan", "U.S.A.", "Export", "Australia"};
// The settings' words; each has its second copy 29 words on.
constexpr size_t kCoinWord = 11, kRegionWord = 12, kDifficultyWord = 16, kDemoWord = 17, kCopyOffset = 29;
constexpr uint8_t kFreePlay = 27;

// Writes the word and its copy, and the CRC again; false when the word already held the value.
bool set_word(ArcadeSettingsCopy& c, size_t n, uint16_t value) {
    // Both places must match to count as unchanged; if just the second copy differs, it is written
    // again and the flag is set.
    if (c.eeprom[n] == value && c.eeprom[n + kCopyOffset] == value) return false;
    c.eeprom[n] = value;
    c.eeprom[n + kCopyOffset] = value;
    // The CRC comes after both writes, so that it covers the new words, and before read_values,
    // which checks the block first and would keep the old fields if it failed.
    c.eeprom[3] = m3::eeprom_settings_crc(c.eeprom);
    c.arcade_settings_changed = true;
    c.read_values();
    return true;
}

}  // namespace

ArcadeSettingsCopy ArcadeSettingsCopy::of(const std::vector<uint8_t>& board_eeprom) {
    ArcadeSettingsCopy c;
    // The exact size is checked before the raw copy, so a short or empty vector is never read past
    // its end.
    if (board_eeprom.size() == saves::kEepromFileBytes)
        std::memcpy(c.eeprom.data(), board_eeprom.data(), saves::kEepromFileBytes);
    else
        c.eeprom.fill(0xFFFF);
    c.read_values();
    return c;
}

void ArcadeSettingsCopy::read_values() {
    valid = m3::eeprom_settings_valid(eeprom);
    // An invalid block leaves the fields as they were; on a fresh copy those are the defaults,
    // such as difficulty 2 and coin 1.
    if (!valid) return;
    difficulty = eeprom[kDifficultyWord];
    // The region sits in the high byte, so 0x0300 reads as 3; the coin setting below is a low
    // byte.
    region = static_cast<uint8_t>(eeprom[kRegionWord] >> 8);
    coin = static_cast<uint8_t>(eeprom[kCoinWord] & 0xFF);
    demo_sound = (eeprom[kDemoWord] >> 8) != 0;
}

saves::ArcadeSettings ArcadeSettingsCopy::values() const {
    saves::ArcadeSettings s;
    s.difficulty = difficulty;  // as it is: one the page can't step stays the board's
    s.demo_sound = demo_sound;
    // Shifted back to where the word holds it: region 3 becomes 0x300.
    s.region = unsigned(region) << 8;
    s.free_play = coin == kFreePlay;
    return s;
}

bool step_arcade_difficulty(ArcadeSettingsCopy& c, int step) {
    const uint16_t d = c.eeprom[kDifficultyWord];
    // A value above 4 is refused before the clamp, which would otherwise turn it into Hardest.
    if (d > 4) return false;
    return set_word(c, kDifficultyWord, static_cast<uint16_t>(std::clamp(int(d) + step, 0, 4)));
}

bool step_arcade_region(ArcadeSettingsCopy& c, int step) {
    const uint16_t w = c.eeprom[kRegionWord];
    const int region = w >> 8;
    if (region < 1 || region > 4) return false;
    // The low byte is carried over untouched: 0x0312 stepped by 1 becomes 0x0412, and region 4
    // stepped up stays 4.
    return set_word(c, kRegionWord, static_cast<uint16_t>(std::clamp(region + step, 1, 4) << 8 | (w & 0xFF)));
}

bool toggle_free_play(ArcadeSettingsCopy& c) {
    const uint16_t w = c.eeprom[kCoinWord];
    // Turning free play off gives 1, not the earlier setting: a coin value of 5 goes to 27, then
    // to 1.
    const uint16_t coin = (w & 0xFF) == kFreePlay ? 1 : kFreePlay;
    return set_word(c, kCoinWord, static_cast<uint16_t>((w & 0xFF00) | coin));
}

bool toggle_demo_sound(ArcadeSettingsCopy& c) {
    const uint16_t w = c.eeprom[kDemoWord];
    // Any non-zero high byte counts as on and is cleared; from zero it becomes 1, so 0x0034 turns
    // into 0x0134.
    return set_word(c, kDemoWord, static_cast<uint16_t>(((w >> 8) == 0 ? 0x100 : 0) | (w & 0xFF)));
}

std::string difficulty_text(const ArcadeSettingsCopy& c) {
    const uint16_t d = c.eeprom[kDifficultyWord];
    return d <= 4 ? kDifficulties[d] : "-";
}

std::string region_text(const ArcadeSettingsCopy& c) {
    const int r = c.eeprom[kRegionWord] >> 8;
    return r >= 1 && r <= 4 ? kRegions[r - 1] : "-";
}

std::string arcade_settings_line(const ArcadeSettingsCopy& c) {
    // This reads the decoded fields, as values() does, so the line names what the restart is
    // given.
    const std::string difficulty = c.difficulty <= 4 ? kDifficulties[c.difficulty] : "?";
    const std::string region = c.region >= 1 && c.region <= 4 ? kRegions[c.region - 1] : "?";
    return "arcade settings: difficulty " + difficulty + ", region " + region + ", free play " +
           (c.coin == kFreePlay ? "on" : "off") + ", demo sound " + (c.demo_sound ? "on" : "off") +
           ": into every board, the game started again\n";
}

MenuPage build_arcade_settings_page(const ArcadeSettingsPageInputs& in) {
    // The setting rows hold this pointer rather than the inputs struct, which may be gone by the
    // time they run. A reload assigns into the same object, so the pointer stays good.
    ArcadeSettingsCopy* c = &in.copy;
    if (!c->arcade_settings_changed)
        *c = ArcadeSettingsCopy::of(in.board_eeprom ? in.board_eeprom() : std::vector<uint8_t>());
    std::vector<MenuItem> rows;
    // With no valid block the page has no setting rows, so no edit can start from it.
    if (!c->valid) {
        // The Back row's own help would hide the note, the one thing this page has to say.
        MenuItem back = make_back_item(in.menu);
        back.help.clear();
        rows.push_back(std::move(back));
        return MenuPage("Arcade settings", "Not set up yet: the game sets them up as it first starts.", std::move(rows));
    }
    rows.emplace_back("Difficulty", "How hard the enemies fight (the test menu's GAME DIFFICULTY).",
                      [c] { return difficulty_text(*c); }, [c](int step) { step_arcade_difficulty(*c, step); });
    rows.emplace_back("Region",
                      "The arcade's country: Japan, U.S.A., Export (this ROM set's own) or Australia. The game's own "
                      "setting, which its test menu shows but doesn't let the operator change.",
                      [c] { return region_text(*c); }, [c](int step) { step_arcade_region(*c, step); });
    // The step's direction is ignored here and for the demo sound: either way flips the value.
    rows.emplace_back("Free play",
                      "Start and continue without coins: the arcade's own COIN/CREDIT SETTING #27. Off, back to its "
                      "default, a coin a credit.",
                      [c] { return on_off_text(c->coin == kFreePlay); }, [c](int) { toggle_free_play(*c); });
    rows.emplace_back("Demo sound", "Sound in the demo between games (the test menu's ADVERTISE SOUND).",
                      [c] { return on_off_text(c->demo_sound); }, [c](int) { toggle_demo_sound(*c); });
    rows.push_back(make_back_item(in.menu));
    return MenuPage("Arcade settings", "A change restarts the game when the menu closes.", std::move(rows));
}

void open_arcade_settings_page(const ArcadeSettingsPageInputs& in) { in.menu.push(build_arcade_settings_page(in)); }

bool close_arcade_settings(ArcadeSettingsCopy& copy, GameRestart& restart,
                           const std::function<void(const std::string&)>& print) {
    if (!copy.arcade_settings_changed) return false;
    // Clearing the flag makes a second close return false; the fields keep their values for the
    // line and the restart below.
    copy.arcade_settings_changed = false;
    const std::string line = arcade_settings_line(copy);
    if (print) {
        print(line);
    } else {
        std::fputs(line.c_str(), stdout);
        // Flushed so that the line is out before the restart begins.
        std::fflush(stdout);
    }
    restart.restart_with(copy.values());
    return true;
}

}  // namespace ui
