// The hang watchdog's memory image of tools/tests/helpers/sitting_threads: an ELF core that
// readelf lists with one NT_PRSTATUS per thread it holds and the mapped files, in which gdb, given
// those files at their bases, walks every sitting thread into its function; the threads' stacks
// are in it (a canary on one), the heap is not (its canary absent).
#include "support/build_paths.hpp"
#include "support/run_program.hpp"
#include "tools/files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

namespace {

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(CoreImage, TheWatchdogsImageAsGdbReadsIt) {
#if defined(__SANITIZE_THREAD__)
    // Its runtime holds signals back from threads asleep in some of its interceptors (they give no
    // stack), and maps its own files, which gdb can't open from the image's file notes.
    GTEST_SKIP() << "the thread sanitizer holds the asked threads' signals back";
#endif
    const std::string folder = testsupport::fresh_folder("core-image");
    const std::string image = folder + "hang.dmp";
    const std::string program = testsupport::binary_dir() + "/tests/sitting_threads";
    const testsupport::RunResult run = testsupport::run_program({program, "--image", image});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    // The threads the report names, each but the watchdog's own.
    std::smatch m;
    std::vector<std::string> tids;
    std::string rest = run.output.substr(0, run.output.find("end of report"));
    for (std::regex title(R"(\(thread ([0-9]+)[,)])"); std::regex_search(rest, m, title); rest = m.suffix())
        tids.push_back(m[1]);
    ASSERT_GE(tids.size(), 4u) << run.output;

    const testsupport::RunResult notes = testsupport::run_program({"/usr/bin/readelf", "-n", image});
    EXPECT_EQ(count(notes.output, "NT_PRSTATUS"), tids.size()) << notes.output.substr(0, 2000);
    EXPECT_EQ(count(notes.output, "NT_FILE"), 1u);
    EXPECT_EQ(count(notes.output, "NT_PRPSINFO"), 1u);
    EXPECT_EQ(count(notes.output, "NT_AUXV"), 1u);

    const std::string bytes = tools::read_whole_file(image);
    EXPECT_NE(bytes.find("stack canary 5e1f0c2a"), std::string::npos);
    EXPECT_EQ(bytes.find("heap canary 77c3d9e1"), std::string::npos);
    EXPECT_LE(bytes.size(), 16u << 20);

    const testsupport::RunResult files =
        testsupport::run_program({"/usr/bin/python3", testsupport::source_dir() + "/tools/tests/core_files.py", image});
    ASSERT_EQ(files.exit_code, 0) << files.output;
    ASSERT_NE(files.output.find("sitting_threads -o 0x"), std::string::npos) << files.output;
    const std::string script = folder + "files.gdb";
    std::FILE* f = std::fopen(script.c_str(), "w");
    std::fputs(files.output.c_str(), f);
    std::fclose(f);
    const testsupport::RunResult gdb = testsupport::run_program(
        {"/usr/bin/gdb", "-nx", "-batch", "-ex", "set auto-load off", "-ex", "core-file " + image, "-x", script, "-ex",
         "set print frame-arguments none", "-ex", "thread apply all bt"});
    // Each sitting thread's walk reaches its function and the thread's start.
    for (const char* function : {"sit_sleeping_inner", "sit_sleeping ", "sit_reading", "sit_spinning", "sitting_thread"})
        EXPECT_NE(gdb.output.find(std::string(" in ") + function), std::string::npos) << function << "\n" << gdb.output;
    EXPECT_EQ(count(gdb.output, " in sitting_thread "), 3u) << gdb.output;
    EXPECT_NE(gdb.output.find(" in main "), std::string::npos) << gdb.output;
    for (const std::string& tid : tids) EXPECT_NE(gdb.output.find("(LWP " + tid + ")"), std::string::npos) << tid;
}
