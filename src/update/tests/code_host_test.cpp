// The code host's REST client and the update check against the fake code host over TLS on
// loopback: the answers as they came, the failure sentences, the headers sent, https only (also
// after a redirect), the size bounds, and the closing flag that ends an upload.
#include "update/code_host.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "fake_host.hpp"
#include "update/update_check.hpp"
#include "update/web.hpp"
#include "update_test_files.hpp"

using namespace net;
using updatetest::FakeHost;

namespace {

class CodeHost : public ::testing::Test {};

}  // namespace

TEST_F(CodeHost, AnswersAndTheirSentences) {
    // One byte over the bound and, below, exactly at it: the pair pins kMaxAnswer as the largest
    // answer still accepted.
    const std::string big(github::kMaxAnswer + 1, 'b');
    const auto root = updatetest::fresh("host-root");
    updatetest::write_file(root / "big", big);
    updatetest::write_file(root / "just", std::string(github::kMaxAnswer, 'j'));
    // The script gives the answers for the paths it names; /big and /just aren't among them and
    // come from the root folder.
    FakeHost host(R"({
        "/404": {"status": 404, "json": {"message": "Not Found"}},
        "/502": {"status": 502, "body": "<html>bad gateway</html>"},
        "/422": {"status": 422, "json": {"message": ""}},
        "/junk": {"status": 400, "body": "{\"message\": \"m\"} x"},
        "/moved": {"status": 301, "redirect": "https://127.0.0.1:1/elsewhere"},
        "/ok": {"status": 201, "json": {"number": 7}}
    })", root.string() + "/");
    ASSERT_GT(host.port(), 0);
    struct Case {
        const char* path;
        int status;
        const char* sentence;
    };
    // An empty message (/422) and a JSON object with text after it (/junk) both fall back to the
    // status sentence. /moved keeps its 301, which shows that the redirect wasn't followed: its
    // target on port 1 would have given status 0.
    const Case cases[] = {
        {"/404", 404, "GitHub: Not Found"},
        {"/502", 502, "GitHub answered 502"},
        {"/422", 422, "GitHub answered 422"},
        {"/junk", 400, "GitHub answered 400"},
        {"/moved", 301, "GitHub answered 301"},
        {"/big", 0, "no connection to GitHub (GitHub's answer is too big)"},
    };
    for (const Case& c : cases) {
        const auto a = github::request("GET", host.base() + c.path, "", "", "", false);
        EXPECT_EQ(a.status, c.status) << c.path << " " << a.error;
        EXPECT_EQ(github::describe_failure(a), c.sentence) << c.path;
    }
    EXPECT_EQ(github::request("GET", host.base() + "/just", "", "", "", false).body.size(), github::kMaxAnswer);

    const auto posted = github::request("POST", host.base() + "/ok", "{\"title\":\"t\"}", "application/json", "tok", false);
    EXPECT_EQ(posted.status, 201);
    EXPECT_EQ(posted.body, "{\"number\": 7}");
    // Taken before the two requests further down, so the first entry is the loop's GET of /404 and
    // the last is the POST.
    const auto requests = host.requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_NE(requests[0].find("\"content_type\": \"\""), std::string::npos) << requests[0];
    EXPECT_NE(requests[0].find("\"body\": \"\""), std::string::npos) << requests[0];
    EXPECT_NE(requests.back().find("\"authorization\": \"Bearer tok\""), std::string::npos) << requests.back();
    EXPECT_NE(requests.back().find("\"content_type\": \"application/json\""), std::string::npos);

    // The port is the running host's, so it's the http scheme that fails this request and not a
    // missing server.
    const auto plain = github::request("GET", "http://127.0.0.1:" + std::to_string(host.port()) + "/ok", "", "", "", false);
    EXPECT_EQ(github::describe_failure(plain), "no connection to GitHub (not an https address)");
    // Nothing is expected to listen on port 1. Just the start of the sentence is compared, because
    // the reason in the parenthesis varies.
    const auto refused = github::request("GET", "https://127.0.0.1:1/", "", "", "", false);
    EXPECT_EQ(refused.status, 0);
    EXPECT_EQ(github::describe_failure(refused).rfind("no connection to GitHub (", 0), 0u);
}

// The last argument of request marks what the closing flag may end. The POST passes true and must
// come back with status 0 and an error text; the GET passes false, starts after the flag is set
// and must still get its 200 a second later. The child reports through its exit code, as failed
// expectations in it wouldn't reach the parent, and std::exit doesn't run host's destructor, so
// the server stays up for the parent.
TEST_F(CodeHost, ClosingEndsAnUploadButNoOrdinaryRequest) {
    FakeHost host(R"({"/up": {"status": 200, "body": "ok"}, "/slow": {"status": 200, "body": "late", "sleep": 1}})");
    ASSERT_GT(host.port(), 0);
    // The closing flag is never cleared: the test runs in a child process of its own.
    EXPECT_EXIT(
        {
            std::thread closer([] {
                // Gives the upload time to get going, so that the flag meets it in mid-transfer.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                stop_transfers();
            });
            // 4 MiB at 256 KiB/s would take 16 s; it ends at the next progress report.
            const auto start = std::chrono::steady_clock::now();
            const auto up = github::request("POST", host.base() + "/up", std::string(4u << 20, 'u'),
                                            "application/octet-stream", "", true);
            const bool quick = std::chrono::steady_clock::now() - start < std::chrono::seconds(5);
            closer.join();
            const auto ordinary = github::request("GET", host.base() + "/slow", "", "", "", false);
            std::exit(up.status == 0 && !up.error.empty() && quick && ordinary.status == 200 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace {

struct Checked {
    std::optional<Release> release;
    std::string error;
};

// Runs one check to its end. After 60 seconds it returns whatever the check holds, so a hang shows
// up as a failed expectation.
Checked check(const std::string& feed, const std::string& running = "0.2.1") {
    UpdateCheck c;
    c.start(running, feed);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!c.done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return {c.release(), c.error()};
}

}  // namespace

TEST_F(CodeHost, TheUpdateCheck) {
    // The draft has the higher version and comes first, so finding 0.2.2 shows that drafts are
    // passed over. Its empty assets give a release with an empty asset_name rather than an error.
    const std::string list = R"([{"tag_name": "v0.3.0", "html_url": "https://127.0.0.1/r", "draft": true},
        {"tag_name": "v0.2.2", "html_url": "https://127.0.0.1/r022", "assets": []}])";
    FakeHost host(R"({
        "/list": {"body": )" + updatetest::json_text(list) + R"(},
        "/403": {"status": 403, "json": {"message": "rate limited"}},
        "/empty": {"body": "[]\n"},
        "/junk": {"body": "[]x"},
        "/to-https": {"redirect": "/list"},
        "/to-http": {"redirect": "http://127.0.0.1:1/list"}
    })", "");
    ASSERT_GT(host.port(), 0);
    const auto found = check(host.base() + "/list");
    ASSERT_TRUE(found.release) << found.error;
    EXPECT_EQ(found.release->version, "0.2.2");
    EXPECT_EQ(found.release->asset_name, "");
    // Running the newest version already is no failure: neither a release nor an error.
    EXPECT_EQ(check(host.base() + "/list", "0.2.2").release, std::nullopt);
    EXPECT_EQ(check(host.base() + "/list", "0.2.2").error, "");
    // Here the status alone is told; the answer's own message, "rate limited", doesn't appear as
    // it would through describe_failure.
    EXPECT_EQ(check(host.base() + "/403").error, "GitHub answered 403");
    // An empty list, even with a line feed after it, means no release and no error, while the
    // "[]x" of /junk is refused as unreadable.
    const auto empty = check(host.base() + "/empty");
    EXPECT_TRUE(!empty.release && empty.error.empty());
    EXPECT_EQ(check(host.base() + "/junk").error, "GitHub's answer couldn't be read");
    // /to-https redirects to a path on the same https host and is followed; /to-http leads to a
    // plain http address and must end in an error.
    EXPECT_EQ(check(host.base() + "/to-https").release->version, "0.2.2");
    EXPECT_NE(check(host.base() + "/to-http").error, "");
    EXPECT_EQ(check("http://127.0.0.1/list").error, "the release feed isn't an https address");

    setenv("QUARREND_UPDATE_URL", "", 1);  // empty is as if unset
    EXPECT_EQ(check(host.base() + "/403").error, "GitHub answered 403");
    // A set variable takes the place of the feed passed in: /403 alone would give an error, and
    // the empty list gives none.
    setenv("QUARREND_UPDATE_URL", (host.base() + "/empty").c_str(), 1);
    EXPECT_EQ(check(host.base() + "/403").error, "");
    unsetenv("QUARREND_UPDATE_URL");
    // A build with an address of its own would use that for the empty feed, so the sentence is
    // checked just where there is none.
    if (built_api_base().empty()) {
        EXPECT_EQ(check("").error, "this build names no release feed");
    }

    // The second start comes while the first check may still run and must not send a request of
    // its own, so the host's count may grow by one.
    const std::size_t before = host.requests().size();
    UpdateCheck twice;
    twice.start("0.2.1", host.base() + "/empty");
    twice.start("0.2.1", host.base() + "/empty");
    while (!twice.done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Leaves a stray second request time to reach the host's record before it is counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(host.requests().size(), before + 1);
}
