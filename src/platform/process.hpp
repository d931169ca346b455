// Other programs, started without a shell: found in PATH, run with an argument vector, waited for;
// and this one's end at once.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The file that running `name` would start: a name with a slash as it stands, else the first
// executable regular file of that name in PATH's folders (an empty entry is the current folder).
// Empty when there is none.
std::string find_program(const std::string& name);

// How a started program ended.
struct ProgramEnd {
    int exit_code = -1;  // when it exited
    int signal = 0;      // when a signal ended it
    std::string error;   // when it couldn't be started: why
};

// Runs the program at path with argv (argv[0] first) and this process's environment, and waits
// for it to end. The arguments reach it as they are: nothing is split, quoted or expanded.
ProgramEnd run_and_wait(const std::string& path, const std::vector<std::string>& argv);

// Ends this process with the code at once: C's streams are flushed, but neither the exit handlers
// nor the static destructors run (for threads still running that use them).
[[noreturn]] void end_this_process_now(int code);

}  // namespace platform
