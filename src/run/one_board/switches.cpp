/*
 * Reads the decision switches from the environment on the first call and hands every caller the
 * same constant set after that, so later changes to the environment have no effect.
 */
#include "run/one_board/switches.hpp"

#include <cstdlib>

#include "tools/switches.hpp"

namespace tools::one_board {

const DecisionSwitches& DecisionSwitches::from_environment() {
    static const DecisionSwitches read = [] {
        DecisionSwitches s;
        s.calm = oneboard_calm();
        // Only presence counts here: a variable set to "0" still turns its switch on.
        s.no_shadows = std::getenv("ONEBOARD_NO_SHADOWS") != nullptr;
        s.why = std::getenv("ONEBOARD_WHY") != nullptr;
        s.no_own_mode = std::getenv("ONEBOARD_NO_OWN_MODE") != nullptr;
        s.speak_debug = std::getenv("SPEAK_DEBUG") != nullptr;
        s.no_wait_shadows = std::getenv("ONEBOARD_WAIT_SHADOWS") != nullptr;
        return s;
    }();
    return read;
}

}  // namespace tools::one_board
