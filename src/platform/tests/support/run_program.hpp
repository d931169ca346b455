// Tests that start a program of the build (quarrend, qdev, a test program itself) and look at what
// it printed and how it ended.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct RunResult {
    int exit_code = -1;   // when it exited
    int signal = 0;       // when a signal ended it
    std::string output;   // standard output and standard error together
    long max_rss_kb = 0;  // its peak resident size
    bool timed_out = false;
};

struct RunOptions {
    std::map<std::string, std::string> env;  // set on top of this process's environment
    std::vector<std::string> unset;          // removed from it
    bool close_stdin = false;
    int timeout_seconds = 60;
    std::string folder{};                      // its working folder; empty: this process's
    std::vector<std::pair<int, long>> limits{};  // setrlimit(resource, {value, value}) in the child
    // Called with the output so far and the child's process id after each read (and every 200 ms),
    // to act on what it printed: a signal to the child once a line shows, say.
    std::function<void(const std::string& output, int pid)> watch{};
};

// Runs argv[0] (a path) with the arguments; waits for it.
RunResult run_program(const std::vector<std::string>& argv, const RunOptions& options = {});

// build/bin/<name>.
std::string built_program(const std::string& name);

// A fresh folder under the test process's own temporary home.
std::string fresh_folder(const std::string& name);

}  // namespace testsupport
