// What a printed line costs while the log runs (a pipe write on the printing thread; the file work
// is the writer thread's), against printing straight to /dev/null. Prints its figures.
#include "tools/log.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kLines = 200000;

double ns_per_line() {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kLines; ++i) std::printf("net: a line of about the usual length, number %d\n", i);
    std::fflush(stdout);
    auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(end - start).count() / kLines;
}

// Runs one measurement in a child with standard output on /dev/null; the figure comes back in a pipe.
template <typename Setup>
double measure(Setup setup) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
        setup();
        double v = ns_per_line();
        tools::report::stop_log();
        (void)!write(fds[1], &v, sizeof v);
        _exit(0);
    }
    close(fds[1]);
    double v = -1;
    (void)!read(fds[0], &v, sizeof v);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return v;
}

}  // namespace

int main() {
    std::string folder = (std::filesystem::temp_directory_path() / ("quarrend-bench-log-" + std::to_string(getpid()))).string() + "/";
    std::filesystem::create_directories(folder);
    double plain = measure([] { std::setvbuf(stdout, nullptr, _IONBF, 0); });
    double logged = measure([&] { tools::report::start_log(folder); });
    std::filesystem::remove_all(folder);
    std::printf("log: %d lines printed unbuffered to /dev/null: %.0f ns a line\n", kLines, plain);
    std::printf("log: %d lines printed with the log running (console /dev/null): %.0f ns a line\n", kLines, logged);
    return 0;
}
