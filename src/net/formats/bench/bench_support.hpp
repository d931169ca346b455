// What the formats' benchmarks share: a clock, the best of several runs, and the reference tools
// run on the same bytes in the same run (the machines are shared, so figures from another run
// don't compare).
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace bench {

inline double seconds_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The shortest of runs calls of fn, in seconds.
template <typename Fn>
double best_of(int runs, Fn&& fn) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const double t0 = seconds_now();
        fn();
        const double t = seconds_now() - t0;
        if (t < best) best = t;
    }
    return best;
}

// Runs a shell command and gives what it printed (standard error too).
inline std::string run_capture(const std::string& command) {
    std::string out;
    if (std::FILE* p = popen((command + " 2>&1").c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

inline std::string temp_file(const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/quarrend-bench-" + name;
}

inline void write_file(const std::string& path, const void* bytes, std::size_t n) {
    std::ofstream(path, std::ios::binary).write(static_cast<const char*>(bytes), std::streamsize(n));
}

inline double mb_per_s(double bytes, double seconds) { return bytes / seconds / 1e6; }

}  // namespace bench
