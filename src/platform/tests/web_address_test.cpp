/*
 * Checks which web addresses are accepted, and that opening one starts xdg-open with the address
 * as a single argument. The opening tests change PATH for the whole process and put it back
 * afterwards. In the first, a stub script found through PATH holds still until a file named "go"
 * appears, then leaves its arguments in a file. The test opens the address, creates "go", polls
 * for that file and lastly waits for the script's process to vanish. The second test leaves no
 * opener to find and checks the log line.
 */
#include "platform/web_address.hpp"

#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>

TEST(WebAddress, OnlyHttpsWithPlainBytes) {
    struct Case {
        std::string address;
        bool safe;
    };
    const Case cases[] = {
        {"https://code.example/quarrend/releases/tag/v1.0", true},
        {"https://dl.example/a-b_c.d~e:8443/p?q=1&r=%20#frag[0]@!+,;=", true},
        {"https://", true},
        {"http://code.example/", false},
        {"HTTPS://code.example/", false},
        {"file:///etc/passwd", false},
        {"/home/user/quarrend.desktop", false},
        {"javascript:alert(1)", false},
        {" https://code.example/", false},
        {"https://code.example/a b", false},
        {"https://code.example/\"x", false},
        {"https://code.example/'x", false},
        {"https://code.example/$(x)", false},
        {"https://code.example/`x`", false},
        {"https://code.example/a\\b", false},
        {"https://code.example/a\nb", false},
        {std::string("https://code.example/\0x", 22), false},
        {"https://code.example/\xC3\xA9", false},
        {"https://" + std::string(1992, 'a'), true},  // 2,000 bytes
        {"https://" + std::string(1993, 'a'), false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::is_safe_web_address(c.address), c.safe) << c.address;
}

namespace {

// A stand-in xdg-open first in PATH: it waits for the test's word to go on, then records its
// arguments (each ended by a NUL) in "call.<its pid>".
struct StubOpener {
    std::string folder = testsupport::fresh_folder("web-opener");
    // Read before the constructor body changes PATH, so the destructor can put the earlier value
    // back.
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";

    StubOpener() {
        const std::string stub = folder + "xdg-open";
        // The unnamed stream closes at the end of this statement, so the script is complete before
        // anything runs it. Its loop gives up after 1200 sleeps of 0.05 s, about a minute, so a
        // failed test leaves no script waiting for ever. The arguments go to a "part." file that
        // is then renamed, so calls() never reads a half-written record.
        std::ofstream(stub) << "#!/bin/sh\n"
                               "d=$(dirname \"$0\")\n"
                               "n=0\n"
                               "while [ ! -e \"$d/go\" ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done\n"
                               "printf '%s\\0' \"$@\" > \"$d/part.$$\" && mv \"$d/part.$$\" \"$d/call.$$\"\n";
        ::chmod(stub.c_str(), 0755);
        ::setenv("PATH", (folder + ":" + old_path).c_str(), 1);
    }
    ~StubOpener() { ::setenv("PATH", old_path.c_str(), 1); }

    std::vector<std::pair<int, std::vector<std::string>>> calls() const {
        std::vector<std::pair<int, std::vector<std::string>>> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            // Skips the script itself, "go" and unfinished "part." files.
            if (!name.starts_with("call.")) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::vector<std::string> args;
            // Splitting at NUL keeps blanks and line breaks inside an argument, and the NUL after
            // the last one adds no empty entry.
            for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
            // The process id follows the five characters of "call.", so "call.812" gives 812.
            found.emplace_back(std::stoi(name.substr(5)), args);
        }
        return found;
    }
};

// Waits (up to a generous bound on a loaded machine) for the condition.
template <typename Condition>
bool wait_for(Condition done) {
    constexpr auto kHangBound = std::chrono::seconds(60);
    const auto until = std::chrono::steady_clock::now() + kHangBound;
    while (!done()) {
        // The time is looked at only after the condition has failed, so it is tested at least
        // once.
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace

TEST(WebAddress, OpensOnlyASafeAddressAsOneArgumentAndReapsTheOpener) {
    StubOpener stub;
    const std::string refused[] = {
        "http://code.example/", "file:///etc/passwd", "javascript:alert(1)", "https://code.example/a b",
        "https://code.example/a\nb", "https://code.example/$(id)", "/usr/share/applications/x.desktop",
    };
    testing::internal::CaptureStderr();
    for (const std::string& address : refused) EXPECT_FALSE(platform::open_web_address(address)) << address;
    std::string log = testing::internal::GetCapturedStderr();
    std::string want;
    // One line is expected for each refusal, seven in all, and the exact comparison also catches
    // any other output.
    for (size_t i = 0; i < std::size(refused); ++i) want += "quarrend: not opened (not an https address)\n";
    EXPECT_EQ(log, want);

    // What a shell would split or act on stays inside the one argument; the call returns while the
    // opener still waits for the word to go on.
    const std::string address = "https://code.example/issues?q=a&b=c;d#[x]@!+,=%41~";
    EXPECT_TRUE(platform::open_web_address(address));
    // Creating the empty file releases the stub.
    std::ofstream(stub.folder + "go");
    ASSERT_TRUE(wait_for([&] { return !stub.calls().empty(); })) << "the opener never ran";
    const auto calls = stub.calls();
    ASSERT_EQ(calls.size(), 1u);  // the refused addresses started nothing
    EXPECT_EQ(calls[0].second, std::vector<std::string>{address});

    // The opener has ended; the wait for it leaves no zombie behind.
    const std::string proc = "/proc/" + std::to_string(calls[0].first);
    // A zombie keeps its /proc entry until it is waited for, so the entry's disappearance shows
    // that the opener was reaped.
    EXPECT_TRUE(wait_for([&] { return !std::filesystem::exists(proc); })) << "process " << calls[0].first << " was never reaped";
}

TEST(WebAddress, NoOpenerIsALogLine) {
    const std::string empty = testsupport::fresh_folder("web-no-opener");
    const char* was = std::getenv("PATH");
    // Copied because setenv may invalidate the pointer that getenv returned.
    const std::string old_path = was ? was : "";
    ::setenv("PATH", empty.c_str(), 1);
    testing::internal::CaptureStderr();
    // The folder is empty, so the search through PATH finds no xdg-open, and the failed start must
    // show in the return value too.
    EXPECT_FALSE(platform::open_web_address("https://code.example/"));
    const std::string log = testing::internal::GetCapturedStderr();
    ::setenv("PATH", old_path.c_str(), 1);
    EXPECT_EQ(log, "quarrend: not opened (xdg-open can't start: No such file or directory)\n");
}
