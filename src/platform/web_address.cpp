/*
 * Vets an address byte by byte, then starts xdg-open on it as a child process whose exit a
 * detached thread collects.
 */
#include "platform/web_address.hpp"

#include "platform/thread.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <system_error>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace platform {

bool is_safe_web_address(std::string_view address) {
    static constexpr char marks[] = "-._~:/?#[]@!&+,;=%";
    if (address.size() > 2000 || !address.starts_with("https://")) return false;
    for (char c : address) {
        const bool letter_or_digit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // A null byte must fail, because argv passes the address as a C string, which would end
        // there.
        if (!letter_or_digit && (c == 0 || !std::memchr(marks, c, sizeof marks - 1))) return false;
    }
    return true;
}

bool open_web_address(std::string_view address) {
    if (!is_safe_web_address(address)) {
        std::fprintf(stderr, "quarrend: not opened (not an https address)\n");
        return false;
    }
    // A string_view need not end in a null byte, so argv points into this copy.
    const std::string text(address);
    char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(text.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    // The error number is the return value, not errno, hence strerror(rc) below.
    const int rc = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "quarrend: not opened (xdg-open can't start: %s)\n", std::strerror(rc));
        return false;
    }
    // xdg-open may run the browser itself and last as long as it does.
    try {
        // pid is captured by value because the thread outlives this call.
        std::thread([pid] {
            name_this_thread("web opener", "the wait for the web address opener (xdg-open)");
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to wait with: the opener is left to the end of the program rather than waited
        // for here.
    }
    // True means only that xdg-open started; its exit status is discarded.
    return true;
}

}  // namespace platform
