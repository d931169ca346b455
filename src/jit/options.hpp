// What the translation driver is asked to do, its progress reports, the exception that stops it
// and what it did.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>

namespace jit {

struct Progress {
    std::int32_t stage = 0;  // 0 start, 1 analysing, 2 translating, 3 compiling, 4 loading
    std::uint32_t part = 0;  // stage 3: modules finished so far
    std::uint32_t parts = 0; // stage 3: modules in all
};

// Functions longer than this many instructions are cut into pieces of at most as many, which
// compile side by side.
inline constexpr std::uint32_t default_piece_words = 1500;

struct Options {
    // Called from the driver's thread and, while compiling, from the workers at once.
    std::function<void(const Progress&)> progress;
    // Set from another thread to stop the translation at its next check; may be null.
    const std::atomic<bool>* stop = nullptr;
    std::filesystem::path cache_folder;  // empty: QUARREND_JIT_CACHE, else "jit-cache"
    std::int32_t threads = 0;            // 0: QUARREND_JIT_THREADS, else the hardware's
    std::int32_t opt_level = -1;         // negative: QUARREND_JIT_OPT, else 1
    std::uint32_t piece_words = default_piece_words;  // 0: every function whole (the benchmark compares)
    bool use_cache = true;
    bool log = true;
    bool clean_old = true;  // after writing a cache folder, remove older ones

    bool stopped() const { return stop && stop->load(std::memory_order_relaxed); }
};

class Cancelled : public std::runtime_error {
public:
    Cancelled() : std::runtime_error("the translation was stopped") {}
};

}  // namespace jit
