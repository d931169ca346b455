// A test program whose threads sit in known functions. It lets the hang watchdog report on them,
// prints the report's stacks, then has gdb print "thread apply all bt" of the same threads while
// they still sit, so that a test can compare the two.
#include "tools/watchdog.hpp"
#include "tools/crash.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <pthread.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

tools::problems::Watchdog* watchdog = nullptr;
int never_written[2];
std::atomic<bool> beaten{false};

}  // namespace

// Plain C names, so that gdb and addr2line write them alike.
extern "C" {

[[gnu::noinline]] void sit_sleeping_inner() {
    for (;;) {
        struct timespec t {1, 0};
        nanosleep(&t, nullptr);
        asm volatile("" ::: "memory");
    }
}

[[gnu::noinline]] void sit_sleeping() {
    // Found in the memory image (a stack), unlike the heap's canary.
    volatile char canary[32] = "stack canary 5e1f0c2a";
    sit_sleeping_inner();
    asm volatile("" ::: "memory");
    (void)canary[0];
}

[[gnu::noinline]] void sit_reading() {
    char c;
    for (;;) {
        if (read(never_written[0], &c, 1) <= 0) continue;
        asm volatile("" ::: "memory");
    }
}

[[gnu::noinline]] void sit_spinning() {
    for (;;) asm volatile("pause" ::: "memory");
}

[[gnu::noinline]] void* sitting_thread(void* arg) {
    const long kind = reinterpret_cast<long>(arg);
    static const char* const names[] = {"sitting: sleeping", "sitting: reading", "sitting: spinning"};
    tools::report::name_thread(names[kind]);
    if (kind == 0) {
        // The watched thread: it beats once, then stands still.
        watchdog->beat();
        beaten.store(true);
        sit_sleeping();
    } else if (kind == 1) {
        sit_reading();
    } else {
        sit_spinning();
    }
    return nullptr;
}

}  // extern "C"

int main(int argc, char** argv) {
    const bool spin = !(argc > 1 && std::string(argv[1]) == "--no-spin");
    // --image PATH: the report's memory image goes there, and gdb isn't run.
    const std::string image = argc > 2 && std::string(argv[1]) == "--image" ? argv[2] : "";
    volatile char* heap_canary = static_cast<char*>(std::malloc(64));
    std::strcpy(const_cast<char*>(heap_canary), "heap canary 77c3d9e1");
    if (pipe(never_written) != 0) return 2;
    // gdb attaches from a child: allow it where the system limits tracing to ancestors.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);

    tools::problems::Pace pace;
    pace.period = std::chrono::milliseconds(10);
    tools::problems::Watchdog dog(pace);
    tools::problems::StandInSaver saver;
    watchdog = &dog;
    dog.start(saver, [] { return uint64_t{1234}; });
    for (long kind = 0; kind < (spin ? 3 : 2); ++kind) {
        pthread_t t;
        if (pthread_create(&t, nullptr, sitting_thread, reinterpret_cast<void*>(kind)) != 0) return 2;
        pthread_detach(t);
    }
    while (!beaten.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    dog.arm(true);
    for (int i = 0; i < 3000 && saver.count() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    dog.stop();
    if (saver.count() == 0) {
        std::printf("no report\n");
        return 1;
    }
    tools::problems::Problem p = saver.last();
    std::printf("report %s, frame %llu:\n%s\nend of report\n", p.kind.c_str(), static_cast<unsigned long long>(p.frame),
                p.stacks.c_str());
    std::fflush(stdout);
    if (!image.empty()) {
        std::FILE* f = std::fopen(image.c_str(), "wb");
        if (!f || std::fwrite(p.dump.data(), 1, p.dump.size(), f) != p.dump.size()) return 3;
        std::fclose(f);
        std::printf("image %zu bytes\n", p.dump.size());
        std::fflush(stdout);
        _exit(heap_canary[0] == 'h' ? 0 : 4);
    }

    std::string pid = std::to_string(getpid());
    const char* gdb_argv[] = {"gdb", "-nx", "-batch", "-p", pid.c_str(), "-ex", "set print frame-arguments none",
                              "-ex", "thread apply all bt", nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, "gdb", nullptr, nullptr, const_cast<char* const*>(gdb_argv), environ) != 0) {
        std::printf("no gdb\n");
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::fflush(stdout);
    // The sitting threads never end: leave without waiting for them.
    _exit(0);
}
