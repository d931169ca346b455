// The full-speed tier, compiled behind the game after a first start on the fast tier: on a thread
// of its own and workers at the system's lowest priority, into the translation cache, where the
// next start finds it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <llvm/ExecutionEngine/Orc/JITTargetMachineBuilder.h>

#include "jit/context_layout.hpp"
#include "jit/options.hpp"

namespace recomp {
class CodeImage;
}

namespace jit {

struct Analysed;

// Workers that leave the board threads and the main thread theirs: hardware threads less the
// boards and one, at least one; one alone below 4 hardware threads; at most the translation's
// thread setting when it has one (limit > 0).
unsigned tier_one_workers(unsigned hardware_threads, unsigned boards, unsigned limit);

// What tier 1 needs: the analysed translation when the fast tier just made it, else the image to
// analyse again (a start that found only the fast tier's cache entry).
struct TierOnePlan {
    llvm::orc::JITTargetMachineBuilder builder;  // at the full-speed level
    CodeLevel level;
    std::unique_ptr<Analysed> analysed;
    std::unique_ptr<recomp::CodeImage> image;
    ContextLayout layout;
    std::vector<std::uint32_t> hooks;
    std::uint32_t piece_words = 0;
    std::filesystem::path cache_root, folder, fast_folder;  // its folder, and the fast tier's to drop
    bool clean_old = true, log = true;
    bool load = false;  // also loaded and made current once compiled
    unsigned workers = 1;
    // Test switch: compile in the foreground (normal priority), so that a test's timing is its own.
    bool foreground = false;

    explicit TierOnePlan(llvm::orc::JITTargetMachineBuilder b);
    ~TierOnePlan();
    TierOnePlan(TierOnePlan&&) noexcept;
};

class TierOne {
public:
    struct Outcome {
        enum Kind { running, done, failed, stopped } kind = running;
        double seconds = 0;                  // from its start to its end
        std::string error;                   // failed: why
        std::filesystem::path cache_folder;  // done: where the objects went
        const char* priority = "";           // what the workers run at
        bool loaded = false;                 // made current, for the boards to switch to
    };

    // Starts at once.
    explicit TierOne(TierOnePlan plan);
    // Stops it (a part being compiled is finished first) and waits.
    ~TierOne();
    TierOne(const TierOne&) = delete;
    TierOne& operator=(const TierOne&) = delete;

    void stop() { stop_.store(true); }
    Outcome outcome() const;
    Outcome wait();

private:
    void run();

    std::unique_ptr<TierOnePlan> plan_;
    std::atomic<bool> stop_{false};
    mutable std::mutex lock_;
    Outcome outcome_;
    std::thread thread_;
};

}  // namespace jit
