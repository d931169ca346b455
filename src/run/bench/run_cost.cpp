// What a run of the program costs the machine: runs `quarrend ARGS...` (give it "--frames N") and
// prints the whole process's CPU time against its wall time, and its resident size at the frame
// given by --at (600 unless given; timed from the first picture at the arcade's rate) and at the
// run's end, with the program's own end-of-run speed line. The CPU share from that frame to the last
// is printed too: the whole run's share holds the start-up's translation and set-up.
//
//   bench_app_run_cost [--at FRAME] PROGRAM ARGS...
#include "run/frame_pace.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double resident_mb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024;
    return 0;
}

// The process's user and system time so far, all its threads.
double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t name_end = text.rfind(')');
    if (name_end == std::string::npos) return -1;
    // Fields after the name: state is field 3, utime 14 and stime 15.
    const char* at = text.c_str() + name_end + 2;
    unsigned long long utime = 0, stime = 0;
    if (std::sscanf(at, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return -1;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    long at_frame = 600;
    if (argc > 2 && std::strcmp(argv[1], "--at") == 0) {
        at_frame = std::atol(argv[2]);
        first = 3;
    }
    if (argc <= first) {
        std::fprintf(stderr, "usage: bench_app_run_cost [--at FRAME] PROGRAM ARGS...\n");
        return 2;
    }
    int fds[2];
    if (pipe(fds) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    const auto started = Clock::now();
    const int rc = posix_spawn(&pid, argv[first], &actions, nullptr, argv + first, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        std::fprintf(stderr, "run-cost: can't start %s: %s\n", argv[first], std::strerror(rc));
        return 1;
    }

    std::string pending, speed_line;
    bool shown = false, measured = false;
    Clock::time_point first_picture;
    double at_mb = 0, end_mb = 0, most_after_mb = 0;
    double at_cpu = -1, end_cpu = -1;
    Clock::time_point at_time, end_time;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, 20);
        if (shown) {
            const double seconds = std::chrono::duration<double>(Clock::now() - first_picture).count();
            if (!measured && seconds * kArcadeRate >= double(at_frame)) {
                at_mb = resident_mb(pid);
                at_cpu = cpu_seconds(pid);
                at_time = Clock::now();
                measured = true;
            }
            if (measured) most_after_mb = std::max(most_after_mb, resident_mb(pid));
        }
        if (ready <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        pending.append(buffer, size_t(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            const std::string line = pending.substr(0, end);
            if (line.find("start: the first picture shown") != std::string::npos) {
                shown = true;
                first_picture = Clock::now();
            }
            if (line.find("speed: in all") != std::string::npos) speed_line = line;
            // The run's last frame has run; the process still holds all it grew to.
            if (line.find(" stopped at frame ") != std::string::npos && end_mb == 0) {
                end_mb = resident_mb(pid);
                end_cpu = cpu_seconds(pid);
                end_time = Clock::now();
            }
        }
    }
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double wall = std::chrono::duration<double>(Clock::now() - started).count();
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;

    std::string command;
    for (int i = first; i < argc; i++) command += std::string(i > first ? " " : "") + argv[i];
    std::printf("run-cost: %s\n", command.c_str());
    std::printf("run-cost: CPU %.1f s in %.1f s: %.2f of the wall time (exit %d)\n", cpu, wall, cpu / wall,
                WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    if (measured)
        std::printf("run-cost: resident %.0f MB at frame %ld, %.0f MB at the end (%+.0f MB), at most %.0f MB\n",
                    at_mb, at_frame, end_mb, end_mb - at_mb, most_after_mb);
    if (at_cpu >= 0 && end_cpu >= 0 && end_time > at_time) {
        const double span = std::chrono::duration<double>(end_time - at_time).count();
        std::printf("run-cost: from frame %ld to the end: CPU %.1f s in %.1f s: %.2f cores\n", at_frame,
                    end_cpu - at_cpu, span, (end_cpu - at_cpu) / span);
    }
    std::printf("run-cost: %s\n", speed_line.empty() ? "(no speed line)" : speed_line.c_str());
    return 0;
}
