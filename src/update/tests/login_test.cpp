// The device-flow login against the fake code host (the waits recorded, not slept), the issues and
// uploads, and the stored login: in a 0600 file always, and in a Secret Service of the test's own
// (dbus-run-session with gnome-keyring-daemon) where those are installed, the token looked for in
// everything the program wrote.
#include "update/device_login.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

#include "fake_host.hpp"
#include "update/issues.hpp"
#include "update/login_store.hpp"
#include "update/web.hpp"
#include "update_test_files.hpp"

using namespace net;
using namespace net::github;
using updatetest::FakeHost;

namespace {

// What one login reported through its callbacks, in the order of the calls. login and token stay
// empty when it was never granted.
struct Followed {
    std::vector<std::string> statuses;
    std::vector<int> sleeps;
    std::string code, address, login, token;
};

// The callbacks hold references to f in this frame, so the flow has to be over when log_in
// returns. The sleep callback only notes the seconds, which lets a test go through half an hour of
// polling at once.
Followed follow_login() {
    Followed f;
    LoginSink sink;
    sink.status = [&](const std::string& s) { f.statuses.push_back(s); };
    sink.code = [&](const std::string& c, const std::string& a) {
        f.code = c;
        f.address = a;
    };
    sink.granted = [&](const std::string& l, const std::string& t) {
        f.login = l;
        f.token = t;
    };
    sink.sleep = [&](int s) { f.sleeps.push_back(s); };
    log_in(sink);
    return f;
}

// The web pages and the API are two addresses for the program, but one fake host answers both.
// Each host has its own port, so this must be called again after each new one.
void point_at(const FakeHost& host) {
    setenv("QUARREND_GITHUB_WEB", host.base().c_str(), 1);
    setenv("QUARREND_GITHUB_API", host.base().c_str(), 1);
    setenv("QUARREND_GITHUB_CLIENT_ID", "Iv1.0123456789abcdef", 1);
}

// polls and user are pasted in as JSON text. polls may be a list, whose answers are given in turn,
// or a single object, which answers each poll alike.
std::string device_script(const std::string& polls, const std::string& user, int interval) {
    return R"({"/login/device/code": {"json": {"device_code": "dc", "user_code": "ABCD-1234",
                "verification_uri": "https://127.0.0.1/device", "interval": )" +
           std::to_string(interval) + R"(}},
              "/login/oauth/access_token": )" + polls + R"(, "/user": )" + user + "}";
}

}  // namespace

TEST(Login, TheDeviceFlow) {
    struct Case {
        const char* what;
        std::string polls, user;
        int interval;
        std::vector<int> sleeps;
        // A granted login ends on the waiting line, since success is told through the granted
        // callback and not as a status. Each failure ends on its reason and leaves login empty.
        std::string last_status, login;
    };
    const std::string kit = R"({"json": {"login": "kit"}})";
    // The wait comes before each poll, so even a login denied at once has slept 5. Each slow_down
    // adds 5 to the interval for good: 5, 10, 15, then 15 again after a plain "pending". An
    // interval of 1 is raised to 5.
    const Case cases[] = {
        {"two slow downs", R"([{"json": {"error": "slow_down"}}, {"json": {"error": "slow_down"}},
            {"json": {"error": "authorization_pending"}}, {"json": {"access_token": "gho_secret"}}])",
         kit, 5, {5, 10, 15, 15}, "Waiting for you to say yes on GitHub's page...", "kit"},
        {"an interval of 1", R"([{"json": {"error": "authorization_pending"}}, {"json": {"access_token": "t"}}])", kit, 1,
         {5, 5}, "Waiting for you to say yes on GitHub's page...", "kit"},
        {"denied", R"({"json": {"error": "access_denied"}})", kit, 5, {5}, "You said no on GitHub's page: not logged in.", ""},
        {"expired", R"({"json": {"error": "expired_token"}})", kit, 5, {5}, "The code ran out: open this page again.", ""},
        {"other", R"({"json": {"error": "bad", "error_description": "what went wrong"}})", kit, 5, {5},
         "Can't log in: GitHub: what went wrong", ""},
        {"lookup refused", R"({"json": {"access_token": "t"}})", R"({"status": 401, "json": {"message": "Bad credentials"}})",
         5, {5}, "Can't log in: GitHub: Bad credentials", ""},
    };
    for (const Case& c : cases) {
        // A new host for each case starts its answer list at the beginning, and requests[0] is
        // this case's own first request.
        FakeHost host(device_script(c.polls, c.user, c.interval));
        ASSERT_GT(host.port(), 0);
        point_at(host);
        const Followed f = follow_login();
        EXPECT_EQ(f.sleeps, c.sleeps) << c.what;
        // This has to stop the test, because back() on an empty vector is undefined.
        ASSERT_FALSE(f.statuses.empty());
        EXPECT_EQ(f.statuses.back(), c.last_status) << c.what;
        EXPECT_EQ(f.login, c.login) << c.what;
        EXPECT_EQ(f.code, "ABCD-1234");
        const auto requests = host.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_NE(requests[0].find("client_id=Iv1.0123456789abcdef"), std::string::npos) << requests[0];
    }
    // A code whose lifetime the host set at a week is held to 30 minutes of polls, a minute apart.
    FakeHost host(R"({"/login/device/code": {"json": {"device_code": "dc", "user_code": "C", "expires_in": 604800,
                                                      "interval": 3600}},
                      "/login/oauth/access_token": {"json": {"error": "authorization_pending"}}})");
    point_at(host);
    const Followed f = follow_login();
    // Round brackets make thirty elements of 60; braces would make the two elements 30 and 60. The
    // interval of 3600 is cut to 60, and 30 times 60 is the 1800 seconds allowed. As no real time
    // passes here, the limit is counted from the waits and not from a clock.
    EXPECT_EQ(f.sleeps, std::vector<int>(30, 60));
    // A plain http address is turned down as such, and the reason still arrives as a status like
    // any other failure.
    setenv("QUARREND_GITHUB_WEB", "http://127.0.0.1:1", 1);
    EXPECT_EQ(follow_login().statuses.back(), "Can't log in: no connection to GitHub (not an https address)");
}

TEST(Issues, OpenReadAndUpload) {
    // The doubled backslashes leave \n as two characters in the JSON text, which its parser then
    // turns into line breaks.
    const std::string log_body = "**log**\\n```text\\nlines\\n```";
    std::string comments = "[";
    // Of the 150 comments, number 1 opens with the bold log heading and a code block, as the
    // program's own logs do. Number 2 is nearly the same without the bold marks and must stay
    // visible.
    for (int i = 0; i < 150; ++i)
        comments += std::string(i ? "," : "") + R"({"user": {"login": "u)" + std::to_string(i) + R"("}, "body": ")" +
                    (i == 1 ? log_body : i == 2 ? "log\\n```text\\nnot ours" : "answer") + "\"}";
    comments += "]";
    FakeHost host(R"({
        "/repos/o/r/issues": {"status": 201, "json": {"number": 12, "html_url": "https://127.0.0.1/i/12"}},
        "/repos/o/r/issues/12/comments": [{"status": 201, "json": {}}, {"status": 422, "json": {"message": "too long"}},
                                          {"status": 201, "json": {}}],
        "/repos/o/r/issues/12": {"json": {"title": "t", "state": "open"}},
        "/repos/o/r/issues/12/comments?per_page=100": {"json": )" + comments.substr(0, comments.size()) + R"(},
        "/v1/stats?version=0.2.1": {"status": 413, "body": ")" + std::string(500, 'e') + R"("}
    })");
    ASSERT_GT(host.port(), 0);
    point_at(host);
    setenv("QUARREND_REPORT_REPO", "o/r", 1);
    const SendResult sent = open_issue({"title", "body", {"one", "two", "three"}}, "tok");
    // An issue that was opened counts as sent even when a log was refused, so ok and error are
    // both set here. A caller that looked at ok alone would miss the lost log.
    EXPECT_TRUE(sent.ok);
    EXPECT_EQ(sent.number, 12);
    EXPECT_EQ(sent.url, "https://127.0.0.1/i/12");
    EXPECT_EQ(sent.error, "the issue was opened, but a log couldn't be added: GitHub: too long");
    // One request opens the issue and three add the logs. The refusal of the second log doesn't
    // keep the third from being sent.
    EXPECT_EQ(host.requests().size(), 4u);

    const IssueThread thread = read_issue(12, "tok");
    EXPECT_TRUE(thread.ok) << thread.error;
    EXPECT_EQ(thread.state, "open");
    EXPECT_EQ(thread.hidden_logs, 1);
    // 150 less the one hidden log. The rest move up by one, so index 1 below is the comment made
    // as number 2.
    EXPECT_EQ(thread.comments.size(), 149u);
    EXPECT_EQ(thread.comments[1].body, "log\n```text\nnot ours");

    setenv("QUARREND_UPLOAD_URL", (host.base() + "/v1").c_str(), 1);
    const SendResult refused = upload("stats", "{}", "application/json", "0.2.1");
    // The host's answer is 500 characters long and only the first 200 go into the message.
    EXPECT_EQ(refused.error, "the lobby answered 413: " + std::string(200, 'e'));
    setenv("QUARREND_UPLOAD_URL", "http://127.0.0.1:1/v1", 1);
    EXPECT_EQ(upload("stats", "{}", "application/json", "0.2.1").error, "the report address isn't https");
    unsetenv("QUARREND_UPLOAD_URL");

    FakeHost expired(R"({"/repos/o/r/issues": {"status": 401, "json": {"message": "Bad credentials"}}})");
    point_at(expired);
    // A 401 gets a message of its own that tells the user what to do, in place of the host's "Bad
    // credentials".
    EXPECT_EQ(open_issue({"t", "b", {}}, "old").error, "your GitHub login has run out: log in again");
    EXPECT_EQ(expired.requests().size(), 1u);
    // The tests of one process share its environment, so the repository is taken out again for
    // those that follow.
    unsetenv("QUARREND_REPORT_REPO");
}

TEST(LoginStore, AFileReadableByTheUserAlone) {
    const auto folder = updatetest::fresh("login");
    const auto file = folder / "github-login.txt";
    // The last argument, false, keeps the Secret Service out of it, so the token itself goes into
    // the file. The session test below leaves it off and finds a marker on the second line
    // instead.
    ASSERT_EQ(save_login(file, "kit", "gho_token", false), "");
    EXPECT_EQ(updatetest::read_file(file), "kit\ngho_token\n");
    struct stat st {};
    stat(file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto stored = load_login(file);
    EXPECT_EQ(stored.login, "kit");
    EXPECT_EQ(stored.token, "gho_token");
    // A login needs both lines. With the token missing the name isn't returned either, so a caller
    // can't take half a login for a whole one.
    updatetest::write_file(file, "kit\n");
    EXPECT_EQ(load_login(file).login, "") << "no token: logged out";
    EXPECT_EQ(forget_login(file), "");
    EXPECT_FALSE(std::filesystem::exists(file));
    // A file that isn't there reads as logged out and not as an error.
    EXPECT_EQ(load_login(file).login, "");
}

// Runs only inside the session that the next test makes: QUARREND_TEST_IN_BUS names the folder.
TEST(LoginStore, InsideASecretServiceSession) {
    const char* folder = std::getenv("QUARREND_TEST_IN_BUS");
    // In a normal run of all tests the variable isn't set and this is skipped, which keeps it away
    // from the user's own keyring.
    if (!folder) GTEST_SKIP() << "run by LoginStore.TheSecretService inside a session bus of its own";
    const std::filesystem::path file = std::filesystem::path(folder) / "github-login.txt";
    ASSERT_EQ(save_login(file, "kit", "gho_secret_token"), "");
    EXPECT_EQ(updatetest::read_file(file), std::string("kit\n") + kKeptInSecretService + "\n");
    const auto stored = load_login(file);
    EXPECT_EQ(stored.token, "gho_secret_token");
}

// Run by the next test once the keyring is locked: the login reads as none, and nothing prompts.
TEST(LoginStore, InsideALockedSession) {
    const char* folder = std::getenv("QUARREND_TEST_IN_LOCKED_BUS");
    if (!folder) GTEST_SKIP() << "run by LoginStore.TheSecretService inside a session bus of its own";
    const auto before = std::chrono::steady_clock::now();
    const auto stored = load_login(std::filesystem::path(folder) / "github-login.txt");
    EXPECT_EQ(stored.login, "");
    EXPECT_EQ(stored.token, "");
    // A prompt would wait for somebody to answer it, so a quick return is the sign that none was
    // opened.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
}

TEST(LoginStore, TheSecretService) {
    for (const char* tool : {"/usr/bin/dbus-run-session", "/usr/bin/gnome-keyring-daemon", "/usr/bin/secret-tool"})
        if (!std::filesystem::exists(tool)) GTEST_SKIP() << tool << " isn't installed (scripts/setup.sh installs it)";
    const auto home = updatetest::fresh("keyring-home");
    // The test starts its own binary again inside the new session, with a filter that picks one
    // test for each run.
    const std::string self = testsupport::binary_dir() + "/tests/update_tests";
    // The steps are joined with &&, so the first that fails ends the script and the output lacks
    // what the checks look for. The order matters: save with the keyring unlocked, look the token
    // up with another tool, lock the collection, then read again.
    const std::string script =
        "echo -n pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null && "
        "QUARREND_TEST_IN_BUS='" + home.string() + "' '" + self +
        "' --gtest_filter=LoginStore.InsideASecretServiceSession && echo looked-up: && secret-tool lookup login kit && "
        "echo && dbus-send --session --dest=org.freedesktop.secrets --type=method_call --print-reply "
        "/org/freedesktop/secrets org.freedesktop.Secret.Service.Lock "
        "array:objpath:/org/freedesktop/secrets/collection/login >/dev/null && "
        "QUARREND_TEST_IN_LOCKED_BUS='" + home.string() + "' '" + self +
        "' --gtest_filter=LoginStore.InsideALockedSession";
    testsupport::RunOptions options;
    // With the home, data and runtime folders all inside the test's folder, the keyring daemon
    // makes a new keyring there and leaves the user's alone.
    options.env = {{"HOME", home.string()}, {"XDG_DATA_HOME", home.string() + "/data"},
                   {"XDG_RUNTIME_DIR", home.string()}};
    options.unset = {"DBUS_SESSION_BUS_ADDRESS"};
    const auto r = testsupport::run_program({"/usr/bin/dbus-run-session", "--", "/bin/sh", "-c", script}, options);
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
    // The search starts at "looked-up:", which is printed between the two runs, so it finds the
    // second run's result and not the first's again. A skipped test isn't counted as passed, so a
    // run that lost its variable would fail here too.
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test", r.output.find("looked-up:")), std::string::npos)
        << "locked: " << r.output;
    EXPECT_NE(r.output.find("looked-up:\ngho_secret_token"), std::string::npos) << r.output;
    // The warning and the token in the file are the marks of the fallback. Both must be absent, or
    // the token was stored in plain text although a service was there.
    EXPECT_EQ(r.output.find("unencrypted"), std::string::npos) << r.output;
    EXPECT_EQ(updatetest::read_file(home / "github-login.txt").find("gho_secret_token"), std::string::npos);
}

TEST(LoginStore, WithoutABusTheFileHoldsItAndSaysSo) {
    const auto home = updatetest::fresh("no-bus");
    testsupport::RunOptions options;
    options.unset = {"DBUS_SESSION_BUS_ADDRESS"};
    // With no address at all a D-Bus library may still look for a bus in the runtime folder. An
    // address that leads nowhere makes the connection fail for certain.
    options.env = {{"QUARREND_TEST_IN_BUS", home.string()}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}};
    // The same test as in a session: without a service it fails its Secret Service lines only.
    const auto r = testsupport::run_program(
        {testsupport::binary_dir() + "/tests/update_tests", "--gtest_filter=LoginStore.InsideASecretServiceSession"},
        options);
    EXPECT_NE(r.output.find("is kept unencrypted in " + (home / "github-login.txt").string()), std::string::npos)
        << r.output;
    // The run inside is expected to fail, so its exit code isn't checked. What counts is the
    // warning and that the login was still saved whole.
    EXPECT_EQ(updatetest::read_file(home / "github-login.txt"), "kit\ngho_secret_token\n");
}
