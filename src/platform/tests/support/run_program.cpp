/*
 * Starts a program as a child process, gathers its output through one pipe and reports how it
 * ended. The argument and environment arrays are built before the fork, so the child only sets up
 * its descriptors, folder and limits before execve. The parent reads until the pipe ends or the
 * time runs out, then reaps the child for its status and peak memory.
 */
#include "run_program.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include "support/build_paths.hpp"

extern char** environ;

namespace testsupport {

RunResult run_program(const std::vector<std::string>& argv, const RunOptions& options) {
    RunResult result;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return result;

    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        // An inherited entry that options.env also sets is left out here, so the child sees one
        // value for that name.
        bool drop = options.env.count(name) > 0;
        for (const auto& u : options.unset) drop = drop || u == name;
        if (!drop) env_text.push_back(entry);
    }
    for (const auto& [k, v] : options.env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    // These pointers aim into the strings of env_text, which must not change from here until
    // execve.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& a : argv_copy) args.push_back(a.data());
    args.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        if (options.close_stdin) close(STDIN_FILENO);
        // Exit code 126 means the folder or a limit could not be set, 127 that execve failed.
        if (!options.folder.empty() && chdir(options.folder.c_str()) != 0) _exit(126);
        for (const auto& [resource, value] : options.limits) {
            rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
            if (setrlimit(resource, &limit) != 0) _exit(126);
        }
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    // While the parent held this write end, read would never report the end of the output.
    close(out[1]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
    char buf[4096];
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        int r = poll(&p, 1, 200);
        if (r > 0) {
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            result.output.append(buf, static_cast<size_t>(n));
            if (options.watch) options.watch(result.output, pid);
        } else if (options.watch && std::chrono::steady_clock::now() <= deadline) {
            options.watch(result.output, pid);
        } else if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            result.timed_out = true;
            result.output += "\n(test: the program was stopped after its time ran out)\n";
            break;
        }
    }
    close(out[0]);
    int status = 0;
    rusage usage{};
    // A signal may interrupt the wait, so it is tried again; the child stays a zombie until it
    // succeeds.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.max_rss_kb = usage.ru_maxrss;
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

std::string built_program(const std::string& name) { return testsupport::binary_dir() + "/bin/" + name; }

std::string fresh_folder(const std::string& name) {
    const char* home = std::getenv("QUARREND_TEST_HOME");
    std::filesystem::path base = home ? home : std::filesystem::temp_directory_path().string();
    static int counter = 0;
    // The process id and a counter shared by all names keep folders apart: a second call, with
    // "web" in process 812, gives web-812-2.
    std::filesystem::path p = base / (name + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p.string() + "/";
}

}  // namespace testsupport
