// The lobby's operations over the test lobby on loopback (TLS), with a recording session in place
// of a network game's: what each sends to the lobby byte for byte, what it asks of the session,
// and every failure text. The relay urls as a table.
#include "net/lobby/lobby_operations.hpp"

#include "fake_lobby_process.hpp"
#include "recording_session.hpp"
#include "support/eventually.hpp"
#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

constexpr std::uint64_t kBuild = 0x00c0ffee00000001ull;
constexpr int kHangMs = 30000;  // guards against a hang only
const std::string kHostKey = std::string(64, 'a');
// Differs from the host's key, so a test that mixed up the two sides would show it.
const std::string kJoinerKey = std::string(32, '0') + std::string(32, '7');

net::Json parse(const std::string& text) { return *net::parse_json(text); }

// Dereferenced unchecked, so the text must be a valid key of 64 lower-case hexadecimal digits.
net::PublicKey key_of(const std::string& hex) { return *net::key_from_text(hex); }

// Each test runs against its own lobby with its own record of received lines, so codes and
// positions in that record can be written out literally. The log is shared by all operations of a
// test that use limits_, and reached only under its lock.
class LobbyOperations : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!lobbytest::lobby_available(why)) GTEST_SKIP() << why;
        ASSERT_TRUE(lobby_.start(testsupport::fresh_folder("lobby-operations"), "", why)) << why;
        // Generous, so that only a hang reaches them; cases about silence set a short limit of
        // their own.
        limits_.welcome_ms = limits_.answer_ms = limits_.turn_ms = kHangMs;
        limits_.stun = "";
        limits_.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> hold(log_lock_);
            log_.push_back(line);
        };
    }
    // Returns a client that has been welcomed and is ready for an operation. A failure is an
    // EXPECT because gtest's ASSERT can't be used in a function that returns a value.
    std::unique_ptr<net::LobbyClient> client(const std::string& kind = "") {
        net::LobbyOptions options;
        options.version = "0.2.1";
        options.ca_file = lobby_.ca_file();
        auto c = std::make_unique<net::LobbyClient>(options);
        c->connect(net::id_text(kBuild), "tester", lobby_.url(), kind);
        EXPECT_TRUE(c->wait_for("welcome", kHangMs)) << c->error();
        return c;
    }
    // Scripts the lobby's answer to this client's next message of a type ("[]": none at all).
    void answer(net::LobbyClient& c, const std::string& type, const std::string& messages) {
        // Without "every" the script serves one message only, so a test that wants two odd answers
        // sets two scripts.
        c.send(parse(R"({"t":"test","do":"answer","to":")" + type + R"(","with":)" + messages + "}"));
        c.send(parse(R"({"t":"echo","n":0})"));  // the script is in place once its echo is back
        ASSERT_TRUE(c.wait_for("echo", kHangMs));
    }
    // The texts the lobby got of a type, in order.
    std::vector<std::string> got(const std::string& type) {
        // Looks at how each line begins, which works because messages are written with their type
        // first.
        std::vector<std::string> out;
        for (const auto& l : lobby_.received())
            if (l.rfind(R"({"t":")" + type + "\"", 0) == 0) out.push_back(l);
        return out;
    }
    std::vector<std::string> log() {
        std::lock_guard<std::mutex> hold(log_lock_);
        return log_;
    }
    lobbytest::FakeLobby lobby_;
    net::LobbyLimits limits_;
    std::mutex log_lock_;
    std::vector<std::string> log_;
};

// A host through the lobby, as its session makes it.
struct Hosted {
    lobbytest::RecordingSession session;
    std::unique_ptr<net::LobbyClient> client;
    std::string code;
};

TEST_F(LobbyOperations, HostingSendsTheRoomAndItsKeyAndTakesTheCode) {
    Hosted h;
    h.client = client();
    h.session.key = key_of(kHostKey);
    h.session.our_candidates = {{0x7F000001u, 40001, false}, {0xC0000207u, 5000, false}};
    // The quotes in the name check that it is escaped on its way into the message.
    auto code = net::lobby_host(*h.client, h.session, "Ann \"A\"", 3, true, "", limits_);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, "R001");
    // Hosting again and naming the earlier room as the one to take over; the lobby answers with a
    // new code, not the old one.
    code = net::lobby_host(*h.client, h.session, "Ann", 2, false, "R001", limits_);
    // value_or keeps a missing code a readable failure instead of dereferencing an empty result.
    EXPECT_EQ(code.value_or("none"), "R002");
    const auto hosts = got("host");
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_EQ(hosts[0], R"({"t":"host","name":"Ann \"A\"","seats":3,"public":true,"session":"0123456789abcdef",)"
                        R"("port":40001,"candidates":["127.0.0.1:40001","192.0.2.7:5000"],"key":")" +
                            kHostKey + R"("})");
    EXPECT_EQ(hosts[1], R"({"t":"host","name":"Ann","seats":2,"public":false,"session":"0123456789abcdef",)"
                        R"("port":40001,"candidates":["127.0.0.1:40001","192.0.2.7:5000"],"key":")" +
                            kHostKey + R"(","takeover":"R001"})");

    // A refusal, and silence within the limit, give no code.
    answer(*h.client, "host", R"([{"t":"error","why":"too many rooms"}])");
    // Failure shows only as an empty result: the lobby's why has no way out of this call.
    EXPECT_FALSE(net::lobby_host(*h.client, h.session, "Ann", 2, true, "", limits_));
    answer(*h.client, "host", "[]");
    // Shortens the fixture's own limit, which is fine only because a single call follows it.
    limits_.answer_ms = 300;
    EXPECT_FALSE(net::lobby_host(*h.client, h.session, "Ann", 2, true, "", limits_));
    // Hosting reads the session's id, key and addresses but asks nothing of it, whether it
    // succeeds or fails.
    EXPECT_TRUE(h.session.calls().empty());
}

TEST_F(LobbyOperations, JoiningAndWatchingByCode) {
    Hosted h;
    h.client = client();
    h.session.key = key_of(kHostKey);
    // A small id, so its padding to sixteen digits shows in the expected calls.
    h.session.id = 0x00000000000000f1ull;
    const auto code = net::lobby_host(*h.client, h.session, "Host", 3, true, "", limits_);
    ASSERT_TRUE(code);

    // An empty script leaves the answer to the lobby itself. call is the one request the session
    // should record, and empty when the join must fail before reaching it.
    struct Case {
        const char* what;
        std::string code;
        bool watch, session_opens;
        std::string script_type, script;  // the lobby's scripted answer to the join, if any
        bool ok;
        std::string call, error;
    };
    // How the session records a room: id, build, host's name, seats, addresses and key. The build
    // is the one given to lobby_join, since the scripted joining below carries none and still
    // shows it.
    const std::string room = "00000000000000f1 00c0ffee00000001 'Host' 3 [127.0.0.1:40001] " + kHostKey;
    // The order counts: the checks after the loop take the first two joins to be the plain one and
    // the watching one. The first three cases reach the host as joiners, even the one whose
    // session refuses, since the lobby has let it through by then.
    const Case cases[] = {
        {"joined", *code, false, true, "", "", true, "join " + room + " as Bea", ""},
        {"watched", *code, true, true, "", "", true, "watch " + room + " as Bea", ""},
        {"the session refuses", *code, true, false, "", "", false, "watch " + room + " as Bea",
         "a different game or build"},
        {"an unknown code", "ZZZ", false, true, "", "", false, "", "no room ZZZ"},
        {"the lobby's why unchanged", *code, false, true, "join", R"([{"t":"error","why":"  Full!  "}])", false, "",
         "  Full!  "},
        {"no answer", *code, false, true, "join", "[]", false, "", "the lobby didn't answer"},
        {"a joining without seats: 2", *code, false, true, "join",
         R"([{"t":"joining","session":"ff","name":"X","candidates":["127.0.0.1:9","bad",7],"key":")" + kHostKey +
             R"("}])",
         true, "join 00000000000000ff 00c0ffee00000001 'X' 2 [127.0.0.1:9] " + kHostKey + " as Bea", ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // A new connection for each case, so an unused script or late answer can't reach the next
        // one.
        auto c = client();
        lobbytest::RecordingSession joiner;
        joiner.key = key_of(kJoinerKey);
        joiner.opens = k.session_opens;
        if (!k.script_type.empty()) answer(*c, k.script_type, k.script);
        net::LobbyLimits limits = limits_;
        // No answer is coming, so this case waits 300 ms instead of the full limit.
        if (k.script == "[]") limits.answer_ms = 300;
        // A marker that must survive a successful join: error is written only on failure.
        std::string error = "untouched";
        EXPECT_EQ(net::lobby_join(*c, joiner, kBuild, k.code, "Bea", error, k.watch, limits), k.ok);
        EXPECT_EQ(error, k.ok ? "untouched" : k.error);
        const auto calls = joiner.calls();
        EXPECT_EQ(calls.empty() ? "" : calls.front(), k.call);
        // A session that refuses has still been asked once; a failure at the lobby means it was
        // never asked.
        EXPECT_EQ(calls.size(), k.call.empty() ? 0u : 1u);
    }
    const auto joins = got("join");
    // Guards the two lookups below, which would otherwise read past the end.
    ASSERT_GE(joins.size(), 2u);
    EXPECT_EQ(joins[0], R"({"t":"join","code":")" + *code +
                            R"(","port":40001,"candidates":["127.0.0.1:40001"],"key":")" + kJoinerKey + R"("})");
    EXPECT_EQ(joins[1], R"({"t":"join","code":")" + *code +
                            R"(","port":40001,"watch":true,"candidates":["127.0.0.1:40001"],"key":")" + kJoinerKey +
                            R"("})");

    // The host hears of each joiner the lobby let through: its addresses, country and key; the
    // other messages waiting are dropped.
    h.client->send(parse(R"({"t":"echo","n":1})"));
    // Each pass hands on what has arrived so far and the calls add up, so it doesn't matter how
    // the joiners are spread over the passes.
    ASSERT_TRUE(nettest::eventually([&] {
        net::lobby_take_joiners(*h.client, h.session, limits_);
        return h.session.calls().size() >= 3;
    }));
    const auto calls = h.session.calls();
    // Scripted answers stand in for the lobby's handling of a join, so those cases add no joiner
    // for the host.
    EXPECT_EQ(calls.size(), 3u);  // the three joins the lobby let through
    for (const auto& call : calls) EXPECT_EQ(call, "expect_joiner [127.0.0.1:40001] nl " + kJoinerKey);
    EXPECT_FALSE(h.client->next(0));
    EXPECT_TRUE(log().empty());
}

TEST_F(LobbyOperations, WithoutKeysTheJoinGoesOnAndSaysSo) {
    Hosted h;
    h.client = client();
    h.session.key = key_of(kHostKey);
    // No echo is needed here: the host message follows on the same connection, so the mode is set
    // before the room exists.
    h.client->send(parse(R"({"t":"test","do":"keys","mode":"none"})"));
    const auto code = net::lobby_host(*h.client, h.session, "Host", 2, false, "", limits_);
    ASSERT_TRUE(code);
    auto c = client();
    lobbytest::RecordingSession joiner;
    std::string error;
    // A missing key doesn't fail the join: the session is told there is none, and the log says so.
    ASSERT_TRUE(net::lobby_join(*c, joiner, kBuild, *code, "Bea", error, false, limits_)) << error;
    EXPECT_EQ(joiner.calls().at(0), "join 0123456789abcdef 00c0ffee00000001 'Host' 2 [127.0.0.1:40001] no key as Bea");
    ASSERT_TRUE(nettest::eventually([&] {
        net::lobby_take_joiners(*h.client, h.session, limits_);
        return !h.session.calls().empty();
    }));
    EXPECT_EQ(h.session.calls().at(0), "expect_joiner [127.0.0.1:40001] nl no key");
    // The joiner's line comes first, written during lobby_join; the host's follows when it takes
    // the joiner. The host knows no code for a joiner, so its line names the address.
    EXPECT_EQ(log(), (std::vector<std::string>{
                         "the lobby gave room " + *code + " without its host's key: the key is taken at first contact",
                         "the lobby gave a joiner (127.0.0.1:40001) without its key: the key is taken at its first "
                         "contact"}));
}

// The line goes to the log (standard error) when no one takes it; a key that isn't 64 lower-case
// hexadecimal digits is none.
TEST_F(LobbyOperations, AJoinerWithoutAKeyIsLogged) {
    // The key has the right length but upper-case digits, so it must count as missing. The games
    // message ahead of the joiner must be passed over without holding it up.
    auto c = client();
    c->send(parse(R"({"t":"test","do":"say","messages":[{"t":"games","games":[]},)"
                  R"({"t":"joiner","country":"SE","candidates":["127.0.0.1:5"],"key":")" + std::string(64, 'A') + R"("}]})"));
    // Waits until the lobby has the script, so the passes below have something to find.
    ASSERT_TRUE(nettest::eventually([&] { return got("test").size() == 1; }));
    lobbytest::RecordingSession session;
    net::LobbyLimits quiet = limits_;
    quiet.log = {};
    // Capturing starts before the first pass, because the line is printed once, by the pass that
    // meets the joiner.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(nettest::eventually([&] {
        net::lobby_take_joiners(*c, session, quiet);
        return !session.calls().empty();
    }));
    const std::string printed = testing::internal::GetCapturedStderr();
    // On standard error the line gains "net: " and a line end; a log callback gets the bare text.
    EXPECT_EQ(printed, "net: the lobby gave a joiner (127.0.0.1:5) without its key: the key is taken at its first contact\n");
    EXPECT_EQ(session.calls(), std::vector<std::string>{"expect_joiner [127.0.0.1:5] SE no key"});
}

TEST(LobbyRelayUrls, OnlyTurnOverUdpWithAPort) {
    struct Case {
        const char* url;
        const char* address;  // "" for none
    };
    // A url needs the exact scheme "turn:", a host, a port from 1 to 65535 and transport=udp
    // somewhere in its query. Names are resolved, so localhost comes back as 127.0.0.1. Without a
    // transport the url is refused, not taken for UDP.
    const Case cases[] = {
        {"turn:127.0.0.1:3478?transport=udp", "127.0.0.1:3478"},
        {"turn:localhost:3479?transport=udp", "127.0.0.1:3479"},
        {"turn:127.0.0.1:3478?foo=1&transport=udp", "127.0.0.1:3478"},
        {"turn:127.0.0.1:3478x?transport=udp", "127.0.0.1:3478"},  // strtoul stops at the first non-digit
        {"turn:127.0.0.1:3478?transport=tcp", ""},
        {"turn:127.0.0.1:3478", ""},
        {"turns:127.0.0.1:5349?transport=udp", ""},
        {"stun:127.0.0.1:3478?transport=udp", ""},
        {"turn:127.0.0.1?transport=udp", ""},  // no port
        {"turn:127.0.0.1:0?transport=udp", ""},
        {"turn:127.0.0.1:70000?transport=udp", ""},
        {"turn::3478?transport=udp", ""},  // no host
        {"TURN:127.0.0.1:3478?transport=udp", ""},
    };
    for (const auto& k : cases) {
        const auto a = net::turn_url_address(k.url);
        // No address becomes an empty text, so one comparison serves both kinds of row.
        EXPECT_EQ(a ? net::to_string(*a) : "", k.address) << k.url;
    }
}

TEST_F(LobbyOperations, TheRelayIsTheFirstEntryWithAUsableUrl) {
    // Entry by entry: the first has a usable url but no username, the second a username but only
    // TLS and TCP urls, the third fits and gives both its urls, and the fourth would fit but comes
    // too late.
    const std::string ice =
        R"([{"t":"turn","iceServers":[)"
        R"({"username":"","urls":["turn:127.0.0.1:3001?transport=udp"],"credential":"x"},)"
        R"({"username":"u1","urls":["turns:127.0.0.1:3002?transport=udp","turn:127.0.0.1:3003?transport=tcp"],"credential":"c1"},)"
        R"({"username":"u2","urls":["turn:127.0.0.1:3004?transport=udp","turn:localhost:3005?transport=udp"],"credential":"c2"},)"
        R"({"username":"u3","urls":["turn:127.0.0.1:3006?transport=udp"],"credential":"c3"}]}])";
    struct Case {
        const char* what;
        bool wanted;
        std::string script;
        std::vector<std::string> calls;
    };
    // The STUN server is set in every case, before any relay, so a refused or unwanted relay still
    // leaves the session with it.
    const Case cases[] = {
        {"the first usable entry", true, ice,
         {"set_stun_server 127.0.0.1:3478", "use_relay [127.0.0.1:3004,127.0.0.1:3005] u2 c2"}},
        {"an error", true, R"([{"t":"error","why":"no relay"}])", {"set_stun_server 127.0.0.1:3478"}},
        {"no relay wanted", false, ice, {"set_stun_server 127.0.0.1:3478"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        auto c = client();
        // In the case without a relay this script stays unused, because no turn request goes out.
        answer(*c, "turn", k.script);
        lobbytest::RecordingSession session;
        session.internet = net::Address{0xC0000209u, 1, false};
        session.relayed = net::Address{0xC000020Au, 2, false};
        net::LobbyLimits limits = limits_;
        limits.stun = "127.0.0.1:3478";
        net::lobby_set_up_relay(*c, session, k.wanted, limits);
        // The set-up returns nothing, so what it asked of the session is the only sign of how it
        // went.
        EXPECT_EQ(session.calls(), k.calls);
    }
    // Two requests from three cases: when no relay is wanted, the lobby isn't asked.
    EXPECT_EQ(got("turn"), (std::vector<std::string>{R"({"t":"turn"})", R"({"t":"turn"})"}));
}

TEST_F(LobbyOperations, TheLinkConnectionAndItsFailures) {
    // Made by hand rather than with client(), because lobby_open_link does the connecting and the
    // waiting for the welcome.
    auto c = std::make_unique<net::LobbyClient>(net::LobbyOptions{"0.2.1", lobby_.ca_file(), {}});
    std::string error;
    ASSERT_TRUE(net::lobby_open_link(*c, kBuild, "Cid", lobby_.url(), error, limits_)) << error;
    // Reads the very first line the lobby got, so no other client may connect earlier in this
    // test.
    EXPECT_EQ(lobby_.received().at(0),
              R"({"t":"hello","build":"00c0ffee00000001","name":"Cid","version":"0.2.1","kind":"direct"})");

    // A lobby that answers the hello with anything but a welcome, or not within the limit.
    auto scripted = client();
    for (const char* welcome : {R"([{"t":"error","why":"old version"}])", "[]"}) {
        // The hello to be answered comes from another connection, hence "every".
        scripted->send(parse(std::string(R"({"t":"test","do":"answer","to":"hello","every":true,"with":)") + welcome +
                             "}"));
        scripted->send(parse(R"({"t":"echo","n":0})"));
        ASSERT_TRUE(scripted->wait_for("echo", kHangMs));
        net::LobbyClient link(net::LobbyOptions{"0.2.1", lobby_.ca_file(), {}});
        net::LobbyLimits limits = limits_;
        // With "[]" no answer comes, so this limit is what ends the wait.
        limits.welcome_ms = 500;
        // Emptied so that the text checked below was written in this turn.
        error.clear();
        EXPECT_FALSE(net::lobby_open_link(link, kBuild, "Cid", lobby_.url(), error, limits));
        // The same text for a refusal and for silence: the lobby's "old version" isn't passed on.
        EXPECT_EQ(error, "can't reach the lobby") << welcome;
    }
    // Nobody there: libcurl's words.
    lobby_.stop();
    net::LobbyClient gone(net::LobbyOptions{"0.2.1", lobby_.ca_file(), {}});
    error.clear();
    EXPECT_FALSE(net::lobby_open_link(gone, kBuild, "Cid", lobby_.url(), error, limits_));
    // A connection that fails outright is told apart from a lobby that gives no welcome: here the
    // transport's own error follows the prefix.
    EXPECT_EQ(error, "the lobby: Couldn't connect to server");
}

}  // namespace
