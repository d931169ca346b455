// Starting program versions: see start_program.hpp.
#include "update/start_program.hpp"

#include <cerrno>
#include <csignal>
#include <chrono>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace net::install {

std::optional<pid_t> start_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                                   std::optional<int> output_fd) {
    std::vector<std::string> words;
    words.push_back(program.string());
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of words, so words must be complete by now: a later
    // push_back could move the strings and leave argv dangling.
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output_fd) {
        // File actions run in the order they were added, so output_fd is copied to 1 and 2 before
        // the closing from 3 upwards takes the original away.
        posix_spawn_file_actions_adddup2(&actions, *output_fd, 1);
        posix_spawn_file_actions_adddup2(&actions, *output_fd, 2);
    }
    // The game's sockets, files and pipes stay ours; the new version must not inherit them.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // A thread of ours may block signals, and the child inherits the caller's mask and ignored
    // signals: it starts with none blocked and every signal at its default.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // Without these flags posix_spawn ignores the mask and the default set stored above.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    // posix_spawn returns the error number rather than setting errno. words[0] is used as a path,
    // with no search through PATH.
    const int error = posix_spawn(&pid, words[0].c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return std::nullopt;
    return pid;
}

bool start_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
    const auto pid = start_program(program, args);
    if (!pid) return false;
    start_detached_reaper(*pid);
    return true;
}

// From here on the pid belongs to the thread: another waitpid on it could take the status first or
// fail with ECHILD.
void start_detached_reaper(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

namespace {

// An exit with 3 gives exit_code 3 and signal 0; a SIGKILL gives signal 9 and leaves exit_code 0.
ProgramEnded ended_as(int status) {
    ProgramEnded end;
    end.ended = true;
    if (WIFEXITED(status)) end.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    return end;
}

}  // namespace

// ended stays false both when the time runs out and when waitpid fails, for instance on a pid
// already reaped; callers can't tell the two apart.
ProgramEnded wait_for_program(pid_t pid, int timeout_ms) {
    int status = 0;
    if (timeout_ms < 0) {
        pid_t got;
        while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        return got == pid ? ended_as(status) : ProgramEnded{};
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The pause doubles from 200 µs through 400, 800, 1600 and 3200 to at most 5000, so a quick
    // end is seen soon and a long wait costs little. The last one is cut to the time left.
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        const pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) return ended_as(status);
        if (got < 0 && errno != EINTR) return {};
        const auto now = std::chrono::steady_clock::now();
        // Comes after the look, so a timeout of 0 still looks once.
        if (now >= deadline) return {};
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::microseconds(5000));
    }
}

// pid must be a child not yet reaped, or its number may by now belong to another process. The wait
// has no limit, as SIGKILL can't be caught or ignored.
void end_program(pid_t pid) {
    kill(pid, SIGKILL);
    wait_for_program(pid, -1);
}

// A signal wins over the exit code. A ProgramEnded that never ended reads "0", so callers check
// ended first.
std::string end_text(const ProgramEnded& end) {
    if (end.signal) return "signal " + std::to_string(end.signal);
    return std::to_string(unsigned(end.exit_code));
}

}  // namespace net::install
