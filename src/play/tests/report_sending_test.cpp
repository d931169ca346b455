// The report desk's sending against the fake code host on loopback: the sender's uploads through
// the program's upload functions (order, collection, content type, version, body; a refused
// upload; an http base), an issue opened under the login with its logs as comments, what the
// build can reach, and the background sender started again once a network game has ended.
#include "play/report_desk.hpp"

#include "net/formats/json.hpp"
#include "tools/reports/lock.hpp"
#include "tools/files.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fake_host.hpp"
#include "update_test_files.hpp"

namespace fs = std::filesystem;

namespace {

// One request as the fake host noted it; the tests compare these in the order of arrival.
struct Posted {
    std::string method, path, content_type, body, authorization;
};

// Turns the host's notes, one JSON object a line, into records. A line that doesn't parse is left
// out, so it shows up as a request too few in the callers' counts.
std::vector<Posted> posted(const updatetest::FakeHost& host) {
    std::vector<Posted> out;
    for (const std::string& line : host.requests()) {
        const auto json = net::parse_json(line);
        if (!json) continue;
        out.push_back({(*json)["method"].string_value(), (*json)["path"].string_value(),
                       (*json)["content_type"].string_value(), (*json)["body"].string_value(),
                       (*json)["authorization"].string_value()});
    }
    return out;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// An outbox with a sealed recording, a controller report and a game's numbers, and one bundle.
std::string fixture_data_folder() {
    // The slash is added because the paths below, and those in the code under test, are made by
    // appending to the folder's name.
    const std::string data = updatetest::fresh("report-sending").string() + "/";
    fs::create_directories(data + "saves/outbox");
    // The expected uploads follow the names' order: inputs, pad, stats. The bundle lies in saves
    // itself, not in the outbox, and goes last.
    updatetest::write_file(data + "saves/outbox/inputs-20270101-000000.locked", "INPUTS");
    updatetest::write_file(data + "saves/outbox/pad-0123456789abcdef0123456789abcdef.json", "{\"pad\":1}");
    updatetest::write_file(data + "saves/outbox/stats-20270101-000000.json", "{\"frames\":2}");
    updatetest::write_file(data + "saves/problem-20270101-000000-crash.zip.locked", "BUNDLE");
    return data;
}

const char kKey[] = "8f3a000000000000000000000000000000000000000000000000000000000001";

}  // namespace

TEST(ReportSending, TheSenderUploadsToTheProject) {
    // Longer than the log will quote: of these 500 characters the refusal's line shows the first
    // 200.
    const std::string refused(500, 'x');
    struct Case {
        const char* what;
        std::string script;
        bool https;
        std::vector<std::string> paths;  // the requests, in order
        std::vector<std::string> said;   // in the log
        std::vector<std::string> left;   // outbox files still there
        bool bundle_sent;
    };
    // In the first case the pad's report goes to the stats collection and is counted there, hence
    // two stats requests and "2 games' numbers" from one game. In the second the pad's report is
    // refused with 413 and the run ends: the inputs are gone from the outbox, the two JSON files
    // stay, and the bundle isn't tried. In the third the address is turned down before any request
    // is made, so the host sees nothing and all three files stay.
    const Case cases[] = {
        {"everything goes",
         R"({"/v1/inputs?version=0.2.1": {"status": 200}, "/v1/stats?version=0.2.1": {"status": 200},
             "/v1/problem?version=0.2.1": {"status": 200}})",
         true,
         {"/v1/inputs?version=0.2.1", "/v1/stats?version=0.2.1", "/v1/stats?version=0.2.1",
          "/v1/problem?version=0.2.1"},
         {"reports: inputs sent\n", "reports: stats sent\n", "reports: problem sent\n",
          "reports: sent 2 games' numbers, 1 games' inputs and 1 problem bundles to the project\n"},
         {},
         true},
        {"the second upload refused as too big",
         R"({"/v1/inputs?version=0.2.1": {"status": 200},
             "/v1/stats?version=0.2.1": {"status": 413, "body": ")" + refused + R"("}})",
         true,
         {"/v1/inputs?version=0.2.1", "/v1/stats?version=0.2.1"},
         {"reports: stats the lobby answered 413: " + refused.substr(0, 200) + "\n"},
         {"pad-0123456789abcdef0123456789abcdef.json", "stats-20270101-000000.json"},
         false},
        {"an http base", "{}", false, {}, {"reports: inputs the report address isn't https\n"},
         {"inputs-20270101-000000.locked", "pad-0123456789abcdef0123456789abcdef.json", "stats-20270101-000000.json"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        updatetest::FakeHost host(c.script);
        ASSERT_GT(host.port(), 0);
        // The http base names the same host and port, so a request sent in spite of the scheme
        // would still reach the host and could be noticed.
        const std::string base =
            c.https ? host.base() + "/v1" : "http://127.0.0.1:" + std::to_string(host.port()) + "/v1";
        // Set anew for each case, since each has its own host and port.
        setenv("QUARREND_UPLOAD_URL", base.c_str(), 1);
        const std::string data = fixture_data_folder();
        testing::internal::CaptureStdout();
        // The sender's work is called directly here, with no start or wait, so the log, the
        // requests and the files can be looked at as soon as it returns.
        tools::problems::Sender::run(data, upload_report_logged, {}, true);
        const std::string log = testing::internal::GetCapturedStdout();
        const std::vector<Posted> got = posted(host);
        // An assertion and not an expectation: the loop below indexes the expected paths by the
        // requests that came.
        ASSERT_EQ(got.size(), c.paths.size()) << log;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].method, "POST");
            EXPECT_EQ(got[i].path, c.paths[i]);
            EXPECT_EQ(got[i].authorization, "") << "uploads go without a login";
        }
        // Only the first case makes four requests; its types and bodies are listed in the order of
        // upload, the pad's report second.
        if (c.paths.size() == 4) {
            const char* types[] = {"application/octet-stream", "application/json", "application/json",
                                   "application/octet-stream"};
            const char* bodies[] = {"INPUTS", "{\"pad\":1}", "{\"frames\":2}", "BUNDLE"};
            for (size_t i = 0; i < 4; ++i) {
                EXPECT_EQ(got[i].content_type, types[i]);
                EXPECT_EQ(got[i].body, bodies[i]);
            }
        }
        for (const std::string& s : c.said) EXPECT_TRUE(has(log, s)) << s << "\n" << log;
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(data + "saves/outbox")) left.push_back(e.path().filename().string());
        // A directory is listed in no particular order, so the names are sorted to match the
        // case's list.
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, c.left);
        // Sent outbox files are removed, while a sent bundle is noted by name in this list. Where
        // no bundle went, the list reads as empty.
        EXPECT_EQ(tools::read_whole_file(data + "saves/sent.txt"),
                  c.bundle_sent ? "problem-20270101-000000-crash.zip.locked\n" : "");
    }
    // The quiet upload says only what failed.
    updatetest::FakeHost host(R"({"/v1/stats?version=0.2.1": [{"status": 200}, {"status": 503}]})");
    setenv("QUARREND_UPLOAD_URL", (host.base() + "/v1").c_str(), 1);
    testing::internal::CaptureStdout();
    // The host answers this path from a list, one entry a request: the first call gets the 200 and
    // prints nothing, the second gets the 503 and accounts for the one line captured.
    EXPECT_TRUE(upload_report_quiet("stats", "{}", "application/json"));
    EXPECT_FALSE(upload_report_quiet("stats", "{}", "application/json"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "reports: not sent: the lobby answered 503\n");
    unsetenv("QUARREND_UPLOAD_URL");
}

TEST(ReportSending, AnIssueOpensUnderTheLogin) {
    struct Case {
        const char* what;
        std::string script;
        size_t requests;
        int number;
        std::string error, note;
    };
    // Left without the outer braces, so that a case can join its answers for the comments to it.
    const std::string opened = R"("/repos/o/r/issues": {"status": 201, "json": {"number": 7,
                                  "html_url": "https://127.0.0.1/o/r/issues/7"}})";
    // One request opens the issue and each log adds one as a comment, so two logs make 3. A
    // refused log doesn't undo the issue: the number stays 7 and the refusal goes into the note,
    // not the error. A 401 on the issue itself ends it after 1 request, with number 0 and no
    // comments tried.
    const Case cases[] = {
        {"opened with both logs", "{" + opened + R"(, "/repos/o/r/issues/7/comments": {"status": 201}})", 3, 7, "",
         ""},
        {"the second log refused",
         "{" + opened + R"(, "/repos/o/r/issues/7/comments": [{"status": 201}, {"status": 500}]})", 3, 7, "",
         "the issue was opened, but a log couldn't be added: GitHub answered 500"},
        {"the login ran out", R"({"/repos/o/r/issues": {"status": 401, "json": {"message": "Bad credentials"}}})", 1,
         0, "your GitHub login has run out: log in again", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        updatetest::FakeHost host(c.script);
        ASSERT_GT(host.port(), 0);
        // Both variables are set before the desk sends: one leads the requests to the fake host,
        // the other names the repository in their paths.
        setenv("QUARREND_GITHUB_API", host.base().c_str(), 1);
        setenv("QUARREND_REPORT_REPO", "o/r", 1);
        ReportDesk desk(updatetest::fresh("issue-desk").string() + "/", "0.2.1");
        // The desk opens issues through this function; left unset, as in `bare` below, it can't
        // send.
        desk.open_issue = open_issue_on_code_host;
        const ReportDesk::Sent sent = desk.send_issue({"It froze", "**What happened**", {"log one", "log two"}}, "gho_t");
        EXPECT_EQ(sent.number, c.number);
        EXPECT_EQ(sent.error, c.error);
        EXPECT_EQ(sent.note, c.note);
        // The address is the page address from the host's answer, and stays empty when no issue
        // was opened.
        EXPECT_EQ(sent.address, c.number ? "https://127.0.0.1/o/r/issues/7" : "");
        const std::vector<Posted> got = posted(host);
        ASSERT_EQ(got.size(), c.requests);
        EXPECT_EQ(got[0].body, R"({"title":"It froze","body":"**What happened**"})");
        // The comments carry the login as well as the issue; the uploads in the test above carry
        // none.
        for (const Posted& p : got) EXPECT_EQ(p.authorization, "Bearer gho_t");
        // The logs become comments in the order they were handed in.
        if (c.requests == 3) {
            EXPECT_EQ(got[1].path, "/repos/o/r/issues/7/comments");
            EXPECT_EQ(got[1].body, R"({"body":"log one"})");
            EXPECT_EQ(got[2].body, R"({"body":"log two"})");
        }
    }
    // Without the code host's client the desk sends nothing and says why.
    ReportDesk bare(updatetest::fresh("issue-desk").string() + "/", "0.2.1");
    // The login is given here too, so the missing function alone is the reason for the refusal.
    EXPECT_EQ(bare.send_issue({"t", "b", {}}, "gho_t").error, "this build can't send reports");
    unsetenv("QUARREND_GITHUB_API");
    unsetenv("QUARREND_REPORT_REPO");
}

// Issues need the key and the code host's login; uploads the key and an upload base.
TEST(ReportSending, WhatTheBuildCanReach) {
    struct Case {
        const char* what;
        const char* key;
        bool upload_base, login;
        bool issues, uploads;
    };
    // The last two cases show that the two ways are independent: without an upload base issues can
    // still be opened, and without the login settings uploads still go. A missing or malformed key
    // closes both.
    const Case cases[] = {
        {"everything named", kKey, true, true, true, true},
        {"no key", "", true, true, false, false},
        {"a malformed key", "12ab", true, true, false, false},
        {"no upload base", kKey, false, true, true, false},
        {"no login settings", kKey, true, false, false, true},
    };
    tools::report::set_report_key_setting("");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setenv("QUARREND_TEST_REPORT_KEY", c.key, 1);
        // The environment outlives an iteration, so a variable a case goes without has to be
        // removed, or the value set by an earlier case would still count.
        if (c.upload_base)
            setenv("QUARREND_UPLOAD_URL", "https://127.0.0.1:9/v1", 1);
        else
            unsetenv("QUARREND_UPLOAD_URL");
        // The login's three settings, these two addresses and the client id below, come and go
        // together.
        for (const char* name : {"QUARREND_GITHUB_WEB", "QUARREND_GITHUB_API"}) {
            if (c.login)
                setenv(name, "https://127.0.0.1:9", 1);
            else
                unsetenv(name);
        }
        if (c.login)
            setenv("QUARREND_GITHUB_CLIENT_ID", "Iv1.0123456789abcdef", 1);
        else
            unsetenv("QUARREND_GITHUB_CLIENT_ID");
        const ReportReach reach = report_reach();
        EXPECT_EQ(reach.issues, c.issues);
        EXPECT_EQ(reach.uploads, c.uploads);
    }
    // Cleared at the end so that later tests in this process don't find these settings.
    for (const char* name : {"QUARREND_TEST_REPORT_KEY", "QUARREND_UPLOAD_URL", "QUARREND_GITHUB_WEB",
                             "QUARREND_GITHUB_API", "QUARREND_GITHUB_CLIENT_ID"})
        unsetenv(name);
}

// The run's sender starts with the game unless a network game runs, then once that game has
// ended; never once the program closes, and only once a run.
TEST(ReportSending, StartsAgainOnceANetworkGameHasEnded) {
    struct Step {
        int32_t send_reports;
        bool network_game;
    };
    struct Case {
        const char* what;
        bool network_at_start;
        std::vector<Step> passes;
        bool close_first, started;
    };
    // In the fourth case the start is held back by the game; the passes then take the yes away,
    // give it back while the game still runs, and end the game, and the sender starts at that last
    // pass. In the fifth the game ends when the yes is gone, so nothing starts.
    const Case cases[] = {
        {"at the start", false, {}, false, true},
        {"not in a network game", true, {{2, true}, {2, true}}, false, false},
        {"once it has ended", true, {{2, true}, {2, false}}, false, true},
        {"the yes given later, in a game", true, {{0, true}, {2, true}, {2, false}}, false, true},
        {"ended with no yes", true, {{2, true}, {0, false}}, false, false},
        {"closing", true, {{2, true}, {2, false}}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string data = updatetest::fresh("background").string() + "/";
        fs::create_directories(data + "saves/outbox");
        updatetest::write_file(data + "saves/outbox/stats-a.json", "{}");
        std::atomic<int> sent{0};
        ReportSending sending(data, false, false, [&](const std::string&, const std::string&, const std::string&) {
            ++sent;
            return true;
        });
        // start() takes no arguments: the setting and the network game it goes by are those of the
        // last pass, so one pass has to come first.
        sending.pass(2, c.network_at_start);
        sending.start();
        // Closing comes after the refused start and before the passes, so the pass that would have
        // started the sender finds the program closing.
        if (c.close_first) sending.closing();
        for (const Step& s : c.passes) sending.pass(s.send_reports, s.network_game);
        // Also called where nothing was started, and has to return then.
        sending.wait();
        EXPECT_EQ(sending.started(), c.started);
        EXPECT_EQ(sent.load(), c.started ? 1 : 0);
    }
}

// The test switch's sending at a network game's close: only with the switch, the yes and an
// upload in this build, whatever the closing flag says; nothing when the sender ran already.
TEST(ReportSending, TheTestSwitchSendsAtTheClose) {
    struct Case {
        const char* what;
        bool test_reports;
        int32_t send_reports;
        bool upload, ran_before, sent;
    };
    // The rows without a send each lack one condition, apart from the last, which has them all but
    // has used up the run's one sending.
    const Case cases[] = {
        {"the switch and the yes", true, 2, true, false, true},
        {"no switch", false, 2, true, false, false},
        {"asked, not answered", true, 1, true, false, false},
        {"no upload in this build", true, 2, false, false, false},
        {"sent already this run", true, 2, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string data = updatetest::fresh("at-close").string() + "/";
        fs::create_directories(data + "saves/outbox");
        int background = 0, logged = 0;
        tools::problems::Upload quiet;
        // An empty function tells the desk that this build has no upload. The logging upload below
        // is handed over in every case, so it is this one that decides.
        if (c.upload)
            quiet = [&](const std::string&, const std::string&, const std::string&) { return ++background > 0; };
        ReportSending sending(data, true, c.test_reports, quiet);
        // The outbox is still empty here, so the sender runs without uploading anything: the run's
        // one start is spent while `background` stays 0.
        if (c.ran_before) {
            sending.pass(2, false);
            sending.start();
            sending.wait();
        }
        // Written after the earlier run, so in the last case the file is there to be sent and is
        // still left alone.
        updatetest::write_file(data + "saves/outbox/inputs-a.locked", "INPUTS");
        // The flag is up before the sending at the close, which in the first case must go ahead
        // all the same.
        sending.closing();
        sending.send_at_close(c.send_reports, [&](const std::string&, const std::string&, const std::string&) {
            return ++logged > 0;
        });
        sending.wait();
        EXPECT_EQ(logged, c.sent ? 1 : 0);
        // What goes at the close goes through the upload passed to send_at_close, not through the
        // quiet one given at construction.
        EXPECT_EQ(background, 0);
    }
}
