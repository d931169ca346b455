// The translation driver: the game's PowerPC code made into loaded, callable x86-64 code, from the
// translation cache when it has this input, else analysed, translated and compiled anew.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "jit/options.hpp"

namespace m3 {
struct GameSpec;
struct RomSet;
}

namespace jit {

struct PrepareResult {
    bool from_cache = false;
    std::filesystem::path cache_folder;  // where the code came from or went; empty when unused
    double analysis_seconds = 0, ir_seconds = 0, compile_seconds = 0, link_seconds = 0, total_seconds = 0;
    std::uint32_t threads = 0;
    std::size_t function_rows = 0, block_rows = 0;
    std::size_t object_bytes = 0;
    double longest_part_seconds = 0;  // the slowest single module's compile, for the benchmark
    double most_part_cpu_seconds = 0; // and the most CPU time one took
};

inline constexpr std::uint32_t code_parts = 48;

// Runs on the translation thread. Throws Cancelled when stopped and std::runtime_error ("jit: ...")
// on failure. hooks: the block addresses at which translated code calls the game hook.
PrepareResult prepare(const m3::GameSpec& spec, const m3::RomSet& rom, Options options,
                      std::span<const std::uint32_t> hooks = {});

// The context's bus pointer, found by scanning a throwaway context on a throwaway bus for the bus's
// address.
std::uint32_t find_bus_pointer(const m3::RomSet& rom);

}  // namespace jit
