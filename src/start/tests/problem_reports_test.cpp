// quarrend's problem reports as a user meets them, on the forged card: a crash leaves its text,
// the next start says so and seals a "crash" bundle; a start that stands still seals a "startup"
// bundle; without a key nothing is sealed; with the user's yes what waits goes up to the fake code
// host on loopback, otherwise nothing. Every bundle is opened with the opener written apart in
// python3 and read with Info-ZIP's unzip.
#include "fake_host.hpp"
#include "m3/rom/tests/synthetic_set.hpp"
#include "support/build_paths.hpp"
#include "support/run_program.hpp"
#include "tools/files.hpp"
#include "tools/reports/lock.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>

#include <filesystem>
#include <fstream>
#include <regex>

namespace fs = std::filesystem;
using testsupport::RunResult;

namespace {

constexpr int kRunBound = 240;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct Home {
    std::string home = testsupport::fresh_folder("reports");
    std::string data = home + "quarrend-recomp/Quarrend/";
    std::array<uint8_t, 32> secret{};
    tools::report::PublicKey public_key{};
    testsupport::RunOptions options;

    Home() {
        fs::create_directories(data);
        tools::report::new_key_pair(secret, public_key);
        options.env = {{"XDG_DATA_HOME", home}, {"QUARREND_TEST_REPORT_KEY", tools::report::key_hex(public_key)}};
        options.unset = {"QUARREND_TEST_CRASH", "QUARREND_TEST_START_HANG", "QUARREND_TEST_WATCHDOG_MS"};
        options.close_stdin = true;
        options.timeout_seconds = kRunBound;
    }
    RunResult run(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{testsupport::built_program("quarrend")};
        argv.insert(argv.end(), args.begin(), args.end());
        return testsupport::run_program(argv, options);
    }
    std::vector<std::string> bundles() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(data + "saves/"))
            if (e.path().filename().string().rfind("problem-", 0) == 0) out.push_back(e.path().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // The bundle opened by the outside opener (beside the data folder), tested by unzip; its
    // "unzip -l" listing.
    std::string open(const std::string& bundle) const {
        const std::string zip = home + fs::path(bundle).filename().string() + ".zip";
        const RunResult opened =
            testsupport::run_program({"/usr/bin/python3", testsupport::source_dir() + "/tools/reports/tests/lock_open.py",
                                      tools::report::key_hex(secret), bundle, zip});
        EXPECT_EQ(opened.exit_code, 0) << opened.output;
        const RunResult tested = testsupport::run_program({"/usr/bin/unzip", "-t", zip});
        EXPECT_EQ(tested.exit_code, 0) << tested.output;
        return testsupport::run_program({"/usr/bin/unzip", "-l", zip}).output;
    }
};

}  // namespace

TEST(ProblemReports, ACrashThenTheNextStartsCrashBundle) {
    const std::string card = m3::testing::synthetic_set("card", "--program card").string();
    Home h;
    h.options.env["QUARREND_TEST_CRASH"] = "30";
    const RunResult crashed = h.run({"--no-gpu", card});
    // The test switch's error, thrown on a thread of its own, ends the run through std::terminate.
    EXPECT_EQ(crashed.exit_code, 3) << crashed.output;
    EXPECT_TRUE(has(crashed.output, "quarrend: QUARREND_TEST_CRASH: a C++ error thrown on purpose\n")) << crashed.output;
    std::string stem;
    for (const auto& e : fs::directory_iterator(h.data))
        if (e.path().extension() == ".txt" && e.path().filename().string().rfind("crash-", 0) == 0)
            stem = e.path().stem().string();
    ASSERT_FALSE(stem.empty()) << crashed.output;

    h.options.env.erase("QUARREND_TEST_CRASH");
    const RunResult next = h.run({"--no-gpu", "--frames", "3", card});
    EXPECT_EQ(next.exit_code, 0) << next.output;
    EXPECT_TRUE(has(next.output, "quarrend: the last run crashed: " + stem + ".txt in the data folder\n")) << next.output;
    EXPECT_TRUE(std::regex_search(next.output, std::regex("problem: problem-[0-9]{8}-[0-9]{6}-crash saved \\(the run "
                                                          "before crashed: " + stem + "; [0-9]+ KB, locked: Report a "
                                                          "problem takes it in\\)\n")))
        << next.output;
    const std::vector<std::string> bundles = h.bundles();
    ASSERT_EQ(bundles.size(), 1u);
    EXPECT_EQ(bundles[0].substr(bundles[0].size() - 17), "-crash.zip.locked");
    const std::string listing = h.open(bundles[0]);
    // The crash's text and its memory image, which leaves the computer only sealed, here.
    for (const std::string m : {std::string("problem.txt"), std::string("log-last-lines.txt"), stem + ".txt", stem + ".dmp"})
        EXPECT_TRUE(has(listing, m)) << m << "\n" << listing;
    // Sealed only: no plain zip was left beside it.
    for (const auto& e : fs::directory_iterator(h.data + "saves/")) EXPECT_NE(e.path().extension(), ".zip");
}

TEST(ProblemReports, AStartThatStandsStill) {
    Home h;
    h.options.env["QUARREND_TEST_START_HANG"] = "3";
    h.options.env["QUARREND_TEST_WATCHDOG_MS"] = "20";  // 60 checks: 1.2 s
    const RunResult r = h.run({"--no-gpu", "/no/such/tolvenix.zip"});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_TRUE(has(r.output, "problem: the start stood still 60 s: making the window\n")) << r.output;
    const std::vector<std::string> bundles = h.bundles();
    ASSERT_EQ(bundles.size(), 1u) << r.output;
    EXPECT_EQ(bundles[0].substr(bundles[0].size() - 19), "-startup.zip.locked");
    const std::string listing = h.open(bundles[0]);
    EXPECT_TRUE(has(listing, "hang-stacks.txt")) << listing;
    EXPECT_TRUE(has(listing, "hang.dmp")) << listing;  // the stacks-only image, sealed with the rest
}

TEST(ProblemReports, WithoutAWellFormedKeyNothingIsSealed) {
    struct Case {
        const char* what;
        std::string key, settings, said;
    };
    const Case cases[] = {
        {"no key at all", "", "", "reports: startup: the start stood still 60 s: making the window (not kept: "},
        {"a malformed setting", "", "report_key = 12ab\n",
         "reports: the report key from settings.ini isn't 64 hexadecimal digits: problems are only logged\n"},
        {"a malformed test key", "xyz", "",
         "reports: the report key from QUARREND_TEST_REPORT_KEY isn't 64 hexadecimal digits"},
    };
    for (const Case& c : cases) {
        Home h;
        if (c.key.empty()) {
            h.options.env.erase("QUARREND_TEST_REPORT_KEY");
            h.options.unset.push_back("QUARREND_TEST_REPORT_KEY");
        } else {
            h.options.env["QUARREND_TEST_REPORT_KEY"] = c.key;
        }
        if (!c.settings.empty()) std::ofstream(h.data + "settings.ini") << c.settings;
        h.options.env["QUARREND_TEST_START_HANG"] = "3";
        h.options.env["QUARREND_TEST_WATCHDOG_MS"] = "20";
        const RunResult r = h.run({"--no-gpu", "/no/such/tolvenix.zip"});
        EXPECT_TRUE(has(r.output, c.said)) << c.what << "\n" << r.output;
        EXPECT_TRUE(!fs::exists(h.data + "saves/") || h.bundles().empty()) << c.what;
    }
}

// What waits (a game's numbers in the outbox, a sealed bundle) goes up in the background only
// with the user's yes; never asked, asked and not answered, or no: nothing. Each run plays the
// card until the sender is done (or a second after the first picture) and is closed by SIGTERM;
// about 5 s each, longer under the sanitizers.
TEST(ProblemReports, WhatWaitsGoesUpWithTheUsersYes) {
    const std::string card = m3::testing::synthetic_set("card", "--program card").string();
    struct Case {
        const char* what;
        int send_reports;
        bool sent;
    };
    // Under the sanitizers the yes and the one value read as a yes before are enough.
    const Case cases[] = {
        {"yes", 2, true},
        {"asked, not answered", 1, false},
#ifndef QUARREND_SANITIZED
        {"no", 0, false},
        {"never asked", -1, false},
#endif
    };
    const std::string bundle = "problem-20270101-000000-crash.zip.locked";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        updatetest::FakeHost host(
            R"({"/v1/stats?version=0.2.1": {"status": 200}, "/v1/problem?version=0.2.1": {"status": 200}})");
        ASSERT_GT(host.port(), 0);
        Home h;
        h.options.env["QUARREND_UPLOAD_URL"] = host.base() + "/v1";
        h.options.unset.push_back("QUARREND_TEST_REPORTS");
        fs::create_directories(h.data + "saves/outbox");
        std::ofstream(h.data + "settings.ini") << "send_reports = " << c.send_reports << "\n";
        std::ofstream(h.data + "saves/outbox/stats-20270101-000000.json") << "{\"frames\":2}";
        std::ofstream(h.data + "saves/" + bundle) << "BUNDLE";
        using Clock = std::chrono::steady_clock;
        Clock::time_point shown{};
        bool asked_to_close = false;
        h.options.watch = [&](const std::string& out, int pid) {
            if (asked_to_close) return;
            if (shown == Clock::time_point{} && has(out, "start: the first picture shown\n")) shown = Clock::now();
            const bool done = c.sent ? has(out, "reports: sent ") : shown != Clock::time_point{} &&
                                                                       Clock::now() - shown > std::chrono::seconds(1);
            if (done) {
                kill(pid, SIGTERM);
                asked_to_close = true;
            }
        };
        const RunResult r = h.run({"--no-gpu", card});
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_TRUE(has(r.output, "quarrend: closed normally\n")) << r.output;
        std::vector<std::string> paths;
        for (const std::string& line : host.requests()) paths.push_back(line);
        if (c.sent) {
            ASSERT_EQ(paths.size(), 2u) << r.output;
            EXPECT_TRUE(has(paths[0], "\"path\": \"/v1/stats?version=0.2.1\"")) << paths[0];
            EXPECT_TRUE(has(paths[1], "\"path\": \"/v1/problem?version=0.2.1\"")) << paths[1];
            EXPECT_TRUE(has(r.output, "reports: sent 1 games' numbers, 0 games' inputs and 1 problem bundles to the "
                                      "project\n"))
                << r.output;
            EXPECT_FALSE(fs::exists(h.data + "saves/outbox/stats-20270101-000000.json"));
            EXPECT_EQ(tools::read_whole_file(h.data + "saves/sent.txt"), bundle + "\n");
        } else {
            EXPECT_TRUE(paths.empty()) << r.output;
            EXPECT_TRUE(fs::exists(h.data + "saves/outbox/stats-20270101-000000.json"));
            EXPECT_FALSE(fs::exists(h.data + "saves/sent.txt"));
        }
    }
}
