// Start-up's translation step: jit::prepare on a thread of its own while the main thread keeps the
// window alive, draws the progress (after the first 300 ms, so a start from the cache shows
// nothing) and turns a quit or a closed window into a stop request.
#pragma once

#include "jit/options.hpp"
#include "start/start_screen.hpp"

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

namespace m3 {
struct RomSet;
}
namespace jit {
class TierOne;
}
namespace tools::problems {
class Watchdog;
}

// The translator's progress as the main thread reads it.
struct TranslationProgress {
    std::atomic<int> stage{0};
    std::atomic<unsigned> part{0}, parts{0};
};

// The progress function's work on the translator's threads: a watchdog beat, the stage, and in
// stage 3 the parts done and in all.
void on_translation_progress(TranslationProgress& progress, tools::problems::Watchdog& watchdog,
                             const jit::Progress& report);

// The progress page's bar and line for a stage.
struct ProgressLine {
    float fraction = 0;
    std::string text;
};
ProgressLine progress_line(int stage, unsigned part, unsigned parts);

// The cache folder start-up asks for: the setting, else none when QUARREND_JIT_CACHE is set (the
// translator reads it), else "jit-cache" in the data folder.
std::filesystem::path translation_cache_folder(const std::string& setting, const std::string& env_cache,
                                               const std::string& data_folder);

struct TranslationStep {
    const m3::RomSet* rom = nullptr;
    std::filesystem::path cache_folder;
    unsigned boards = 1;  // the board threads the game will run
    StartScreen* screen = nullptr;
    tools::problems::Watchdog* watchdog = nullptr;
    // Test switches: each progress report waits this long (QUARREND_TEST_JIT_SLOW_MS), and the
    // first one throws (QUARREND_TEST_JIT_FAIL).
    int slow_ms = 0;
    bool fail = false;
};

struct TranslationOutcome {
    enum Kind { done, cancelled, failed } kind = done;
    std::filesystem::path cache_folder;  // the folder the translator used
    std::string error;                   // failed: the translator's message
    bool drew = false;                   // the progress page was drawn
    double seconds = 0;                  // from the thread's start to its end
    // The full-speed tier being compiled behind the game, or null: kept while the game runs, and
    // stopped (after the part being compiled) when released.
    std::shared_ptr<jit::TierOne> tier_one;
};

// Runs the whole step on the main thread; returns once the translation thread is joined.
TranslationOutcome run_translation_step(const TranslationStep& step);
