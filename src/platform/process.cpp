/*
 * Looks programs up in PATH, starts them with posix_spawn and collects how they ended. The look-up
 * and the run are separate steps: run_and_wait takes a path and doesn't search, so a bare name
 * goes through find_program first. Ending this process is independent of both.
 */
#include "platform/process.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

// stat follows links, and the regular-file check is needed because a folder can pass X_OK too.
bool runnable(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string find_program(const std::string& name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return runnable(name) ? name : std::string{};
    const char* path = std::getenv("PATH");
    const std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t at = 0;
    for (;;) {
        const size_t end = folders.find(':', at);
        const std::string_view folder =
            std::string_view(folders).substr(at, end == std::string::npos ? std::string::npos : end - at);
        // With "/a::/b" the middle entry is empty, so "./" plus the name is tried second.
        std::string candidate(folder.empty() ? std::string_view(".") : folder);
        candidate += '/';
        candidate += name;
        if (runnable(candidate)) return candidate;
        if (end == std::string::npos) return {};
        at = end + 1;
    }
}

ProgramEnd run_and_wait(const std::string& path, const std::vector<std::string>& argv) {
    ProgramEnd end;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    const int rc = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, args.data(), environ);
    if (rc != 0) {
        // posix_spawn returns its error number, so the text comes from rc and not errno.
        end.error = "can't start " + path + ": " + std::strerror(rc);
        return end;
    }
    int status = 0;
    // A signal may interrupt the wait; asking again still collects the child.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            end.error = "can't wait for " + path + ": " + std::strerror(errno);
            return end;
        }
    }
    // Only one of the two applies, so exit_code stays -1 after a signal.
    if (WIFEXITED(status)) end.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    return end;
}

void end_this_process_now(int code) {
    std::fflush(nullptr);
    _exit(code);
}

}  // namespace platform
