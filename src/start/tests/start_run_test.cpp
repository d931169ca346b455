// quarrend's start-up as a user meets it: every way it ends, its step notes in order, the chooser
// driven by keys in a real window (Xvfb and xdotool) with a stand-in zenity that answers from a
// list and records what it was asked, and the window's title, icon, size and place as X reads them.
#include "m3/rom/tests/synthetic_set.hpp"
#include "support/run_program.hpp"
#include "tools/files.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using testsupport::RunResult;

extern char** environ;

namespace {

// How long a wait for the program may last before it counts as a hang, and how long a whole run
// may: a loaded machine or a sanitizer build takes many times longer than a quiet one.
constexpr int kHangBound = 60;
constexpr int kRunBound = 4 * kHangBound;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The "start: " lines of an output, in order.
std::vector<std::string> notes(const std::string& output) {
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = output.find("start: ", at)) != std::string::npos) {
        if (at == 0 || output[at - 1] == '\n') out.push_back(output.substr(at + 7, output.find('\n', at) - at - 7));
        at += 7;
    }
    return out;
}

// A home of its own, and a folder with a stand-in zenity first in PATH: it records each call's
// arguments (one line, each in brackets) and answers a file selection with the next line of
// "answers" ("CANCEL" cancels).
struct Home {
    std::string home = testsupport::fresh_folder("start");
    std::string data = home + "quarrend-recomp/Quarrend/";
    std::string stub = home + "stub/";
    testsupport::RunOptions options;

    Home() {
        fs::create_directories(data);
        fs::create_directories(stub);
        write_text(stub + "zenity",
                   "#!/bin/sh\n"
                   "d=$(dirname \"$0\")\n"
                   "{ for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo; } >> \"$d/calls\"\n"
                   "if [ \"$1\" = --file-selection ]; then\n"
                   "  a=$(head -n1 \"$d/answers\"); sed -i 1d \"$d/answers\"\n"
                   "  [ \"$a\" = CANCEL ] && exit 1\n"
                   "  printf '%s\\n' \"$a\"; exit 0\n"
                   "fi\n"
                   "exit 0\n");
        fs::permissions(stub + "zenity", fs::perms::owner_all);
        write_text(stub + "answers", "");
        options.env = {{"XDG_DATA_HOME", home}, {"PATH", stub + ":" + std::getenv("PATH")}};
        options.close_stdin = true;
        options.timeout_seconds = kRunBound;
    }
    std::string calls() const { return tools::read_whole_file(stub + "calls"); }
    RunResult run(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{testsupport::built_program("quarrend")};
        argv.insert(argv.end(), args.begin(), args.end());
        return testsupport::run_program(argv, options);
    }
};

// Sends SIGTERM (SDL's quit request) to the run once its output holds a text.
std::function<void(const std::string&, int)> quit_on(const std::string& text) {
    auto sent = std::make_shared<bool>(false);
    return [text, sent](const std::string& out, int pid) {
        if (!*sent && has(out, text)) {
            *sent = true;
            kill(pid, SIGTERM);
        }
    };
}

const std::string incomplete = "quarrend: ROM set incomplete; run ardvisk for details\n";

struct ExitCase {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string quit_at;  // a SIGTERM once this shows; empty: none
    int exit_code;
    std::vector<std::string> said, not_said;
    std::vector<std::string> notes;
    std::string settings = "";  // settings.ini's text, when there is one
};

std::vector<ExitCase> exit_cases() {
    const std::string good = m3::testing::synthetic_set("good").string();
    const std::string translating = "start: translating the game from the ROM set (the JIT)\n";
    return {
        {"NamedSetNotThere",
         {"--no-gpu", "/no/such/tolvenix.zip"}, {}, "", 1,
         {"quarrend: the ROM set at /no/such/tolvenix.zip: That file isn't there any more.\n", incomplete},
         {"start: reading the ROM set"},
         {"making the window"}},
        // The same path from the settings shows the chooser (left here by the quit).
        {"SettingsSetNotThere",
         {"--no-gpu"}, {}, "That file isn't there any more.", 0,
         {"quarrend: the ROM set at /no/such/tolvenix.zip: That file isn't there any more.\n"}, {incomplete},
         {"making the window"}, "rom_path = /no/such/tolvenix.zip\n"},
        {"ScaleAloneIsTheSetsPath", {"--no-gpu", "--scale"}, {}, "", 1, {incomplete}, {}, {"making the window"}},
        {"GoodSetWithoutAGpu",
         {"--no-gpu", "--frames", "3", good}, {}, "", 0,
         {"quarrend: ROM set " + good + "\n", "jit: translated in ", "quarrend: closed normally\n"},
         {"drawing with the GPU", incomplete},
         {"making the window", "reading the ROM set", "translating the game from the ROM set (the JIT)",
          "closing the start screen", "setting up the sound", "starting the game (waiting for its first picture)",
          "the first picture shown"}},
        // The dummy driver has no display, so no page that nobody would see...
        {"NoDisplay",
         {good}, {}, "", 1,
         {"quarrend: no display to show the window on (SDL's video driver is \"dummy\")\n"},
         {"start: reading the ROM set", "quarrend: no GPU"},
         {"making the window", "opening the GPU", "no GPU"}},
        // ... unless a test asks for it: its window has no Vulkan, and the page waits for a quit.
        {"NoGpuPageUntilAQuit",
         {good}, {{"QUARREND_TEST_NO_GPU_PAGE", "1"}}, "start: no GPU", 1,
         {"quarrend: no GPU (Vulkan support is either not configured in SDL or not available"},
         {"start: reading the ROM set"},
         {"making the window", "opening the GPU", "no GPU"}},
        {"LeavingTheChooser", {"--no-gpu"}, {}, "start: making the window", 0, {}, {"start: reading", incomplete},
         {"making the window"}},
        // Without the stop the slowed reports would go on and the run would end translated.
        {"QuitDuringALongTranslation",
         {"--no-gpu", good}, {{"QUARREND_TEST_JIT_SLOW_MS", "400"}}, translating, 0,
         {"quarrend: ROM set " + good + "\n"}, {"start: closing the start screen", "jit: translated in "},
         {"making the window", "reading the ROM set", "translating the game from the ROM set (the JIT)"}},
        {"FailedTranslation",
         {"--no-gpu", good}, {{"QUARREND_TEST_JIT_FAIL", "1"}}, "", 1,
         {"quarrend: the game couldn't be translated: jit: a test failure (QUARREND_TEST_JIT_FAIL)\n"},
         {"start: closing the start screen"},
         {"making the window", "reading the ROM set", "translating the game from the ROM set (the JIT)"}},
        {"TestStick", {"--no-gpu", "/no/such/tolvenix.zip"}, {{"QUARREND_TEST_VIRTUAL_PAD", "stick"}}, "", 1,
         {"Virtual arcade stick (test)"}, {"quarrend: virtual pad: "}, {"making the window"}},
        {"TestPad", {"--no-gpu", "/no/such/tolvenix.zip"}, {{"QUARREND_TEST_VIRTUAL_PAD", "1"}}, "", 1,
         {"Virtual pad (test)"}, {"quarrend: virtual pad: "}, {"making the window"}},
    };
}

class StartExit : public ::testing::TestWithParam<size_t> {};

TEST_P(StartExit, EndsAsItShould) {
    const ExitCase c = exit_cases()[GetParam()];
    Home h;
    for (const auto& [k, v] : c.env) h.options.env[k] = v;
    if (!c.settings.empty()) write_text(h.data + "settings.ini", c.settings);
    if (!c.quit_at.empty()) h.options.watch = quit_on(c.quit_at);
    RunResult r = h.run(c.args);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
    for (const std::string& s : c.said) EXPECT_TRUE(has(r.output, s)) << s << "\n" << r.output;
    for (const std::string& s : c.not_said) EXPECT_FALSE(has(r.output, s)) << s << "\n" << r.output;
    EXPECT_EQ(notes(r.output), c.notes) << r.output;
    if (std::string(c.name) == "FailedTranslation") {
        // On the dummy driver SDL's message box is zenity's: the stand-in saw it.
        EXPECT_TRUE(has(h.calls(), "[--title][Quarrend]")) << h.calls();
        EXPECT_TRUE(has(h.calls(), "The game couldn't be translated from the ROM set:\njit: a test failure")) << h.calls();
    }
}

INSTANTIATE_TEST_SUITE_P(Start, StartExit, ::testing::Range(size_t(0), exit_cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return exit_cases()[info.param].name; });

// A first start on an empty cache plays on the fast tier, compiles the full-speed one behind it,
// and every board switches to it at a frame end (or starts on it, when it came first: on a slow
// machine the test card's few instructions compile at once); the next start loads it.
TEST(StartRun, TheFirstStartSwitchesTiersTheNextLoadsTheFullSpeedOne) {
    const std::string card = m3::testing::synthetic_set("card", "--program card").string();
    auto switched = [](const std::string& out, int board) {
        const std::string b = "quarrend: board " + std::to_string(board);
        return has(out, b + " switched to the full-speed code at frame ") || has(out, b + " starts on the full-speed code\n");
    };
    Home h;
    h.options.unset.insert(h.options.unset.end(), {"QUARREND_JIT_CACHE", "QUARREND_JIT_TIERS", "QUARREND_JIT_OPT"});
    h.options.timeout_seconds = 120;
    auto sent = std::make_shared<bool>(false);
    h.options.watch = [&, sent](const std::string& out, int pid) {
        if (*sent) return;
        for (int b = 0; b < 4; ++b)
            if (!switched(out, b)) return;
        *sent = true;
        kill(pid, SIGTERM);
    };
    RunResult first = h.run({"--no-gpu", "--boards", "4", card});
    EXPECT_FALSE(first.timed_out) << first.output;
    EXPECT_EQ(first.exit_code, 0) << first.output;
    for (const char* s : {"jit: translated in ", "compile at the fast tier on ", "jit: tier 1 started: the full-speed code on ",
                          "jit: tier 1 loaded in ", "jit: tier 1 done in "})
        EXPECT_TRUE(has(first.output, s)) << s << "\n" << first.output;
    for (int b = 0; b < 4; ++b) EXPECT_TRUE(switched(first.output, b)) << "board " << b << "\n" << first.output;

    h.options.watch = nullptr;
    RunResult second = h.run({"--no-gpu", "--frames", "3", card});
    EXPECT_EQ(second.exit_code, 0) << second.output;
    EXPECT_TRUE(has(second.output, "jit: loaded from the cache (")) << second.output;
    EXPECT_FALSE(has(second.output, "jit: tier 1")) << second.output;
    EXPECT_FALSE(has(second.output, "switched to the full-speed code")) << second.output;
}

// A quit while the full-speed tier compiles (at the first frame, on a machine of any speed, it has
// at most just finished) ends the program at once, with the log's last line kept: tier 1 left, or
// done. The next start loads the fast tier and compiles tier 1 again, or loads tier 1.
TEST(StartRun, AQuitDuringTierOneEndsAtOnceAndTheNextStartGoesOn) {
    const std::string card = m3::testing::synthetic_set("card", "--program card").string();
    Home h;
    h.options.unset.insert(h.options.unset.end(), {"QUARREND_JIT_CACHE", "QUARREND_JIT_TIERS", "QUARREND_JIT_OPT"});
    RunResult first = h.run({"--no-gpu", "--frames", "1", card});
    EXPECT_FALSE(first.timed_out) << first.output;
    EXPECT_EQ(first.exit_code, 0) << first.output;
    const bool left = has(first.output, "jit: tier 1 left at the quit ");
    EXPECT_TRUE(left || has(first.output, "jit: tier 1 done in ")) << first.output;
    const std::string log = tools::read_whole_file(h.data + "quarrend.log");
    EXPECT_TRUE(has(log, left ? "jit: tier 1 left at the quit " : "jit: tier 1 done in ")) << log;

    RunResult second = h.run({"--no-gpu", "--frames", "1", card});
    EXPECT_EQ(second.exit_code, 0) << second.output;
    if (left && !has(first.output, "it is in the cache for the next start"))
        EXPECT_TRUE(has(second.output, "; the full-speed tier follows\n")) << second.output;
    else
        EXPECT_TRUE(has(second.output, "jit: loaded from the cache (")) << second.output;
}

TEST(StartRun, SettingsThatActAtOnce) {
    Home h;
    write_text(h.data + "settings.ini", "detailed_log = 1\n");
    h.options.env.erase("QUARREND_NET_DEBUG");
    h.options.unset = {"QUARREND_NET_DEBUG"};
    RunResult r = h.run({"--no-gpu", "/no/such/tolvenix.zip"});
    EXPECT_TRUE(has(r.output, "quarrend: detailed logging on\n")) << r.output;
    // Already set, it is left as it is and nothing is said.
    h.options.env["QUARREND_NET_DEBUG"] = "0";
    h.options.unset.clear();
    EXPECT_FALSE(has(h.run({"--no-gpu", "/no/such/tolvenix.zip"}).output, "detailed logging on"));
}

// ---- In a real window ------------------------------------------------------------------------------

// An X server of the test's own, whose screen is a file (-fbdir) the test reads as it stands.
class Xvfb {
public:
    Xvfb() {
        if (access("/usr/bin/Xvfb", X_OK) != 0 || system("command -v xdotool >/dev/null 2>&1") != 0) return;
        folder_ = testsupport::fresh_folder("xvfb");
        int fds[2];
        if (pipe(fds) != 0) return;
        std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-fbdir",
                              folder_.c_str(), "-nolisten", "tcp", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawn(&pid_, "/usr/bin/Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string text;
        char c;
        while (rc == 0 && text.find('\n') == std::string::npos) {
            ssize_t n = read(fds[0], &c, 1);
            if (n == 1) text += c;
            else if (!(n < 0 && errno == EINTR)) break;
        }
        close(fds[0]);
        if (rc != 0) pid_ = -1;
        if (text.find('\n') != std::string::npos) display_ = ":" + std::to_string(std::atoi(text.c_str()));
    }
    ~Xvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& display() const { return display_; }

    // The pixels of the screen near a colour (each channel within `slack`).
    int count(int r, int g, int b, int slack = 0) const {
        std::string f = tools::read_whole_file(folder_ + "Xvfb_screen0");
        if (f.size() < 100) return 0;
        auto word = [&](size_t i) {
            const auto* p = reinterpret_cast<const uint8_t*>(f.data()) + i * 4;
            return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        };
        const size_t header = word(0), width = word(4), height = word(5), line = word(12), colours = word(19);
        const size_t at = header + colours * 12;
        int n = 0;
        for (size_t y = 0; y < height; ++y)
            for (size_t x = 0; x < width; ++x) {
                const size_t p = at + y * line + x * 4;
                if (p + 3 > f.size()) return n;
                // 32-bit pixels, least significant byte first: B, G, R.
                const int pb = uint8_t(f[p]), pg = uint8_t(f[p + 1]), pr = uint8_t(f[p + 2]);
                n += std::abs(pr - r) <= slack && std::abs(pg - g) <= slack && std::abs(pb - b) <= slack;
            }
        return n;
    }
    // An X tool's output.
    std::string tool(const std::string& command) const {
        std::string out;
        FILE* p = popen(("DISPLAY=" + display_ + " timeout 20 " + command + " 2>/dev/null").c_str(), "r");
        char buf[4096];
        size_t n;
        while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        if (p) pclose(p);
        return out;
    }

private:
    pid_t pid_ = -1;
    std::string display_, folder_;
};

// quarrend running in the background, its output read as it comes.
class Background {
public:
    Background(Home& home, const std::vector<std::string>& args) {
        home.options.watch = [this](const std::string& out, int pid) {
            std::lock_guard<std::mutex> g(lock_);
            out_ = out;
            pid_ = pid;
        };
        thread_ = std::thread([this, &home, args] { result_ = home.run(args); });
    }
    ~Background() {
        if (thread_.joinable()) {
            stop();
            thread_.join();
        }
    }
    bool wait_for(const std::function<bool(const std::string&)>& ready, int seconds = kHangBound) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            {
                std::lock_guard<std::mutex> g(lock_);
                if (ready(out_)) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    bool wait_for(const std::string& text, int seconds = kHangBound) {
        return wait_for([&](const std::string& out) { return has(out, text); }, seconds);
    }
    void stop() {
        std::lock_guard<std::mutex> g(lock_);
        if (pid_ > 0) kill(pid_, SIGTERM);
    }
    RunResult finish() {
        thread_.join();
        return result_;
    }
    std::string output() {
        std::lock_guard<std::mutex> g(lock_);
        return out_;
    }

private:
    std::mutex lock_;
    std::string out_;
    int pid_ = -1;
    RunResult result_;
    std::thread thread_;
};

bool eventually(const std::function<bool()>& ready, int seconds = kHangBound) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

size_t lines_with(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The chooser on both of its page forms: a refused set shows its verdict and the page stays, a
// cancel keeps it, a set that fails only when read comes back with its verdict, a good one is
// taken and stored.
class StartChooser : public ::testing::TestWithParam<bool> {};

TEST_P(StartChooser, InAWindow) {
    Xvfb x;
    if (x.display().empty()) GTEST_SKIP() << "no Xvfb or xdotool here";
    const std::string good = m3::testing::synthetic_set("good").string();
    const std::string missing = m3::testing::synthetic_set("missing", "--drop mpr-21640.33").string();
    const std::string dir_crc = m3::testing::synthetic_set("dir-crc", "--dir-crc mpr-21630.24").string();
    const bool use_gpu = GetParam();
    {
        Home h;
        h.options.env["DISPLAY"] = x.display();
        h.options.env["SDL_VIDEODRIVER"] = "x11";
        write_text(h.stub + "answers", missing + "\nCANCEL\n" + dir_crc + "\n" + good + "\n");
        std::vector<std::string> args;
        if (!use_gpu) args.push_back("--no-gpu");
        Background q(h, args);
        const std::string wid = x.tool("xdotool search --sync --name '^Quarrend: Mirrowen$'");
        ASSERT_FALSE(wid.empty()) << q.output();
        const std::string id = wid.substr(0, wid.find('\n'));
        x.tool("xdotool windowfocus --sync " + id);
        // The page is up in its title colour.
        ASSERT_TRUE(eventually([&] { return x.count(255, 211, 74, 8) > 200; })) << q.output();
        auto enter = [&] { x.tool("xdotool key Return"); };
        auto press_until = [&](const std::function<bool()>& done) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kHangBound);
            while (std::chrono::steady_clock::now() < until) {
                enter();
                if (eventually(done, 2)) return true;
            }
            return false;
        };
        enter();
        ASSERT_TRUE(q.wait_for("quarrend: the ROM set at " + missing + ": 1 of the set's 46 files aren't in it.\n"))
            << q.output();
        // The verdict shows in the message colour.
        EXPECT_TRUE(eventually([&] { return x.count(255, 122, 106, 12) > 50; })) << q.output();
        ASSERT_TRUE(eventually([&] { return lines_with(h.calls(), "[--file-selection]") >= 1; }));
        enter();
        ASSERT_TRUE(eventually([&] { return lines_with(h.calls(), "[--file-selection]") >= 2; })) << h.calls();
        // A cancel says nothing, and keys that come while the dialog is still open are dropped: Return
        // again until the next dialog is asked for. (One more that lands after it was answered asks for
        // the next answer early, which the steps below still see in order.)
        ASSERT_TRUE(press_until([&] { return lines_with(h.calls(), "[--file-selection]") >= 3; })) << h.calls();
        ASSERT_TRUE(q.wait_for("quarrend: the ROM set at " + dir_crc + ": 1 file differs from the real set (a bad dump?).\n"))
            << q.output() << h.calls();
        enter();
        ASSERT_TRUE(q.wait_for("quarrend: ROM set " + good + "\n")) << q.output() << h.calls();
        // The game runs until it is quit.
        ASSERT_TRUE(q.wait_for("start: the first picture shown\n")) << q.output();
        q.stop();
        RunResult r = q.finish();
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_TRUE(has(r.output, "quarrend: closed normally\n")) << r.output;
        // Each dialog was asked for in the same words.
        EXPECT_EQ(lines_with(h.calls(), "[--file-selection][--title=Choose the ROM set (tolvenix.zip)]"
                                        "[--file-filter=Zip files | *.zip][--file-filter=All files | *]\n"),
                  4u)
            << h.calls();
        EXPECT_TRUE(has(tools::read_whole_file(h.data + "settings.ini"), "\nrom_path = " + good + "\n"));
    }
}

INSTANTIATE_TEST_SUITE_P(Start, StartChooser, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OnTheMenu" : "On2D"; });

// QUARREND_TEST_START_HANG: start-up stands still that long right after the window's note.
TEST(StartRun, StartHangSleeps) {
    Home h;
    h.options.env["QUARREND_TEST_START_HANG"] = "1";
    const auto started = std::chrono::steady_clock::now();
    RunResult r = h.run({"--no-gpu", "/no/such/tolvenix.zip"});
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_TRUE(has(r.output, "start: making the window\n")) << r.output;
}

// QUARREND_TEST_BARS: for half a second the progress page at that value, on the 2D renderer here;
// a quit that comes meanwhile still ends the run after it. The page's pixels are the progress
// page's test's: whether a frame of it reaches the screen within the half second is down to the
// machine's speed, so here the log shows that start-up stood still for it.
TEST(StartRun, TestBarsInAWindow) {
    Xvfb x;
    if (x.display().empty()) GTEST_SKIP() << "no Xvfb or xdotool here";
    {
        Home h;
        h.options.env["DISPLAY"] = x.display();
        h.options.env["SDL_VIDEODRIVER"] = "x11";
        h.options.env["QUARREND_TEST_BARS"] = "19";
        h.options.watch = quit_on("start: making the window");
        const RunResult r = h.run({"--no-gpu"});
        EXPECT_EQ(r.exit_code, 0) << r.output;  // the chooser that follows took the quit
        EXPECT_FALSE(r.timed_out);
    }
    // A set that isn't there is said once the half second is over. The log's lines start with the
    // seconds since it began: "[    0.006] start: making the window".
    Home h;
    h.options.env["DISPLAY"] = x.display();
    h.options.env["SDL_VIDEODRIVER"] = "x11";
    h.options.env["QUARREND_TEST_BARS"] = "19";
    const RunResult r = h.run({"--no-gpu", "/no/such/tolvenix.zip"});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    const std::string log = tools::read_whole_file(h.data + "quarrend.log");
    const auto seconds_at = [&](const std::string& line) {
        const auto at = log.find("] " + line);
        EXPECT_NE(at, std::string::npos) << line << "\n" << log;
        return at == std::string::npos ? 0.0 : std::atof(log.c_str() + log.rfind('[', at) + 1);
    };
    EXPECT_GE(seconds_at("quarrend: the ROM set at /no/such/tolvenix.zip: ") - seconds_at("start: making the window\n"),
              0.5)
        << log;
}

// Without zenity the chooser says so, and the user can still leave it.
TEST(StartRun, ChooserWithoutAFileDialog) {
    Xvfb x;
    if (x.display().empty()) GTEST_SKIP() << "no Xvfb or xdotool here";
    Home h;
    h.options.env["DISPLAY"] = x.display();
    h.options.env["SDL_VIDEODRIVER"] = "x11";
    h.options.env["PATH"] = h.home;  // nothing in it
    Background q(h, {"--no-gpu"});
    const std::string wid = x.tool("xdotool search --sync --name '^Quarrend: Mirrowen$'");
    ASSERT_FALSE(wid.empty()) << q.output();
    const std::string id = wid.substr(0, wid.find('\n'));
    x.tool("xdotool windowfocus --sync " + id);
    ASSERT_TRUE(eventually([&] { return x.count(255, 211, 74) > 200; })) << q.output();
    x.tool("xdotool key Return");
    EXPECT_TRUE(q.wait_for("quarrend: there is no file dialog here (zenity isn't installed): name tolvenix.zip (or "
                           "its folder) on the command line\n"))
        << q.output();
    EXPECT_TRUE(eventually([&] { return x.count(255, 122, 106) > 50; }));
    q.stop();
    EXPECT_EQ(q.finish().exit_code, 0);
}

// On lavapipe: the notes, the GPU line, and the window as X sees it: its title, our icon, the saved
// size and place.
class StartGpuWindow : public ::testing::TestWithParam<bool> {};

TEST_P(StartGpuWindow, AsXSeesIt) {
    Xvfb x;
    if (x.display().empty()) GTEST_SKIP() << "no Xvfb or xdotool here";
    const std::string good = m3::testing::synthetic_set("good").string();
    const bool fifo = GetParam();
    {
        Home h;
        h.options.env["DISPLAY"] = x.display();
        h.options.env["SDL_VIDEODRIVER"] = "x11";
        write_text(h.data + "settings.ini", "window_w = 800\nwindow_h = 600\nwindow_x = 100\nwindow_y = 50\n");
        // Slowed, so that the window is there long enough to be looked at.
        h.options.env["QUARREND_TEST_JIT_SLOW_MS"] = "100";
        std::vector<std::string> args{good};
        if (fifo) args.insert(args.begin(), "--fifo");
        Background q(h, args);
        ASSERT_TRUE(q.wait_for("start: translating")) << q.output();
        const std::string wid = x.tool("xdotool search --name '^Quarrend: Mirrowen$'");
        const std::string id = wid.substr(0, wid.find('\n'));
        ASSERT_FALSE(id.empty()) << q.output();
        const std::string info = x.tool("xwininfo -id " + id);
        EXPECT_TRUE(has(info, "Absolute upper-left X:  100\n")) << info;
        EXPECT_TRUE(has(info, "Absolute upper-left Y:  50\n")) << info;
        EXPECT_TRUE(has(info, "Width: 800\n")) << info;
        EXPECT_TRUE(has(info, "Height: 600\n")) << info;
        EXPECT_TRUE(has(x.tool("xprop -id " + id + " WM_NAME"), "\"Quarrend: Mirrowen\""));
        EXPECT_TRUE(has(x.tool("xprop -id " + id + " _NET_WM_ICON"), "Icon (128 x 128):"));
        // The game runs until it is quit.
        ASSERT_TRUE(q.wait_for("start: the first picture shown\n")) << q.output();
        q.stop();
        RunResult r = q.finish();
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_EQ(notes(r.output),
                  (std::vector<std::string>{"making the window", "opening the GPU", "the GPU is ready", "reading the ROM set",
                                            "translating the game from the ROM set (the JIT)", "closing the start screen",
                                            "setting up the sound", "starting the game (waiting for its first picture)",
                                            "the first picture shown"}))
            << r.output;
        EXPECT_TRUE(has(r.output, "quarrend: closed normally\n")) << r.output;
        EXPECT_TRUE(has(r.output, fifo ? ", vsync): " : ", mailbox): ")) << r.output;
        EXPECT_TRUE(has(r.output, "quarrend: drawing with the GPU (")) << r.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Start, StartGpuWindow, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Fifo" : "Mailbox"; });

}  // namespace

namespace {

TEST(StartRun, QdevStartPage) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string said;
    } cases[] = {
        {{"progress", "--no-gpu", "--frames", "3", "--value", "1.5"}, 0,
         "start-page: progress on the 2D renderer\nstart-page: shown\n"},
        {{"chooser", "--no-gpu", "--frames", "3", "--text", "1 file differs"}, 0,
         "start-page: chooser on the 2D renderer\nstart-page: left\n"},
        // The dummy driver has no Vulkan.
        {{"progress", "--frames", "3"}, 1, "start-page: no GPU (Vulkan support is either not configured"},
        {{"progress", "--value", "half"}, 2, "start-page: not a number: half\n"},
        {{"progress", "--frames", "0"}, 2, "start-page: not a count of frames: 0\n"},
        {{"banner"}, 2, "start-page: which page: chooser or progress\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{testsupport::built_program("qdev"), "start-page"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = testsupport::run_program(argv);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0] << "\n" << r.output;
        EXPECT_TRUE(has(r.output, c.said)) << r.output;
    }
}

}  // namespace
