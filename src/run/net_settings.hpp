// A network game's settings at its start: rollback or waiting for inputs, and the input delay,
// from what was fixed on the command line and how far away the furthest player is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct NetSettings {
    uint64_t rollback_asked = 0;  // the window asked for, frames; 0: waiting for inputs
    uint64_t input_delay = 0;     // frames
};

// `fixed_rollback`: the window given (any value, 0 too); `fixed_delay`: the delay given (0 to 8),
// none for automatic. `far_ms`: the furthest player's one-way time.
NetSettings network_settings(std::optional<uint64_t> fixed_rollback, std::optional<uint64_t> fixed_delay,
                             bool spectator, double far_ms);
// "quarrend: network settings: ..." for the log.
std::string network_settings_line(const NetSettings& s, double far_ms);
