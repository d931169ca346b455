// quarrend and qdev among files that aren't what they seem (a settings file that is a FIFO or a
// link to /dev/zero, a crash marker full of noise, images that are folders or devices), data
// folders that can't be made, and drives that take no more bytes: each run of the real program
// must end with a sentence and the right exit value, within a memory bound, without a hang.
#include "support/run_program.hpp"
#include "tools/files.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include <sys/resource.h>
#include <sys/stat.h>
#include "support/build_paths.hpp"

namespace fs = std::filesystem;
using testsupport::RunOptions;
using testsupport::RunResult;

namespace {

constexpr long kOneGigabyte = 1L << 30;

// A sanitizer reserves terabytes of address space for its shadow memory: under one, the runs are held
// to their resident size only. The thread sanitizer's runtime can't even start under a file-size
// limit (it dies of SIGXFSZ or SIGBUS before the program's code runs).
#ifdef __has_feature
#define HOSTILE_HAS_FEATURE(x) __has_feature(x)
#else
#define HOSTILE_HAS_FEATURE(x) 0
#endif
#if defined(__SANITIZE_THREAD__) || HOSTILE_HAS_FEATURE(thread_sanitizer)
constexpr bool kThreadSanitized = true;
#else
constexpr bool kThreadSanitized = false;
#endif
#if defined(__SANITIZE_ADDRESS__) || HOSTILE_HAS_FEATURE(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = kThreadSanitized;
#endif

std::vector<std::pair<int, long>> address_limit() {
    if (kSanitized) return {};
    return {{RLIMIT_AS, kOneGigabyte}};
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const std::string& path) { return tools::read_whole_file(path); }

// A run of quarrend with a home of its own and a working folder of its own. The working folder
// holds a log and a settings file that aren't the program's, to show whether it took them.
struct QuarrendRun {
    std::string home;  // XDG_DATA_HOME unless the case sets its own
    std::string data;  // the data folder it should use
    std::string here;  // the working folder
    RunOptions options;

    QuarrendRun() {
        home = testsupport::fresh_folder("hostile");
        data = home + "quarrend-recomp/Quarrend/";
        here = home + "work/";
        fs::create_directories(data);
        fs::create_directories(here);
        write_file(here + "quarrend.log", "someone else's log\n");
        write_file(here + "settings.ini", "player_name = NOT OURS\n");
        options.env = {{"XDG_DATA_HOME", home}, {"HOME", home}};
        options.folder = here;
        options.close_stdin = true;
        options.timeout_seconds = 30;
        options.limits = address_limit();
    }

    // With a set named that isn't there: the run goes through its files and settings and ends at the
    // ROM set with 1 (without one it would wait in the chooser).
    RunResult run() {
        RunResult r = testsupport::run_program(
            {testsupport::built_program("quarrend"), "--no-gpu", "/no/such/tolvenix.zip"}, options);
        EXPECT_FALSE(r.timed_out) << r.output;
        EXPECT_EQ(r.signal, 0) << r.output;
        EXPECT_LT(r.max_rss_kb, kOneGigabyte / 1024);
        return r;
    }
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

// Files in the data folder that aren't regular files, and a marker of noise: each is said in a line
// of its own, nothing is read from what isn't a file, and the run goes on.
TEST(HostileFiles, QuarrendTakesOnlyRegularFilesFromItsDataFolder) {
    std::string noise(100000, '\0');
    std::mt19937 random(27);
    for (char& c : noise) c = static_cast<char>(random());
    noise.replace(5000, 12, "NOISE-MARKER");

    struct Case {
        const char* name;
        const char* file;  // in the data folder
        int kind;          // 0: a link to /dev/zero, 1: a FIFO, 2: noise
        std::string said;  // with DATA for the data folder
    };
    const Case cases[] = {
        {"settings to /dev/zero", "settings.ini", 0,
         "settings: DATAsettings.ini isn't a regular file (a character device): the defaults are used, and the "
         "file is left as it is\n"},
        {"settings a FIFO", "settings.ini", 1,
         "settings: DATAsettings.ini isn't a regular file (a FIFO): the defaults are used, and the file is left as "
         "it is\n"},
        {"marker a FIFO", "crashed.txt", 1,
         "quarrend: DATAcrashed.txt isn't a regular file (a FIFO): not taken as the crash marker, and left as it "
         "is\n"},
        {"marker of noise", "crashed.txt", 2, "quarrend: the last run crashed\n"},
        {"layouts a FIFO", "gamecontrollerdb.txt", 1,
         "controllers: DATAgamecontrollerdb.txt isn't a regular file (a FIFO): no layouts read from it\n"},
    };
    for (const Case& c : cases) {
        QuarrendRun q;
        const std::string path = q.data + c.file;
        if (c.kind == 0) fs::create_symlink("/dev/zero", path);
        if (c.kind == 1) {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        }
        if (c.kind == 2) write_file(path, noise);
        RunResult r = q.run();
        EXPECT_EQ(r.exit_code, 1) << c.name << "\n" << r.output;
        std::string said = c.said;
        if (size_t at = said.find("DATA"); at != std::string::npos) said.replace(at, 4, q.data);
        EXPECT_TRUE(has(r.output, said)) << c.name << "\n" << r.output;
        EXPECT_FALSE(has(r.output, "NOISE-MARKER")) << c.name;
        EXPECT_TRUE(has(read_file(q.data + "quarrend.log"), said)) << c.name;
        // What isn't a regular file stays; the marker of noise is taken.
        EXPECT_EQ(fs::exists(fs::symlink_status(path)), c.kind != 2) << c.name;
        // The working folder is not touched.
        EXPECT_EQ(read_file(q.here + "quarrend.log"), "someone else's log\n") << c.name;
        EXPECT_FALSE(fs::exists(q.here + "quarrend-prev.log")) << c.name;
    }
}

// Without a data folder the working folder is used, as it always was, and the run says so once, on
// standard error and in the log it keeps there; nothing of the working folder's is lost.
TEST(HostileFiles, QuarrendWithoutADataFolderSaysWhichFolderItUses) {
    struct Case {
        const char* name;
        std::string reason;  // a part of the sentence's bracket
    };
    const Case cases[] = {
        {"XDG_DATA_HOME a file", "Not a directory"},
        {"a file in the program's folder's place", "Not a directory"},
        {"a path too long", "File name too long"},
        {"neither set", "neither XDG_DATA_HOME nor HOME is set"},
        {"the folder's name a file", "Quarrend isn't a folder"},
    };
    for (const Case& c : cases) {
        QuarrendRun q;
        fs::remove_all(q.home + "quarrend-recomp");
        std::string name = c.name;
        if (name == "XDG_DATA_HOME a file") {
            write_file(q.home + "a-file", "");
            q.options.env["XDG_DATA_HOME"] = q.home + "a-file";
        } else if (name == "a file in the program's folder's place") {
            write_file(q.home + "quarrend-recomp", "");
        } else if (name == "a path too long") {
            q.options.env["XDG_DATA_HOME"] = q.home + std::string(5000, 'x');
        } else if (name == "neither set") {
            q.options.env["XDG_DATA_HOME"] = "";
            q.options.env.erase("HOME");
            q.options.unset = {"HOME"};
        } else {
            fs::create_directories(q.home + "quarrend-recomp");
            write_file(q.home + "quarrend-recomp/Quarrend", "");
        }
        const bool root_had_one = fs::exists("/quarrend-recomp");
        RunResult r = q.run();
        EXPECT_EQ(r.exit_code, 1) << c.name << "\n" << r.output;
        const std::string start = "quarrend: no data folder (";
        const std::string end = "): using the current folder " + q.here + "\n";
        size_t at = r.output.find(start);
        ASSERT_NE(at, std::string::npos) << c.name << "\n" << r.output;
        size_t close = r.output.find(end, at);
        ASSERT_NE(close, std::string::npos) << c.name << "\n" << r.output;
        EXPECT_TRUE(has(r.output.substr(at, close - at), c.reason)) << c.name << "\n" << r.output;
        EXPECT_EQ(r.output.find(start, at + 1), std::string::npos) << "said twice: " << r.output;

        // The log went to the working folder, with the sentence; the old one there is kept.
        EXPECT_TRUE(has(read_file(q.here + "quarrend.log"), start)) << c.name;
        EXPECT_EQ(read_file(q.here + "quarrend-prev.log"), "someone else's log\n") << c.name;
        EXPECT_TRUE(has(read_file(q.here + "settings.ini"), "NOT OURS")) << c.name;
        if (!root_had_one) {
            EXPECT_FALSE(fs::exists("/quarrend-recomp")) << c.name;
        }
    }

    // An empty XDG_DATA_HOME counts as unset: HOME's folder is used.
    QuarrendRun q;
    fs::remove_all(q.home + "quarrend-recomp");
    q.options.env["XDG_DATA_HOME"] = "";
    RunResult r = q.run();
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_FALSE(has(r.output, "no data folder")) << r.output;
    EXPECT_TRUE(fs::exists(q.home + ".local/share/quarrend-recomp/Quarrend/quarrend.log")) << r.output;
}

// A drive that takes nothing (a file-size limit of 0 gives a write the same failure as a full drive)
// rotates no older log away; a limit the log reaches later is said once, not a death by SIGXFSZ.
TEST(HostileFiles, QuarrendOnADriveThatTakesNoMoreBytes) {
    if (kThreadSanitized) GTEST_SKIP() << "the thread sanitizer's runtime can't start under a file-size limit";
    for (long limit : {0L, 300L}) {
        QuarrendRun q;
        write_file(q.data + "quarrend.log", "the last run's log\n");
        q.options.limits.push_back({RLIMIT_FSIZE, limit});
        RunResult r = q.run();
        EXPECT_EQ(r.exit_code, 1) << limit << "\n" << r.output;
        EXPECT_TRUE(has(r.output, "quarrend: ROM set incomplete; run ardvisk for details\n")) << r.output;
        if (limit == 0) {
            EXPECT_TRUE(has(r.output, "log: can't write a log file in " + q.data + ": the output stays here only\n"))
                << r.output;
            EXPECT_EQ(read_file(q.data + "quarrend.log"), "the last run's log\n");
            EXPECT_FALSE(fs::exists(q.data + "quarrend-prev.log"));
        } else {
            const std::string said = "log: can't write to " + q.data + "quarrend.log any more (File too large)";
            EXPECT_TRUE(has(r.output, said)) << r.output;
            EXPECT_EQ(r.output.find(said), r.output.rfind(said)) << r.output;
            EXPECT_EQ(read_file(q.data + "quarrend-prev.log"), "the last run's log\n");
            EXPECT_LE(fs::file_size(q.data + "quarrend.log"), 300u);
        }
        size_t entries = 0;
        for (const auto& e : fs::directory_iterator(q.data)) entries += e.path().filename().string()[0] == '.';
        EXPECT_EQ(entries, 0u) << "a temporary file was left";
    }
}

// A drive that is really full: a small private file system of its own, mounted over the data folder
// in a mount namespace of the run's own, and filled before the start.
TEST(HostileFiles, QuarrendOnAFullDrive) {
    QuarrendRun q;
    const std::string script =
        "mount -t tmpfs -o size=64k tmpfs \"$1\" || exit 125\n"
        "printf 'the last run\\047s log\\n' > \"$1/quarrend.log\"\n"
        "cat /dev/zero > \"$1/filler\" 2>/dev/null\n"
        "\"$2\" --no-gpu /no/such/tolvenix.zip; echo \"exit $?\"\n"
        "ls -A \"$1\"; cat \"$1/quarrend.log\"\n";
    RunOptions options = q.options;
    RunResult r = testsupport::run_program(
        {"/usr/bin/unshare", "-rm", "/bin/sh", "-c", script, "sh", q.data, testsupport::built_program("quarrend")},
        options);
    if (r.exit_code != 0 || !has(r.output, "\nexit ")) GTEST_SKIP() << "no private mount here: " << r.output;
    EXPECT_TRUE(has(r.output, "log: can't write a log file in " + q.data + ": the output stays here only\n"))
        << r.output;
    EXPECT_TRUE(has(r.output, "\nexit 1\nfiller\nquarrend.log\nthe last run's log\n")) << r.output;
}

namespace {

// How long a qdev run may last before it counts as a hang.
constexpr int kHangBound = 60;

struct QdevCase {
    std::vector<std::string> args;
    int exit_code;
    std::string said;  // a part of the output
    int hang_bound = kHangBound;
};

RunResult qdev(const std::vector<std::string>& args, bool address_limited, int hang_bound = kHangBound) {
    std::vector<std::string> argv{testsupport::built_program("qdev")};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.close_stdin = true;
    options.timeout_seconds = hang_bound;
    if (address_limited) options.limits = address_limit();
    RunResult r = testsupport::run_program(argv, options);
    EXPECT_FALSE(r.timed_out) << r.output;
    EXPECT_EQ(r.signal, 0) << r.output;
    // ppc-run reserves a large address range for its code: it is held to its resident size instead.
    EXPECT_LT(r.max_rss_kb, kOneGigabyte / 1024) << args[0];
    return r;
}

void run_cases(const std::vector<QdevCase>& cases) {
    for (const QdevCase& c : cases) {
        RunResult r = qdev(c.args, c.args[0] != "ppc-run", c.hang_bound);
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        EXPECT_EQ(r.exit_code, c.exit_code) << shown << "\n" << r.output;
        EXPECT_TRUE(has(r.output, c.said)) << shown << "\n" << r.output;
    }
}

}  // namespace

// Images and zips that are folders, devices or FIFOs are refused with a sentence before a byte is read.
TEST(HostileFiles, QdevRefusesImagesThatArentFiles) {
    const std::string folder = testsupport::fresh_folder("hostile-qdev");
    const std::string fifo = folder + "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string code = folder + "return.bin";
    write_file(code, std::string("\x4e\x80\x00\x20", 4));  // blr
    const std::string dir = folder + "dir";
    fs::create_directories(dir);
    const std::string is_folder = dir + " isn't a regular file (a folder)";
    const std::string is_device = "/dev/zero isn't a regular file (a character device)";
    std::vector<QdevCase> cases;
    for (const std::string& image : {dir, std::string("/dev/zero"), fifo}) {
        const std::string said = image == dir ? is_folder : image == fifo ? fifo + " isn't a regular file (a FIFO)" : is_device;
        cases.push_back({{"ppc-dis", image}, 1, "ppc-dis: " + said});
        cases.push_back({{"ppc-analyse", image, "--base", "0xfff00000"}, 1, "ppc-analyse: " + said});
        cases.push_back({{"m68k-run", image, "--base", "0", "--entry", "0"}, 1, "qdev m68k-run: " + said});
        cases.push_back({{"ppc-run", image, "--base", "0xfff00000", "--entry", "0xfff00000"}, 2, "ppc-run: " + said});
        cases.push_back({{"ppc-run", code, "--base", "0xfff00000", "--entry", "0xfff00000", "--ram-load", image + "@0"},
                         2,
                         "ppc-run: " + said});
        cases.push_back({{"zip-list", image}, 1, "zip-list: " + said});
    }
    run_cases(cases);
}

// zip-list counts the members the directory holds, past the 16-bit count, and its exit value says
// whether the zip could be read.
TEST(HostileFiles, QdevZipListCountsEveryMember) {
    const std::string folder = testsupport::fresh_folder("hostile-zips");
    const std::string made = "/usr/bin/python3 " +
                             testsupport::shell_quoted(testsupport::source_dir() + "/src/m3/rom/tests/tools/zip_cases.py") + " " +
                             testsupport::shell_quoted(folder);
    ASSERT_EQ(std::system(made.c_str()), 0);
    run_cases({
        {{"zip-list", folder + "many-zip64.zip"}, 0, "\n70000 members, 70000 base names\n"},
        {{"zip-list", folder + "many-wrapped.zip"}, 0, "\n70000 members, 70000 base names\n"},
        {{"zip-list", folder + "count-too-high.zip"}, 1, "zip-list: " + folder + "count-too-high.zip: a damaged directory"},
    });
}

// Code that loops for ever ends at the default cycle limit, with the line an explicit limit gives;
// a cache that can't be written is said.
TEST(HostileFiles, QdevPpcRunEnds) {
    const std::string folder = testsupport::fresh_folder("hostile-run");
    const std::string loop = folder + "loop.bin";
    write_file(loop, std::string("\x48\x00\x00\x00", 4));  // b .
    const std::string code = folder + "return.bin";
    write_file(code, std::string("\x4e\x80\x00\x20", 4));
    run_cases({
        // Ten billion cycles are seconds of work on a quiet machine, and many times that on a loaded
        // one or under a sanitizer.
        {{"ppc-run", loop, "--base", "0xfff00000", "--entry", "0xfff00000"},
         0,
         "stop: cycle limit at fff00000 (10000000000 cycles)\n",
         10 * kHangBound},
        {{"ppc-run", loop, "--base", "0xfff00000", "--entry", "0xfff00000", "--max-cycles", "1000"},
         0,
         "stop: cycle limit at fff00000 (1000 cycles)\n"},
        {{"ppc-run", code, "--base", "0xfff00000", "--entry", "0xfff00000", "--cache", "/dev/null/x"},
         0,
         "jit: couldn't write the cache in /dev/null/x/"},
    });
}
