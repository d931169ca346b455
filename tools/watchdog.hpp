// The hang watchdog: a thread that looks once a second at a progress count which the watched code
// raises (the start steps, the translator's progress, every finished frame), and reports a start
// step or a game that stands still past its limit to the problem saver, with the stuck thread's
// stack and every other thread's, and a stacks-only memory image of them (no heap, nothing else of
// memory), which leaves the computer only inside the sealed bundle.
#pragma once

#include "tools/reports/problem.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tools::problems {

// How the watchdog's thread keeps time. Each check counts as one second of a limit, so a test that
// shortens the period shortens every limit with it.
struct Pace {
    std::chrono::milliseconds period{1000};
    // When set, called in place of the sleep between checks: the next check runs when it returns
    // (a test's clock). stop() waits for it to return.
    std::function<void()> wait;
    // How long a thread is given to answer for its stack.
    std::chrono::milliseconds stack_wait{500};
};

class Watchdog {
public:
    // Checks once a second; the test setting QUARREND_TEST_WATCHDOG_MS gives another period.
    Watchdog();
    explicit Watchdog(Pace pace);
    ~Watchdog();  // stops the thread if it still runs
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Stores the saver and the frame callback (may be empty) and starts the thread. Once.
    void start(Saver& saver, std::function<uint64_t()> frame);
    // On the watched thread: remembers it when it changed, and counts one beat.
    void beat();
    // The start step under way (a text that outlives the watchdog, or null while the game runs),
    // with its limit in seconds; counts as progress.
    void set_step(const char* step, int seconds);
    void arm(bool on);
    void set_alone(bool on);
    // Sets the stop flag and waits for the thread.
    void stop();

    // Raised by the translator's progress reports; only its changes matter.
    std::atomic<uint64_t> progress{0};

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tools::problems

namespace tools {

// The shell's start step: logs "start: <text>", beats the watchdog and sets the step with 60 s.
void start_step(problems::Watchdog& watchdog, const char* text);

// The translator's progress as the progress page reads it (stored by the translation's threads).
struct TranslationProgress {
    std::atomic<int32_t> stage{0};   // 0 start, 1 analysing, 2 translating, 3 compiling, 4 loading
    std::atomic<uint32_t> part{0};   // stage 3: parts compiled so far
    std::atomic<uint32_t> parts{0};  // stage 3: parts in all
};

// The translator's progress callback: one report counts as progress for the watchdog, and its
// stage (with the part counts while compiling) is stored for the page. Safe from several threads.
void translation_progress(problems::Watchdog& watchdog, TranslationProgress& shown, int32_t stage,
                          uint32_t part, uint32_t parts);

// The current game's frame for the watchdog's reports. The main loop sets the slot when a game is
// set up and clears it (empty function) before the game goes; clearing waits for a read under way.
void set_current_game(std::function<uint64_t()> frame);
// The running game's current frame, or 0 while no game is set up.
uint64_t current_frame();

// QUARREND_TEST_START_HANG=n (n > 0): sleeps n seconds so that the start step under way stands
// still. The shell calls it right after "making the window".
void test_start_hang();

}  // namespace tools
