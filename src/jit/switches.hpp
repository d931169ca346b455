// Process-wide switches of the translated code's run-time, read by the game hooks.
#pragma once

namespace jit {

// Skipping the game CPU's idle loops: on unless QUARREND_NO_IDLE_SKIP is present (any value, even
// empty); "--no-idle-skip" turns it off.
bool idle_skip();
void set_idle_skip(bool on);

// Restarting the game's main loop through the run-time: on unless QUARREND_NO_LOOP_RESTART is present.
bool loop_restart();
void set_loop_restart(bool on);

}  // namespace jit
