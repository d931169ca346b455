#include "platform/thread_stacks.hpp"

#include "platform/signals.hpp"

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
    void* frames[kSlotFrames];
    int count = 0;
    uintptr_t pc = 0;
};

Slot slot;
std::mutex taking;                 // one request at a time (never taken by the handler)
std::atomic<bool> slot_lost{false};  // a handler started and never finished: no more requests
struct sigaction previous {};
std::atomic<bool> installed{false};
// Set while this thread walks its own stack for a request: a fault in the walk comes back here.
thread_local sigjmp_buf* walk_escape = nullptr;

int stack_signal() { return SIGRTMIN + 4; }

// Signals that aren't our requests go to the handler that was there before; with none, they are
// dropped rather than ending the process.
void pass_on(int sig, siginfo_t* info, void* context) {
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction) previous.sa_sigaction(sig, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler) {
        previous.sa_handler(sig);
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
            sigjmp_buf escape;
            if (sigsetjmp(escape, 1) == 0) {
                walk_escape = &escape;
                slot.count = backtrace(slot.frames, kSlotFrames);
            } else {
                // The unwinder met a damaged stack: keep the frames it found before.
                int n = 0;
                while (n < kSlotFrames && slot.frames[n]) ++n;
                slot.count = n;
            }
            walk_escape = nullptr;
            slot.pc = interrupted_pc(context);
            slot.word.store(request(me, kFilled), std::memory_order_release);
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

}  // namespace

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
        struct sigaction sa {};
        sa.sa_sigaction = on_stack_signal;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
        sigemptyset(&sa.sa_mask);
        if (sigaction(stack_signal(), &sa, &previous) == 0) installed.store(true);
    });
    return installed.load();
}

int take_thread_stack(uint32_t tid, uintptr_t* out, int max, std::chrono::milliseconds wait) {
    if (!prepare_thread_stacks()) return kThreadNotStopped;
    std::lock_guard<std::mutex> hold(taking);
    if (slot_lost.load()) return kThreadNotStopped;
    int blocked = blocks_signal(tid);
    if (blocked < 0) return kThreadGone;
    if (blocked) return kThreadNotStopped;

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
        if (word == request(tid, kFilled)) break;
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
    int n = copy_answer(out, max);
    slot.word.store(kIdle, std::memory_order_release);
    return n;
}

}  // namespace platform
