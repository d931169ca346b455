// qdev crash-test: sets up the data folder, the log and the crash handlers as the program does,
// then crashes in the way asked, so that a test can look at the crash text and the marker.
#include "qdev/args.hpp"
#include "qdev/qdev.hpp"

#include "helpers.hpp"
#include "tools/crash.hpp"
#include "tools/data_folder.hpp"
#include "tools/log.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include <pthread.h>
#include <unistd.h>

namespace {

// An address no page is mapped at (not null itself, which the undefined-behaviour checker of a
// sanitizer build would stop at before the fault).
volatile int* volatile bad_pointer = reinterpret_cast<volatile int*>(uintptr_t{16});

[[gnu::noinline]] void write_through_null() { *bad_pointer = 1; }

volatile int recursion_limit = -1;  // never reached: the stack overflows first

[[gnu::noinline]] int recurse(int depth) {
    volatile char pad[1024];
    pad[0] = static_cast<char>(depth);
    if (depth == recursion_limit) return 0;
    return recurse(depth + 1) + pad[0];
}

struct Options {
    std::string how = "segv";
    std::string data;
    int blocking = 0;
};

// Threads that sit until the crash: `blocking` that block every signal (no stack can be taken of
// them), then one that doesn't.
void start_sitting_threads(int blocking) {
    static std::atomic<int> started{0};
    for (int i = 0; i < blocking; ++i)
        std::thread([] {
            sigset_t all;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, nullptr);
            tools::report::name_thread("a thread that blocks every signal");
            started.fetch_add(1);
            for (;;) pause();
        }).detach();
    std::thread([] {
        tools::report::name_thread("a thread that sleeps");
        started.fetch_add(1);
        for (;;) pause();
    }).detach();
    while (started.load() < blocking + 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void table(qdev::OptionTable& t, Options& o) {
    t.word("HOW", "segv (the default), abort, exception, stack, thread or fpe",
           qdev::one_of(o.how, {"segv", "abort", "exception", "stack", "thread", "fpe"},
                        "no way to crash called \"{}\" (segv, abort, exception, stack, thread, fpe)"));
    t.value("--data", "DIR", "the data folder the crash files go to (without it, the program's own)", o.data);
    t.value("--blocking-threads", "N",
            "starts N threads that block every signal, then one that sleeps, before crashing (0 to 16)",
            qdev::count(o.blocking, 0, 16, "--blocking-threads takes a count from 0 to 16, not \"{}\""));
}

int crash_test(Options& o) {
    const std::string& how = o.how;
    std::string data = o.data.empty() ? tools::data_folder() : o.data;
    if (data.back() != '/') data += '/';
    std::error_code made;
    std::filesystem::create_directories(data, made);
    tools::report::start_log(data);
    tools::report::install_crash_handlers(data, program_version);
    tools::report::name_thread("the window (its main thread)");
    if (o.blocking > 0) start_sitting_threads(o.blocking);
    std::printf("crash-test: crashing now (%s)\n", how.c_str());
    if (how == "segv") write_through_null();
    else if (how == "abort") std::abort();
    else if (how == "exception") throw std::runtime_error("a test exception nobody catches");
    else if (how == "stack") std::printf("%d\n", recurse(0));
    else if (how == "thread") {
        std::thread t([] { write_through_null(); });
        t.join();
    } else if (how == "fpe") std::raise(SIGFPE);
    return 1;
}

}  // namespace

QDEV_COMMAND("crash-test", "crashes with the program's crash handlers", Options, table, crash_test);
