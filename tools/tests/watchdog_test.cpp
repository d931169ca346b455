#include "tools/watchdog.hpp"

#include "platform/thread.hpp"
#include "support/run_program.hpp"
#include "tools/crash.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>
#include "support/build_paths.hpp"

using namespace tools::problems;

namespace {

// The watchdog's clock in a test's hands: each tick lets exactly one check run, and returns when
// that check (with any report it made) is over.
class ManualClock {
public:
    void wait() {
        std::unique_lock<std::mutex> hold(lock_);
        // Each wait takes the next number and returns once that many checks are allowed, so one
        // permission can't let two checks through. With allowed_ at 3, the fourth wait stays
        // parked until the next tick makes it 4.
        uint64_t mine = ++entered_;
        changed_.notify_all();
        changed_.wait(hold, [&] { return released_ || allowed_ >= mine; });
    }
    // Runs n checks in lockstep. The first wait makes sure the thread is parked before the
    // permission is given; the second returns only when the thread is back in wait(), so the check
    // it was let into has ended. Without the second wait a test could look at the saver while a
    // report was still being made. Call it before release(): afterwards waits return whatever
    // allowed_ says.
    void tick(int n) {
        std::unique_lock<std::mutex> hold(lock_);
        for (int i = 0; i < n; ++i) {
            changed_.wait(hold, [&] { return entered_ > allowed_; });
            ++allowed_;
            changed_.notify_all();
            changed_.wait(hold, [&] { return entered_ > allowed_; });
        }
    }
    void wait_for_first_check() {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [&] { return entered_ > 0; });
    }
    // Opens the clock for good: the parked wait and later ones return at once, since released_
    // isn't cleared again.
    void release() {
        std::lock_guard<std::mutex> hold(lock_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    // Waits begun by the watchdog's thread, and waits let through. Until release(), entered_ is
    // either equal to allowed_ (a check is running, or the first wait hasn't been reached) or one
    // more (the thread is parked). After three ticks they stand at 4 and 3.
    uint64_t entered_ = 0, allowed_ = 0;
    bool released_ = false;
};

// With no wait function the pace keeps only its period and the watchdog runs in real time; the
// tests with a ManualClock pass one that parks the thread instead.
Pace every(int ms, std::function<void()> wait = {}) {
    Pace pace;
    pace.period = std::chrono::milliseconds(ms);
    pace.wait = std::move(wait);
    return pace;
}

// A started watchdog on a manual clock, one check to a tick. The clock is declared before the dog
// because the dog's wait uses it through `this`, so it is built first and destroyed last.
struct Clocked {
    ManualClock clock;
    Watchdog dog{every(1000, [this] { clock.wait(); })};
    StandInSaver saver;
    explicit Clocked(std::function<uint64_t()> frame = {}) {
        dog.start(saver, std::move(frame));
        clock.wait_for_first_check();  // the thread has taken its starting count
    }
    // Release comes before stop, as the thread may be parked in wait() and nothing else would let
    // it out. Stopping here, in the body, also comes before the members go: the saver is destroyed
    // ahead of the dog that reports to it.
    ~Clocked() {
        clock.release();
        dog.stop();
    }
};

std::string tid_text() { return std::to_string(platform::current_thread_id()); }

}  // namespace

// What the shell and the frame step do, and what the watchdog must make of it.
TEST(Watchdog, CountsStandstillsAndReportsEachOnce) {
    enum Op { Tick, Beat, Arm, Disarm, StartStep, Step, Alone, Translate, Expect };
    struct Act {
        Op op;
        // Ticks to run, the step's limit in seconds, alone or not (0 or 1), or the number of
        // reports expected so far, by the Op.
        int n = 0;
        const char* text = nullptr;  // Step/StartStep: the step; Expect: the last report's text
        const char* kind = nullptr;  // Expect: the last report's kind
        const char* stacks = nullptr;  // Expect: how the stacks begin ("@" is this thread's id)
    };
    struct Case {
        const char* name;
        std::vector<Act> acts;
    };
    static const char* const gpu = "opening the GPU";
    static const char* const jit = "translating the game from the ROM set (the JIT)";
    const char* hang10 = "the game stood still 10 s (no frame finished)";
    // The check after a change of progress only notes it: a standstill counts from the next one.
    const Case cases[] = {
        {"one report per standstill, again after a frame",
         {{Arm}, {Beat}, {Tick, 10}, {Expect, 0}, {Tick, 1},
          {Expect, 1, hang10, "hang", "the game thread's stack (thread @"},
          {Tick, 300}, {Expect, 1}, {Beat}, {Tick, 10}, {Expect, 1}, {Tick, 1}, {Expect, 2, hang10, "hang"}}},
        {"none while disarmed", {{Beat}, {Tick, 100}, {Expect, 0}, {Arm}, {Tick, 9}, {Expect, 0}, {Tick, 1}, {Expect, 1}}},
        {"a disarm resets the count",
         {{Arm}, {Beat}, {Tick, 9}, {Disarm}, {Tick, 1}, {Arm}, {Tick, 9}, {Expect, 0}, {Tick, 1}, {Expect, 1, hang10}}},
        {"before any beat the game thread is not known",
         {{Arm}, {Tick, 10}, {Expect, 1, hang10, "hang", "(the game thread not known)\n\nthe other threads ("}}},
        {"alone, the kind is hang-alone", {{Arm}, {Alone, 1}, {Beat}, {Tick, 11}, {Expect, 1, hang10, "hang-alone"}}},
        {"in a network game, hang", {{Arm}, {Alone, 1}, {Alone, 0}, {Beat}, {Tick, 11}, {Expect, 1, hang10, "hang"}}},
        {"a start step stands still for 60 s",
         {{Arm}, {StartStep, 0, gpu}, {Tick, 60}, {Expect, 0}, {Tick, 1},
          {Expect, 1, "the start stood still 60 s: opening the GPU", "startup", "the stuck thread's stack (thread @"}}},
        {"translation may go 120 s without a progress report",
         {{Arm}, {StartStep, 0, jit}, {Step, 120, jit}, {Tick, 100}, {Translate}, {Tick, 120}, {Expect, 0}, {Tick, 1},
          {Expect, 1, "the start stood still 120 s: translating the game from the ROM set (the JIT)", "startup"}}},
        {"at the first picture the limit is 10 s again",
         {{Arm}, {StartStep, 0, gpu}, {Tick, 30}, {Step, 10, nullptr}, {Beat}, {Tick, 11}, {Expect, 1, hang10, "hang"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a watchdog and saver of its own, so its report counts start at 0. The
        // frame number is fixed, to be found again in every report.
        Clocked w([] { return uint64_t{4321}; });
        tools::TranslationProgress shown;
        for (const Act& a : c.acts) {
            switch (a.op) {
                // At 1000 ms a check, ticks read as seconds. After a beat, 10 ticks give one check
                // that notes the beat and 9 that count; the eleventh makes 10 s and the report.
                // With no fresh change to note, 10 ticks are enough.
                case Tick: w.clock.tick(a.n); break;
                case Beat: w.dog.beat(); break;
                case Arm: w.dog.arm(true); break;
                case Disarm: w.dog.arm(false); break;
                case StartStep: tools::start_step(w.dog, a.text); break;
                case Step: w.dog.set_step(a.text, a.n); break;
                case Alone: w.dog.set_alone(a.n != 0); break;
                case Translate: tools::translation_progress(w.dog, shown, 3, 1, 48); break;
                case Expect: {
                    // The exact count catches a repeated report as well as a lacking one. A
                    // mismatch ends the whole test, as the later expectations would read the wrong
                    // report.
                    ASSERT_EQ(w.saver.count(), static_cast<size_t>(a.n));
                    Problem p = w.saver.last();
                    if (a.text) {
                        EXPECT_EQ(p.text, a.text);
                    }
                    if (a.kind) {
                        EXPECT_EQ(p.kind, a.kind);
                    }
                    if (a.n) {
                        EXPECT_EQ(p.frame, 4321u);
                        EXPECT_NE(p.stacks.find("\n\nthe other threads ("), std::string::npos) << p.stacks;
                    }
                    if (a.stacks) {
                        // The beats and steps of the table are made on this thread, so the thread
                        // the report names must be this one. Only the beginning is compared; the
                        // frames after it differ from run to run.
                        std::string want = std::regex_replace(std::string(a.stacks), std::regex("@"), tid_text());
                        EXPECT_EQ(p.stacks.substr(0, want.size()), want) << p.stacks;
                    }
                    break;
                }
            }
        }
    }
}

// Threads that block every signal can't be looked at: the report says so instead of waiting.
TEST(Watchdog, ThreadsThatCantBeStoppedAreSaidSo) {
    Clocked w;
    std::promise<void> done;
    std::shared_future<void> until = done.get_future().share();
    std::promise<uint32_t> blocked_id;
    auto block_all = [] {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
    };
    // The beat comes from this thread, after its signals are blocked, which makes it the game
    // thread of the report and one that can't answer.
    std::thread game([&] {
        block_all();
        w.dog.beat();
        until.wait();
    });
    std::thread other([&] {
        block_all();
        tools::report::name_thread("a test thread that blocks signals");
        blocked_id.set_value(platform::current_thread_id());
        until.wait();
    });
    // Getting the id also waits until the other thread has blocked its signals and taken its name,
    // so the report can't catch it half prepared.
    const std::string other_id = std::to_string(blocked_id.get_future().get());
    while (w.dog.progress.load() == 0) std::this_thread::yield();
    w.dog.arm(true);
    // One check notes the beat and ten count, so the report is made within this call, while both
    // threads still wait on the future.
    w.clock.tick(11);
    done.set_value();
    game.join();
    other.join();
    // Fatal checks come only after the joins: leaving the test with a joinable std::thread would
    // terminate the whole test program.
    ASSERT_EQ(w.saver.count(), 1u);
    const std::string stacks = w.saver.last().stacks;
    EXPECT_EQ(stacks.rfind("(the game thread couldn't be stopped to look)\n\nthe other threads (", 0), 0u) << stacks;
    EXPECT_NE(stacks.find("\n\na thread (thread " + other_id + ", a test thread that blocks signals):\n  (couldn't be stopped to look)"),
              std::string::npos)
        << stacks;
    // This thread answered: its stack is there, its places as the crash texts write them.
    EXPECT_TRUE(std::regex_search(stacks, std::regex("\n\na thread \\(thread " + tid_text() + "(, [^)]*)?\\):\n  \\S+\\+0x[0-9a-f]+\n")))
        << stacks;
}

#if defined(__x86_64__)
// Spins with its frame pointer, by which its unwind data finds the caller, pointing at no page.
asm(R"(
    .text
    .globl spin_on_a_damaged_stack
    .type spin_on_a_damaged_stack, @function
spin_on_a_damaged_stack:
    .cfi_startproc
    push %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    mov %rsp, %rbp
    .cfi_def_cfa_register %rbp
    mov $16, %rbp
1:  pause
    jmp 1b
    .cfi_endproc
    .size spin_on_a_damaged_stack, .-spin_on_a_damaged_stack
)");
// C linkage keeps the name equal to the label in the assembly. It doesn't return. With the frame
// pointer at 16 the unwind data puts the caller's frame address at 16 + 16 = 32 and the return
// address at 32 - 8 = 24, in an unmapped page, so the read faults.
extern "C" void spin_on_a_damaged_stack();
#endif

// The unwinder faults on a damaged stack: with the crash handlers in place the walk ends there, the
// report keeps what was found, and the process lives on without a crash text.
TEST(Watchdog, ADamagedStackIsNoCrash) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the stack is damaged with x86-64 code";
#elif defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer holds signals back from a thread that spins in plain code";
#else
    std::string folder = testsupport::fresh_folder("damaged-stack");
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // The child does the whole run: the crash handlers are installed only there, and a crash would
    // end only the child, where the parent sees it in the exit status.
    pid_t pid = fork();
    if (pid == 0) {
        tools::report::install_crash_handlers(folder, "9.9.9");
        // The limit counts checks, so at 10 ms each the 10 s standstill is reached after roughly a
        // tenth of a second.
        Watchdog dog(every(10));
        StandInSaver saver;
        dog.start(saver, {});
        // Detached because the spin has no end to join; the thread goes when the child exits.
        std::thread([] {
            tools::report::name_thread("a thread on a damaged stack");
            spin_on_a_damaged_stack();
        }).detach();
        // This thread beats, so it is the game thread, and the damaged one is reported among the
        // others.
        dog.beat();
        dog.arm(true);
        for (int i = 0; i < 2000 && saver.count() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Stopped before the report is read, so the count and the text belong to the same, final
        // state.
        dog.stop();
        std::string stacks = saver.last().stacks;
        // The exit code tells the parent what went wrong: 3 for a short write, 2 for any number of
        // reports but one. _exit leaves without running the test program's exit handlers or static
        // destructors in the forked copy.
        if (write(out[1], stacks.data(), stacks.size()) != static_cast<ssize_t>(stacks.size())) _exit(3);
        _exit(saver.count() == 1 ? 0 : 2);
    }
    // The parent must give up its own write end, or the read loop below would wait for an end of
    // file that can't come.
    close(out[1]);
    std::string stacks;
    char buf[4096];
    // Reads to the end before waiting for the child: a report larger than the pipe holds would
    // block the child's write, and waitpid would then wait on it for ever.
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) stacks.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << stacks;
    EXPECT_FALSE(tools::report::take_crash_marker(folder).crashed);
    std::smatch m;
    // The first place under the thread's title must lie in this program. It is where the thread
    // was interrupted, so it was found before the walk reached the damaged frame.
    ASSERT_TRUE(std::regex_search(stacks, m, std::regex(R"(a thread on a damaged stack\):\n  tools_tests\+0x([0-9a-f]+)(\n|$))")))
        << stacks;
    // The child is a fork of this program, so an offset in its report can be looked up in this
    // program's own file.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    auto named = testsupport::run_program({"/usr/bin/addr2line", "-f", "-e", self, "0x" + m[1].str()});
    EXPECT_EQ(named.output.substr(0, named.output.find('\n')), "spin_on_a_damaged_stack");
#endif
}

// With short checks (the test setting a whole program takes), a start that stands still (the
// start-hang switch) is reported once, in about a second.
TEST(Watchdog, AStartHangIsReportedOnce) {
    // Set only while the watchdog is constructed, so later tests keep the normal period. At 16 ms
    // a check, the 60 checks of a start step take 0.96 s.
    setenv("QUARREND_TEST_WATCHDOG_MS", "16", 1);
    Watchdog dog;
    unsetenv("QUARREND_TEST_WATCHDOG_MS");
    StandInSaver saver;
    dog.start(saver, tools::current_frame);
    dog.arm(true);
    setenv("QUARREND_TEST_START_HANG", "2", 1);
    tools::start_step(dog, "making the window");
    tools::test_start_hang();
    unsetenv("QUARREND_TEST_START_HANG");
    // A loaded machine may lag: give it longer, still on the same step.
    for (int i = 0; i < 500 && saver.count() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Another 200 ms is about 12 checks on the same standstill: a watchdog that reported at each
    // check past the limit would be caught by the count below.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    tools::start_step(dog, "opening the GPU");
    dog.stop();
    ASSERT_EQ(saver.count(), 1u);
    Problem p = saver.last();
    EXPECT_EQ(p.kind, "startup");
    EXPECT_EQ(p.text, "the start stood still 60 s: making the window");
    EXPECT_EQ(p.frame, 0u);
    EXPECT_EQ(p.stacks.rfind("the stuck thread's stack (thread " + tid_text(), 0), 0u) << p.stacks;
}

// Text that isn't wholly a positive number must leave the start without a pause; "1s" shows that a
// leading digit isn't enough. The bound of 500 ms leaves room for a slow machine.
TEST(Watchdog, TheStartHangSwitchTakesOnlyAPositiveCount) {
    for (const char* value : {"0", "-3", "x", "1s", ""}) {
        setenv("QUARREND_TEST_START_HANG", value, 1);
        auto t0 = std::chrono::steady_clock::now();
        tools::test_start_hang();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500)) << value;
    }
    unsetenv("QUARREND_TEST_START_HANG");
}

TEST(Watchdog, TranslationProgressCountsAndKeepsTheLargestPart) {
    Watchdog dog;
    tools::TranslationProgress shown;
    struct Report {
        int32_t stage;
        uint32_t part, parts;
        uint32_t shown_part, shown_parts;
    };
    // Workers finish out of order; a new compile stage starts again from 0.
    const Report reports[] = {{0, 0, 0, 0, 0},  {1, 0, 0, 0, 0},   {2, 0, 0, 0, 0},   {3, 0, 49, 0, 49},
                              {3, 2, 49, 2, 49}, {3, 1, 49, 2, 49}, {3, 5, 49, 5, 49}, {4, 0, 0, 5, 49}};
    // The watchdog isn't started: only its progress counter is used, and the difference from this
    // value is what the reports added.
    uint64_t before = dog.progress.load();
    for (const Report& r : reports) {
        tools::translation_progress(dog, shown, r.stage, r.part, r.parts);
        EXPECT_EQ(shown.stage.load(), r.stage);
        EXPECT_EQ(shown.part.load(), r.shown_part) << r.stage << " " << r.part;
        EXPECT_EQ(shown.parts.load(), r.shown_parts);
    }
    // Every report counts as progress, even one that changes nothing shown: part 1 of 49 after
    // part 2 leaves 2 on show but still proves that a worker is alive. Eight reports add 8.
    EXPECT_EQ(dog.progress.load() - before, std::size(reports));
}

TEST(Watchdog, TheCurrentFrameComesFromTheGameSlot) {
    EXPECT_EQ(tools::current_frame(), 0u);
    std::atomic<uint64_t> frame{41};
    tools::set_current_game([&] { return frame.load(); });
    // Changed after the game was set: the answer must be 42, read at the time of the call, and not
    // the 41 of the moment of setting.
    frame = 42;
    EXPECT_EQ(tools::current_frame(), 42u);
    // The function set above refers to a local variable, so it has to be taken out before this
    // test returns.
    tools::set_current_game({});
    EXPECT_EQ(tools::current_frame(), 0u);
}

namespace {

// "tools_tests+0x1a2b" -> module and offset.
struct Place {
    std::string module;
    uint64_t offset;
};

struct Section {
    std::string name;
    std::vector<std::string> places;
};

// The report's sections by thread id: the thread's name and its places.
std::map<std::string, Section> sections_by_thread(const std::string& stacks) {
    std::map<std::string, Section> out;
    // Finds a title by its end, whatever stands before it: "a thread (thread 71, sitting:
    // sleeping):" gives id 71 and that name. A thread without a name gives an empty one.
    std::regex title(R"(\(thread (\d+)(, ([^)]*))?\):$)");
    std::stringstream in(stacks);
    std::string line, current;
    while (std::getline(in, line)) {
        std::smatch m;
        // Two leading spaces mark a place. One that follows no known title is dropped.
        if (line.rfind("  ", 0) == 0) {
            if (!current.empty()) out[current].places.push_back(line.substr(2));
        } else if (std::regex_search(line, m, title)) {
            current = m[1];
            out[current].name = m[3];
        } else {
            // A blank or unknown line closes the section, so places under a heading without a
            // thread id aren't added to the thread before it.
            current.clear();
        }
    }
    return out;
}

// gdb's frames per thread id: the function names of the frames in the program's own source.
std::map<std::string, std::vector<std::string>> gdb_frames(const std::string& output) {
    std::map<std::string, std::vector<std::string>> out;
    // The LWP number is the kernel's thread id, the same kind of id the report prints, which lets
    // the two maps be joined; the 0x number is the pthread handle.
    std::regex thread(R"(^Thread \d+ \(Thread 0x[0-9a-f]+ \(LWP (\d+)\))");
    // The address is optional, since gdb leaves it out when a frame stands at the start of a
    // source line. "#1  0x5200 in sit_sleeping (" and "#1  sit_sleeping (" both give sit_sleeping.
    std::regex frame(R"(^#\d+\s+(?:0x[0-9a-f]+ in )?(\S+) \()");
    std::stringstream in(output);
    std::string line, current;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, thread)) current = m[1];
        // The source path is relative or absolute by how the helper was compiled (ccache's base
        // folder makes it relative).
        else if (!current.empty() && std::regex_search(line, m, frame) &&
                 line.find("tools/tests/helpers/sitting_threads.cpp:") != std::string::npos)
            out[current].push_back(m[1]);
    }
    return out;
}

}  // namespace

// The stacks of a program whose threads sit in known functions, as gdb sees them and as addr2line
// names the places.
TEST(Watchdog, StacksAreWhatGdbSees) {
    const std::string program = testsupport::binary_dir() + "/tests/sitting_threads";
    testsupport::RunResult run = testsupport::run_program({program});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::string& out = run.output;
    EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;  // it leaves by _exit: reports don't fail it
    if (out.find("\nno gdb\n") != std::string::npos) GTEST_SKIP() << "gdb isn't installed";
    if (out.find("ptrace: Operation not permitted") != std::string::npos || out.find("\nThread ") == std::string::npos)
        GTEST_SKIP() << "gdb may not attach here:\n" << out;
    size_t begin = out.find("report hang, frame 1234:\n"), end = out.find("\nend of report\n");
    ASSERT_NE(begin, std::string::npos) << out;
    // Only the report is cut out, because the same output also holds gdb's text. If the end mark
    // is absent, the rest of the output is taken.
    const std::string stacks = out.substr(begin, end - begin);
    EXPECT_NE(stacks.find(", sitting: sleeping):"), std::string::npos) << stacks;
    EXPECT_NE(stacks.find("the game thread's stack (thread "), std::string::npos) << stacks;

    auto ours = sections_by_thread(stacks);
    auto gdbs = gdb_frames(out);
    // Counts the threads really compared, so that a run in which each one was passed over can't
    // succeed.
    int compared = 0;
    for (const auto& [tid, section] : ours) {
        // Only the helper's own threads have a known function; others, such as the watchdog's, are
        // passed over. The nine characters of the prefix are cut off: "sitting: sleeping" gives
        // "sleeping", to be found below as sit_sleeping.
        if (section.name.rfind("sitting: ", 0) != 0) continue;
        const std::string kind = section.name.substr(9);
        SCOPED_TRACE(kind);
        const auto& places = section.places;
        ASSERT_FALSE(places.empty());
        if (places.front() == "(couldn't be stopped to look)") {
            // The thread sanitizer holds a signal back until the thread leaves its call into the
            // run time, or waits in one it knows blocks (a sleep): a spin or a read never takes it.
#if defined(__SANITIZE_THREAD__)
            if (kind != "sleeping") continue;
#endif
            ADD_FAILURE() << "no stack of " << kind;
            continue;
        }
        // The places in the program itself, named by addr2line (a return address names its call).
        std::vector<std::string> args = {"/usr/bin/addr2line", "-f", "-e", program};
        for (size_t i = 0; i < places.size(); ++i) {
            std::smatch m;
            if (!std::regex_match(places[i], m, std::regex(R"(sitting_threads\+0x([0-9a-f]+))"))) continue;
            // The first place is where the thread stood and is used as it is. The later ones are
            // return addresses, just after the call, where the next line or even the next function
            // may begin: 0x1200 is looked up as 0x11ff. The index counts library places too, so
            // only the true top frame is exempt.
            uint64_t offset = std::stoull(m[1], nullptr, 16) - (i > 0 ? 1 : 0);
            std::ostringstream hex;
            hex << "0x" << std::hex << offset;
            args.push_back(hex.str());
        }
        // The command alone is four arguments. With no address added, addr2line would read
        // addresses from its standard input instead.
        ASSERT_GT(args.size(), 4u) << "no place in the program itself";
        testsupport::RunResult named = testsupport::run_program(args);
        std::vector<std::string> functions;
        std::stringstream lines(named.output);
        std::string function, file;
        while (std::getline(lines, function) && std::getline(lines, file)) functions.push_back(function);
        // Both lists run from the innermost frame outwards. A thread gdb didn't list gives an
        // empty list here, which fails the comparison.
        EXPECT_EQ(functions, gdbs[tid]) << stacks << "\n" << out;
        EXPECT_NE(std::find(functions.begin(), functions.end(), "sit_" + kind), functions.end());
        EXPECT_EQ(functions.back(), "sitting_thread");
        ++compared;
    }
#if defined(__SANITIZE_THREAD__)
    EXPECT_GE(compared, 1) << stacks;
#else
    EXPECT_GE(compared, 2) << stacks;
#endif
}

TEST(Watchdog, QdevHangTestPrintsTheReport) {
    struct Case {
        std::vector<std::string> args;
        const char* line;
        const char* title;
        // Threads expected to be marked as standing still, equal to the --threads value of the
        // case.
        int standing;
    };
    const Case cases[] = {
        {{"--threads", "2"}, "problem: the game stood still 10 s (no frame finished)\n", "the game thread's stack (thread ", 2},
        {{"--step", "opening the GPU", "--threads", "1"}, "problem: the start stood still 60 s: opening the GPU\n",
         "the stuck thread's stack (thread ", 1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {testsupport::built_program("qdev"), "hang-test"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        testsupport::RunResult run = testsupport::run_program(argv);
        SCOPED_TRACE(c.line);
        EXPECT_EQ(run.exit_code, 0) << run.output;
        EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(c.title), std::string::npos) << run.output;
        int standing = 0;
        // Counts the marks in the output; the step past each match keeps the search from finding
        // the same one again.
        for (size_t at = 0; (at = run.output.find(", standing still ", at)) != std::string::npos; ++at) ++standing;
        EXPECT_EQ(standing, c.standing) << run.output;
    }
    // A thread count that isn't a number must be refused with exit code 2, apart from the 0 of a
    // run that made its report.
    testsupport::RunResult bad = testsupport::run_program({testsupport::built_program("qdev"), "hang-test", "--threads", "x"});
    EXPECT_EQ(bad.exit_code, 2) << bad.output;
}
