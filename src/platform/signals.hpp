// Fatal signals: installing one handler for every signal that means the process is broken, and
// ending the process after it without leaving a core file (a memory image would carry secrets).
#pragma once

#include <csignal>
#include <cstdint>

namespace platform {

using FatalSignalHandler = void (*)(int sig, siginfo_t* info, void* context);

// Installs the handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP and SIGSYS, on the
// alternate signal stack, and gives the calling thread one. A handler installed later may keep the
// old sigaction and call it from its own handler: this one expects just that (SA_SIGINFO).
bool install_fatal_signal_handler(FatalSignalHandler handler);

// A file-size limit (RLIMIT_FSIZE) then makes a write fail with EFBIG, which every writer handles,
// instead of ending the process with SIGXFSZ, which is not a crash and leaves no crash text.
void ignore_file_size_signal();

// "SIGSEGV" and the like; "a signal" for others. Async-signal-safe.
const char* signal_name(int sig);
// A short phrase in brackets, e.g. " (a bad memory access)", or "". Async-signal-safe.
const char* signal_meaning(int sig);

// The instruction address a signal interrupted, from the handler's context (0 when unknown).
// Async-signal-safe.
uintptr_t interrupted_pc(const void* context);
// ... and its stack pointer.
uintptr_t interrupted_sp(const void* context);

// Clears the dumpable flag, so that the process leaves no core file however it ends from now on.
// Async-signal-safe.
void forbid_core_file();

// Ends the process by the signal's default action, with the dumpable flag cleared so that no core
// file is written. Async-signal-safe; never returns.
[[noreturn]] void die_of_signal(int sig);

}  // namespace platform
