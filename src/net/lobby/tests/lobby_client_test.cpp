// The lobby client over the test lobby on loopback (TLS with the test's certificate): the order of
// what it sends, what it keeps of what it gets, its ping on a clock the test moves, and how it ends.
#include "net/lobby/lobby_address.hpp"
#include "net/lobby/lobby_client.hpp"

#include "fake_lobby_process.hpp"
#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
// Long enough for a slow machine. Waits return as soon as their message comes, so a passing run
// doesn't spend it.
constexpr int kHangMs = 30000;  // guards against a hang only

// For texts the tests write themselves: one that doesn't parse has no value to dereference.
net::Json parse(const std::string& text) { return *net::parse_json(text); }

// Looks every 10 ms until the condition holds. It is tried at least once, and false means the
// bound passed.
template <typename Condition>
bool eventually(Condition done) {
    const auto hang_bound = Clock::now() + std::chrono::milliseconds(kHangMs);
    while (!done()) {
        if (Clock::now() > hang_bound) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Every test gets a fixture and so a lobby process of its own, which ends with the fixture.
// Clients are locals of the test body and are gone before that.
class LobbyClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // A skip here also keeps the test's body from running, so a machine without the tools
        // reports a skip and not a failure.
        if (!lobbytest::lobby_available(why)) GTEST_SKIP() << why;
        folder_ = testsupport::fresh_folder("lobby-client");
        ASSERT_TRUE(lobby_.start(folder_, "", why)) << why;
    }
    // The client must be told of the lobby's own certificate, since no system authority signed it.
    // The clock is handed over at construction; without one the option stays empty.
    std::unique_ptr<net::LobbyClient> client(std::function<Clock::time_point()> clock = {}) {
        net::LobbyOptions options;
        options.version = "0.2.1";
        options.ca_file = lobby_.ca_file();
        options.clock = std::move(clock);
        return std::make_unique<net::LobbyClient>(options);
    }
    // Scripts the lobby and waits for its marker.
    void say(net::LobbyClient& c, const std::string& messages) {
        // The argument is pasted in as it stands, so it has to be a whole JSON array.
        c.send(parse(R"({"t":"test","do":"say","messages":)" + messages + "}"));
    }
    // The lobby is another process and writes its record in its own time, hence the repeated
    // reading. A line counts only when it is equal in full.
    bool lobby_got(const std::string& line) {
        return eventually([&] {
            for (const auto& l : lobby_.received())
                if (l == line) return true;
            return false;
        });
    }
    std::string folder_;
    lobbytest::FakeLobby lobby_;
};

// One message is queued before the connection and one during it; the record must still show the
// hello first, then 1, then 2. The lobby echoes both, which shows the same order on the way back.
TEST_F(LobbyClientTest, TheHelloGoesFirstThenWhatWasQueuedInOrder) {
    auto c = client();
    c->send(parse(R"({"t":"echo","n":1})"));
    c->connect("00000000deadbeef", "Ann \"A\"", lobby_.url(), "direct");
    c->send(parse(R"({"t":"echo","n":2})"));
    auto m = c->wait_for("welcome", kHangMs);
    ASSERT_TRUE(m) << c->error();
    EXPECT_EQ(m->write(), R"({"t":"welcome","country":"nl","turn":false})");
    EXPECT_TRUE(c->connected.load());
    EXPECT_EQ(c->next(kHangMs)->write(), R"({"t":"echo","n":1})");
    EXPECT_EQ(c->next(kHangMs)->write(), R"({"t":"echo","n":2})");
    const auto got = lobby_.received();
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[0], R"({"t":"hello","build":"00000000deadbeef","name":"Ann \"A\"","version":"0.2.1","kind":"direct"})");
    EXPECT_EQ(got[1], R"({"t":"echo","n":1})");
    // An empty kind leaves the member out of the hello altogether.
    EXPECT_EQ(net::lobby_hello("01", "B", "", "0.2.1"), R"({"t":"hello","build":"01","name":"B","version":"0.2.1"})");

    // A second connect does nothing; a client destroyed while open says goodbye with a close frame.
    c->connect("1", "x", "wss://127.0.0.1:1/v1/lobby", "");
    // Destroying the client is what sends the close frame. 1005 is the WebSocket code for a close
    // frame that carried no status.
    c.reset();
    EXPECT_TRUE(lobby_got("closed 1005"));
}

// The lobby sends the oddities first and a proper message last. As the first message read is that
// last one, everything before it was dropped.
TEST_F(LobbyClientTest, WhatIsNoMessageIsDroppedAndBigOrFragmentedMessagesComeWhole) {
    auto c = client();
    c->connect("1", "n", lobby_.url(), "");
    ASSERT_TRUE(c->wait_for("welcome", kHangMs));
    c->send(parse(R"({"t":"test","do":"odd"})"));
    auto m = c->next(kHangMs);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->write(), R"({"t":"after"})");  // "pong", "pong ", two values, junk and binary: none kept
    c->send(parse(R"({"t":"test","do":"fragments"})"));
    EXPECT_EQ(c->next(kHangMs)->write(), R"({"t":"fragments","n":3})");
    // The size asked for is that of the whole text, 1 MiB, so the written message must have
    // exactly as many characters.
    c->send(parse(R"({"t":"test","do":"big","n":1048576})"));
    m = c->next(kHangMs);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->write().size(), 1048576u);
    // The lobby's pings every 0.2 s are answered (it closes on a missing pong).
    c->send(parse(R"({"t":"test","do":"ping"})"));
    EXPECT_EQ(c->next(kHangMs)->write(), R"({"t":"pinged"})");
    EXPECT_TRUE(c->connected.load());
}

// 5242880 bytes are 5 MiB, past the limit of 4194304. The message isn't cut short or skipped: the
// connection ends, nothing is delivered, and the error text says why.
TEST_F(LobbyClientTest, AMessageOverFourMiBEndsTheConnection) {
    auto c = client();
    c->connect("1", "n", lobby_.url(), "");
    ASSERT_TRUE(c->wait_for("welcome", kHangMs));
    c->send(parse(R"({"t":"test","do":"big","n":5242880})"));
    EXPECT_FALSE(c->next(kHangMs));
    EXPECT_TRUE(c->closed.load());
    EXPECT_FALSE(c->connected.load());
    EXPECT_EQ(c->error(), "the lobby sent a message too large");
}

// An error ends a wait for any kind, because the lobby's refusal comes in place of the answer.
// Messages of other kinds are stepped over and keep their place.
TEST_F(LobbyClientTest, WaitForTakesTheKindOrAnErrorAndLeavesTheRest) {
    auto c = client();
    c->connect("1", "n", lobby_.url(), "");
    ASSERT_TRUE(c->wait_for("welcome", kHangMs));
    say(*c, R"([{"t":"joiner","n":1},{"t":"error","why":"full"},{"t":"hosted","code":"AB"}])");
    // The queue holds joiner, error, hosted. The first wait passes the joiner and takes the error,
    // the second takes hosted, and the third finds no match and returns at once, leaving the
    // joiner for the plain read.
    EXPECT_EQ(c->wait_for("hosted", kHangMs)->write(), R"({"t":"error","why":"full"})");
    EXPECT_EQ(c->wait_for("hosted", kHangMs)->write(), R"({"t":"hosted","code":"AB"})");
    EXPECT_FALSE(c->wait_for("hosted", 0));
    EXPECT_EQ(c->next(0)->write(), R"({"t":"joiner","n":1})");
    EXPECT_FALSE(c->next(0));
}

TEST_F(LobbyClientTest, APingAfterThirtyIdleSecondsAndItsPongUnseen) {
    // Declared before the client, whose clock refers to it, so that it outlives the client. It is
    // atomic so that another thread may read it while the test moves it.
    std::atomic<int> ahead_s{0};
    auto c = client([&] { return Clock::now() + std::chrono::seconds(ahead_s.load()); });
    c->connect("1", "n", lobby_.url(), "");
    ASSERT_TRUE(c->wait_for("welcome", kHangMs));
    // One second past the 30 idle seconds, without the test having to wait for them.
    ahead_s = 31;
    ASSERT_TRUE(lobby_got("ping"));
    // The lobby answers in order, so a pong that had been kept would be read before this echo.
    c->send(parse(R"({"t":"echo","n":9})"));
    EXPECT_EQ(c->next(kHangMs)->write(), R"({"t":"echo","n":9})");  // the pong came before it
    int pings = 0;
    for (const auto& l : lobby_.received()) pings += l == "ping";
    // The clock stays 31 s ahead, so more than one ping would mean that the idle time isn't
    // counted anew after the first.
    EXPECT_EQ(pings, 1);
}

// Both ends, the polite close and the dropped connection, must leave the same state and differ
// only in the error text. A new client is made for each, since one that has ended doesn't connect
// again.
TEST_F(LobbyClientTest, HowAConnectionEnds) {
    struct Case {
        const char* script;
        const char* error;
    };
    const Case cases[] = {
        {"close", "the lobby closed the connection"},
        {"drop", "the lobby: the connection was dropped"},
    };
    for (const auto& k : cases) {
        auto c = client();
        c->connect("1", "n", lobby_.url(), "");
        ASSERT_TRUE(c->wait_for("welcome", kHangMs));
        // Sent before the end so that a message is still unread when the connection closes.
        say(*c, R"([{"t":"left","n":1}])");
        c->send(parse(std::string(R"({"t":"test","do":")") + k.script + "\"}"));
        // The end is noticed some time after the script asks for it, so the checks below wait for
        // the flag first.
        ASSERT_TRUE(eventually([&] { return c->closed.load(); }));
        EXPECT_EQ(c->error(), k.error);
        EXPECT_FALSE(c->connected.load());
        EXPECT_FALSE(c->wait_for("welcome", kHangMs));  // at once: the connection has ended
        EXPECT_EQ(c->next(kHangMs)->write(), R"({"t":"left","n":1})");  // what came stays readable
        EXPECT_FALSE(c->next(kHangMs));
        c->connect("1", "n", lobby_.url(), "");  // no second connection
        EXPECT_FALSE(c->connected.load());
    }
}

// An empty url fails without a lobby being reached. In the second case the lobby is there, but its
// certificate isn't signed by the authority the client was given, so the TLS handshake must fail.
// The text after "the lobby: " is libcurl's own.
TEST_F(LobbyClientTest, FailuresBeforeTheConnectionOpens) {
    std::string why;
    ASSERT_TRUE(lobbytest::make_other_ca(folder_ + "/other", why)) << why;
    struct Case {
        std::string url, ca, error;
    };
    const Case cases[] = {
        {"", lobby_.ca_file(), "this build names no lobby"},
        {lobby_.url(), folder_ + "/other/cert.pem", "the lobby: SSL peer certificate or SSH remote key was not OK"},
    };
    for (const auto& k : cases) {
        net::LobbyOptions options;
        options.ca_file = k.ca;
        net::LobbyClient c(options);
        c.connect("1", "n", k.url, "");
        EXPECT_FALSE(c.wait_for("welcome", kHangMs));
        EXPECT_TRUE(c.closed.load());
        EXPECT_EQ(c.error(), k.error);
    }
    net::LobbyClient never;  // destroyed at once
}

// Each of the three switches is read once, and its use logged: checked in a process of its own,
// which reads them first.
TEST(LobbySwitches, ReadOnceAndLogged) {
    // The variable marks the child: without it the test runs this same program again, limited to
    // this one test, and judges its exit code and output. The child has it set and goes on to the
    // checks below, so it starts no further process.
    if (!std::getenv("QUARREND_SWITCHES_CHILD")) {
        testsupport::RunOptions options;
        options.env = {{"QUARREND_SWITCHES_CHILD", "1"},
                       {"QUARREND_TEST_LOBBY_URL", "wss://127.0.0.1:9/v1/lobby"},
                       {"QUARREND_TEST_LOBBY_CA", "/tmp/ca.pem"},
                       {"QUARREND_TEST_STUN", "127.0.0.1:3478"}};
        const auto r = testsupport::run_program({"/proc/self/exe", "--gtest_filter=LobbySwitches.ReadOnceAndLogged"},
                                                options);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        // One search for the three lines joined together demands their order and that nothing
        // stands between them.
        EXPECT_NE(r.output.find("lobby: QUARREND_TEST_LOBBY_URL in place of the build's setting: "
                                "wss://127.0.0.1:9/v1/lobby\n"
                                "lobby: QUARREND_TEST_LOBBY_CA in place of the build's setting: /tmp/ca.pem\n"
                                "lobby: QUARREND_TEST_STUN in place of the build's setting: 127.0.0.1:3478\n"),
                  std::string::npos)
            << r.output;
        // The child changes the url after the first reading; the new value in the output would
        // mean that it was read again.
        EXPECT_EQ(r.output.find("elsewhere"), std::string::npos) << r.output;
        return;
    }
    // These first calls are what fix the values, so they must come before the environment is
    // changed.
    EXPECT_EQ(net::lobby_url(), "wss://127.0.0.1:9/v1/lobby");
    EXPECT_EQ(net::lobby_ca_file(), "/tmp/ca.pem");
    EXPECT_EQ(net::stun_server(), "127.0.0.1:3478");
    // One variable gets another value and one is removed, as a second reading would go wrong in
    // either case.
    setenv("QUARREND_TEST_LOBBY_URL", "wss://elsewhere/v1/lobby", 1);
    unsetenv("QUARREND_TEST_STUN");
    EXPECT_EQ(net::lobby_url(), "wss://127.0.0.1:9/v1/lobby");
    EXPECT_EQ(net::stun_server(), "127.0.0.1:3478");
}

}  // namespace
