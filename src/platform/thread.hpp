// Threads as the operating system sees them: the short system name, the thread id, and the
// alternate signal stack that lets the crash handler run when a thread overflows its stack.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// Sets the calling thread's system name, which the kernel keeps to 15 bytes (longer names are cut
// at a UTF-8 character boundary). Debuggers and top show it; full names are kept elsewhere.
void set_system_thread_name(std::string_view name);

// The kernel's id of the calling thread (what /proc/self/task lists).
uint32_t current_thread_id();

// The registry of full thread names for crash and hang texts, apart from the system's short name.
// The text must live as long as the process (it is not copied). Naming a thread twice replaces
// its entry.
void register_thread_name(const char* name);
// The calling thread's registered name, or null. Safe in a signal handler.
const char* registered_thread_name();
// Every registered thread: {system thread id, name}.
std::vector<std::pair<uint32_t, const char*>> registered_thread_names();
// The registered name of another thread by its id, or null: for a crash text naming a thread
// that couldn't be stopped to answer for itself. Safe in a signal handler.
const char* registered_thread_name_of(uint32_t id);

// What every thread the program starts does first: its system name, its full name for crash and
// hang texts (kept, not copied), and its signal stack.
void name_this_thread(std::string_view system_name, const char* full_name);

// Puts the calling thread at the system's lowest priority (SCHED_IDLE, else nice 19), for work that
// must never take time from the game's threads; says which it got: "SCHED_IDLE", "nice 19", or
// "normal priority" when neither could be set.
const char* lower_this_thread_priority();

// Gives the calling thread an alternate signal stack if it has none yet; freed when the thread
// ends. Cheap to call again. Every thread the program starts calls it (through the thread naming).
void ensure_signal_stack();

}  // namespace platform
