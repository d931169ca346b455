// Programs started by the updater: every argument arrives whole (python3 reads them back), only
// descriptors 0 to 2 are handed on, and the version check's outcomes from real children.
#include "update/start_program.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "update/download_checks.hpp"
#include "update_test_files.hpp"

using namespace net::install;

TEST(StartProgram, ArgumentsArriveWholeAndOnlyStandardDescriptors) {
    const auto folder = updatetest::fresh("start");
    const auto out_path = folder / "out.txt";
    // Our own descriptor is close-on-exec, yet the child must be able to write to the file:
    // start_program has to hand it on as a standard descriptor.
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    // A descriptor of ours that isn't close-on-exec must still not reach the child.
    const int leak = open("/dev/null", O_RDONLY);
    // A number below 3 would be one of the standard descriptors, which the child has anyway, and
    // the check for a leak would prove nothing.
    ASSERT_GE(leak, 3);
    // The first argument is the script, the others are what it reports. An empty one, double
    // blanks, quotes, a two-byte UTF-8 letter and a backslash at the end are what gets lost or
    // split when arguments are joined into one command line.
    const auto pid = start_program(updatetest::kPython,
                                   {updatetest::test_tool("show_args.py"), "", "two  blanks", "a \"quote\"", "\xc3\xa9",
                                    "back\\slash\\", "--updated-from"},
                                   out);
    close(out);
    close(leak);
    ASSERT_TRUE(pid);
    const auto end = wait_for_program(*pid, 60000);
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_EQ(updatetest::read_file(out_path),
              "{\"args\": [\"\", \"two  blanks\", \"a \\\"quote\\\"\", \"\\u00e9\", \"back\\\\slash\\\\\", "
              "\"--updated-from\"], \"fds\": [0, 1, 2]}\n");
    // A program that isn't there is reported by start_program itself, with no child to wait for.
    EXPECT_FALSE(start_program(folder / "absent", {}));
}

TEST(StartProgram, WaitEndsAndReportsSignals) {
    const auto pid = start_program("/bin/sleep", {"30"});
    ASSERT_TRUE(pid);
    const auto before = std::chrono::steady_clock::now();
    // When the time runs out the child is left running, so end_program is still needed.
    EXPECT_FALSE(wait_for_program(*pid, 100).ended);
    // Five seconds leaves room for a slow machine but is far below the child's 30, so the wait
    // must have ended by its own limit.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    end_program(*pid);
    // Signal 0 sends nothing and only asks whether the process exists. A child that has ended but
    // wasn't waited for would still answer, so this shows that it was reaped too.
    EXPECT_NE(kill(*pid, 0), 0) << "reaped: no such process any more";
    // The signal is named when there is one, even with an exit code of 0; otherwise the text is
    // the bare exit code.
    EXPECT_EQ(end_text({true, 0, 9}), "signal 9");
    EXPECT_EQ(end_text({true, 255, 0}), "255");
}

TEST(DownloadChecks, VersionByRunning) {
    const auto folder = updatetest::fresh("version-check");
    struct Case {
        const char* script;
        const char* result;
        const char* output;
    };
    // An empty result means that the program answered and exited with 0, not that the version is
    // right: the row of x's passes too. Carriage returns, line feeds and blanks are cut from the
    // end of the answer, but a tab stays. The null output stands for an answer cut to
    // kVersionAnswerMax. In the sleep row, exec makes sleep the child itself, so ending the child
    // leaves no sleep behind.
    const Case cases[] = {
        {"printf 'quarrend 0.3.1\\r\\n'", "", "quarrend 0.3.1"},
        {"printf 'quarrend 0.3.1\\t \\n'", "", "quarrend 0.3.1\t"},
        {"true", "it didn't start on this computer", ""},
        {"echo oops; exit 1", "it stopped with an error when started (1)", "oops"},
        {"kill -9 $$", "it stopped with an error when started (signal 9)", ""},
        {"exec sleep 30", "it didn't answer when started", ""},
        {"head -c 100000 /dev/zero | tr '\\0' x", "", nullptr},
    };
    for (const Case& c : cases) {
        const auto program = folder / "quarrend";
        updatetest::write_file(program, std::string("#!/bin/sh\n") + c.script + "\n", 0755);
        std::string output;
        EXPECT_EQ(check_version_by_running(program, folder, output, 1000), c.result) << c.script;
        EXPECT_EQ(output, c.output ? std::string(c.output) : std::string(kVersionAnswerMax, 'x')) << c.script;
        // The file that catches the answer is removed after every outcome, the timeout included.
        EXPECT_FALSE(std::filesystem::exists(folder / "version-check.txt"));
    }
    std::string output;
    EXPECT_EQ(check_version_by_running(folder / "absent", folder, output), "it couldn't be started on this computer");
    // The last script is still in place, so the absent folder is the only thing wrong.
    EXPECT_EQ(check_version_by_running(folder / "quarrend", folder / "no-folder", output),
              "couldn't make a file to run it with");
}

TEST(DownloadChecks, SizeAndDigestAgainstSha256sum) {
    const auto folder = updatetest::fresh("digest");
    const auto file = folder / "archive";
    updatetest::write_file(file, std::string(300000, 'z'));
    auto sum = testsupport::run_program({"/usr/bin/sha256sum", file.string()});
    // sha256sum prints 64 hex digits, then the file's name.
    const std::string hex = sum.output.substr(0, 64);
    std::string upper = hex;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(check_download_digest(file, "sha256:" + hex), "");
    EXPECT_EQ(check_download_digest(file, "sha256:" + upper), "");
    std::string other = hex;
    other[0] = other[0] == '0' ? '1' : '0';
    EXPECT_EQ(check_download_digest(file, "sha256:" + other), "the download is damaged (its SHA-256 differs from GitHub's)");
    // The digits may be in either case but the prefix may not. A 65th digit or a missing prefix
    // counts as no digest given, not as a damaged download.
    for (const std::string& none : {"SHA256:" + hex, "sha256:" + hex + "0", hex})
        EXPECT_EQ(check_download_digest(file, none), "GitHub gave no SHA-256 for it");
    EXPECT_EQ(check_download_digest(folder / "absent", "sha256:" + hex), "the download can't be read");
    updatetest::write_file(folder / "empty", "");
    // An empty file has a digest like any other and must not be taken for one that can't be read.
    EXPECT_EQ(check_download_digest(folder / "empty",
                                    "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"),
              "");

    EXPECT_EQ(check_download_size(file, 300000), "");
    // The sentence gives the size found first, then the size expected.
    EXPECT_EQ(check_download_size(file, 300001), "the download has 300000 bytes, not 300001");
    EXPECT_EQ(check_download_size(folder / "absent", 1), "the download can't be read");
}
