#include "tools/pc_watch.hpp"

#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include "support/build_paths.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A folder that stands for / : the kernel's files the sampler reads, written in place (the sampler
// keeps them open), and a clock the test moves.
struct Root {
    std::string path;
    std::shared_ptr<int64_t> now = std::make_shared<int64_t>(1'000'000'000);

    explicit Root(const std::string& name) : path(testsupport::fresh_folder(name)) {}

    void write(const std::string& file, const std::string& text) const {
        const fs::path at = fs::path(path) / file;
        fs::create_directories(at.parent_path());
        std::ofstream(at, std::ios::trunc) << text;  // same inode: the open descriptor sees it
    }
    void remove(const std::string& file) const { fs::remove(fs::path(path) / file); }
    void stat(const std::string& cpu_fields) const { write("proc/stat", "cpu  " + cpu_fields + "\ncpu0 1 2 3 4\nintr 5 6\n"); }
    // utime and stime in ticks, behind a name with spaces and parentheses, tpgid -1.
    void own(unsigned utime, unsigned stime) const {
        write("proc/self/stat", "4242 (q ) (x) R 1 4242 4242 0 -1 4194560 712 0 3 0 " + std::to_string(utime) + " " +
                                    std::to_string(stime) + " 0 0 20 0 3 0 100 1000 200\n");
    }
    void advance_seconds(double s) const { *now += int64_t(s * 1e9); }
    tools::PcSources sources() const {
        return {.root = path, .now_ns = [now = now] { return *now; }};
    }
};

TEST(PcWatch, ProcessorLoadAsPsutilCountsIt) {
    // user nice system idle iowait irq softirq steal guest guest_nice, in ticks.
    struct Case {
        const char* name;
        const char* before;
        const char* after;
        int32_t cpu;
    };
    const Case cases[] = {
        {"a quarter busy", "100 0 100 700 100 0 0 0 0 0", "130 0 120 850 100 0 0 0 0 0", 25},
        {"iowait is idle", "0 0 0 0 0 0 0 0 0 0", "10 0 0 45 45 0 0 0 0 0", 10},
        {"nice, irq, softirq and steal are busy", "0 0 0 0 0 0 0 0 0 0", "0 10 0 60 0 10 10 10 0 0", 40},
        {"guest time is inside user time", "0 0 0 0 0 0 0 0 0 0", "50 0 0 50 0 0 0 0 50 50", 50},
        {"rounding adds a half", "0 0 0 0 0 0 0 0 0 0", "1 0 0 7 0 0 0 0 0 0", 13},  // 12.5%
        {"an old kernel's four fields", "0 0 0 0", "30 0 30 40", 60},
        {"the same tick: no reading", "100 0 100 700 0 0 0 0 0 0", "100 0 100 700 0 0 0 0 0 0", -1},
        {"busy time falling reads 0", "100 0 100 0 0 0 0 0 0 0", "0 0 0 300 0 0 0 0 0 0", 0},
        {"not a stat file", "100 0 100 700", "garbage", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Root root("pc-watch-load");
        root.stat(c.before);
        auto sample = tools::make_pc_sampler(root.sources());
        if (std::string(c.after) == "garbage") root.write("proc/stat", "intr 1 2 3\n");
        else root.stat(c.after);
        EXPECT_EQ(sample().cpu, c.cpu);
    }
}

TEST(PcWatch, OwnShareOfEveryProcessor) {
    Root root("pc-watch-own");
    root.stat("0 0 0 0");
    root.write("sys/devices/system/cpu/online", "0-7\n");
    root.own(1000, 500);
    auto sample = tools::make_pc_sampler(root.sources());

    // The first call already measures from the set-up's readings: two of eight processors busy.
    root.own(1150, 550);
    root.advance_seconds(1);
    EXPECT_EQ(sample().own, 25);

    // Nothing used, then no time passed.
    root.advance_seconds(0.5);
    EXPECT_EQ(sample().own, 0);
    EXPECT_EQ(sample().own, -1);

    // Processors listed in pieces count each: 0-1,4,6-7 is five.
    root.write("sys/devices/system/cpu/online", "0-1,4,6-7\n");
    root.own(1200, 550);
    root.advance_seconds(1);
    EXPECT_EQ(sample().own, 10);

    // An unreadable file leaves no reading, and the next one measures from the last good one.
    root.write("proc/self/stat", "");
    root.advance_seconds(1);
    EXPECT_EQ(sample().own, -1);
    root.own(1300, 550);
    root.advance_seconds(1);
    EXPECT_EQ(sample().own, 10);  // one second used over two seconds and five processors

    // No processors online: no reading.
    root.write("sys/devices/system/cpu/online", "\n");
    root.advance_seconds(1);
    EXPECT_EQ(sample().own, -1);
}

TEST(PcWatch, ClockAgainstNominalAndThePowerSaver) {
    Root root("pc-watch-clock");
    const std::string cpu = "sys/devices/system/cpu/";
    // cpu0 names its base clock; cpu1 only its highest, which stands for it; cpu2 has no current
    // clock and cpu3 no nominal one, so neither counts.
    root.write(cpu + "cpu0/cpufreq/base_frequency", "2000000\n");
    root.write(cpu + "cpu0/cpufreq/cpuinfo_max_freq", "4000000\n");
    root.write(cpu + "cpu0/cpufreq/scaling_cur_freq", "2600000\n");
    root.write(cpu + "cpu1/cpufreq/cpuinfo_max_freq", "3000000\n");
    root.write(cpu + "cpu1/cpufreq/scaling_cur_freq", "2800000\n");
    root.write(cpu + "cpu2/cpufreq/base_frequency", "2000000\n");
    root.write(cpu + "cpu3/cpufreq/scaling_cur_freq", "9000000\n");
    root.write(cpu + "cpufreq/policy0/scaling_cur_freq", "9000000\n");
    root.write("sys/firmware/acpi/platform_profile", "low-power\n");
    auto sample = tools::make_pc_sampler(root.sources());

    tools::PcCondition c = sample();
    EXPECT_EQ(c.clock, 108);  // 5.4 GHz of 5 GHz: above nominal reads over 100
    EXPECT_EQ(c.saving, 1);
    EXPECT_EQ(c.cpu, -1);  // no /proc/stat here
    EXPECT_EQ(c.own, -1);

    root.write(cpu + "cpu0/cpufreq/scaling_cur_freq", "1000000\n");
    root.write(cpu + "cpu1/cpufreq/scaling_cur_freq", "1000000\n");
    root.write("sys/firmware/acpi/platform_profile", "balanced\n");
    c = sample();
    EXPECT_EQ(c.clock, 40);
    EXPECT_EQ(c.saving, 0);

    root.write(cpu + "cpu0/cpufreq/scaling_cur_freq", "0\n");
    root.write(cpu + "cpu1/cpufreq/scaling_cur_freq", "\n");
    root.write("sys/firmware/acpi/platform_profile", "");
    c = sample();
    EXPECT_EQ(c.clock, -1);
    EXPECT_EQ(c.saving, -1);
}

TEST(PcWatch, NothingToReadGivesNoReadings) {
    Root root("pc-watch-empty");
    auto sample = tools::make_pc_sampler(root.sources());
    for (int i = 0; i < 2; ++i) {
        root.advance_seconds(1);
        const tools::PcCondition c = sample();
        EXPECT_EQ(c.cpu, -1);
        EXPECT_EQ(c.own, -1);
        EXPECT_EQ(c.clock, -1);
        EXPECT_EQ(c.saving, -1);
    }
}

// psutil in Debian's python3, answering a line on its standard input with its figures since the
// last one.
class Psutil {
public:
    Psutil() {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::string script = testsupport::source_dir() + "/tools/tests/psutil_times.py";
        const std::string pid = std::to_string(getpid());
        std::vector<char*> argv = {const_cast<char*>("/usr/bin/python3"), const_cast<char*>(script.c_str()),
                                   const_cast<char*>(pid.c_str()), nullptr};
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~Psutil() {
        if (to_ >= 0) ::close(to_);
        if (from_ >= 0) ::close(from_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    // Asks and waits for the answer ("CPU OWN"); false when none came within the bound.
    bool ask(double& cpu, double& own) {
        if (pid_ <= 0 || ::write(to_, "\n", 1) != 1) return false;
        std::string line;
        constexpr int kHangBoundMs = 60'000;  // python3 starting on a loaded machine
        while (line.find('\n') == std::string::npos) {
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, kHangBoundMs) <= 0) return false;
            char buffer[256];
            const ssize_t n = ::read(from_, buffer, sizeof buffer);
            if (n <= 0) return false;
            line.append(buffer, size_t(n));
        }
        return std::sscanf(line.c_str(), "%lf %lf", &cpu, &own) == 2;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
};

TEST(PcWatch, AgreesWithPsutilOverTheSameSecond) {
    ASSERT_TRUE(fs::exists("/usr/bin/python3"));
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (int i = 0; i < 2; ++i)
        busy.emplace_back([&stop] {
            volatile uint64_t x = 0;
            while (!stop.load(std::memory_order_relaxed)) x = x + 1;
        });

    auto sample = tools::make_pc_sampler();
    Psutil psutil;
    double cpu = 0, own = 0;
    ASSERT_TRUE(psutil.ask(cpu, own)) << "no answer from psutil (is python3-psutil installed?)";
    sample();
    // A machine shared with other work can swing in the moment between the two readings; a real
    // fault would be off every time.
    bool agreed = false;
    tools::PcCondition c;
    for (int attempt = 0; attempt < 3 && !agreed; ++attempt) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ASSERT_TRUE(psutil.ask(cpu, own));
        c = sample();
        agreed = c.cpu >= 0 && c.own >= 0 && std::abs(c.cpu - cpu) <= 5 && std::abs(c.own - own) <= 5;
    }
    stop = true;
    for (auto& t : busy) t.join();
    EXPECT_TRUE(agreed) << "ours: cpu " << c.cpu << " own " << c.own << "; psutil's: cpu " << cpu << " own " << own;
    EXPECT_GT(own, 0);
}

TEST(PcWatch, QdevPrintsALineASecond) {
    Root root("pc-watch-qdev");
    root.stat("0 0 0 0");
    root.own(1, 1);
    root.write("sys/devices/system/cpu/online", "0\n");
    root.write("sys/devices/system/cpu/cpu0/cpufreq/base_frequency", "1000\n");
    root.write("sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", "500\n");
    root.write("sys/firmware/acpi/platform_profile", "performance\n");
    const testsupport::RunResult run =
        testsupport::run_program({testsupport::built_program("qdev"), "pc-sample", "--seconds", "2", "--root", root.path});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    // Nothing moves in the folder: no processor reading, no use of its own, half the clock.
    EXPECT_EQ(run.output, "cpu -1 own 0 clock 50 saving 0\ncpu -1 own 0 clock 50 saving 0\n");

    const testsupport::RunResult mine = testsupport::run_program({testsupport::built_program("qdev"), "pc-sample", "--seconds", "1"});
    EXPECT_EQ(mine.exit_code, 0) << mine.output;
    EXPECT_TRUE(std::regex_match(mine.output, std::regex("cpu \\d+ own \\d+ clock -?\\d+ saving -?\\d\n"))) << mine.output;
}

}  // namespace
