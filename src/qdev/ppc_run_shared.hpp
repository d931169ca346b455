// What qdev ppc-run's two forms (alone on the bus, and --board) share: the options of the translation
// and of the run (one table for both), the flat image placed in the ROM window, data put into work
// RAM, and memory dumps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "jit/options.hpp"
#include "m3/rom/game_spec.hpp"

namespace m3 {
class Bus;
struct RomSet;
}  // namespace m3

namespace qdev {

// Without --max-cycles (and, on the board, without --frames) a run stops after this many cycles,
// a few seconds of translated code, so that code that loops for ever still ends.
inline constexpr std::uint64_t default_max_cycles = 10'000'000'000ull;

struct PpcRunOptions {
    struct RamLoad {
        std::string path;
        std::uint32_t address;
    };
    struct Dump {
        std::uint32_t address, length;
    };
    std::optional<std::uint32_t> base, entry;
    std::vector<std::uint32_t> seeds;
    std::uint32_t sp = 0x007ffff0;
    std::vector<RamLoad> loads;
    std::vector<Dump> dumps;
    std::optional<std::uint64_t> max_cycles;
    int opt = -1, threads = 0;  // -1: the translator's own choice (two tiers with a cache)
    int tiers = 0;              // 0: the translator's own; 1 or 2
    std::string cache;
    std::string image;
    bool timed = false;
    // Quit once tier 1 has compiled this many parts, as the program quits, leaving the rest.
    std::optional<std::uint32_t> quit_in_tier_one;
    // On the board only.
    bool board = false, hooks = false, midi_burst = false;
    std::vector<m3::RamCopy> copies;
    std::optional<std::uint64_t> frames;
};

// Prints "ppc-run: " text what and gives the exit code of a refused command line.
int ppc_run_refuse(const char* text, const std::string& what);

// Reads the image and places it at --base in a zeroed ROM window, with the entry and seeds as the
// code addresses. Returns 0, or the exit code of a refusal, which it has printed.
int place_image(const std::string& path, const PpcRunOptions& options, m3::GameSpec& spec, m3::RomSet& rom);
jit::Options translation_options(const PpcRunOptions& options);
// Copies each --ram-load file into work RAM. Returns 0 or the exit code of a refusal.
int load_ram(const PpcRunOptions& options, std::uint8_t* ram);
void print_dumps(const PpcRunOptions& options, m3::Bus& bus);

}  // namespace qdev
