// What leaves translated code to end or restart a board's run, besides the guest's own errors:
// the frame step's Stop, the turns' Aborted and the rollback's Rewound.
#pragma once

#include "tools/rewound.hpp"
#include "tools/turns.hpp"

// The frame step ends the run. Not a std::exception: error handlers let it pass.
struct Stop {};
