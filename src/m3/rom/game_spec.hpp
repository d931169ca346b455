// The one game this program runs, described as constant data: its ROM set's regions and chip files,
// the code the game copies into RAM at boot, and the addresses the analysis and the translator need.
// The ROM check and the loader are driven entirely by this record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace m3 {

// The seven memories the boards read program, graphics and sound data from; the values index
// RomSet::regions.
enum RegionKind : std::uint8_t {
    crom = 0,           // the main board's fixed program ROM
    banked_crom = 1,    // the main board's banked program/data ROM
    vrom = 2,           // the Real3D graphics ROM
    sound_program = 3,  // the sound board's 68000 program
    sound_samples = 4,  // the sound chips' sample ROM
    mpeg_program = 5,   // the music board's 68000 program
    mpeg_music = 6,     // the music board's MPEG data
};
inline constexpr std::size_t region_count = 7;

// "crom" ... "mpeg_music"; "?" for any other value.
const char* region_kind_name(std::uint8_t kind);

struct RomFileSpec {
    std::string name;  // the chip label, lower case
    std::uint32_t offset;  // where the file's first chunk goes in its region
    std::uint32_t size;    // the file's exact length
    std::uint32_t crc;     // CRC-32 of the whole file
};

struct RegionSpec {
    RegionKind kind;
    std::uint32_t size;    // the region's length in bytes
    std::uint32_t stride;  // distance between successive chunks of one file
    std::uint32_t chunk;   // consecutive bytes of a file that go to one place (one chip's bus width)
    bool swap16;           // swap each file's bytes in 16-bit pairs before placing them
    std::vector<RomFileSpec> files;
};

struct RamCopy {
    std::uint32_t ram_address;  // where the game copies the code to
    std::uint32_t rom_address;  // where it comes from in the program ROM
    std::uint32_t length;       // bytes
};

struct GameSpec {
    std::string short_name;  // the stem of the zip's name
    std::string title;
    std::vector<RegionSpec> regions;  // one per RegionKind, in kind order
    std::vector<RamCopy> ram_copies;
    std::vector<std::uint32_t> code_addresses;  // special code addresses for the analysis
    std::vector<std::uint32_t> function_seeds;  // the translator's entry addresses in RAM code
};

// The game's description; built on first use, never changed.
const GameSpec& game_spec();

// The number of expected files over all regions (46 for this game).
std::size_t total_files(const GameSpec& spec);

}  // namespace m3
