// The loaded ROM set: the seven regions as the boards read them, each file's outcome, and the byte
// order found for the program ROM. Filled once by load_rom_set, then only read, by the boards, the
// code analysis and the translator, on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "m3/rom/game_spec.hpp"

namespace m3 {

enum class FileVerdict : std::uint8_t {
    ok = 0,           // found with the expected size (and, where known, CRC-32)
    missing = 1,      // not found, or its size can't be read
    wrong_size = 2,   // found with another size
    crc_differs = 3,  // the expected size but another CRC-32
};

struct FileResult {
    RegionKind region;
    std::string name;  // the expected file name
    FileVerdict verdict;
    std::uint64_t size;  // as found; 0 when missing
    std::uint32_t crc;   // as found; 0 when not read
    std::uint32_t expected_crc;
};

// The byte order the program ROM is held in.
enum class RomLayout : std::uint8_t {
    as_is = 0,
    swap16 = 1,     // a b -> b a
    swap32 = 2,     // a b c d -> c d a b
    reverse32 = 3,  // a b c d -> d c b a
};

struct RomSet {
    std::array<std::vector<std::uint8_t>, region_count> regions;  // indexed by RegionKind
    std::vector<FileResult> results;  // one per expected file, in the description's order
    RomLayout crom_layout = RomLayout::as_is;
};

// The PowerPC decoder, passed in so that this library needs nothing of the analysis: given a
// big-endian instruction word, the instruction id in the upper 32 bits (0 = invalid).
using InstructionDecoder = std::function<std::uint64_t(std::uint32_t)>;

// Reads, checks and places every file of the set at path (a zip or a folder); the program ROM is
// brought into the guest's byte order with the decoder's help (an empty decoder leaves it as it
// is). Missing and differing files are in results, not errors; a damaged zip or an unopenable loose
// file raises std::runtime_error. A file is read only when its size is the expected one, so no
// member or loose file can make it allocate more than the description's largest file.
RomSet load_rom_set(const GameSpec& spec, const std::filesystem::path& path, const InstructionDecoder& decode);

// Spreads one file's bytes into its region (chunk bytes every stride bytes from the file's offset).
void place_rom_file(const RegionSpec& region, const RomFileSpec& file, std::span<const std::uint8_t> data,
                    std::span<std::uint8_t> region_bytes);

void apply_layout(std::span<std::uint8_t> bytes, RomLayout layout);
const char* layout_name(RomLayout layout);

// Picks the byte order under which most of the 64 words at the reset vector decode.
RomLayout detect_crom_layout(std::span<const std::uint8_t> crom_bytes, const InstructionDecoder& decode);

// The big-endian word at a guest program-ROM address: 0xFF800000 up in the fixed ROM, 0xFF000000 up
// in the banked ROM's 8 MB window number bank; 0 elsewhere or when the word runs past the region.
std::uint32_t read_rom_word(const RomSet& rom, std::uint32_t address, std::uint32_t bank);

// True when every file was read (ok or crc_differs); an empty list counts as true.
bool all_files_usable(const RomSet& rom);

}  // namespace m3
