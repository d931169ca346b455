// What one PC condition sample costs in CPU time (the goal: under 30 us), beside one read of
// /proc/stat alone, opened and closed as a plain reader would, and with the descriptor kept. The
// measurements run in turns within each round so that the machine's load falls on all alike; the figure
// is the median round. A folder standing for / with sixteen processors' clock files and the power
// profile shows what those add (on files in a temporary folder, not sysfs). sysconf's count of the
// processors online is measured too: the sampler reads the same file through a kept descriptor.
#include "tools/pc_watch.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kRounds = 31;
constexpr int kCalls = 2000;

double thread_cpu_ns() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

template <typename Work>
double us_per_call(Work work) {
    const double start = thread_cpu_ns();
    for (int i = 0; i < kCalls; ++i) work();
    return (thread_cpu_ns() - start) / kCalls / 1000;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string make_root() {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("quarrend-bench-pc-watch-" + std::to_string(getpid()));
    const auto write = [&](const std::string& file, const std::string& text) {
        fs::create_directories((root / file).parent_path());
        std::ofstream(root / file) << text;
    };
    std::ifstream stat("/proc/stat");
    write("proc/stat", std::string(std::istreambuf_iterator<char>(stat), {}));
    std::ifstream own("/proc/self/stat");
    write("proc/self/stat", std::string(std::istreambuf_iterator<char>(own), {}));
    write("sys/devices/system/cpu/online", "0-15\n");
    for (int i = 0; i < 16; ++i) {
        const std::string cpu = "sys/devices/system/cpu/cpu" + std::to_string(i) + "/cpufreq/";
        write(cpu + "base_frequency", "2900000\n");
        write(cpu + "scaling_cur_freq", "3412000\n");
    }
    write("sys/firmware/acpi/platform_profile", "balanced\n");
    return root.string();
}

}  // namespace

int main() {
    char buffer[8192];
    volatile ssize_t sink = 0;
    const auto read_stat_opened = [&] {
        const int fd = ::open("/proc/stat", O_RDONLY | O_CLOEXEC);
        sink = sink + ::read(fd, buffer, sizeof buffer);
        ::close(fd);
    };
    const int kept = ::open("/proc/stat", O_RDONLY | O_CLOEXEC);
    const auto read_stat_kept = [&] { sink = sink + ::pread(kept, buffer, sizeof buffer, 0); };

    auto machine = tools::make_pc_sampler();
    const std::string root = make_root();
    auto fixture = tools::make_pc_sampler({.root = root, .now_ns = {}});

    volatile long processors = 0;
    std::vector<double> sample, opened, pread_kept, sixteen, by_sysconf;
    for (int r = 0; r < kRounds; ++r) {
        sample.push_back(us_per_call([&] { machine(); }));
        opened.push_back(us_per_call(read_stat_opened));
        pread_kept.push_back(us_per_call(read_stat_kept));
        sixteen.push_back(us_per_call([&] { fixture(); }));
        by_sysconf.push_back(us_per_call([&] { processors = processors + ::sysconf(_SC_NPROCESSORS_ONLN); }));
    }
    ::close(kept);
    std::filesystem::remove_all(root);

    std::printf("pc_watch: %d rounds of %d calls, thread CPU time, median round; %ld processors online\n", kRounds, kCalls,
                ::sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("pc_watch: one sample of this machine:                 %6.2f us (goal: under 30)\n", median(sample));
    std::printf("pc_watch: one read of /proc/stat, opened and closed:  %6.2f us\n", median(opened));
    std::printf("pc_watch: one read of /proc/stat, descriptor kept:    %6.2f us\n", median(pread_kept));
    std::printf("pc_watch: sysconf(_SC_NPROCESSORS_ONLN), not used:     %6.2f us\n", median(by_sysconf));
    std::printf("pc_watch: one sample of a folder with 16 clock files: %6.2f us (temporary files, not sysfs)\n",
                median(sixteen));
    return 0;
}
