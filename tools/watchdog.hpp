// The hang watchdog: a thread that looks once a second at a progress count which the watched code
// raises (the start steps, the translator's progress, every finished frame), and reports a start
// step or a game that stands still past its limit to the problem saver, with the stuck thread's
// stack and every other thread's.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tools::problems {

// One problem for the saver: its kind ("startup", "hang", "hang-alone"), its text, the game's
// frame, and the threads' stacks.
struct Problem {
    std::string kind;
    std::string text;
    uint64_t frame = 0;
    std::string stacks;
};

// Where reports go. The real saver (bundles sealed for the project) is a later part of the
// program; until then the shell's stand-in only keeps the log line.
class Saver {
public:
    virtual ~Saver() = default;
    virtual void report(const Problem& problem) = 0;
};

class Watchdog {
public:
    Watchdog();
    ~Watchdog();  // stops the thread if it still runs
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Stores the saver and the frame callback (may be empty) and starts the thread.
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

}  // namespace tools
