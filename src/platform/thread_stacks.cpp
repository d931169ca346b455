#include "platform/thread_stacks.hpp"

#include "platform/core_image.hpp"
#include "platform/signals.hpp"
#include "platform/thread.hpp"

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <dlfcn.h>
#include <link.h>
#include <unwind.h>
#include <execinfo.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// Room for the handler's own frames and the signal trampoline above the interrupted ones.
constexpr int kSlotFrames = 80;

// The request and its state are one word, so that a handler answering a request that was given up
// (its thread was too slow) can't fill the slot for the next thread asked.
enum State : uint64_t { kIdle = 0, kAsked = 1, kFilling = 2, kFilled = 3 };
constexpr uint64_t request(uint32_t tid, State s) { return uint64_t(tid) << 8 | s; }

struct Slot {
    std::atomic<uint64_t> word{kIdle};
    CoreRegisters regs;
    // A held thread waits in its handler, after answering, until release reaches its request's
    // number or hold_ms pass: its stack stands still while the asker copies it.
    std::atomic<uint64_t> number{0}, release{0};
    std::atomic<int> hold_ms{0};
    const char* name = nullptr;  // the thread's registered name, as it says it
    void* frames[kSlotFrames];
    int count = 0;
    uintptr_t pc = 0;
    bool in_unwinder = false;  // not walked: the thread was inside the unwinder
};

Slot slot;
std::mutex taking;                 // one request at a time (never taken by the handler)
std::atomic<bool> slot_lost{false};  // a handler started and never finished: no more requests
struct sigaction previous {};
std::atomic<bool> installed{false};
// Set while this thread walks its own stack for a request: a fault in the walk comes back here.
thread_local sigjmp_buf* walk_escape = nullptr;

int stack_signal() { return SIGRTMIN + 4; }

// The unwinder's code. A thread inside it may hold the unwinder's own lock (it takes one for every
// lookup once unwind data was registered at run time, as the translated game's is), and a walk on
// that thread would wait for itself for ever. Such a thread is asked again a moment later.
struct Range {
    uintptr_t begin, end;
};
Range unwinder[4];
int unwinder_ranges = 0;
// How far above the stack pointer a return address into the unwinder means the thread is in it
// (through a call it made, to the allocator or the lock): its frames are within this.
constexpr size_t kUnwinderScanWords = 256;
constexpr int kUnwinderTries = 50;

bool in_unwinder(uintptr_t a) {
    for (int i = 0; i < unwinder_ranges; ++i)
        if (a >= unwinder[i].begin && a < unwinder[i].end) return true;
    return false;
}

// Reads live stack words that other code owns and writes: the sanitizers would call that a fault.
__attribute__((no_sanitize("address", "thread"))) bool unwinder_above(uintptr_t sp, size_t words) {
    if (!sp) return false;
    const auto* word = reinterpret_cast<const uintptr_t*>(sp);
    for (size_t i = 0; i < words; ++i)
        if (in_unwinder(word[i])) return true;
    return false;
}

// Whether the thread is inside the unwinder where the signal found it: at an address in it, or
// with a return address into it just above the interrupted stack pointer.
//
// When the kernel called this handler on the thread's own stack, its signal frame lies between the
// handler and the interrupted stack, and holds the registers as the thread last had them: a thread
// that threw a while ago may still have a return address into the unwinder in one. That frame is
// not the thread's chain of calls and isn't scanned. A sanitizer's run time may instead hold a
// signal back and call the handler later, from its own code, with a copy of the context of when it
// came: then the thread is where this handler's callers are, and those frames are scanned.
bool unwinder_on_stack(uintptr_t pc, uintptr_t sp, uintptr_t here, const void* context) {
    if (in_unwinder(pc) || unwinder_above(sp, kUnwinderScanWords)) return true;
    stack_t alt{};
    if (sigaltstack(nullptr, &alt) == 0 && (alt.ss_flags & SS_ONSTACK)) return false;
    const auto frame = reinterpret_cast<uintptr_t>(context);
    if (frame > here && frame < sp) return false;  // the kernel's frame: called when the signal came
    return unwinder_above(here, 2 * kUnwinderScanWords);
}

int note_unwinder_segments(dl_phdr_info* info, size_t, void* data) {
    const auto* wanted = static_cast<const Dl_info*>(data);
    if (!info->dlpi_name || std::strcmp(info->dlpi_name, wanted->dli_fname) != 0) return 0;
    for (int i = 0; i < info->dlpi_phnum && unwinder_ranges < 4; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X)) continue;
        unwinder[unwinder_ranges++] = {info->dlpi_addr + ph.p_vaddr, info->dlpi_addr + ph.p_vaddr + ph.p_memsz};
    }
    return 1;
}

void find_unwinder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&_Unwind_Backtrace), &info) && info.dli_fname)
        dl_iterate_phdr(note_unwinder_segments, &info);
}

// Signals that aren't our requests go to the handler that was there before; with none, they are
// dropped rather than ending the process.
void pass_on(int sig, siginfo_t* info, void* context) {
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction) previous.sa_sigaction(sig, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler) {
        previous.sa_handler(sig);
    }
}

int64_t monotonic_ms() {
    struct timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void wait_for_release(uint64_t number, int hold_ms) {
    const int64_t until = monotonic_ms() + hold_ms;
    while (slot.release.load(std::memory_order_acquire) < number && monotonic_ms() < until) {
        struct timespec nap {0, 200000};
        nanosleep(&nap, nullptr);
    }
}

// Runs on the thread asked. Nothing here allocates, locks or prints: backtrace() was loaded before.
void on_stack_signal(int sig, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    if (info && info->si_code == SI_QUEUE && info->si_pid == getpid() && info->si_value.sival_ptr == &slot) {
        const auto me = static_cast<uint32_t>(syscall(SYS_gettid));
        uint64_t expected = request(me, kAsked);
        if (slot.word.compare_exchange_strong(expected, request(me, kFilling), std::memory_order_acquire)) {
            std::memset(slot.frames, 0, sizeof slot.frames);
            slot.count = 0;
            slot.in_unwinder = false;
            sigjmp_buf escape;
            if (sigsetjmp(escape, 1) == 0) {
                walk_escape = &escape;
                if (unwinder_on_stack(interrupted_pc(context), interrupted_sp(context),
                                      reinterpret_cast<uintptr_t>(__builtin_frame_address(0)), context))
                    slot.in_unwinder = true;
                else
                    slot.count = backtrace(slot.frames, kSlotFrames);
            } else {
                // The unwinder met a damaged stack: keep the frames it found before.
                int n = 0;
                while (n < kSlotFrames && slot.frames[n]) ++n;
                slot.count = n;
            }
            walk_escape = nullptr;
            slot.pc = interrupted_pc(context);
            core_registers_from_context(context, slot.regs);
            slot.name = registered_thread_name();
            const uint64_t number = slot.number.load(std::memory_order_relaxed);
            const int hold_ms = slot.hold_ms.load(std::memory_order_relaxed);
            slot.word.store(request(me, kFilled), std::memory_order_release);
            if (hold_ms > 0) wait_for_release(number, hold_ms);
        }
        // Otherwise a request given up, or asked again: nothing to do.
    } else {
        pass_on(sig, info, context);
    }
    errno = saved_errno;
}

// Whether the thread blocks the signal (then it would never answer), from its status file.
// Returns -1 when the thread has gone.
int blocks_signal(uint32_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%u/status", tid);
    std::FILE* f = std::fopen(path, "re");
    if (!f) return -1;
    char line[256];
    int blocked = 0;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "SigBlk:", 7) != 0) continue;
        unsigned long long mask = std::strtoull(line + 7, nullptr, 16);
        blocked = (mask >> (stack_signal() - 1)) & 1 ? 1 : 0;
        break;
    }
    std::fclose(f);
    return blocked;
}

// blocks_signal's look with system calls only, for the crash handler: -1 when the thread has
// ended, 1 when it blocks the signal, else 0 (a status that can't be read too: it is asked then).
int blocks_signal_safe(uint32_t tid) {
    char path[48] = "/proc/self/task/";
    size_t at = std::strlen(path);
    char digits[12];
    int k = 0;
    do {
        digits[k++] = char('0' + tid % 10);
        tid /= 10;
    } while (tid);
    while (k) path[at++] = digits[--k];
    std::memcpy(path + at, "/status", 8);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? -1 : 0;
    static char status[8192];  // the crash handler runs once
    size_t n = 0;
    for (;;) {
        const ssize_t got = read(fd, status + n, sizeof status - 1 - n);
        if (got <= 0) break;
        n += size_t(got);
    }
    close(fd);
    status[n] = 0;
    const char* line = std::strstr(status, "\nSigBlk:");
    if (!line) return 0;
    uint64_t mask = 0;
    for (const char* c = line + 8; *c && *c != '\n'; ++c) {
        if (*c >= '0' && *c <= '9') mask = mask << 4 | uint64_t(*c - '0');
        else if (*c >= 'a' && *c <= 'f') mask = mask << 4 | uint64_t(*c - 'a' + 10);
    }
    return (mask >> (stack_signal() - 1)) & 1 ? 1 : 0;
}

// tgkill with a mark: the slot's address as the signal's value tells a request from the same signal
// raised for another purpose, which goes on to the handler that was there before.
int send_request(uint32_t tid) {
    siginfo_t info{};
    info.si_signo = stack_signal();
    info.si_code = SI_QUEUE;
    info.si_pid = getpid();
    info.si_uid = getuid();
    info.si_value.sival_ptr = &slot;
    return static_cast<int>(syscall(SYS_rt_tgsigqueueinfo, getpid(), tid, stack_signal(), &info));
}

// Copies the answer out: from the interrupted address on, leaving the handler and the trampoline.
int copy_answer(uintptr_t* out, int max) {
    int n = slot.count < 0 ? 0 : slot.count;
    int first = -1;
    for (int i = 0; i < n; ++i)
        if (reinterpret_cast<uintptr_t>(slot.frames[i]) == slot.pc) {
            first = i;
            break;
        }
    int count = 0;
    if (first < 0) {
        // The unwinder didn't come through the signal frame: keep the address at least.
        if (slot.pc && count < max) out[count++] = slot.pc;
        first = n;
    }
    for (int i = first; i < n && count < max; ++i) out[count++] = reinterpret_cast<uintptr_t>(slot.frames[i]);
    return count;
}

constexpr int kAnswered = 0;

// Sends one request and waits for its answer (then the slot holds it, still marked filled), or
// says why there is none.
int ask(uint32_t tid, std::chrono::milliseconds wait) {
    slot.word.store(request(tid, kAsked), std::memory_order_release);
    if (send_request(tid) != 0) {
        const bool gone = errno == ESRCH;
        slot.word.store(kIdle);
        return gone ? kThreadGone : kThreadNotStopped;
    }
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + wait;
    for (;;) {
        const uint64_t word = slot.word.load(std::memory_order_acquire);
        if (word == request(tid, kFilled)) return kAnswered;
        if (clock::now() >= deadline) {
            uint64_t expected = request(tid, kAsked);
            if (slot.word.compare_exchange_strong(expected, kIdle)) return kThreadNotStopped;
            // The handler has begun: it gets as long again to finish, then the slot is given up.
            if (clock::now() >= deadline + wait) {
                slot_lost.store(true);
                return kThreadNotStopped;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void nap_us(long us) {
    struct timespec t {0, us * 1000};
    nanosleep(&t, nullptr);
}

}  // namespace

int list_threads_safe(uint32_t* out, int max) {
    const int fd = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    alignas(8) char buf[4096];
    int n = 0;
    for (;;) {
        const long got = syscall(SYS_getdents64, fd, buf, sizeof buf);
        if (got <= 0) break;
        for (long at = 0; at < got;) {
            const auto* d = reinterpret_cast<const struct dirent64*>(buf + at);
            uint32_t id = 0;
            bool digits = d->d_name[0] != 0;
            for (const char* c = d->d_name; *c; ++c) {
                if (*c < '0' || *c > '9') digits = false;
                id = id * 10 + uint32_t(*c - '0');
            }
            if (digits && id > 0 && n < max) out[n++] = id;
            at += d->d_reclen;
        }
    }
    ::close(fd);
    return n;
}

int take_thread_stack_on_crash(uint32_t tid, uintptr_t* out, int max, int wait_ms, CoreRegisters* regs,
                               const char** name, int hold_ms) {
    if (!installed.load() || slot_lost.load()) return kThreadNotStopped;
    // A thread that blocks the signal would only use up the time the others have to answer.
    const int blocked = blocks_signal_safe(tid);
    if (blocked < 0) return kThreadGone;
    if (blocked) return kThreadNotStopped;
    const int64_t deadline = monotonic_ms() + wait_ms;
    // The watchdog may be asking a thread itself: the slot is taken once it is free.
    for (uint64_t idle = kIdle; !slot.word.compare_exchange_strong(idle, request(tid, kAsked));) {
        idle = kIdle;
        if (monotonic_ms() >= deadline) return kThreadNotStopped;
        nap_us(200);
    }
    slot.release.store(slot.number.load());
    slot.number.fetch_add(1);
    slot.hold_ms.store(hold_ms);
    if (send_request(tid) != 0) {
        const bool gone = errno == ESRCH;
        slot.word.store(kIdle);
        return gone ? kThreadGone : kThreadNotStopped;
    }
    for (;;) {
        const uint64_t word = slot.word.load(std::memory_order_acquire);
        if (word == request(tid, kFilled)) break;
        const int64_t now = monotonic_ms();
        if (now >= deadline) {
            uint64_t expected = request(tid, kAsked);
            if (slot.word.compare_exchange_strong(expected, kIdle)) return kThreadNotStopped;
            if (now >= deadline + wait_ms) {
                slot_lost.store(true);
                return kThreadNotStopped;
            }
        }
        nap_us(200);
    }
    int n = 0;
    if (slot.in_unwinder) {
        if (max > 0) out[n++] = slot.pc;
    } else {
        n = copy_answer(out, max);
    }
    if (regs) *regs = slot.regs;
    if (name) *name = slot.name;
    slot.word.store(kIdle, std::memory_order_release);
    return n;
}

void leave_stack_walk_on_fault() {
    sigjmp_buf* escape = walk_escape;
    if (!escape) return;
    walk_escape = nullptr;
    siglongjmp(*escape, 1);
}

bool list_threads(std::vector<uint32_t>& out) {
    out.clear();
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return false;
    while (dirent* e = readdir(dir)) {
        char* end = nullptr;
        unsigned long id = std::strtoul(e->d_name, &end, 10);
        if (end != e->d_name && *end == 0 && id > 0) out.push_back(static_cast<uint32_t>(id));
    }
    closedir(dir);
    return true;
}

bool prepare_thread_stacks() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The first backtrace() loads the unwinder: do it here, not in the handler.
        void* prime[4];
        backtrace(prime, 4);
        find_unwinder();
        struct sigaction sa {};
        sa.sa_sigaction = on_stack_signal;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
        sigemptyset(&sa.sa_mask);
        if (sigaction(stack_signal(), &sa, &previous) == 0) installed.store(true);
    });
    return installed.load();
}

int take_thread_stack(uint32_t tid, uintptr_t* out, int max, std::chrono::milliseconds wait) {
    return take_thread_stack(tid, out, max, wait, nullptr, std::chrono::milliseconds(0));
}

void release_thread_stack() {
    slot.release.store(slot.number.load(std::memory_order_relaxed), std::memory_order_release);
}

int take_thread_stack(uint32_t tid, uintptr_t* out, int max, std::chrono::milliseconds wait, CoreRegisters* regs,
                      std::chrono::milliseconds hold_for) {
    if (!prepare_thread_stacks()) return kThreadNotStopped;
    std::lock_guard<std::mutex> hold(taking);
    if (slot_lost.load()) return kThreadNotStopped;
    // Each request its own number: a handler still waiting from an earlier one is let go by it.
    release_thread_stack();
    slot.number.fetch_add(1, std::memory_order_relaxed);
    slot.hold_ms.store(regs ? int(hold_for.count()) : 0, std::memory_order_relaxed);
    int blocked = blocks_signal(tid);
    if (blocked < 0) return kThreadGone;
    if (blocked) return kThreadNotStopped;

    for (int tries = 1;; ++tries) {
        int answer = ask(tid, wait);
        if (answer != kAnswered) return answer;
        if (!slot.in_unwinder) break;
        if (tries == kUnwinderTries) {
            // Still inside: say where it is, without walking.
            if (regs) *regs = slot.regs;
            slot.word.store(kIdle, std::memory_order_release);
            if (max < 1) return 0;
            out[0] = slot.pc;
            return 1;
        }
        // Asked again: the held one goes first.
        release_thread_stack();
        slot.number.fetch_add(1, std::memory_order_relaxed);
        slot.word.store(kIdle, std::memory_order_release);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    int n = copy_answer(out, max);
    if (regs) *regs = slot.regs;
    slot.word.store(kIdle, std::memory_order_release);
    return n;
}

}  // namespace platform
