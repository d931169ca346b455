// The translation driver: the game's PowerPC code made into loaded, callable x86-64 code, from the
// translation cache when it has this input, else analysed, translated and compiled anew.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "jit/options.hpp"

namespace m3 {
struct GameSpec;
struct RomSet;
}

namespace jit {

class TierOne;

struct PrepareResult {
    bool from_cache = false;
    std::filesystem::path cache_folder;  // where the code came from or went; empty when unused
    double analysis_seconds = 0, ir_seconds = 0, compile_seconds = 0, link_seconds = 0, total_seconds = 0;
    std::uint32_t threads = 0;
    std::size_t function_rows = 0, block_rows = 0;
    std::size_t object_bytes = 0;
    double longest_part_seconds = 0;  // the slowest single module's compile, for the benchmark
    double most_part_cpu_seconds = 0; // and the most CPU time one took
    std::int32_t tier = 1;            // of the loaded code: 0 the fast tier, 1 the full-speed one
    // The full-speed tier being compiled behind the game (tier_one.hpp), or null. Released, it
    // stops; keep it while the game runs.
    std::shared_ptr<TierOne> tier_one;
};

inline constexpr std::uint32_t code_parts = 48;

// Runs on the translation thread. Throws Cancelled when stopped and std::runtime_error ("jit: ...")
// on failure. hooks: the block addresses at which translated code calls the game hook. With two
// tiers (the default, when the cache is used), code missing from the cache is compiled at the fast
// tier and loaded, and the full-speed tier is compiled behind it into the cache; the cache's
// full-speed entry is loaded first, else its fast one (and the full-speed tier follows).
PrepareResult prepare(const m3::GameSpec& spec, const m3::RomSet& rom, Options options,
                      std::span<const std::uint32_t> hooks = {});

// The context's bus pointer, found by scanning a throwaway context on a throwaway bus for the bus's
// address.
std::uint32_t find_bus_pointer(const m3::RomSet& rom);

}  // namespace jit
