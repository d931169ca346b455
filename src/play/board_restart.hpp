// The boards stopped and started again around an action, with the sound and music boards made
// anew as at power-on: a load hands the checked state over while no board runs, and the board
// starts from it; the music of the game that was running stops.
#pragma once

#include "run/board_thread.hpp"
#include "run/start_data.hpp"

#include <functional>

namespace audio {
class AudioOutput;
}
namespace m3 {
struct RomSet;
}

class BoardRestart {
public:
    BoardRestart(Shared& shared, BoardThreads& boards, BoardRunMaker make, audio::AudioOutput* sound,
                 const m3::RomSet* rom, LinePrinter print = {});

    // Stops the board threads, replaces the sound board, runs the action while the game stands
    // still, and starts the boards again; `with_ring` runs once their link ring is made, before
    // they start (a linked state's ring section goes there).
    void restart_sound_boards(const std::function<void()>& action, const std::function<void()>& with_ring = {});
    // How many restarts so far (the main loop's picture counts start afresh after one).
    uint64_t restarts() const { return restarts_; }

private:
    Shared& shared_;
    BoardThreads& boards_;
    BoardRunMaker make_;
    audio::AudioOutput* sound_;
    const m3::RomSet* rom_;
    LinePrinter print_;
    uint64_t restarts_ = 0;
};
