#include "tools/crash.hpp"

#include "support/build_paths.hpp"
#include "support/run_program.hpp"
#include "tools/files.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tools::report;

namespace {

struct Crash {
    testsupport::RunResult run;
    std::string folder;  // the data folder, ending with "/"
    std::string stem;
    std::string text;
};

Crash crash_test(const std::string& how, std::vector<std::string> more = {}) {
    Crash c;
    std::string home = testsupport::fresh_folder("crash");
    c.folder = home + "quarrend-recomp/Quarrend/";
    testsupport::RunOptions options;
    options.env["XDG_DATA_HOME"] = home;
    options.env["ASAN_OPTIONS"] = "handle_segv=0:handle_abort=0:handle_sigfpe=0:handle_sigbus=0:handle_sigill=0";
    std::vector<std::string> args{testsupport::built_program("qdev"), "crash-test", how};
    args.insert(args.end(), more.begin(), more.end());
    c.run = testsupport::run_program(args, options);
    c.stem = tools::read_whole_file(c.folder + "crashed.txt");
    if (!c.stem.empty() && c.stem.back() == '\n') c.stem.pop_back();
    c.text = tools::read_whole_file(c.folder + c.stem + ".txt");
    return c;
}

std::string addr2line_function(const std::string& module, const std::string& offset) {
    auto r = testsupport::run_program({"/usr/bin/addr2line", "-f", "-C", "-e", module, offset});
    return r.output.substr(0, r.output.find('\n'));
}

}  // namespace

TEST(Crash, FatalSignalsLeaveTheTextAndTheMarker) {
    struct Case {
        const char* how;
        int signal;
        const char* what;
        const char* thread;
    };
    const Case cases[] = {
        {"segv", SIGSEGV, "signal 11 (SIGSEGV) (a bad memory access)", "the window (its main thread)"},
        {"stack", SIGSEGV, "signal 11 (SIGSEGV) (a bad memory access)", "the window (its main thread)"},
        {"thread", SIGSEGV, "signal 11 (SIGSEGV) (a bad memory access)", "another thread (network, sound or a helper)"},
        {"abort", SIGABRT, "signal 6 (SIGABRT) (the program aborted itself)", "the window (its main thread)"},
    };
    for (const auto& k : cases) {
        Crash c = crash_test(k.how);
        SCOPED_TRACE(k.how);
        EXPECT_EQ(c.run.signal, k.signal) << c.run.output;
        ASSERT_TRUE(std::regex_match(c.stem, std::regex(R"(crash-\d{8}-\d{6})"))) << c.stem;
        std::regex head("Quarrend 0\\.2\\.1 crashed: " + std::regex_replace(std::string(k.what), std::regex(R"([()])"), R"(\$&)") +
                        "\nin " + std::regex_replace(std::string(k.thread), std::regex(R"([()])"), R"(\$&)") +
                        R"(, at \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\nat \S+\nstack:\n  )");
        EXPECT_TRUE(std::regex_search(c.text, head)) << c.text;
        EXPECT_NE(c.text.find("\nregisters:\n  rip "), std::string::npos);
        EXPECT_NE(c.text.find("\n\nThe log's last lines:\n["), std::string::npos);
        EXPECT_NE(c.text.find(std::string("] crash-test: crashing now (") + k.how + ")\n"), std::string::npos);
        // No core file: the dumpable flag is cleared before the signal ends the process.
        EXPECT_FALSE(fs::exists(c.folder + "core"));
    }
}

TEST(Crash, PlacesAreModuleOffsetsThatAddr2lineResolves) {
    Crash c = crash_test("segv");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(c.text, m, std::regex(R"(\nat qdev\+0x([0-9a-f]+)\n)"))) << c.text;
    EXPECT_NE(addr2line_function(testsupport::built_program("qdev"), "0x" + m[1].str()).find("write_through_null"),
              std::string::npos);
}

TEST(Crash, TerminateWritesTheExceptionText) {
    Crash c = crash_test("exception");
    EXPECT_EQ(c.run.exit_code, 3) << c.run.output;
    EXPECT_NE(c.text.find("crashed: an unhandled C++ exception: a test exception nobody catches\n"), std::string::npos) << c.text;
    EXPECT_NE(c.text.find("\n(std::terminate)\nstack:\n  "), std::string::npos) << c.text;
}

TEST(Crash, TheNextStartSaysTheLastRunCrashed) {
    Crash c = crash_test("segv");
    ASSERT_FALSE(c.stem.empty());
    std::string home = c.folder.substr(0, c.folder.size() - std::string("quarrend-recomp/Quarrend/").size());
    auto run = [&] {
        // A set that isn't there ends the run after the banner (without one it would wait in the chooser).
        return testsupport::run_program({testsupport::built_program("quarrend"), "--no-gpu", "/no/such/tolvenix.zip"},
                                        {.env = {{"XDG_DATA_HOME", home}}, .unset = {}});
    };
    auto first = run();
    EXPECT_EQ(first.exit_code, 1);
    EXPECT_NE(first.output.find("quarrend: the last run crashed: " + c.stem + ".txt in the data folder\n"), std::string::npos)
        << first.output;
    EXPECT_FALSE(fs::exists(c.folder + "crashed.txt"));
    auto second = run();
    EXPECT_EQ(second.output.find("the last run crashed"), std::string::npos);
}

TEST(Crash, ALaterHandlerCanChainToThisOne) {
    std::string folder = testsupport::fresh_folder("crash");
    pid_t pid = fork();
    if (pid == 0) {
        install_crash_handlers(folder, "9.9.9");
        // What the tracked memory's write watch does: keep the old action, call it for faults
        // that aren't its own.
        static struct sigaction previous;
        struct sigaction sa {};
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sa.sa_sigaction = [](int sig, siginfo_t* info, void* ctx) { previous.sa_sigaction(sig, info, ctx); };
        sigaction(SIGSEGV, &sa, &previous);
        std::thread([] {
            name_thread("a test worker");
            static volatile uintptr_t no_page = 16;
            *reinterpret_cast<volatile int*>(no_page) = 0;
        }).join();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV);
    std::string stem = take_crash_marker(folder).stem;
    ASSERT_FALSE(stem.empty());
    std::string text = tools::read_whole_file(folder + stem + ".txt");
    EXPECT_EQ(text.rfind("Quarrend 9.9.9 crashed: signal 11 (SIGSEGV) (a bad memory access)\nin a test worker, at ", 0), 0u) << text;
    // With the log off the text ends with the heading of the log's lines.
    const std::string tail = "\n\nThe log's last lines:\n";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_FALSE(take_crash_marker(folder).crashed);
}

// A crash whose stack pointers were overwritten: the unwinder faults inside the handler. The text
// is still written, and no core file: a fault the handler doesn't catch comes while the signal is
// blocked, and the kernel then ends the process itself, so the dumpable flag must be clear first.
TEST(Crash, ASmashedStackStillLeavesTheTextAndNoCoreFile) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the stack is smashed with x86-64 code";
#endif
    const std::string pattern = tools::read_whole_file("/proc/sys/kernel/core_pattern");
    if (pattern.rfind("core", 0) != 0) GTEST_SKIP() << "core files go elsewhere here: " << pattern;
    rlimit limit{};
    if (getrlimit(RLIMIT_CORE, &limit) != 0 || limit.rlim_max == 0) GTEST_SKIP() << "core files are off here";
    std::string folder = testsupport::fresh_folder("crash-in-crash");
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) _exit(2);
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_CORE, &limit);
        install_crash_handlers(folder, "9.9.9");
#if defined(__x86_64__)
        asm volatile("xor %%ebp, %%ebp\n\tmov $16, %%rsp\n\tmovl $0, (%%rsp)" ::: "memory");
#endif
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_FALSE(WCOREDUMP(status));
    for (const auto& e : fs::directory_iterator(folder)) EXPECT_NE(e.path().filename().string().rfind("core", 0), 0u) << e.path();
    std::string stem = take_crash_marker(folder).stem;
    ASSERT_FALSE(stem.empty());
    std::string text = tools::read_whole_file(folder + stem + ".txt");
    EXPECT_EQ(text.rfind("Quarrend 9.9.9 crashed: signal 11 (SIGSEGV) (a bad memory access)\n", 0), 0u) << text;
    EXPECT_NE(text.find("\nat tools_tests+0x"), std::string::npos) << text;
    EXPECT_NE(text.find(" rsp 0000000000000010"), std::string::npos) << text;
}

TEST(Crash, ThreadNamesAndMarker) {
    name_thread("the test's main thread");
    EXPECT_STREQ(this_thread_name(), "the test's main thread");
    std::thread([] {
        EXPECT_EQ(this_thread_name(), nullptr);
        name_thread("first");
        name_thread("renamed");
        EXPECT_STREQ(this_thread_name(), "renamed");
        int found = 0;
        for (const auto& [id, name] : thread_names())
            if (std::string(name) == "renamed") ++found;
            else EXPECT_STRNE(name, "first");
        EXPECT_EQ(found, 1);
    }).join();

    std::string folder = testsupport::fresh_folder("marker");
    EXPECT_FALSE(take_crash_marker(folder).crashed);
    std::FILE* f = std::fopen((folder + "crashed.txt").c_str(), "wb");
    std::fputs("crash-20260101-120000\n", f);
    std::fclose(f);
    EXPECT_EQ(take_crash_marker(folder).stem, "crash-20260101-120000");
    EXPECT_FALSE(take_crash_marker(folder).crashed);
    EXPECT_EQ(code_place(0x10), "(translated game code, or no module)");
}

// Only a name of the program's own form is passed on from the marker; whatever else it holds says
// only that the last run crashed. What isn't a regular file is never read from, nor removed.
TEST(Crash, MarkerPassesOnOnlyAStemOfItsOwnForm) {
    std::string noise(100000, '\0');
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    struct Case {
        std::string bytes;
        std::string stem;
    };
    const Case cases[] = {
        {"crash-20261231-235959\r\n", "crash-20261231-235959"},
        {"crash-20261231-235959", "crash-20261231-235959"},
        {"crash-20261231-23595\n", ""},
        {"crash-20261231-2359590\n", ""},
        {"../../crash-20261231-235959\n", ""},
        {"crash-2026123a-235959\n", ""},
        {"", ""},
        {noise, ""},
        {std::string(kCrashMarkerBytes + 1, 'x'), ""},
    };
    for (const Case& c : cases) {
        std::string folder = testsupport::fresh_folder("marker");
        std::FILE* f = std::fopen((folder + "crashed.txt").c_str(), "wb");
        std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
        std::fclose(f);
        CrashMarker m = take_crash_marker(folder);
        EXPECT_TRUE(m.crashed) << c.bytes.substr(0, 30);
        EXPECT_EQ(m.stem, c.stem) << c.bytes.substr(0, 30);
        EXPECT_EQ(m.problem, "");
        EXPECT_FALSE(fs::exists(folder + "crashed.txt"));
    }
    std::string folder = testsupport::fresh_folder("marker");
    ASSERT_EQ(mkfifo((folder + "crashed.txt").c_str(), 0600), 0);
    CrashMarker fifo = take_crash_marker(folder);
    EXPECT_FALSE(fifo.crashed);
    EXPECT_EQ(fifo.problem, folder + "crashed.txt isn't a regular file (a FIFO)");
    EXPECT_TRUE(fs::exists(folder + "crashed.txt"));
}

size_t matches(const std::string& text, const char* pattern) {
    const std::regex re(pattern);
    return size_t(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

// Every way of crashing leaves, after the registers, the other threads' stacks under their names,
// and the memory image beside the text: readable by the user alone, with one NT_PRSTATUS for the
// crashing thread and one for each other thread whose stack the text shows, and the mapped files;
// gdb, given those files at their bases, walks the crashing thread into the function that crashed.
// Threads that block the signal are passed over at once (they never answer: their names come from
// the registry): six of them would otherwise take the 2 s that every thread has in all, and the
// sleeping thread after them would give no stack.
TEST(Crash, ThreadsBlockingTheSignalDontTakeTheOthersTime) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer holds the asked threads' signals back";
#endif
    Crash c = crash_test("segv", {"--blocking-threads", "6"});
    ASSERT_FALSE(c.stem.empty()) << c.run.output;
    EXPECT_EQ(matches(c.text, R"(a thread \(thread \d+, a thread that blocks every signal\):\n  \(couldn't be stopped to look\))"),
              6u)
        << c.text;
    EXPECT_EQ(matches(c.text, R"(, a thread that sleeps\):\n  [^(])"), 1u) << c.text;
}

TEST(Crash, TheOtherThreadsAndTheImage) {
#if defined(__SANITIZE_THREAD__)
    // Its runtime holds signals back from threads asleep in some of its interceptors (they give no
    // stack), and maps its own files, which gdb can't open from the image's file notes.
    GTEST_SKIP() << "the thread sanitizer holds the asked threads' signals back";
#endif
    struct Case {
        const char* how;
        const char* crashed_in;  // the function gdb finds on the crashing thread; empty: not checked
    };
    const Case cases[] = {{"segv", "write_through_null"}, {"thread", "write_through_null"}, {"stack", ""},
                          {"abort", ""}, {"exception", "crash_on_terminate"}, {"fpe", ""}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.how);
        Crash c = crash_test(k.how);
        ASSERT_FALSE(c.stem.empty()) << c.run.output;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(c.text, m, std::regex(R"(\n\nthe other threads \((\d+)\):)"))) << c.text;
        const int others = std::stoi(m[1]);
        EXPECT_GE(others, 1);
        // (The log's thread may not have named itself yet: it starts just before the crash.)
        if (std::string(k.how) == "thread") {
            EXPECT_NE(c.text.find(", the window (its main thread)):\n  "), std::string::npos) << c.text;
        }
        const size_t sections = matches(c.text, R"(\n\na thread \(thread \d+)");
        EXPECT_EQ(sections, size_t(others));
        const size_t unstopped = matches(c.text, R"(\(couldn't be stopped to look\))");

        const std::string image = c.folder + c.stem + ".dmp";
        struct stat st {};
        ASSERT_EQ(stat(image.c_str(), &st), 0) << image;
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_LE(uint64_t(st.st_size), uint64_t(16u << 20));
        const testsupport::RunResult notes = testsupport::run_program({"/usr/bin/readelf", "-n", image});
        const std::string& n = notes.output;
        const size_t statuses = matches(n, "NT_PRSTATUS");
        EXPECT_EQ(statuses, 1 + sections - unstopped) << n.substr(0, 2000);
        EXPECT_NE(n.find("NT_FILE"), std::string::npos);
        if (!*k.crashed_in) continue;
        const testsupport::RunResult files = testsupport::run_program(
            {"/usr/bin/python3", testsupport::source_dir() + "/tools/tests/core_files.py", image});
        const std::string script = c.folder + "files.gdb";
        std::FILE* f = std::fopen(script.c_str(), "w");
        std::fputs(files.output.c_str(), f);
        std::fclose(f);
        const testsupport::RunResult gdb =
            testsupport::run_program({"/usr/bin/gdb", "-nx", "-batch", "-ex", "set auto-load off", "-ex",
                                      "core-file " + image, "-x", script, "-ex", "bt"});
        EXPECT_NE(gdb.output.find(k.crashed_in), std::string::npos) << gdb.output;
    }
}
