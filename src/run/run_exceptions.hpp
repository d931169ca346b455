// What leaves translated code to end or restart a board's run, besides the guest's own errors:
// the frame step's Stop, the turns' Aborted, the rollback's Rewound and the switch to new code.
#pragma once

#include "tools/rewound.hpp"
#include "tools/turns.hpp"

// The frame step ends the run. Not a std::exception: error handlers let it pass.
struct Stop {};

// The board leaves translated code at a safe point to go on in the full-speed tier's code. Not a
// std::exception either.
struct CodeSwitch {};
