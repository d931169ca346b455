// Arcade-link rooms through the test lobby (TLS on loopback), over real direct rooms: hosted and
// joined by code, the host's service of its room, the host's key as the lobby relays it (another
// key lets no welcome through; none joins, pinned at first contact), and each failure text.
#include "net/lobby/lobby_operations.hpp"

#include "fake_lobby_process.hpp"
#include "support/eventually.hpp"
#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Both ends of a room are built with this one id, and the scripting connection announces it in its
// hello, so no test here fails on differing builds.
constexpr std::uint64_t kBuild = 0x00c0ffee00000002ull;
constexpr int kHangMs = 30000;  // guards against a hang only

// Dereferenced unchecked, so the text must be valid JSON; scripts pasted together below have to
// balance their own quotes and brackets.
net::Json parse(const std::string& text) { return *net::parse_json(text); }

// Each test gets its own lobby, so codes start afresh and a script can't leak into the next test.
// log_ is touched only under log_lock_, so the log callback may run on whichever thread reports.
class LobbyLinkRooms : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // A machine that can't run the test lobby skips with the reason instead of failing.
        if (!lobbytest::lobby_available(why)) GTEST_SKIP() << why;
        net::confine_to_loopback();
        ASSERT_TRUE(lobby_.start(testsupport::fresh_folder("lobby-link-rooms"), "", why)) << why;
        // Long enough that a slow machine doesn't fail a case; those that expect silence shorten a
        // copy.
        limits_.welcome_ms = limits_.answer_ms = kHangMs;
        limits_.stun = "";
        limits_.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> hold(log_lock_);
            log_.push_back(line);
        };
    }
    // Asks the lobby for its certificate file, so it is called only once SetUp has started the
    // lobby.
    net::LobbyOptions options() const { return {"0.2.1", lobby_.ca_file(), {}}; }
    std::unique_ptr<net::DirectRoom> room() {
        return std::make_unique<net::DirectRoom>(kBuild, [](const std::string&) {});
    }
    // Tells the lobby something through a connection of its own and waits until it took it.
    void tell_lobby(const std::string& script) {
        // A failed ASSERT in here ends only this helper: the failure is recorded, but the calling
        // test runs on.
        net::LobbyClient c(options());
        c.connect(net::id_text(kBuild), "script", lobby_.url(), "direct");
        ASSERT_TRUE(c.wait_for("welcome", kHangMs)) << c.error();
        c.send(parse(script));
        // Sent behind the script on the same connection, so its answer shows that the script was
        // read first.
        c.send(parse(R"({"t":"echo","n":0})"));
        ASSERT_TRUE(c.wait_for("echo", kHangMs));
    }
    // Polls, since a line may reach the lobby after the call that sent it has returned. The whole
    // line has to match, the order of its fields included.
    bool lobby_got(const std::string& line) {
        return nettest::eventually([&] {
            const auto got = lobby_.received();
            return std::find(got.begin(), got.end(), line) != got.end();
        });
    }
    // Returns a copy, so a test can look through it without holding the lock.
    std::vector<std::string> log() {
        std::lock_guard<std::mutex> hold(log_lock_);
        return log_;
    }
    lobbytest::FakeLobby lobby_;
    net::LobbyLimits limits_;
    std::mutex log_lock_;
    std::vector<std::string> log_;
};

TEST_F(LobbyLinkRooms, HostedAndJoinedByCodeAndTheRoomToldToTheLobby) {
    net::LinkLobby host_link(options());
    auto host = room();
    std::string error;
    ASSERT_TRUE(net::lobby_host_link(host_link, *host, kBuild, "Ann", 2, true, error, lobby_.url(), limits_)) << error;
    // The first code of a fresh lobby, which is why the joiner below can use it literally.
    EXPECT_EQ(host_link.code, "R001");
    // Port and key differ from run to run, so the expected line is put together from the room
    // itself.
    const std::string port = std::to_string(host->port());
    const std::string key = net::key_text(host->public_key());
    EXPECT_TRUE(lobby_got(R"({"t":"host","name":"Ann","seats":2,"public":true,"session":"","port":)" + port +
                          R"(,"candidates":["127.0.0.1:)" + port + R"("],"key":")" + key + R"("})"));

    // A lone host tells the lobby nothing.
    net::lobby_serve_link(host_link, *host);

    net::LinkLobby join_link(options());
    auto joiner = room();
    ASSERT_TRUE(net::lobby_join_link(join_link, *joiner, kBuild, "Bea", "R001", error, lobby_.url(), limits_)) << error;
    const std::string joiner_port = std::to_string(joiner->port());
    EXPECT_TRUE(lobby_got(R"({"t":"join","code":"R001","port":)" + joiner_port + R"(,"candidates":["127.0.0.1:)" +
                          joiner_port + R"("],"key":")" + net::key_text(joiner->public_key()) + R"("})"));
    // No lobby_serve_link runs between the join and this seat, so the joiner's welcome doesn't
    // wait for the host's next pass.
    ASSERT_TRUE(nettest::eventually([&] { return joiner->view().our_seat == 1; })) << joiner->view().failure;

    // The host's passes: the joiner punched, then the seats and the start told once each.
    ASSERT_TRUE(nettest::eventually([&] {
        // Served again on each poll, since a single pass might come before the joiner's message or
        // its seat. taken turns 2 when the host has both players to report.
        net::lobby_serve_link(host_link, *host);
        return host_link.taken == 2u;
    }));
    EXPECT_TRUE(lobby_got(R"({"t":"update","taken":2,"started":false})"));
    host->set_ready(true);
    joiner->set_ready(true);
    // Tried again until it succeeds, because the joiner's ready has to cross the network to the
    // host first.
    ASSERT_TRUE(nettest::eventually([&] { return host->start(); }));
    net::lobby_serve_link(host_link, *host);
    // A second pass with nothing changed, which must not tell the start again.
    net::lobby_serve_link(host_link, *host);
    EXPECT_TRUE(lobby_got(R"({"t":"update","taken":2,"started":true})"));
    const auto got = lobby_.received();
    // Counts updates by how they begin, whatever they say: one for the second seat and one for the
    // start.
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const std::string& l) { return l.rfind(R"({"t":"update")", 0) == 0; }),
              2);
    // Both keys came through the lobby, so there is no first-contact line.
    EXPECT_TRUE(log().empty());
}

TEST_F(LobbyLinkRooms, TheHostsKeyAsTheLobbyRelaysIt) {
    struct Case {
        const char* mode;
        bool seated;
    };
    // The order matters: log_ is kept across both turns, and the "other" case expects it empty.
    // With "none" first, its first-contact line would still be there.
    for (const Case k : {Case{"other", false}, Case{"none", true}}) {
        SCOPED_TRACE(k.mode);
        tell_lobby(std::string(R"({"t":"test","do":"keys","mode":")") + k.mode + "\"}");
        net::LinkLobby host_link(options());
        auto host = room();
        std::string error;
        ASSERT_TRUE(net::lobby_host_link(host_link, *host, kBuild, "Ann", 2, false, error, lobby_.url(), limits_))
            << error;
        net::LinkLobby join_link(options());
        auto joiner = room();
        // Succeeds in both cases: it says only that the lobby gave a room to try, while the key is
        // put to the test when the host's welcome arrives.
        ASSERT_TRUE(net::lobby_join_link(join_link, *joiner, kBuild, "Bea", host_link.code, error, lobby_.url(),
                                         limits_))
            << error;
        if (k.seated) {
            EXPECT_TRUE(nettest::eventually([&] { return joiner->view().our_seat == 1; }));
            EXPECT_EQ(log().back(), "the lobby gave room " + host_link.code +
                                        " without its host's key: the key is taken at first contact");
        } else {
            // The host seats the joiner and welcomes it under its own key, which the joiner
            // refuses again and again.
            EXPECT_TRUE(nettest::eventually([&] { return joiner->refused().bad_seal >= 3; }));
            // 255 is the seat of a player who has none.
            EXPECT_EQ(joiner->view().our_seat, 255);
            EXPECT_TRUE(log().empty());
        }
    }
}

TEST_F(LobbyLinkRooms, FailureTexts) {
    // seats counts only when hosting and code only when joining; the other kind of case leaves
    // them unused.
    struct Case {
        const char* what;
        bool hosting;
        unsigned seats;
        std::string script;  // this link's lobby answers the host or join so
        std::string code;
        std::string error;
    };
    const Case cases[] = {
        {"the lobby's why", true, 2, R"([{"t":"error","why":"no rooms today"}])", "", "no rooms today"},
        {"no hosted", true, 2, "[]", "", "the lobby didn't answer"},
        {"the room can't host", true, 5, "", "", "2 to 4 players"},
        {"an unknown code", false, 2, "", "Q9", "no room Q9"},
        {"no joining", false, 2, "[]", "Q9", "the lobby didn't answer"},
        {"a joining without addresses", false, 2, R"([{"t":"joining","candidates":["x"]}])", "Q9",
         "no address for the room"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // An empty script leaves the lobby's own answers in place, as for the unknown code Q9.
        if (!k.script.empty())
            tell_lobby(std::string(R"({"t":"test","do":"answer","every":true,"to":")") + (k.hosting ? "host" : "join") +
                       R"(","with":)" + k.script + "}");
        net::LinkLobby link(options());
        auto r = room();
        net::LobbyLimits limits = limits_;
        // A script of "[]" means no answer at all, so the full limit would pass before the
        // failure; 300 ms keeps the case short.
        if (k.script == "[]") limits.answer_ms = 300;
        std::string error;
        const bool ok = k.hosting ? net::lobby_host_link(link, *r, kBuild, "Ann", k.seats, true, error, lobby_.url(), limits)
                                  : net::lobby_join_link(link, *r, kBuild, "Bea", k.code, error, lobby_.url(), limits);
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, k.error);
        // A failed attempt must leave no code behind, not even the one the joiner asked for.
        EXPECT_EQ(link.code, "");
        // Back to the lobby's own answers.
        tell_lobby(std::string(R"({"t":"test","do":"answer","every":true,"to":")") + (k.hosting ? "host" : "join") +
                   R"(","with":null})");
    }
    // Nobody there.
    lobby_.stop();
    net::LinkLobby link(options());
    auto r = room();
    std::string error;
    EXPECT_FALSE(net::lobby_join_link(link, *r, kBuild, "Bea", "Q9", error, lobby_.url(), limits_));
    // The words after the prefix are libcurl's own, so a libcurl that phrases this error
    // differently fails here.
    EXPECT_EQ(error, "the lobby: Couldn't connect to server");
}

}  // namespace
