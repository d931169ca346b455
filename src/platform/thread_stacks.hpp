// Another thread's stack, taken while that thread runs on: the hang watchdog's way to look at a
// game that stands still. The thread is sent a signal whose handler, on that thread, writes its
// return addresses into one preallocated slot; the asking thread waits for it with a limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/core_image.hpp"

namespace platform {

// The kernel ids of this process's threads, in the kernel's order; false when they can't be listed.
bool list_threads(std::vector<uint32_t>& out);

// Installs the signal handler (chained to one that was there before) and loads the unwinder, once
// per process. Called before the first stack is taken; false when the handler couldn't be set.
bool prepare_thread_stacks();

inline constexpr int kThreadGone = -2;         // the thread has ended
inline constexpr int kThreadNotStopped = -1;   // it blocks the signal, or didn't answer in time

// The stack of thread tid of this process: the address it was at, then its return addresses, at
// most max. Returns their count, or kThreadGone / kThreadNotStopped. One stack is taken at a time
// in the process (callers wait for each other). Never call it for the calling thread. A thread
// found inside the unwinder (which may hold the unwinder's lock) is asked again a moment later, up
// to 50 times, and then gives only the address it was at.
//
// A thread interrupted in a system call sees it restarted, or failing with EINTR where the call
// can't be restarted (poll, sleeps), as with any signal.
int take_thread_stack(uint32_t tid, uintptr_t* out, int max, std::chrono::milliseconds wait);

// The same, and the thread's registers as the signal found it (core image order). With hold, the
// thread then waits in its handler, its stack standing still, until release_thread_stack() or
// until hold has passed; the next request releases it too.
int take_thread_stack(uint32_t tid, uintptr_t* out, int max, std::chrono::milliseconds wait, CoreRegisters* regs,
                      std::chrono::milliseconds hold);
void release_thread_stack();

// For the crash handler, async-signal-safe: the thread ids into out (at most max), or -1.
int list_threads_safe(uint32_t* out, int max);
// take_thread_stack's work without its lock, its look at the thread's signal mask made with system
// calls only: waits up to wait_ms for the slot (the watchdog may hold it) and as long for the
// answer; gives the thread's registered name too. With hold_ms the thread waits as take_thread_stack's does.
int take_thread_stack_on_crash(uint32_t tid, uintptr_t* out, int max, int wait_ms, CoreRegisters* regs,
                               const char** name, int hold_ms);

// What a fault handler calls first: when the faulting thread is walking its own stack for a
// request, the walk ends there with the frames found so far and the handler is left; otherwise it
// returns. Async-signal-safe.
void leave_stack_walk_on_fault();

}  // namespace platform
