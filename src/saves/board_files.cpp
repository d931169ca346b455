// The boards' memory files: see board_files.hpp.
#include "saves/board_files.hpp"

#include "m3/devices/eeprom.hpp"
#include "platform/files.hpp"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace saves {

namespace {

// Moves a board's EEPROM and backup memory between memory and two files under the data folder's
// nvram/, and edits the settings inside the EEPROM's 64 words. The words are in host byte order in
// memory and high byte first in the file. A file that can't be read or has the wrong size gives an
// empty vector, and the writer skips a memory of the wrong size, so an absent memory never
// replaces a file. Settings are edited only in words that pass the validity check; both copies are
// written, then the checksum in word 3 is renewed.
void say(const BoardFilePrinter& print, const std::string& line) {
    if (print) {
        print(line);
    } else {
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
    }
}

// The file's bytes when it is exactly `size` long; empty otherwise.
std::vector<uint8_t> read_exactly(const std::string& path, size_t size) {
    std::vector<uint8_t> bytes;
    if (!platform::read_regular_file(path, size, bytes) || bytes.size() != size) return {};
    return bytes;
}

// Words 6-34 and their copy at 35-63.
void set_both(std::array<uint16_t, 64>& w, int word, uint16_t value) {
    w[size_t(word)] = value;
    // Word 16 also goes to 45, for example. Word 3 is left stale here, so callers recompute it
    // after their last change.
    w[size_t(word + 29)] = value;
}

}  // namespace

std::string board_file_stem(const std::string& data_folder, size_t board) {
    return data_folder + "nvram/board" + std::to_string(board);
}

BoardMemory read_board_files(const std::string& data_folder, size_t board) {
    const std::string stem = board_file_stem(data_folder, board);
    BoardMemory m;
    const std::vector<uint8_t> file = read_exactly(stem + ".eeprom", kEepromFileBytes);
    if (!file.empty()) {
        m.eeprom.resize(kEepromFileBytes);
        for (size_t k = 0; k < 64; ++k) {
            // File bytes 12 34 (hex) become the word 0x1234 on any host.
            const uint16_t word = static_cast<uint16_t>(file[2 * k] << 8 | file[2 * k + 1]);
            std::memcpy(m.eeprom.data() + 2 * k, &word, 2);
        }
    }
    m.backup = read_exactly(stem + ".backup", kBackupFileBytes);
    return m;
}

void write_board_files(const std::string& data_folder, size_t as_board, const BoardMemory& memory,
                       const BoardFilePrinter& print) {
    std::error_code ec;
    // With ec this doesn't throw; if the folder is still missing, the file writes below fail and
    // are printed.
    std::filesystem::create_directories(data_folder + "nvram", ec);
    const std::string stem = board_file_stem(data_folder, as_board);
    auto put = [&](const std::string& path, std::string_view bytes) {
        if (std::string error = platform::replace_file(path, bytes); !error.empty())
            say(print, "quarrend: the board's memory " + path + " can't be written: " + error + "\n");
    };
    if (memory.eeprom.size() == kEepromFileBytes) {
        std::string file(kEepromFileBytes, '\0');
        for (size_t k = 0; k < 64; ++k) {
            uint16_t word;
            std::memcpy(&word, memory.eeprom.data() + 2 * k, 2);
            file[2 * k] = static_cast<char>(word >> 8);
            file[2 * k + 1] = static_cast<char>(word & 0xFF);
        }
        put(stem + ".eeprom", file);
    }
    if (memory.backup.size() == kBackupFileBytes)
        put(stem + ".backup", std::string_view(reinterpret_cast<const char*>(memory.backup.data()), memory.backup.size()));
}

bool apply_arcade_settings(std::array<uint16_t, 64>& w, const ArcadeSettings& s) {
    if (!m3::eeprom_settings_valid(w)) return false;
    set_both(w, 16, static_cast<uint16_t>(s.difficulty));
    set_both(w, 17, static_cast<uint16_t>((s.demo_sound ? 0x100 : 0) | (w[17] & 0xFF)));
    // Only the high byte changes: region 0x300 over a word 0x0105 gives 0x0305. A region out of
    // range keeps the board's own.
    if (s.region >= 0x100 && s.region <= 0x4FF) set_both(w, 12, static_cast<uint16_t>((s.region & 0xFF00) | (w[12] & 0xFF)));
    const bool free_now = (w[11] & 0xFF) == 27;
    // Written only when free play changes, so a low byte such as 5 survives while free play stays
    // off; turning it off sets 1.
    if (s.free_play != free_now) set_both(w, 11, static_cast<uint16_t>((w[11] & 0xFF00) | (s.free_play ? 27 : 1)));
    w[3] = m3::eeprom_settings_crc(w);
    return true;
}

BoardMemory seat_board_as_own(const BoardMemory& seat, unsigned region) {
    BoardMemory own = seat;
    if (own.eeprom.size() != kEepromFileBytes || region < 0x100 || region > 0x4FF) return own;
    std::array<uint16_t, 64> w;
    std::memcpy(w.data(), own.eeprom.data(), kEepromFileBytes);
    // Invalid words, or a region already matching in its high byte, leave the copy exactly as the
    // seat had it.
    if (!m3::eeprom_settings_valid(w) || (w[12] >> 8) == (region >> 8)) return own;
    set_both(w, 12, static_cast<uint16_t>((region & 0xFF00) | (w[12] & 0xFF)));
    w[3] = m3::eeprom_settings_crc(w);
    std::memcpy(own.eeprom.data(), w.data(), kEepromFileBytes);
    return own;
}

}  // namespace saves
