// Other programs: the PATH look-up, and a run whose arguments reach the program untouched.
#include "platform/process.hpp"

#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

namespace {

void make_file(const std::string& path, mode_t mode) {
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), mode);
}

}  // namespace

TEST(Process, FindsTheFirstRunnableFileInPath) {
    const std::string d = testsupport::fresh_folder("process-path");
    for (const char* f : {"a", "b", "c", "d", "d/tool2"}) ::mkdir((d + f).c_str(), 0755);
    make_file(d + "b/tool", 0755);
    make_file(d + "c/tool", 0755);
    make_file(d + "a/plain", 0644);
    make_file(d + "c/plain", 0755);
    const char* was = std::getenv("PATH");
    const std::string old = was ? was : "";
    ::setenv("PATH", (d + "a:" + d + "b:" + d + "c:" + d + "d").c_str(), 1);
    struct Case {
        std::string name, found;
    } cases[] = {
        {"tool", d + "b/tool"},    // the first folder that has it
        {"plain", d + "c/plain"},  // one that can't be run is passed over
        {"tool2", ""},             // a folder of that name is no program
        {"nothing", ""},
        {"", ""},
        {d + "a/plain", ""},       // with a slash: that file, when it can run
        {d + "c/tool", d + "c/tool"},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::find_program(c.name), c.found) << c.name;
    ::setenv("PATH", old.c_str(), 1);
}

TEST(Process, RunsWithTheArgumentsAsTheyAre) {
    const std::string d = testsupport::fresh_folder("process-run");
    const std::string out = d + "args.txt";
    // No shell between: quotes, spaces, variables and separators arrive as written.
    const std::vector<std::string> args = {"a b", "$HOME", "\"q\"", ";touch " + d + "made", "*", ""};
    std::vector<std::string> argv = {"sh", "-c", "printf '%s|' \"$@\" > \"$0\"", out};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::ProgramEnd end = platform::run_and_wait("/bin/sh", argv);
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_EQ(end.error, "");
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "a b|$HOME|\"q\"|;touch " + d + "made|*||");
    EXPECT_FALSE(std::ifstream(d + "made").good());

    end = platform::run_and_wait("/bin/sh", {"sh", "-c", "exit 3"});
    EXPECT_EQ(end.exit_code, 3);
    end = platform::run_and_wait("/bin/sh", {"sh", "-c", "kill -TERM $$"});
    EXPECT_EQ(end.signal, 15);
    EXPECT_EQ(end.exit_code, -1);
    end = platform::run_and_wait(d + "missing", {"missing"});
    EXPECT_EQ(end.error, "can't start " + d + "missing: No such file or directory");
}
