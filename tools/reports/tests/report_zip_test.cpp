// The zip the user saves, over fixture data folders, read back through python3's zipfile: its
// members in order, the crash texts it takes (never a memory image: the zip goes to a public
// issue), the sealed recording and bundles, and the scrub of what a user would not publish.
#include "tools/reports/report_zip.hpp"

#include "report_files.hpp"
#include "tools/reports/issue_text.hpp"

#include <gtest/gtest.h>

using namespace reports_test;
using tools::report::write_report_bundle;

namespace {

std::string members_of(const std::string& zip) {
    const testsupport::RunResult r = python({script("zip_members.py"), zip});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::string names;
    for (size_t at = 0; at < r.output.size();) {
        const size_t end = r.output.find('\n', at);
        const std::string line = r.output.substr(at, end - at);
        names += line.substr(0, line.rfind(' ')) + "\n";
        at = end + 1;
    }
    return names;
}

std::string member(const std::string& zip, const std::string& name) {
    return python({script("zip_members.py"), zip, name}).output;
}

}  // namespace

TEST(ReportZip, MembersInOrder) {
    TestKey key;
    const std::string data = testsupport::fresh_folder("report-zip");
    write_file(data + "quarrend.log", "this run\n");
    write_file(data + "quarrend-prev.log", "the run before\n");
    write_file(data + "quarrend-prev3.log", "three before\n");
    write_file(data + "settings.ini", "# settings\n");
    // Crashes 1 and 2 with their images, crash 3 (the newest) a text alone.
    write_file(data + "crash-20270101-000001.txt", "crash 1");
    write_file(data + "crash-20270101-000001.dmp", "image 1");
    write_file(data + "crash-20270101-000002.txt", "crash 2");
    write_file(data + "crash-20270101-000002.dmp", "image 2");
    write_file(data + "crash-20270101-000003.txt", "crash 3");
    write_file(data + "saves/net-game-20270101-000001.inputs", "old");
    write_file(data + "saves/net-game-20270101-000001.state", "old");
    write_file(data + "saves/net-game-20270102-000001.inputs", "inputs");
    write_file(data + "saves/net-game-20270102-000001.state", "state");
    for (int i = 1; i <= 4; ++i) write_file(data + "saves/problem-20270101-00000" + std::to_string(i) + "-hang.zip.locked", "b" + std::to_string(i));
    const std::string zip = write_report_bundle(data, "Quarrend 0.2.1\npads in the game's list: 0\n", "It froze.");
    ASSERT_FALSE(zip.empty());
    EXPECT_EQ(zip.substr(0, data.size() + 16), data + "quarrend-report-");
    EXPECT_EQ(members_of(zip),
              "system.txt\nwhat-happened.txt\nquarrend.log\nquarrend-prev.log\nquarrend-prev3.log\nsettings.ini\n"
              "crash-20270101-000003.txt\ncrash-20270101-000002.txt\n"
              "net-game-20270102-000001.inputs.locked\nnet-game-20270102-000001.state.locked\n"
              "problem-20270101-000004-hang.zip.locked\nproblem-20270101-000003-hang.zip.locked\n"
              "problem-20270101-000002-hang.zip.locked\n");
    EXPECT_EQ(member(zip, "system.txt").substr(0, 15), "Quarrend 0.2.1\n");
    EXPECT_EQ(member(zip, "problem-20270101-000004-hang.zip.locked"), "b4");
    const std::string sealed = data + "state.locked";
    write_file(sealed, member(zip, "net-game-20270102-000001.state.locked"));
    bool ok = false;
    EXPECT_EQ(key.open_with_python(sealed, ok), "state");
    EXPECT_TRUE(ok);
    const testsupport::RunResult unzip = testsupport::run_program({"/usr/bin/unzip", "-t", zip});
    EXPECT_EQ(unzip.exit_code, 0) << unzip.output;
    const testsupport::RunResult seven = testsupport::run_program({"/usr/bin/7z", "t", zip});
    EXPECT_EQ(seven.exit_code, 0) << seven.output;
}

TEST(ReportZip, WhatIsLeftOut) {
    struct Case {
        const char* what;
        std::vector<std::string> files;
        bool key;
        std::string want;  // members after system.txt
    };
    const Case cases[] = {
        {"two crash texts and no images", {"crash-20270101-000001.txt", "crash-20270101-000002.txt"}, true,
         "crash-20270101-000002.txt\ncrash-20270101-000001.txt\n"},
        {"an image alone stays out", {"crash-20270101-000001.dmp"}, true, ""},
        {"a recording without its state", {"saves/net-game-1.inputs", "saves/net-game-1.events"}, true, ""},
        {"no key: no recording", {"saves/net-game-1.inputs", "saves/net-game-1.state"}, false, ""},
        {"an unsealed bundle stays out", {"saves/problem-20270101-000001-hang.zip"}, true, ""},
    };
    for (const Case& c : cases) {
        const std::string data = testsupport::fresh_folder("report-zip-out");
        for (const std::string& f : c.files) write_file(data + f, "x");
        std::unique_ptr<TestKey> key;
        if (c.key) key = std::make_unique<TestKey>();
        const std::string zip = write_report_bundle(data, "Quarrend 0.2.1\n", "");
        ASSERT_FALSE(zip.empty()) << c.what;
        EXPECT_EQ(members_of(zip), "system.txt\n" + c.want) << c.what;
    }
    EXPECT_EQ(write_report_bundle("/nonexistent/folder/", "Quarrend 0.2.1\n", ""), "");
}

TEST(ReportZip, PrivateThingsAreScrubbed) {
    const std::string data = testsupport::fresh_folder("report-zip-private");
    setenv("USER", "tessa", 1);
    unsetenv("USERNAME");
    write_file(data + "quarrend.log", "net: peer 192.0.2.77:5000 and fe80::1ff:fe23:4567:890a in /home/tessa/x\n");
    write_file(data + "settings.ini", "rom_path = /home/tessa/roms/tolvenix.zip\n");
    write_file(data + "crash-20270101-000001.txt", "crashed at 198.51.100.3 in /home/tessa\n");
    const std::string zip = write_report_bundle(data, "Quarrend 0.2.1\n", "my peer was 203.0.113.5, I am /home/tessa");
    for (const char* m : {"system.txt", "what-happened.txt", "quarrend.log", "settings.ini", "crash-20270101-000001.txt"}) {
        const std::string text = member(zip, m);
        EXPECT_FALSE(text.empty()) << m;
        for (const char* secret : {"tessa", "192.0.2.", "198.51.100.", "203.0.113.", "fe80:"})
            EXPECT_EQ(text.find(secret), std::string::npos) << m << " holds " << secret << ":\n" << text;
    }
}

// The login kept in the data folder never travels: neither in the zip nor in the issue's text.
TEST(ReportZip, TheLoginTokenStaysHome) {
    const std::string token = "gho_FAKEtoken0123456789abcdefABCDEF";
    const std::string data = testsupport::fresh_folder("report-zip-token");
    write_file(data + "github-login.txt", "ada\n" + token + "\n");
    write_file(data + "quarrend.log", "[    1.000] quarrend: logged in to GitHub as ada\n");
    write_file(data + "settings.ini", "player_name = ada\n");
    const std::string zip = write_report_bundle(data, "Quarrend 0.2.1\n", "It froze.");
    ASSERT_FALSE(zip.empty());
    EXPECT_EQ(read_file(zip).find(token), std::string::npos);
    EXPECT_EQ(members_of(zip).find("github-login"), std::string::npos);
    const tools::report::IssueText issue = tools::report::build_issue(data, "Quarrend 0.2.1\n", "It froze.", "0.2.1");
    std::string all = issue.title + issue.body;
    for (const std::string& log : issue.logs) all += log;
    EXPECT_EQ(all.find(token), std::string::npos);
}
