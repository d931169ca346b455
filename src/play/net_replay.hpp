// A network game's recording played back: the boards start from every board's state the recording
// began with (BASE.state, at its first frame D), as a joiner's would, and run unpaced on the
// recorded inputs (BASE.inputs, every word final); each board's digest at a multiple of 120 is
// compared with the recording's value of that frame. No room: nothing goes out.
#pragma once

#include "run/start_data.hpp"

#include <cstdint>
#include <string>

struct Shared;
namespace m3 {
struct RomSet;
}

struct NetReplay {
    std::string base;    // BASE.state and BASE.inputs
    uint64_t to = 0;     // the last frame run; 0: the recording's last
    std::string hashes;  // not empty: each board's RAM hash record of every frame, into PREFIX-<board>
    LinePrinter print;   // null: standard output
};

// Runs the replay to its end: 0 when every digest compared is the recording's ("run-game: replay:
// the same as the recording to frame N"), else 1 with the first difference or why it couldn't run.
// The shared record is the run's own, fresh, with the translated game prepared.
int replay_net_recording(Shared& shared, const m3::RomSet& rom, const NetReplay& replay);
