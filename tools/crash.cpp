#include "tools/crash.hpp"

#include "platform/core_image.hpp"
#include "platform/files.hpp"
#include "platform/signals.hpp"
#include "platform/thread.hpp"
#include "platform/thread_stacks.hpp"
#include "tools/log.hpp"

#include <atomic>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>

#include <execinfo.h>
#include <fcntl.h>
#include <ucontext.h>
#include <unistd.h>

namespace tools::report {

// ---- thread names ----

void name_thread(const char* name) {
    platform::ensure_signal_stack();
    platform::register_thread_name(name);
}

const char* this_thread_name() { return platform::registered_thread_name(); }

std::vector<std::pair<uint32_t, const char*>> thread_names() { return platform::registered_thread_names(); }

std::string& crash_folder() {
    static std::string* s = new std::string;
    return *s;
}

std::string& crash_version() {
    static std::string* s = new std::string;
    return *s;
}

// ---- text building without allocation ----

namespace {

class SafeText {
public:
    SafeText(char* buf, size_t cap) : buf_(buf), cap_(cap) {}
    SafeText& put(const char* s) {
        while (s && *s) put(*s++);
        return *this;
    }
    SafeText& put(const char* s, size_t n) {
        for (size_t i = 0; i < n; ++i) put(s[i]);
        return *this;
    }
    SafeText& put(char c) {
        if (len_ + 1 < cap_) buf_[len_++] = c;
        return *this;
    }
    SafeText& dec(uint64_t v, int min_digits = 1) {
        char tmp[24];
        int n = 0;
        do {
            tmp[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        while (n < min_digits) tmp[n++] = '0';
        while (n) put(tmp[--n]);
        return *this;
    }
    SafeText& hex(uint64_t v, int min_digits = 1) {
        char tmp[17];
        int n = 0;
        do {
            tmp[n++] = "0123456789abcdef"[v & 15];
            v >>= 4;
        } while (v);
        while (n < min_digits) tmp[n++] = '0';
        while (n) put(tmp[--n]);
        return *this;
    }
    const char* c_str() {
        buf_[len_] = 0;
        return buf_;
    }
    size_t size() const { return len_; }

private:
    char* buf_;
    size_t cap_;
    size_t len_ = 0;
};

// The local time zone's offset, known at install time: localtime is not safe in a signal handler.
std::atomic<long> utc_offset{0};

struct Civil {
    int year, month, day, hour, minute, second;
};

Civil civil_now() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    int64_t t = ts.tv_sec + utc_offset.load(std::memory_order_relaxed);
    int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
    int64_t secs = t - days * 86400;
    // Days to a civil date (proleptic Gregorian).
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    return {static_cast<int>(y), static_cast<int>(m), static_cast<int>(d), static_cast<int>(secs / 3600),
            static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60)};
}

// /proc/self/maps, read with open/read into a fixed buffer.
size_t read_maps(char* buf, size_t cap) {
    int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    size_t len = 0;
    while (len + 1 < cap) {
        ssize_t n = read(fd, buf + len, cap - 1 - len);
        if (n <= 0) break;
        len += static_cast<size_t>(n);
    }
    close(fd);
    return len;
}

uint64_t parse_hex(const char*& p, const char* end) {
    uint64_t v = 0;
    for (; p < end; ++p) {
        char c = *p;
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) break;
        v = v << 4 | static_cast<uint64_t>(d);
    }
    return v;
}

struct MapLine {
    uint64_t start = 0, end = 0;
    const char* path = nullptr;
    size_t path_len = 0;
};

// Walks the lines of a maps text; returns false at its end.
bool next_map_line(const char*& p, const char* end, MapLine& out) {
    while (p < end) {
        const char* line_end = p;
        while (line_end < end && *line_end != '\n') ++line_end;
        const char* q = p;
        out.start = parse_hex(q, line_end);
        if (q < line_end && *q == '-') ++q;
        out.end = parse_hex(q, line_end);
        // perms, offset, dev, inode, then the path after blanks
        int fields = 0;
        while (q < line_end && fields < 4) {
            while (q < line_end && *q == ' ') ++q;
            while (q < line_end && *q != ' ') ++q;
            ++fields;
        }
        while (q < line_end && *q == ' ') ++q;
        out.path = q;
        out.path_len = static_cast<size_t>(line_end - q);
        p = line_end < end ? line_end + 1 : end;
        return true;
    }
    return false;
}

void put_place(SafeText& t, uintptr_t address, const char* maps, size_t maps_len) {
    const char* end = maps + maps_len;
    const char* p = maps;
    MapLine line;
    while (next_map_line(p, end, line)) {
        if (address < line.start || address >= line.end) continue;
        if (line.path_len == 0 || line.path[0] != '/') break;
        // The module's base is its lowest mapping.
        uint64_t base = line.start;
        const char* r = maps;
        MapLine other;
        while (next_map_line(r, end, other))
            if (other.path_len == line.path_len && std::memcmp(other.path, line.path, line.path_len) == 0 &&
                other.start < base)
                base = other.start;
        const char* name = line.path;
        for (size_t i = 0; i < line.path_len; ++i)
            if (line.path[i] == '/') name = line.path + i + 1;
        t.put(name, static_cast<size_t>(line.path + line.path_len - name)).put("+0x").hex(address - base);
        return;
    }
    t.put("(translated game code, or no module)");
}

// Static buffers of the crash path: nothing is allocated after a fault.
char maps_buf[1024 * 1024];  // LLVM, Vulkan and the drivers make a long map
char what_buf[512];
char stack_buf[512 * 1024];  // the crashing thread's text and every other thread's
char text_buf[CrashRing::kBytes + 32 * 1024];
char ring_buf[CrashRing::kBytes];
char path_buf[4096];
char stem_buf[64];

void sleep_ms(long ms) {
    struct timespec left {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

int open_in_folder(const char* name) {
    SafeText path(path_buf, sizeof path_buf);
    path.put(crash_folder().c_str()).put(name);
    return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

// "crash-<stamp>" into stem_buf, once per crash: the text and the image share it.
const char* crash_stem(Civil c) {
    if (stem_buf[0]) return stem_buf;
    SafeText stem(stem_buf, sizeof stem_buf);
    stem.put("crash-").dec(c.year, 4).dec(c.month, 2).dec(c.day, 2).put('-').dec(c.hour, 2).dec(c.minute, 2).dec(c.second, 2);
    return stem.c_str();
}

// The crash text and the marker; returns the stem in stem_buf. Async-signal-safe.
const char* write_crash_text_safe(const char* what, const char* stack) {
    // Let the log writer take in the last printed lines.
    sleep_ms(150);
    Civil c = civil_now();
    SafeText stem(stem_buf, sizeof stem_buf);
    crash_stem(c);
    stem.put(stem_buf);
    char name[80];
    SafeText file_name(name, sizeof name);
    file_name.put(stem_buf).put(".txt");
    int fd = open_in_folder(file_name.c_str());
    if (fd < 0) return stem_buf;

    const char* thread = platform::registered_thread_name() ? platform::registered_thread_name() : "another thread (network, sound or a helper)";
    SafeText text(text_buf, sizeof text_buf);
    text.put("Quarrend ").put(crash_version().c_str()).put(" crashed: ").put(what).put("\nin ").put(thread).put(", at ");
    text.dec(c.year, 4).put('-').dec(c.month, 2).put('-').dec(c.day, 2).put(' ');
    text.dec(c.hour, 2).put(':').dec(c.minute, 2).put(':').dec(c.second, 2).put('\n');
    text.put(stack).put("\n\nThe log's last lines:\n");
    write_all(fd, text.c_str(), text.size());
    size_t n = log_state().ring.copy_last_lines(ring_buf, kLastLines);
    write_all(fd, ring_buf, n);
    close(fd);

    int marker = open_in_folder("crashed.txt");
    if (marker >= 0) {
        write_all(marker, stem_buf, std::strlen(stem_buf));
        write_all(marker, "\n", 1);
        close(marker);
    }
    return stem_buf;
}

// Every other thread, asked in turn: its stack as the watchdog writes it into the text, and its
// registers and stack into the memory image beside the text ("<stem>.dmp", 0600), the crashing
// thread's first. A thread waits in its handler while its stack is written: 0.5 s each at most,
// 2 s for them all; the rest are named without a stack. Async-signal-safe.
constexpr int kOtherThreads = 256;
uint32_t thread_ids[kOtherThreads];
uintptr_t other_frames[48];

void put_other_threads(SafeText& t, uint32_t me, const void* context, int sig, const char* maps, size_t maps_len) {
    const int found = platform::list_threads_safe(thread_ids, kOtherThreads);
    char name[80];
    SafeText file_name(name, sizeof name);
    file_name.put(crash_stem(civil_now())).put(".dmp");
    SafeText path(path_buf, sizeof path_buf);
    path.put(crash_folder().c_str()).put(file_name.c_str());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    platform::FdCoreSink sink(fd);
    platform::CoreImage image(platform::crash_core_scratch());
    const bool imaging = fd >= 0 && image.begin(sink, found > 0 ? found : 1);
    if (imaging) {
        platform::CoreRegisters regs;
        platform::core_registers_from_context(context, regs);
        image.add_thread(me, regs, sig);
    }
    int others = 0;
    for (int i = 0; i < found; ++i) others += thread_ids[i] != me ? 1 : 0;
    t.put("\n\nthe other threads (").dec(uint64_t(others)).put("):");
    struct timespec start {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (int i = 0; i < found; ++i) {
        const uint32_t id = thread_ids[i];
        if (id == me) continue;
        struct timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long spent_ms = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        int n = platform::kThreadNotStopped;
        platform::CoreRegisters regs;
        const char* thread_name = nullptr;
        if (spent_ms < 2000)
            n = platform::take_thread_stack_on_crash(id, other_frames, 48, 500, &regs, &thread_name, imaging ? 500 : 0);
        if (n == platform::kThreadGone) continue;
        if (n >= 0 && imaging) image.add_thread(id, regs, 0);
        platform::release_thread_stack();
        // A thread that didn't answer in time still has the name it registered.
        if (!thread_name) thread_name = platform::registered_thread_name_of(id);
        t.put("\n\na thread (thread ").dec(id);
        if (thread_name) t.put(", ").put(thread_name);
        t.put("):");
        if (n < 0) {
            t.put("\n  (couldn't be stopped to look)");
            continue;
        }
        for (int k = 0; k < n; ++k) {
            t.put("\n  ");
            put_place(t, other_frames[k], maps, maps_len);
        }
    }
    if (imaging) image.finish();
    if (fd >= 0) close(fd);
}

std::atomic<bool> crash_once{false};
std::atomic<uint32_t> crash_thread{0};

// The unwinder trusts the stack it walks: on a damaged one it faults. The walk runs with the bad
// access signals open and a way back, so that the text is still written with the frames found.
void* walk_frames[64];
sigjmp_buf walk_escape;
std::atomic<bool> walking{false};

int walk_stack() {
    std::memset(walk_frames, 0, sizeof walk_frames);
    if (sigsetjmp(walk_escape, 1) != 0) {
        int n = 0;
        while (n < 64 && walk_frames[n]) ++n;
        return n;
    }
    sigset_t bad_access;
    sigemptyset(&bad_access);
    sigaddset(&bad_access, SIGSEGV);
    sigaddset(&bad_access, SIGBUS);
    walking.store(true);
    pthread_sigmask(SIG_UNBLOCK, &bad_access, nullptr);
    int n = backtrace(walk_frames, 64);
    walking.store(false);
    return n;
}

void put_registers(SafeText& t, int sig, siginfo_t* info, void* context) {
    t.put("\nregisters:");
#if defined(__x86_64__)
    if (context) {
        const auto* uc = static_cast<const ucontext_t*>(context);
        const greg_t* g = uc->uc_mcontext.gregs;
        static constexpr struct {
            const char* name;
            int index;
        } regs[] = {{"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rax", REG_RAX}, {"rbx", REG_RBX},
                    {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI}, {"rdi", REG_RDI}, {"r8", REG_R8},
                    {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13},
                    {"r14", REG_R14}, {"r15", REG_R15}, {"eflags", REG_EFL}};
        int i = 0;
        for (const auto& r : regs) {
            t.put(i++ % 4 == 0 ? "\n  " : "  ").put(r.name).put(' ').hex(static_cast<uint64_t>(g[r.index]), 16);
        }
    }
#else
    (void)context;
#endif
    if (info && info->si_code > 0 && (sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE))
        t.put("\n  fault address ").hex(reinterpret_cast<uintptr_t>(info->si_addr), 16);
}

}  // namespace

void crash_signal_handler(int sig, siginfo_t* info, void* context) {
    // A damaged stack met while the hang watchdog looks at this thread is not a crash.
    if (sig == SIGSEGV || sig == SIGBUS) platform::leave_stack_walk_on_fault();
    // First: a fault further on comes with this signal blocked, and the kernel then ends the
    // process itself, with a core file unless the flag is already clear.
    platform::forbid_core_file();
    uint32_t me = platform::current_thread_id();
    if (crash_once.exchange(true)) {
        // A fault in the stack walk goes back to the crash path; any other fault inside it ends at
        // once; another thread's crash waits a while so that the first one's text gets written.
        if (crash_thread.load() == me && walking.exchange(false)) siglongjmp(walk_escape, 1);
        if (crash_thread.load() != me)
            for (int i = 0; i < 50; ++i) sleep_ms(100);
        platform::die_of_signal(sig);
    }
    crash_thread.store(me);

    SafeText what(what_buf, sizeof what_buf);
    what.put("signal ").dec(static_cast<uint64_t>(sig)).put(" (").put(platform::signal_name(sig)).put(')');
    what.put(platform::signal_meaning(sig));

    size_t maps_len = read_maps(maps_buf, sizeof maps_buf);
    uintptr_t pc = platform::interrupted_pc(context);
    void** frames = walk_frames;
    int n = walk_stack();
    int first = 0;
    for (int i = 0; i < n; ++i)
        if (reinterpret_cast<uintptr_t>(frames[i]) == pc) {
            first = i;
            break;
        }
    SafeText stack(stack_buf, sizeof stack_buf);
    stack.put("at ");
    put_place(stack, pc, maps_buf, maps_len);
    stack.put("\nstack:");
    for (int i = first; i < n; ++i) {
        stack.put("\n  ");
        put_place(stack, reinterpret_cast<uintptr_t>(frames[i]), maps_buf, maps_len);
    }
    put_registers(stack, sig, info, context);
    put_other_threads(stack, me, context, sig, maps_buf, maps_len);

    write_crash_text_safe(what.c_str(), stack.c_str());
    platform::die_of_signal(sig);
}

std::string write_crash_text(const std::string& what, const std::string& stack) {
    // No stdio flush here: with the log's pipe full and its writer gone it would never return.
    return write_crash_text_safe(what.c_str(), stack.c_str());
}

std::string code_place(uintptr_t address) { return code_places({address}).front(); }

std::vector<std::string> code_places(const std::vector<uintptr_t>& addresses) {
    std::vector<char> maps(1024 * 1024);
    size_t len = read_maps(maps.data(), maps.size());
    std::vector<std::string> places;
    places.reserve(addresses.size());
    char buf[600];
    for (uintptr_t a : addresses) {
        SafeText t(buf, sizeof buf);
        put_place(t, a, maps.data(), len);
        places.emplace_back(t.c_str());
    }
    return places;
}

std::string stack_text() {
    void* frames[65];
    int n = backtrace(frames, 65);
    std::vector<uintptr_t> addresses;
    for (int i = 1; i < n; ++i) addresses.push_back(reinterpret_cast<uintptr_t>(frames[i]));  // 0 is this function
    std::string text = "stack:";
    for (const std::string& place : code_places(addresses)) text += "\n  " + place;
    return text;
}

void crash_on_terminate() {
    std::string what = "an unhandled C++ exception";
    if (std::exception_ptr e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            what += ": ";
            what += x.what();
        } catch (...) {
        }
    }
    std::string stack = "(std::terminate)\n" + stack_text();
    // The other threads and the image, as a crash writes them: this thread's registers as it is here.
    {
        ucontext_t here;
        getcontext(&here);
        static char others_buf[256 * 1024];
        SafeText others(others_buf, sizeof others_buf);
        const size_t maps_len = read_maps(maps_buf, sizeof maps_buf);
        put_other_threads(others, platform::current_thread_id(), &here, SIGABRT, maps_buf, maps_len);
        stack += others.c_str();
    }
    write_crash_text(what, stack);
    _exit(3);
}

void install_crash_handlers(const std::string& data_folder, const std::string& version) {
    crash_folder() = data_folder;
    crash_version() = version;
    utc_offset.store(platform::utc_offset_seconds(std::time(nullptr)));
    // The first backtrace() loads the unwinder; do it now, not inside a signal handler.
    void* prime[4];
    backtrace(prime, 4);
    log_state();
    // The other threads answer a crash's request with their stacks and registers; the image needs
    // the auxiliary vector, read now.
    platform::prepare_thread_stacks();
    platform::prepare_core_image();
    std::set_terminate(crash_on_terminate);
    platform::install_fatal_signal_handler(crash_signal_handler);
}

bool crash_stem_form(const std::string& text) {
    static constexpr char form[] = "crash-dddddddd-dddddd";
    if (text.size() != sizeof form - 1) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (form[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != form[i]) return false;
    return true;
}

CrashMarker take_crash_marker(const std::string& data_folder) {
    CrashMarker marker;
    const std::string path = data_folder + "crashed.txt";
    std::string text;
    platform::FileRead read = platform::read_regular_file(path, kCrashMarkerBytes, text);
    if (read.missing) return marker;
    if (read.not_regular) {
        // Not a file this program wrote: leave it, and say so rather than read from it.
        marker.problem = read.error;
        return marker;
    }
    marker.crashed = true;
    std::string line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (crash_stem_form(line)) marker.stem = line;
    std::remove(path.c_str());
    return marker;
}

}  // namespace tools::report
