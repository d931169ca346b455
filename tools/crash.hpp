// Crash handling and thread names. A crash (a fatal signal, or std::terminate) leaves a crash text
// "crash-<time stamp>.txt" in the data folder (what happened, in which thread, the faulting
// thread's stack and registers, every other thread's stack, the log's last lines), a stacks-only
// memory image "crash-<time stamp>.dmp" (0600: it leaves the computer only in the sealed "crash"
// bundle) and the marker "crashed.txt" that the next start reads.
//
// The signal path is async-signal-safe: fixed buffers, open/write only, the local time taken from
// the UTC offset known at install time, and backtrace() primed at install time.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tools::report {

// Registers the calling thread's full name for crash and hang texts (the text must live as long as
// the process; it is not copied) and gives the thread an alternate signal stack. Every thread the
// program starts calls it first. The system's 15-byte thread name is a separate matter.
void name_thread(const char* name);

// The calling thread's registered name, or null.
const char* this_thread_name();

// Every registered thread: {system thread id, name}.
std::vector<std::pair<uint32_t, const char*>> thread_names();

// Where crash files go (ends with "/"; empty means the working folder), and the version text.
std::string& crash_folder();
std::string& crash_version();

// Sets the folder and the version, then installs the terminate handler and the fatal-signal
// handler. Call it early: handlers installed later may chain to this one.
void install_crash_handlers(const std::string& data_folder, const std::string& version);

// The fatal-signal handler (installed by install_crash_handlers). A later handler that keeps the
// previous sigaction may call it with its own arguments. It ends the process.
void crash_signal_handler(int sig, siginfo_t* info, void* context);

// The terminate handler: writes the crash text and ends the process with exit code 3.
[[noreturn]] void crash_on_terminate();

// Writes the crash text and the marker; returns the stem ("crash-<time stamp>").
std::string write_crash_text(const std::string& what, const std::string& stack);

// "stack:" and one "\n  <place>" line per return address of the calling thread.
std::string stack_text();

// "<module file name>+0x<offset from its base>", or "(translated game code, or no module)".
std::string code_place(uintptr_t address);
// The places of many addresses, reading the process's map once.
std::vector<std::string> code_places(const std::vector<uintptr_t>& addresses);

// What the last run's marker said.
struct CrashMarker {
    bool crashed = false;  // a marker was there: the last run crashed
    std::string stem;      // its crash text's stem ("crash-<time stamp>"), when the marker names one
    std::string problem;   // a marker that isn't a regular file: why it was left as it is
};

// The marker's largest size read; a larger one still says the last run crashed.
inline constexpr std::uint64_t kCrashMarkerBytes = 1u << 20;

// Reads and removes "crashed.txt" in the data folder. The stem is kept only when the first line is a
// name of the program's own form; anything else in the file is not passed on.
CrashMarker take_crash_marker(const std::string& data_folder);

// Whether text is a stem that write_crash_text makes: "crash-" then 8 digits, "-", 6 digits.
bool crash_stem_form(const std::string& text);

}  // namespace tools::report
