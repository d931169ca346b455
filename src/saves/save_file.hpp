// The save-state file: a 64-byte little-endian header (magic "QRDSTATE", header version, state
// format, the translated code's layout fingerprint, the frame, the payload's checksum and three
// bytes saying what the game was doing) before the board's state stream. Older headers (versions 1
// and 2) and bare streams are read too. The layout of the header is pinned below: other versions
// of the program, the Saves page and `qdev save-info` read files by it.
#pragma once

#include "jit/entry_row.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace saves {

inline constexpr char kSaveMagic[8] = {'Q', 'R', 'D', 'S', 'T', 'A', 'T', 'E'};
inline constexpr uint64_t kHeaderVersion = 3;
inline constexpr uint64_t kStateFormat = 6;
inline constexpr size_t kHeaderBytes = 64;
inline constexpr uint64_t kEmptyChecksum = 0x9E3779B97F4A7C15ull;
// The most a state file is read to: every board's state of a linked game fits.
inline constexpr uint64_t kMaxStateFileBytes = 0xA000000;  // 160 MiB

// Header offsets (version 3; version 2 stops after the checksum, version 1 has its frame at 24).
namespace header_at {
inline constexpr size_t version = 8, format = 16, fingerprint = 24, frame = 32, checksum = 40, stage = 48,
                        area = 49, difficulty = 50;
inline constexpr size_t v1_frame = 24;
}  // namespace header_at

// The header as read, and the payload when it was asked for.
struct SaveHeader {
    uint64_t version = 0;  // 0: no header, the whole file is the payload
    uint64_t format = 0;
    bool has_format = false;
    uint64_t fingerprint = 0;
    bool has_fingerprint = false;
    uint64_t frame = 0;
    bool has_frame = false;
    uint64_t checksum = 0;
    bool has_checksum = false;
    uint8_t stage = 0, area = 0, difficulty = 0;
    bool has_game_info = false;
    size_t payload_offset = 0;
    std::vector<uint8_t> payload;  // empty unless verified
};

// The texts a reading failure throws (std::runtime_error); the loader sorts its notices by the
// words "damaged" and "version" in them.
inline constexpr std::string_view kNewerVersion = "a save state of a newer version";
inline constexpr std::string_view kDamaged = "the save state is damaged (its checksum differs)";

// Parses the header; with verify, checks the payload's checksum and copies the payload out.
SaveHeader read_save_header(std::span<const uint8_t> file, bool verify);

// The payload checksum: a word-at-a-time FNV-like pass with a running sum, folded with the length.
uint64_t save_checksum(std::span<const uint8_t> payload);

// What the header says about the game in play.
struct GameBytes {
    uint8_t stage = 0, area = 0, difficulty = 0;
    bool operator==(const GameBytes&) const = default;
};

// The header of a state of this format.
std::array<uint8_t, kHeaderBytes> make_save_header(uint64_t fingerprint, uint64_t frame, uint64_t checksum,
                                                   GameBytes game);

// The rows the fingerprint hashes: every function row in table order, and the block rows that
// have code, by guest address; each row's guest address and resume value.
struct LayoutTables {
    std::vector<std::pair<uint32_t, uint32_t>> functions, blocks;
};
LayoutTables layout_tables(std::span<const jit::EntryRow> functions, std::span<const jit::EntryRow> blocks);
uint64_t layout_fingerprint(const LayoutTables& tables);
uint64_t build_hash_of(std::span<const jit::EntryRow> functions, std::span<const jit::EntryRow> blocks);

// A file of this version: this format and this run's fingerprint.
bool is_this_version(const SaveHeader& header, uint64_t fingerprint);

// The header's game bytes from the main board's RAM (guest byte order) and EEPROM words.
GameBytes save_game_bytes(std::span<const uint8_t> ram, const std::array<uint16_t, 64>& eeprom);

}  // namespace saves
