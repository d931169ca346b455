// What the translation driver is asked to do, its progress reports, the exception that stops it
// and what it did.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace jit {

struct Progress {
    std::int32_t stage = 0;  // 0 start, 1 analysing, 2 translating, 3 compiling, 4 loading
    std::uint32_t part = 0;  // stage 3: modules finished so far
    std::uint32_t parts = 0; // stage 3: modules in all
};

// Functions longer than this many instructions are cut into pieces of at most as many, which
// compile side by side.
inline constexpr std::uint32_t default_piece_words = 1500;

// What one compile of a module does: the IR passes, as LLVM's pipeline text (empty: none), and the
// code generator's level (0 None, which selects instructions the fast way and allocates registers
// locally, to 3 Aggressive).
struct CodeLevel {
    std::string pipeline;
    std::int32_t codegen = 0;
    bool operator==(const CodeLevel&) const = default;
};

// --opt N's levels: 0 no passes at None; 1 a short pipeline for translated code at Less (the full-
// speed tier); 2 and 3 LLVM's default pipelines at Default and Aggressive.
CodeLevel code_level(int opt_level);

// The first start's fast tier: no IR passes, at None (--opt 0's level).
CodeLevel fast_code_level();

struct Options {
    // Called from the driver's thread and, while compiling, from the workers at once.
    std::function<void(const Progress&)> progress;
    // Called from a compile worker as it takes a part, before compiling it.
    std::function<void()> part_taken;
    // Set from another thread to stop the translation at its next check; may be null.
    const std::atomic<bool>* stop = nullptr;
    std::filesystem::path cache_folder;  // empty: QUARREND_JIT_CACHE, else "jit-cache"
    std::int32_t threads = 0;            // 0: QUARREND_JIT_THREADS, else the hardware's
    // negative: QUARREND_JIT_OPT, else 1. A level given here or there is one translation at it.
    std::int32_t opt_level = -1;
    // 0: QUARREND_JIT_TIERS, else 2, where a translation missing from the cache is compiled at the
    // fast tier first and at opt_level behind it (tier_one.hpp); 1: at opt_level alone.
    std::int32_t tiers = 0;
    // The benchmarks' own passes and code generation for one translation; overrides opt_level.
    std::optional<CodeLevel> level;
    std::uint32_t piece_words = default_piece_words;  // 0: every function whole (the benchmark compares)
    bool use_cache = true;
    bool log = true;
    bool clean_old = true;  // after writing a cache folder, remove older ones
    std::uint32_t boards = 1;  // the board threads the game runs, which tier 1's workers leave room for
    bool tier_one_foreground = false;  // tests: tier 1 at normal priority
    // Tier 1's code, once compiled, is also loaded (off the game's threads) and made current, for
    // the boards to switch to at their next frame end (loader.hpp's current_code).
    bool switch_when_ready = false;

    bool stopped() const { return stop && stop->load(std::memory_order_relaxed); }
};

class Cancelled : public std::runtime_error {
public:
    Cancelled() : std::runtime_error("the translation was stopped") {}
};

}  // namespace jit
