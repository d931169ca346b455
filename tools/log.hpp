// The log: standard output and standard error are taken over at start-up and everything printed
// goes, unchanged, to the console and, line by line with the seconds since the start, into
// "quarrend.log" in the data folder. The last lines are also kept in memory: a locked list for the
// problem saver, and a fixed byte ring that the crash handler can read from a signal handler.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace tools::report {

// The newest log lines, as bytes, written by the log writer and read by the crash handler. Reading
// needs no lock (the crashing thread may hold the log's lock): the writer announces each line's
// bytes before writing them and counts them after, and a reader drops the bytes that were
// overwritten while it copied.
class CrashRing {
public:
    static constexpr size_t kBytes = 128 * 1024;
    void append(const char* text, size_t n);
    // Copies the last lines (at most max_lines, whole lines only, each ending "\n") into out and
    // returns the bytes copied. Async-signal-safe; out needs kBytes.
    size_t copy_last_lines(char* out, size_t max_lines) const;

private:
    std::atomic<unsigned char> bytes_[kBytes]{};
    std::atomic<uint64_t> total_{0};     // bytes written so far (whole lines)
    std::atomic<uint64_t> reserved_{0};  // ... and those of the line being written
};

struct LogState {
    std::string data_folder;
    std::string file_name = "quarrend.log";
    std::FILE* file = nullptr;
    uint64_t bytes_written = 0;
    bool capped = false;
    int console_fd = -1;
    int pipe_read_fd = -1;
    std::thread writer;
    std::mutex lock;  // guards file, bytes_written, capped and last_lines
    std::deque<std::string> last_lines;
    int64_t start_ns = 0;
    std::atomic<bool> stopped{false};
    std::atomic<bool> stopping{false};
    CrashRing ring;
};

inline constexpr size_t kLastLines = 400;
inline constexpr uint64_t kLogCapBytes = 20971520;

LogState& log_state();

// Starts the log in the data folder (which ends with "/"). Failures print one line and leave the
// output on the console only.
void start_log(const std::string& data_folder);

// Gives the streams back, lets the writer drain what is left and closes the file. Safe to call
// when the log never started, and twice.
void stop_log();

// "quarrend-prev.log" for n below 2, else "quarrend-prev<n>.log".
std::string previous_log_name(int n);

// The stamp "[%9.3f] " for a moment in steady-clock nanoseconds.
std::string log_stamp(int64_t now_ns, int64_t start_ns);

}  // namespace tools::report
