// The report desk's code host against the fake code host: the device-flow login into the report
// record and the login file (no Secret Service on this bus: the file alone, 0600), the token in
// neither the record's texts nor the log, the issue read back, and the login forgotten.
#include "play/report_service.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "fake_host.hpp"
#include "update_test_files.hpp"

// One login is carried through its whole life, so the order of the steps matters: login_thread
// runs here on the test's own thread and its results can be checked once it returns, the file it
// wrote then feeds a second record through load_login, the token it got reads the issue, and
// forget_login removes the file at the end.
TEST(ReportService, LoginIssueAndLogOut) {
    updatetest::FakeHost host(R"({
        "/login/device/code": {"json": {"device_code": "dc", "user_code": "WXYZ-9876",
                               "verification_uri": "https://127.0.0.1/device", "interval": 5}},
        "/login/oauth/access_token": {"json": {"access_token": "gho_never_shown"}},
        "/user": {"json": {"login": "kit"}},
        "/repos/o/r/issues/5": {"json": {"title": "A crash", "state": "closed"}},
        "/repos/o/r/issues/5/comments?per_page=100": {"json": [{"user": {"login": "dev"}, "body": "fixed"},
            {"user": {"login": "kit"}, "body": "**log**\n```text\nlines\n```"}]}
    })");
    ASSERT_GT(host.port(), 0);
    // The service is pointed at the fake host through the environment, so this must stand before
    // the login starts. The repository o/r has to match the /repos/o/r paths in the replies above.
    setenv("QUARREND_GITHUB_WEB", host.base().c_str(), 1);
    setenv("QUARREND_GITHUB_API", host.base().c_str(), 1);
    setenv("QUARREND_GITHUB_CLIENT_ID", "Iv1.0123456789abcdef", 1);
    setenv("QUARREND_REPORT_REPO", "o/r", 1);
    // No socket exists at this path, so a keyring on the developer's own session bus can't take
    // the login in place of the file.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    const auto folder = updatetest::fresh("report-service");
    const std::string file = (folder / "github-login.txt").string();
    PlayReportService service(file);
    auto state = std::make_shared<ui::ReportState>();

    testing::internal::CaptureStdout();
    service.login_thread(state);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(state->changed.load());
    EXPECT_EQ(state->login, "kit");
    EXPECT_EQ(state->token, "gho_never_shown");
    // The three texts are joined so that one check demands all of them empty: they belong to a
    // login under way and must be gone once it is done.
    EXPECT_EQ(state->user_code + state->login_address + state->login_status, "");
    EXPECT_NE(printed.find("quarrend: logged in to GitHub as kit"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("gho_never_shown"), std::string::npos) << printed;
    EXPECT_EQ(updatetest::read_file(file), "kit\ngho_never_shown\n");
    struct stat st {};
    stat(file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto loaded = std::make_shared<ui::ReportState>();
    load_login(loaded, file);
    // The loaded login may arrive from another thread, so the flag is polled for at most 2000
    // waits of 5 ms, 10 s in all, and the name is then read under the record's lock.
    for (int i = 0; i < 2000 && !loaded->changed.load(); ++i) usleep(5000);
    {
        std::lock_guard lock(loaded->lock);
        EXPECT_EQ(loaded->login, "kit");
    }

    const ui::IssueAnswers answers = service.read_issue(5, state->token);
    EXPECT_TRUE(answers.ok) << answers.error;
    EXPECT_EQ(answers.state, "closed");
    // Two comments come back but one is an answer: the body that opens with **log** and a fenced
    // block is counted in log_comments instead.
    ASSERT_EQ(answers.answers.size(), 1u);
    EXPECT_EQ(answers.answers[0], (std::pair<std::string, std::string>{"dev", "fixed"}));
    EXPECT_EQ(answers.log_comments, 1);

    EXPECT_EQ(service.forget_login(), "");
    EXPECT_FALSE(std::filesystem::exists(file));
    // The environment belongs to the whole process, so these names would otherwise lead later
    // tests to a host that is gone.
    for (const char* name : {"QUARREND_GITHUB_WEB", "QUARREND_GITHUB_API", "QUARREND_GITHUB_CLIENT_ID",
                             "QUARREND_REPORT_REPO"})
        unsetenv(name);
}
