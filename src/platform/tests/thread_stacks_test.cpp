#include "platform/thread_stacks.hpp"

#include "platform/thread.hpp"

#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <pthread.h>
#include <sys/syscall.h>
#include <unwind.h>
#include <time.h>
#include <unistd.h>

using platform::take_thread_stack;

namespace {

// How long a thread may take to answer: a bound against a hang only, since a loaded machine (four
// thread-sanitizer builds of this test on two cores, say) may leave the asked thread unscheduled for
// seconds.
constexpr auto kWait = std::chrono::seconds(20);

std::atomic<bool> let_go{false};
std::atomic<uintptr_t> known_return{0};
std::atomic<bool> left{false};

// Notes where it returns to: that address must be on its thread's stack. It then waits in long
// sleeps, each ended early only by a signal (the stack request, or the wake at the end), so that once
// the kernel shows it in that call it is still there when asked: a thread that naps briefly may be
// asked between naps, where the thread sanitizer, which hands a signal over only inside its own
// calls, gives a stack of one entry.
[[gnu::noinline]] void wait_in_a_known_place() {
    known_return = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    while (!let_go.load()) {
        timespec long_while{60, 0};
        nanosleep(&long_while, nullptr);
    }
    asm volatile("" ::: "memory");
    left = true;
}

// Whether the thread is asleep in nanosleep now: /proc's syscall file names the call a sleeping
// thread is in ("running" while it runs).
bool asleep(uint32_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long nr = -1;
    return (in >> nr) && (nr == SYS_nanosleep || nr == SYS_clock_nanosleep);
}

// Waits while `done` is false, up to a bound that guards against a hang only: a loaded machine may
// leave a thread unscheduled for a while.
template <class Done>
bool eventually(Done done) {
    constexpr auto kHangBound = std::chrono::seconds(60);
    const auto until = std::chrono::steady_clock::now() + kHangBound;
    while (!done() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

}  // namespace

// A thread's list entry, its stack in the function it waits in, and the answers for a thread that
// can't be looked at: one that blocks every signal, one that has ended.
TEST(ThreadStacks, TakesAnotherThreadsStackAndSaysWhenItCant) {
    let_go = false;
    left = false;
    known_return = 0;
    // The wake at the end: a signal whose handler does nothing ends the sleep.
    struct sigaction wake {}, before {};
    wake.sa_handler = [](int) {};
    sigemptyset(&wake.sa_mask);
    ASSERT_EQ(sigaction(SIGURG, &wake, &before), 0);
    std::promise<uint32_t> waiting_id, blocking_id;
    std::thread waiting([&] {
        waiting_id.set_value(platform::current_thread_id());
        wait_in_a_known_place();
    });
    std::thread blocking([&] {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        blocking_id.set_value(platform::current_thread_id());
        while (!let_go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    const uint32_t w = waiting_id.get_future().get(), b = blocking_id.get_future().get();

    std::vector<uint32_t> ids;
    ASSERT_TRUE(platform::list_threads(ids));
    for (uint32_t id : {platform::current_thread_id(), w, b}) EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end());

    ASSERT_TRUE(eventually([&] { return known_return.load() != 0 && asleep(w); }));
    uintptr_t stack[48];
    int n = take_thread_stack(w, stack, 48, kWait);
    ASSERT_GT(n, 1);
    EXPECT_NE(std::find(stack, stack + n, known_return.load()), stack + n) << "the waiting function's caller is not on its stack";
    // The count stops at what the caller has room for.
    EXPECT_EQ(take_thread_stack(w, stack, 1, kWait), 1);

    // Known without asking: were it asked, it would not answer for the whole (long) wait.
    constexpr auto kLongWait = std::chrono::seconds(30);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(take_thread_stack(b, stack, 48, kLongWait), platform::kThreadNotStopped);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, kLongWait) << "a thread that blocks the signal is known at once";

    let_go = true;
    // Woken until it leaves: a wake that comes just before it goes to sleep is lost.
    while (!left.load()) {
        pthread_kill(waiting.native_handle(), SIGURG);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    waiting.join();
    blocking.join();
    sigaction(SIGURG, &before, nullptr);
    // The kernel lets the task go a moment after the join returns; until then it blocks every signal.
    EXPECT_TRUE(eventually([&] {
        platform::list_threads(ids);
        return std::find(ids.begin(), ids.end(), w) == ids.end();
    }));
    EXPECT_EQ(take_thread_stack(w, stack, 48, kWait), platform::kThreadGone);
}

// The same signal raised for something else goes to the handler that had it before. The handler
// is installed once per process, so this runs in a fresh one: the test program itself, on this test.
TEST(ThreadStacks, OtherUsesOfTheSignalReachTheHandlerBefore) {
    if (!std::getenv("QUARREND_TEST_STACKS_CHILD")) {
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        testsupport::RunResult run = testsupport::run_program(
            {self, "--gtest_filter=ThreadStacks.OtherUsesOfTheSignalReachTheHandlerBefore"},
            {.env = {{"QUARREND_TEST_STACKS_CHILD", "1"}}, .unset = {}});
        EXPECT_EQ(run.exit_code, 0) << run.output;
        EXPECT_NE(run.output.find("[  PASSED  ] 1 test."), std::string::npos) << run.output;
        return;
    }
    static std::atomic<int> calls{0};
    struct sigaction sa {};
    sa.sa_handler = [](int) { calls.fetch_add(1); };
    sigemptyset(&sa.sa_mask);
    const int sig = SIGRTMIN + 4;
    ASSERT_EQ(sigaction(sig, &sa, nullptr), 0);
    ASSERT_TRUE(platform::prepare_thread_stacks());
    raise(sig);
    EXPECT_EQ(calls.load(), 1);
    std::atomic<bool> stop{false};
    std::promise<uint32_t> id;
    std::thread t([&] {
        id.set_value(platform::current_thread_id());
        while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    uintptr_t stack[8];
    EXPECT_GT(take_thread_stack(id.get_future().get(), stack, 8, kWait), 0);
    stop = true;
    t.join();
    EXPECT_EQ(calls.load(), 1) << "a request reached the other handler";
}

extern "C" void __register_frame(void*);
extern "C" void __deregister_frame(void*);

namespace {

[[gnu::noinline]] void throw_one() { throw 1; }

// One common information entry and the end mark: with unwind data registered at run time (as the
// translated game's is), the unwinder takes its own lock for every lookup.
alignas(8) unsigned char registered_frames[] = {
    0x0c, 0, 0, 0,  // length
    0, 0, 0, 0,     // a CIE
    1, 0,           // version, no augmentation
    1, 0x78, 16,    // code and data alignment, return address register
    0, 0, 0,        // padding
    0, 0, 0, 0,     // the end
};

// A return address into the unwinder, as a throw leaves behind in the registers and on the stack.
[[gnu::noinline]] _Unwind_Reason_Code note_return(_Unwind_Context*, void* out) {
    *static_cast<uintptr_t*>(out) = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    return _URC_END_OF_STACK;
}

uintptr_t return_into_unwinder() {
    uintptr_t at = 0;
    _Unwind_Backtrace(note_return, &at);
    return at;
}

// Stays inside the unwinder (in the callback of its walk) until let go.
struct Parked {
    std::atomic<bool> inside{false}, release{false};
};
[[gnu::noinline]] _Unwind_Reason_Code park(_Unwind_Context*, void* arg) {
    auto* p = static_cast<Parked*>(arg);
    p->inside = true;
    while (!p->release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return _URC_END_OF_STACK;
}

}  // namespace

// A thread that throws and catches all the time is often inside the unwinder, holding its lock: a
// stack walk there would wait for itself, and the thread would stand still for ever. It is asked
// again a moment later instead. Whether a try finds it outside is down to where the scheduler
// stopped it, so the walk is checked once it rests: with a return address into the unwinder still
// in a register, where the throws left them (the kernel keeps the registers in the signal's frame,
// which is no part of the thread's calls).
TEST(ThreadStacks, AThreadThatThrewIsWalkedOnceItRests) {
    __register_frame(registered_frames);
    const uintptr_t old_return = return_into_unwinder();
    ASSERT_NE(old_return, 0u);
    std::atomic<bool> stop{false}, rest{false}, resting{false};
    std::atomic<uint64_t> thrown{0};
    std::promise<uint32_t> id;
    std::thread t([&] {
        id.set_value(platform::current_thread_id());
        while (!stop.load()) {
            if (rest.load()) {
                asm volatile("movq %0, %%xmm15" ::"r"(old_return) : "xmm15");
                resting = true;
                while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                break;
            }
            try {
                throw_one();
            } catch (int) {
                thrown.fetch_add(1, std::memory_order_relaxed);
            }
        }
    });
    const uint32_t tid = id.get_future().get();
    int answered = 0;
    uintptr_t stack[48];
    for (int i = 0; i < 100; ++i)
        if (take_thread_stack(tid, stack, 48, std::chrono::milliseconds(200)) > 0) ++answered;
    EXPECT_EQ(answered, 100);
    const uint64_t before = thrown.load();
    EXPECT_TRUE(eventually([&] { return thrown.load() > before; })) << "the thread stands still";
    rest = true;
    ASSERT_TRUE(eventually([&] { return resting.load(); }));
    int rested[3];
    for (int& n : rested) n = take_thread_stack(tid, stack, 48, kWait);
    stop = true;
    t.join();
    __deregister_frame(registered_frames);
    for (int n : rested) {
#if !defined(__SANITIZE_THREAD__)
        // Out of the unwinder, it is walked. (The thread sanitizer hands the signal over only in
        // its own calls, from where it may not walk through to the thread's frames.)
        EXPECT_GT(n, 1);
#else
        EXPECT_GT(n, 0);
#endif
    }
}

// A thread that stays inside the unwinder is never walked: after the tries it gives only the
// address it was at.
TEST(ThreadStacks, AThreadInsideTheUnwinderGivesOnlyItsAddress) {
    Parked parked;
    std::promise<uint32_t> id;
    std::thread t([&] {
        id.set_value(platform::current_thread_id());
        _Unwind_Backtrace(park, &parked);
    });
    const uint32_t tid = id.get_future().get();
    ASSERT_TRUE(eventually([&] { return parked.inside.load(); }));
    uintptr_t stack[48] = {};
    const int n = take_thread_stack(tid, stack, 48, kWait);
    parked.release = true;
    t.join();
    EXPECT_EQ(n, 1);
    EXPECT_NE(stack[0], 0u);
}
