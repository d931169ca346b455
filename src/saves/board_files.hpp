// The boards' memories that outlive a run, one pair of files per board in the data folder's
// "nvram" folder: "board<i>.eeprom", the EEPROM's 64 words high byte first (exactly 128 bytes), and
// "board<i>.backup", the battery-backed RAM as the board holds it (exactly 131,072 bytes). A file
// of another size is ignored and the board starts blank; files are put in place whole. In memory
// the EEPROM image is the words in host order, as the boards' slots keep it. Also the arcade
// settings the menu writes into the EEPROM's settings block.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace saves {

inline constexpr size_t kEepromFileBytes = 128;
inline constexpr size_t kBackupFileBytes = 131072;

// One board's images: either empty (a blank board) or of their whole size.
struct BoardMemory {
    std::vector<uint8_t> eeprom;  // 64 words, host order
    std::vector<uint8_t> backup;
};

// data_folder ends with its separator.
std::string board_file_stem(const std::string& data_folder, size_t board);

// Board i's images from its files (empty when a file is missing or not of its size).
BoardMemory read_board_files(const std::string& data_folder, size_t board);

using BoardFilePrinter = std::function<void(const std::string&)>;  // null: standard output
// Makes the folder and writes the images that are whole, each as board `as_board`'s files; an
// empty image leaves its old file. A file that can't be written is logged and keeps its old one.
void write_board_files(const std::string& data_folder, size_t as_board, const BoardMemory& memory,
                       const BoardFilePrinter& print = {});

// The four arcade settings the menu sets.
struct ArcadeSettings {
    unsigned difficulty = 2;  // 0 to 4
    bool demo_sound = true;
    unsigned region = 0;      // 0x100 to 0x4FF sets the region's byte; others leave the game's
    bool free_play = false;
};
// Writes them into a valid settings block (both copies, the CRC again); false, and nothing
// changed, when the block isn't valid (a fresh board).
bool apply_arcade_settings(std::array<uint16_t, 64>& words, const ArcadeSettings& settings);

// After a network game, the played seat's board as this computer's own: its EEPROM (with this
// computer's region put into a valid block whose region differs, the CRC again) and its backup RAM.
BoardMemory seat_board_as_own(const BoardMemory& seat, unsigned region_setting);

}  // namespace saves
