// The arcade link through the test lobby (fake_lobby.py over TLS on loopback), with the program's
// parts: two PCs' link menus with their direct drivers, one hosting an internet room, the other
// joining it by the code the host logs, and each one's linked game. The lobby hears each hello as
// a direct one, the host's room, the joiner, the seats taken and at last "started", and both PCs
// link their one cabinet.
#include "play/linked_game.hpp"
#include "play/net_drivers.hpp"

#include "fake_lobby_process.hpp"
#include "play/game_wiring.hpp"
#include "net/lobby/lobby_messages.hpp"
#include "net/transport/address.hpp"
#include "support/run_program.hpp"
#include "ui/pages/lobby_flows.hpp"
#include "ui/pages/net_rooms.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

namespace {

constexpr uint64_t kLinkVersion = 0x00c0ffee00000064ull;

// One PC: its link menu as the network wiring sets it up, the linked game over its shared record
// and its direct driver, every line they print kept.
struct Pc {
    GameShared shared;
    ui::LinkMenu link;
    ui::DirectRoomLinks rooms{link.room, link.lobby, link.busy};
    bool boards_linked = false;
    std::mutex lock;
    std::vector<std::string> lines;
    int restarts = 0;
    LinkedGame linked{LinkedGameInputs{shared,
                                       [this](const std::function<void()>& action) {
                                           ++restarts;
                                           action();
                                       },
                                       &boards_linked, {}, [this](const std::string& l) { keep(l); }}};
    std::optional<DirectDriver> driver;

    Pc(const std::string& player, const lobbytest::FakeLobby& lobby) {
        net::confine_to_loopback();
        link.build_id = kLinkVersion;
        link.player_name = player;
        link.lobby_settings.url = lobby.url();
        link.lobby_settings.options = {"0.2.1", lobby.ca_file(), {}};
        link.lobby_settings.limits.stun = "";
        link.lobby_settings.limits.log = [this](const std::string& l) { keep(l); };
        link.room_log = [this](const std::string& l) { keep(l + "\n"); };
    }
    ~Pc() {
        // At the close the boards stop first, then the room goes.
        linked.closed();
        link.leave();
    }
    void keep(const std::string& line) {
        std::lock_guard<std::mutex> hold(lock);
        lines.push_back(line);
    }
    void drive(const std::string& direct) {
        DirectDriverSwitches switches;
        switches.direct = direct;
        switches.hold_ns = 0;
        driver.emplace(switches, link, rooms, nullptr, [this](const std::string& l) { keep(l); });
    }
    void pass(int64_t now) {
        if (driver) driver->pass(now);
        linked.pass(&link, now);
    }
    // The text after `head` in the first line that starts with it (its line end cut), or nothing.
    std::optional<std::string> said(const std::string& head) {
        std::lock_guard<std::mutex> hold(lock);
        for (const std::string& l : lines)
            if (l.rfind(head, 0) == 0) return l.substr(head.size(), l.find_last_not_of('\n') + 1 - head.size());
        return std::nullopt;
    }
    std::string all_lines() {
        std::lock_guard<std::mutex> hold(lock);
        std::string out;
        for (const std::string& l : lines) out += l;
        return out;
    }
};

int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Passes both PCs until `done` or a minute has gone (a guard against a hang only).
template <typename Done>
bool pass_until(Pc& a, Pc& b, Done done) {
    const auto hang = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > hang) return false;
        a.pass(steady_ns());
        b.pass(steady_ns());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace

TEST(LinkedLobby, AnInternetRoomHostedJoinedByCodeAndStartedLinksBothAndTellsTheLobby) {
    std::string why;
    if (!lobbytest::lobby_available(why)) GTEST_SKIP() << why;
    lobbytest::FakeLobby lobby;
    ASSERT_TRUE(lobby.start(testsupport::fresh_folder("linked-lobby"), "", why)) << why;
    Pc ann("ANN", lobby), ben("BEN", lobby);

    ann.drive("host:2:internet");
    std::optional<std::string> code;
    ASSERT_TRUE(pass_until(ann, ben, [&] { return (code = ann.said("quarrend: direct: the room's code: ")).has_value(); }))
        << ann.all_lines();
    ben.drive("code:" + *code);
    ASSERT_TRUE(pass_until(ann, ben, [&] { return ann.linked.linked() && ben.linked.linked(); }))
        << "ANN:\n" << ann.all_lines() << "BEN:\n" << ben.all_lines();
    EXPECT_EQ(ann.said("quarrend: direct: the game starts, "), "seat 1 of 2");
    EXPECT_EQ(ben.said("quarrend: direct: the game starts, "), "seat 2 of 2");
    for (Pc* pc : {&ann, &ben}) {
        EXPECT_EQ(pc->restarts, 1);
        EXPECT_EQ(pc->shared.seats, 1u);
        EXPECT_EQ(pc->shared.direct_link, pc->link.room.get());
        EXPECT_TRUE(pc->boards_linked);
    }
    EXPECT_EQ(ann.shared.direct_link_slave, 0u);
    EXPECT_EQ(ben.shared.direct_link_slave, 1u);

    // The host tells the lobby of the start on a pass after it linked.
    const auto told_started = [&] {
        for (const std::string& line : lobby.received())
            if (const auto m = net::parse_json(line); m && (*m)["t"].string_value() == "update" &&
                                                      (*m)["started"].kind == net::Json::Kind::boolean &&
                                                      (*m)["started"].number != 0)
                return true;
        return false;
    };
    ASSERT_TRUE(pass_until(ann, ben, told_started)) << "the lobby got no \"started\"";

    // What the lobby heard, in order: each PC's hello as a direct one, the host's room of two
    // (listed), the joiner's join by the code with its room's port and key, the seats taken, then
    // the start.
    std::vector<std::string> got;
    int hellos = 0, updates = 0;
    for (const std::string& line : lobby.received()) {
        const auto m = net::parse_json(line);
        ASSERT_TRUE(m) << line;
        const std::string t = (*m)["t"].string_value();
        if (t == "hello") {
            ++hellos;
            EXPECT_EQ((*m)["kind"].string_value(), "direct") << line;
            EXPECT_EQ((*m)["build"].string_value(), "00c0ffee00000064") << line;
            got.push_back("hello " + (*m)["name"].string_value());
        } else if (t == "host") {
            EXPECT_EQ((*m)["seats"].number, 2) << line;
            EXPECT_EQ((*m)["public"].kind, net::Json::Kind::boolean) << line;
            EXPECT_NE((*m)["public"].number, 0) << line;
            got.push_back("host " + (*m)["name"].string_value());
        } else if (t == "join") {
            EXPECT_EQ((*m)["code"].string_value(), *code) << line;
            EXPECT_EQ((*m)["port"].number, ben.link.room->port()) << line;
            got.push_back((*m)["key"].string_value() == net::key_text(ben.link.room->public_key()) ? "join BEN"
                                                                                                   : "join " + line);
        } else if (t == "update") {
            ++updates;
            const bool started = (*m)["started"].number != 0;
            got.push_back("update " + std::to_string(int((*m)["taken"].number)) + (started ? " started" : ""));
        }
    }
    EXPECT_EQ(hellos, 2);
    // Before the joiner's hello nothing but the host's own; the last two updates are the seat the
    // joiner took and the start, each told once.
    ASSERT_GE(got.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 2), (std::vector<std::string>{"hello ANN", "host ANN"}));
    EXPECT_NE(std::find(got.begin(), got.end(), "join BEN"), got.end());
    EXPECT_EQ(std::vector<std::string>(got.end() - 2, got.end()),
              (std::vector<std::string>{"update 2", "update 2 started"}));
    EXPECT_GE(updates, 2);

    // Once "started" is told the host's passes tell the lobby nothing more.
    const size_t told = lobby.received().size();
    for (int i = 0; i < 50; ++i) {
        ann.pass(steady_ns());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(lobby.received().size(), told);
}
