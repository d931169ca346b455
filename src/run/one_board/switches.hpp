// The one-board game's switches, read once for the process.
#pragma once

#include <cstdint>

namespace tools::one_board {

// The switches of the decisions, read once for the process: ONEBOARD_CALM (the calm counts before
// a shadow goes back), ONEBOARD_NO_SHADOWS, ONEBOARD_WHY (every 300th frame, why a shadow stays
// whole), ONEBOARD_NO_OWN_MODE, SPEAK_DEBUG and ONEBOARD_WAIT_SHADOWS. A game copies them, so
// that a test can set its own.
struct DecisionSwitches {
    uint64_t calm = 300;
    bool no_shadows = false, why = false, no_own_mode = false, speak_debug = false, no_wait_shadows = false;
    static const DecisionSwitches& from_environment();
};

}  // namespace tools::one_board
