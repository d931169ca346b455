// Network games through the test lobby (TLS on loopback) over real sessions: a room hosted,
// joined (and a watch opened) by its code with the keys the lobby relays, a joining answer under another
// key that lets no welcome through, one without a key that joins, a build that differs; and the
// relay the lobby names (turnserver, in a namespace of the test's own) handed to a session.
#include "ui/pages/session_for_lobby.hpp"

#include "net/lobby/lobby_operations.hpp"

#include "fake_lobby_process.hpp"
#include "support/eventually.hpp"
#include "support/namespace.hpp"
#include "support/run_program.hpp"
#include "support/turn_server.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

constexpr std::uint64_t kBuild = 0x00c0ffee00000003ull;
constexpr int kHangMs = 30000;  // guards against a hang only

net::Json parse(const std::string& text) { return *net::parse_json(text); }

struct Lines {
    std::mutex lock;
    std::vector<std::string> lines;
    std::function<void(const std::string&)> fn() {
        return [this](const std::string& l) {
            std::lock_guard<std::mutex> hold(lock);
            lines.push_back(l);
        };
    }
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> hold(lock);
        return lines;
    }
};

class LobbySessions : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!lobbytest::lobby_available(why)) GTEST_SKIP() << why;
        if (!nettest::in_namespace()) net::confine_to_loopback();
        ASSERT_TRUE(lobby_.start(testsupport::fresh_folder("lobby-sessions"), "", why)) << why;
        limits_.welcome_ms = limits_.answer_ms = limits_.turn_ms = kHangMs;
        limits_.stun = "";
        limits_.log = log_.fn();
    }
    std::unique_ptr<net::LobbyClient> client() {
        auto c = std::make_unique<net::LobbyClient>(net::LobbyOptions{"0.2.1", lobby_.ca_file(), {}});
        c->connect(net::id_text(kBuild), "tester", lobby_.url(), "");
        EXPECT_TRUE(c->wait_for("welcome", kHangMs)) << c->error();
        return c;
    }
    void script(net::LobbyClient& c, const std::string& message) {
        c.send(parse(message));
        c.send(parse(R"({"t":"echo","n":0})"));
        ASSERT_TRUE(c.wait_for("echo", kHangMs));
    }
    lobbytest::FakeLobby lobby_;
    net::LobbyLimits limits_;
    Lines log_;
};

// A host's session listed by the lobby, serving its joiners on a thread as the main loop will.
struct Host {
    net::Session session{{}, kBuild};
    ui::SessionForLobby lobby_side{session};
    std::unique_ptr<net::LobbyClient> client;
    std::string code;
    std::atomic<bool> stop{false};
    std::thread pump;
    void serve(const net::LobbyLimits& limits) {
        pump = std::thread([this, limits] {
            while (!stop.load()) {
                net::lobby_take_joiners(*client, lobby_side, limits);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~Host() {
        stop = true;
        if (pump.joinable()) pump.join();
    }
};

struct Joiner {
    net::Session session;
    ui::SessionForLobby lobby_side{session};
    std::unique_ptr<net::LobbyClient> client;
    explicit Joiner(std::uint64_t build = kBuild) : session({}, build) {}
};

TEST_F(LobbySessions, AGameHostedJoinedAndWatchedByItsCode) {
    Host host;
    host.client = client();
    ASSERT_TRUE(host.lobby_side.host("Ann", 3)) << host.lobby_side.failure();
    const auto code = net::lobby_host(*host.client, host.lobby_side, "Ann", 3, true, "", limits_);
    ASSERT_TRUE(code);
    host.serve(limits_);

    struct Case {
        const char* name;
        bool watch;
    };
    std::vector<std::unique_ptr<Joiner>> joiners;
    for (const Case k : {Case{"Bea", false}, Case{"Cid", true}}) {
        SCOPED_TRACE(k.name);
        auto& j = *joiners.emplace_back(std::make_unique<Joiner>());
        j.client = client();
        ASSERT_TRUE(j.lobby_side.start()) << j.lobby_side.failure();
        net::lobby_set_up_relay(*j.client, j.lobby_side, false, limits_);  // no STUN, no relay: at once
        std::string error;
        ASSERT_TRUE(net::lobby_join(*j.client, j.lobby_side, kBuild, *code, k.name, error, k.watch, limits_)) << error;
        EXPECT_EQ(j.session.room_name(), "Ann");
        EXPECT_EQ(j.session.watching(), k.watch);
        // A player is seated; letting a watcher in is the session's own (its watchers' joining
        // is still to come), so the watcher's opening is what is checked here.
        if (!k.watch) EXPECT_TRUE(nettest::eventually([&] { return j.session.in_room(); }));
    }
    EXPECT_TRUE(nettest::eventually([&] { return host.session.seat_names().at(1) == "Bea"; }));
    EXPECT_EQ(host.session.seat_names().size(), 3u);
    EXPECT_TRUE(log_.all().empty());

    // A build that differs: the session's words.
    Joiner other(kBuild + 1);
    other.client = client();
    ASSERT_TRUE(other.lobby_side.start());
    std::string error;
    EXPECT_FALSE(net::lobby_join(*other.client, other.lobby_side, kBuild, *code, "Dee", error, false, limits_));
    EXPECT_EQ(error, "a different game or build");
}

TEST_F(LobbySessions, TheHostsKeyAsTheLobbyRelaysIt) {
    for (const char* mode : {"other", "none"}) {
        SCOPED_TRACE(mode);
        Host host;
        host.client = client();
        script(*host.client, std::string(R"({"t":"test","do":"keys","mode":")") + mode + "\"}");
        ASSERT_TRUE(host.lobby_side.host("Ann", 2));
        const auto code = net::lobby_host(*host.client, host.lobby_side, "Ann", 2, false, "", limits_);
        ASSERT_TRUE(code);
        host.serve(limits_);
        Joiner j;
        j.client = client();
        ASSERT_TRUE(j.lobby_side.start());
        std::string error;
        ASSERT_TRUE(net::lobby_join(*j.client, j.lobby_side, kBuild, *code, "Bea", error, false, limits_)) << error;
        if (std::string(mode) == "none") {
            EXPECT_TRUE(nettest::eventually([&] { return j.session.in_room(); }));
            // The host's pass may take the joiner after the join itself came.
            EXPECT_TRUE(nettest::eventually([&] { return log_.all().size() >= 2; }));
            // The joiner's line and the host's come from two threads, in either order.
            auto lines = log_.all();
            ASSERT_EQ(lines.size(), 2u);
            if (lines[0].rfind("the lobby gave a joiner (", 0) == 0) std::swap(lines[0], lines[1]);
            EXPECT_EQ(lines[0], "the lobby gave room " + *code + " without its host's key: the key is taken at first contact");
            EXPECT_EQ(lines[1].rfind("the lobby gave a joiner (", 0), 0u) << lines[1];
        } else {
            // The host seats the joiner and welcomes it under its own key: the joiner takes none of it.
            ASSERT_TRUE(nettest::eventually([&] { return host.session.seat_names().at(1) == "Bea"; }));
            std::this_thread::sleep_for(std::chrono::seconds(2));
            EXPECT_FALSE(j.session.in_room());
            EXPECT_TRUE(log_.all().empty());
        }
    }
}

TEST_F(LobbySessions, TheRelayTheLobbyNamesReachesTheSession) {
    if (!nettest::in_namespace()) {
        auto run = nettest::rerun_beside_turn_server("LobbySessions.TheRelayTheLobbyNamesReachesTheSession", false, 120);
        if (!run.ran) GTEST_SKIP() << run.why;
        return nettest::expect_passed(run);
    }
    nettest::TurnServer server;
    nettest::TurnServerConfig config;
    config.folder = testsupport::fresh_folder("lobby-relay");
    config.password = "lobby-relay-password";
    std::string why;
    ASSERT_TRUE(server.start(config, why)) << why;
    const std::string at = net::to_string(server.address());

    auto c = client();
    script(*c, R"({"t":"test","do":"answer","to":"turn","with":[{"t":"turn","iceServers":[)"
               R"({"username":"","urls":["turn:192.0.2.1:9?transport=udp"],"credential":"no"},)"
               R"({"username":"quarrend","urls":["turns:)" + at + R"(?transport=udp","turn:)" + at +
                   R"(?transport=udp"],"credential":"lobby-relay-password"}]}]})");
    net::Session session({}, kBuild);
    ui::SessionForLobby lobby_side(session);
    ASSERT_TRUE(lobby_side.start());
    net::LobbyLimits limits = limits_;
    limits.stun = at;  // the server answers Binding requests too
    limits.address_ms = kHangMs;
    net::lobby_set_up_relay(*c, lobby_side, true, limits);
    ASSERT_TRUE(session.internet_address()) << server.log();
    ASSERT_TRUE(session.relayed_address()) << server.log();
    EXPECT_EQ(session.relayed_address()->ip, server.address().ip);
    const auto candidates = session.candidates();
    EXPECT_NE(std::find(candidates.begin(), candidates.end(), *session.relayed_address()), candidates.end());
}

TEST(SessionForLobby, TheOfferAJoiningAnswerMakes) {
    net::LobbyJoining room;
    room.session = 0xfeed;
    room.name = "Ann";
    room.seats = 1000;
    room.candidates = {{0x7F000001u, 5, false}, {0x7F000001u, 6, false}};
    room.key = net::PublicKey{1, 2, 3};
    const auto o = ui::SessionForLobby::offer(room, 77);
    EXPECT_EQ(o.session_id, 0xfeedu);
    EXPECT_EQ(o.build_id, 77u);
    EXPECT_EQ(o.host_name, "Ann");
    EXPECT_EQ(o.seat_count, 255);
    EXPECT_EQ(o.host, net::Address{});  // the session takes the first candidate
    EXPECT_EQ(o.candidates, room.candidates);
    EXPECT_EQ(o.host_key, room.key);
}

}  // namespace
