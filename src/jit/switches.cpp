/*
 * Holds two process-wide flags, set from the environment during static initialisation and later
 * read or replaced through their accessors.
 */
#include "jit/switches.hpp"

#include <atomic>
#include <cstdlib>

namespace jit {

namespace {
std::atomic<bool> idle_skip_on{std::getenv("QUARREND_NO_IDLE_SKIP") == nullptr};
std::atomic<bool> loop_restart_on{std::getenv("QUARREND_NO_LOOP_RESTART") == nullptr};
}  // namespace

// Relaxed order is enough: the flag guards no other data.
bool idle_skip() { return idle_skip_on.load(std::memory_order_relaxed); }
void set_idle_skip(bool on) { idle_skip_on.store(on, std::memory_order_relaxed); }
bool loop_restart() { return loop_restart_on.load(std::memory_order_relaxed); }
void set_loop_restart(bool on) { loop_restart_on.store(on, std::memory_order_relaxed); }

}  // namespace jit
