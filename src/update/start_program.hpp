// Starting other copies of the program (a download's version check, the new version after an
// install, the old one after going back): posix_spawn with an argument vector, never a shell, and
// only standard input, output and error handed on.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace net::install {

// Starts program with args (the program's own name not among them), this process's environment
// and folder. With output_fd, standard output and error go to it. Every other descriptor is closed
// in the child. The pid on success, else none.
std::optional<pid_t> start_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                                   std::optional<int> output_fd = std::nullopt);
// The same, and nobody waits for it: a thread of ours reaps it should it end while we run.
bool start_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

// A thread of ours reaps pid whenever it ends, so that a program left running leaves no zombie.
void start_detached_reaper(pid_t pid);

// How a started program ended, as waitpid said.
struct ProgramEnded {
    bool ended = false;
    int exit_code = 0;  // when it exited
    int signal = 0;     // when a signal ended it
};
// Waits up to timeout_ms (negative: for ever) for pid to end, reaping it when it does.
ProgramEnded wait_for_program(pid_t pid, int timeout_ms);
// SIGKILL, then reaped, so that nothing it held is in use once this returns.
void end_program(pid_t pid);
// "1", or "signal 9": the end as a sentence's parenthesis holds it.
std::string end_text(const ProgramEnded& end);

}  // namespace net::install
