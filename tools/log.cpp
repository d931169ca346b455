#include "tools/log.hpp"

#include "platform/files.hpp"
#include "tools/crash.hpp"
#include "tools/files.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tools::report {

namespace fs = std::filesystem;

static int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CrashRing::append(const char* text, size_t n) {
    uint64_t at = total_.load(std::memory_order_relaxed);
    // Say which bytes are about to be overwritten before overwriting them.
    reserved_.store(at + n, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (size_t i = 0; i < n; ++i) bytes_[(at + i) % kBytes].store(static_cast<unsigned char>(text[i]), std::memory_order_relaxed);
    total_.store(at + n, std::memory_order_release);
}

size_t CrashRing::copy_last_lines(char* out, size_t max_lines) const {
    uint64_t before = total_.load(std::memory_order_acquire);
    uint64_t have = before < kBytes ? before : kBytes;
    uint64_t first = before - have;
    for (uint64_t i = 0; i < have; ++i) out[i] = static_cast<char>(bytes_[(first + i) % kBytes].load(std::memory_order_relaxed));
    // Bytes at the front that the writer may have overwritten while we copied, the line it is in
    // the middle of included.
    std::atomic_thread_fence(std::memory_order_acquire);
    uint64_t skip = reserved_.load(std::memory_order_relaxed) - before;
    if (skip >= have) return 0;
    size_t begin = static_cast<size_t>(skip);
    size_t end = static_cast<size_t>(have);
    // Start at a whole line: unless the ring holds everything ever written, the first line is cut.
    if (first > 0 || skip > 0) {
        while (begin < end && out[begin] != '\n') ++begin;
        if (begin < end) ++begin;
    }
    // Keep only the newest max_lines lines.
    size_t from = begin;
    size_t lines = 0;
    for (size_t p = end; p > begin;) {
        if (lines == max_lines) {
            from = p;
            break;
        }
        size_t q = p - 1;  // the '\n' that ends this line
        while (q > begin && out[q - 1] != '\n') --q;
        ++lines;
        p = q;
    }
    size_t n = end - from;
    for (size_t i = 0; i < n; ++i) out[i] = out[from + i];
    return n;
}

LogState& log_state() {
    static LogState* state = [] {
        auto* s = new LogState;  // never destroyed: exit handlers and the crash path read it
        s->start_ns = steady_ns();
        return s;
    }();
    return *state;
}

std::string previous_log_name(int n) {
    if (n < 2) return "quarrend-prev.log";
    return "quarrend-prev" + std::to_string(n) + ".log";
}

std::string log_stamp(int64_t now_ns, int64_t start_ns) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "[%9.3f] ", static_cast<double>(now_ns - start_ns) / 1e9);
    return buf;
}

static bool fd_valid(int fd) { return fcntl(fd, F_GETFD) != -1; }

static void write_console(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 1) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// A log file that stopped taking lines (the drive full, a file-size limit): said once on the console,
// and the run goes on with the console and the ring only. Called with the lock held.
static void drop_log_file(LogState& s, int err) {
    std::fclose(s.file);
    s.file = nullptr;
    std::string line = "log: can't write to " + s.data_folder + s.file_name + " any more (" + std::strerror(err) +
                       "): the output stays here only\n";
    if (s.console_fd >= 0) write_console(s.console_fd, line.data(), line.size());
}

// Returns false when the file didn't take the line. The first line's failure is start_log's to say.
static bool take_line(LogState& s, std::string text, bool first = false) {
    if (!text.empty() && text.back() == '\r') text.pop_back();
    std::string stamped = log_stamp(steady_ns(), s.start_ns) + text;
    std::lock_guard<std::mutex> hold(s.lock);
    bool written = true;
    if (s.file && !s.capped) {
        errno = 0;
        std::fwrite(stamped.data(), 1, stamped.size(), s.file);
        std::fputc('\n', s.file);
        s.bytes_written += text.size() + 13;
        if (s.bytes_written > kLogCapBytes) {
            std::fputs("(the log reached its 20 MB: nothing more written; the last lines go in a crash report)\n", s.file);
            s.capped = true;
        }
        if (std::fflush(s.file) != 0 || std::ferror(s.file)) {
            written = false;
            if (!first) drop_log_file(s, errno ? errno : EIO);
        }
    }
    stamped.push_back('\n');
    s.ring.append(stamped.data(), stamped.size());
    stamped.pop_back();
    s.last_lines.push_back(std::move(stamped));
    if (s.last_lines.size() > kLastLines) s.last_lines.pop_front();
    return written;
}

// first_line: the first line, already in the file, for the console.
static void run_log_writer(LogState* s, std::string first_line) {
    name_thread("the log");
    // A console that went away (a pipe whose reader ended) then fails the write with EPIPE instead
    // of raising a SIGPIPE that would end the program; the file goes on.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    if (s->console_fd >= 0) write_console(s->console_fd, first_line.data(), first_line.size());
    std::string pending;
    char buf[4096];
    for (;;) {
        pollfd p{s->pipe_read_fd, POLLIN, 0};
        int r = poll(&p, 1, 100);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) {
            // Nothing came: when stopping, a writing end kept open elsewhere (a child process, say)
            // must not keep the program from ending.
            if (s->stopping.load()) break;
            continue;
        }
        ssize_t n = read(s->pipe_read_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (s->console_fd >= 0) write_console(s->console_fd, buf, static_cast<size_t>(n));
        pending.append(buf, static_cast<size_t>(n));
        size_t start = 0;
        for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
            take_line(*s, pending.substr(start, nl - start));
        pending.erase(0, start);
    }
    if (!pending.empty()) take_line(*s, pending);
}

void start_log(const std::string& data_folder) {
    LogState& s = log_state();
    if (s.pipe_read_fd >= 0 || s.file) return;  // once per process
    s.data_folder = data_folder;

    // A program started without standard streams gets the null device in their place first, or
    // the log file or the pipe would land on those numbers and be overwritten below.
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        if (!fd_valid(fd)) {
            int null_fd = open("/dev/null", O_RDWR);
            if (null_fd >= 0 && null_fd != fd) {
                dup2(null_fd, fd);
                close(null_fd);
            }
        }

    // The new log is opened under a name of its own and its first line written before any older log
    // is moved: a log that can't be written (the drive full) must not rotate the good ones away.
    const std::string fresh = "." + s.file_name + "." + std::to_string(getpid()) + ".new";
    std::error_code ec;
    int fd = open((data_folder + fresh).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    s.file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!s.file && fd >= 0) close(fd);
    const std::string first = "log: started " + platform::local_time_text("%Y-%m-%d %H:%M:%S") +
                              " (this computer's time; the numbers in [ ] are seconds from now)";
    if (s.file && !take_line(s, first, true)) {
        std::fclose(s.file);
        s.file = nullptr;
        fs::remove(data_folder + fresh, ec);
    }
    if (!s.file) {
        std::fprintf(stderr, "log: can't write a log file in %s: the output stays here only\n", data_folder.c_str());
        return;
    }

    if (fs::exists(data_folder + s.file_name, ec)) {
        for (int n = 4; n >= 2; --n)
            fs::rename(data_folder + previous_log_name(n - 1), data_folder + previous_log_name(n), ec);
        fs::rename(data_folder + s.file_name, data_folder + previous_log_name(1), ec);
    }
    std::string old_name;
    fs::rename(data_folder + fresh, data_folder + s.file_name, ec);
    if (ec) {
        // Something that won't move is in the log's place.
        old_name = s.file_name;
        s.file_name = "quarrend-" + time_stamp() + ".log";
        fs::rename(data_folder + fresh, data_folder + s.file_name, ec);
        if (ec) s.file_name = fresh;
        std::vector<fs::path> fallbacks;
        for (const auto& e : fs::directory_iterator(data_folder.empty() ? "." : data_folder, ec)) {
            std::string name = e.path().filename().string();
            if (name.rfind("quarrend-20", 0) == 0 && e.path().extension() == ".log" && name != s.file_name)
                fallbacks.push_back(e.path());
        }
        std::sort(fallbacks.begin(), fallbacks.end());
        if (fallbacks.size() > 2)
            for (size_t i = 0; i + 2 < fallbacks.size(); ++i) fs::remove(fallbacks[i], ec);
    }

    std::fflush(stdout);
    std::fflush(stderr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    fcntl(fds[0], F_SETPIPE_SZ, 1048576);

    if (fd_valid(STDOUT_FILENO)) s.console_fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);

    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[1]);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    s.pipe_read_fd = fds[0];

    s.writer = std::thread(run_log_writer, &s, first + "\n");
    std::atexit(stop_log);

    if (!old_name.empty())
        std::printf("log: %s is in use (the game open twice?): this run's log is %s\n", old_name.c_str(),
                    s.file_name.c_str());
}

void stop_log() {
    LogState& s = log_state();
    if (s.pipe_read_fd < 0 || s.stopped.exchange(true)) return;
    std::fflush(stdout);
    std::fflush(stderr);
    // Pointing both streams elsewhere closes the pipe's last writing ends, so the writer drains
    // the rest and sees the end. Without a console, /dev/null (standard input may be closed).
    int target = s.console_fd;
    int null_fd = -1;
    if (target < 0) target = null_fd = open("/dev/null", O_WRONLY);
    if (target >= 0) {
        dup2(target, STDOUT_FILENO);
        dup2(target, STDERR_FILENO);
    }
    if (null_fd >= 0) close(null_fd);
    s.stopping.store(true);
    if (s.writer.joinable()) s.writer.join();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.file) {
        std::fclose(s.file);
        s.file = nullptr;
    }
}

}  // namespace tools::report
