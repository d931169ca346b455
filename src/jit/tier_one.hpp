// The full-speed tier, compiled behind the game after a first start on the fast tier: on a thread
// of its own and workers at the system's lowest priority, into the translation cache, where the
// next start finds it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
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
    // Begun once the boards have run their first frames (jit::boards_ran_first_frames), at most
    // this long after the start; 0: at once.
    std::chrono::milliseconds after_first_frames{0};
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

    // Parts compiled and parts taken by a worker so far, of all (0 until the compile starts).
    struct Parts {
        std::uint32_t done = 0, taken = 0, total = 0;
    };

    // Starts at once.
    explicit TierOne(TierOnePlan plan);
    // Stops it (a part being compiled is finished first) and waits, unless it was left.
    ~TierOne();
    TierOne(const TierOne&) = delete;
    TierOne& operator=(const TierOne&) = delete;

    void stop();
    Outcome outcome() const;
    Outcome wait();
    Parts parts() const;
    // Waits until at least `done` parts are compiled with one more in a worker's hands (true), or
    // until tier 1 has ended or the bound has passed (false). For the test of a quit during tier 1.
    bool wait_for_parts(std::uint32_t done, std::chrono::milliseconds bound) const;

    // For the quit: stops it and waits only while the cache is being written (so that an entry is
    // written whole or not at all). A part inside LLVM's code generator can't be interrupted, so
    // when any is still being compiled the thread is left to finish it on its own and true is
    // returned: the process must then end through end_now_if_tier_one_left, without the static
    // destructors the code generator still reads.
    bool leave();

private:
    struct State;
    static void run(State& s);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

// The tier-1 translations that leave() left running and that haven't ended yet.
std::uint32_t tier_ones_left_running();

// Ends the process with the code: at once, with C's streams flushed and neither the exit handlers
// nor the static destructors run, when a tier-1 translation is still running (before() is called
// first, for what the exit handlers would have done); otherwise it returns, for the ordinary exit.
void end_now_if_tier_one_left(int code, void (*before)() = nullptr);

}  // namespace jit
