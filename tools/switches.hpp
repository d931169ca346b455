// Process-wide values of one-board mode, set up before the main function runs.
#pragma once

#include <cstdint>

namespace tools {

// Calm frames after which one-board mode hands a board back: ONEBOARD_CALM read as strtoull reads
// it in base 0, at least 11; 300 when the variable is not set.
uint64_t oneboard_calm();

// The rule above for a given value (null: not set).
uint64_t oneboard_calm_from(const char* value);

}  // namespace tools
