// The network test drivers over the room flows with recording sessions: the seats a host asks
// for, this network or the internet, the room logged and started at once, the leave at its frame,
// and the joins that wait for the 300th frame and act once.
#include "play/net_drivers.hpp"

#include "../../net/lobby/tests/recording_session.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

// Drives the network test drivers pass by pass over real room flows, with a map standing in for
// the environment and a recording session for the lobby side. The wiring puts flows and drivers on
// the stand's one game slot: the flows fill and empty it, and the tests read it after a pass.
// Printed lines, the start record, the page count and the seats come back through callbacks and
// pointers into the stand, so a stand must stay where it was built. The drivers are declared last
// and so are destroyed before the flows they were given.
struct Stand {
    std::unique_ptr<ui::NetGame> game;
    std::vector<std::string> lines;
    std::optional<RoomStart> started;
    int pages = 0, seats = 0;
    std::unique_ptr<GameRoomFlows> flows;
    std::unique_ptr<NetDrivers> drivers;
    explicit Stand(const std::map<std::string, std::string>& env) {
        RoomFlowsWiring w;
        w.game = &game;
        w.start.player_name = "ANN";
        w.start.print = [this](const std::string& l) { lines.push_back(l); };
        w.start.lobby.limits.welcome_ms = 50;
        w.start.lobby.limits.log = [](const std::string&) {};
        w.start.make_session = [](ui::NetGame& g) { g.lobby_side = std::make_unique<lobbytest::RecordingSession>(); };
        w.room_started = [this](const RoomStart& s) { started = s; };
        w.print = [this](const std::string& l) { lines.push_back(l); };
        flows = std::make_unique<GameRoomFlows>(std::move(w));
        // The lambda owns a copy of the map, and the pointers it returns last only as long as that
        // copy. An unset name gives null, as getenv does.
        const auto lookup = [env](const char* name) -> const char* {
            const auto at = env.find(name);
            return at == env.end() ? nullptr : at->second.c_str();
        };
        drivers = std::make_unique<NetDrivers>(NetDriverSwitches::read(lookup), *flows, game, [this] { ++pages; },
                                               &seats, [this](const std::string& l) { lines.push_back(l); });
    }
    // Needs a game whose lobby_side came from the make_session wiring above; the cast doesn't
    // check this.
    std::vector<std::string> session_calls() {
        return static_cast<lobbytest::RecordingSession*>(game->lobby_side.get())->calls();
    }
};

TEST(NetDrivers, TheHostsSeatsAreClampedAndItsRoomStartsOnceLogged) {
    struct Case {
        std::string host;
        bool lan;
        int seats;
    };
    // The number asked for is held between 2 and 4: 9 gives 4, 1 gives 2, and 3 stays as it is.
    for (const Case& c : {Case{"9", true, 4}, Case{"1", true, 2}, Case{"3", true, 3}, Case{"2", false, 2}}) {
        SCOPED_TRACE(c.host + (c.lan ? " (LAN)" : ""));
        std::map<std::string, std::string> env{{"QUARREND_TEST_HOST", c.host}};
        if (c.lan) env["QUARREND_TEST_HOST_LAN"] = "";
        Stand s(env);
        // Nothing may happen before frame 300, so the same stand is passed once on either side of
        // that limit.
        s.drivers->pass(299, 299);
        EXPECT_FALSE(s.game);
        s.drivers->pass(300, 300);
        ASSERT_TRUE(s.game);
        EXPECT_EQ(s.seats, c.seats);
        EXPECT_EQ(s.pages, 1);
        EXPECT_TRUE(s.game->hosting);
        EXPECT_EQ(s.game->through_lobby, !c.lan);
        if (!c.lan) {
            // No lobby here: the offer fails and the driver waits on, starting nothing.
            if (s.game->worker.joinable()) s.game->worker.join();
            s.drivers->pass(301, 301);
            EXPECT_FALSE(s.started);
            continue;
        }
        // The whole list is compared, so a second call to the session would fail here. For the
        // request of 9 the one entry is "host ANN 4".
        EXPECT_EQ(s.session_calls(), (std::vector<std::string>{"host ANN " + std::to_string(c.seats)}));
        // Logging and starting take a pass of their own after the one that made the room.
        s.drivers->pass(301, 301);
        EXPECT_NE(std::find(s.lines.begin(), s.lines.end(), "quarrend: test room (LAN)\n"), s.lines.end());
        ASSERT_TRUE(s.started);
        EXPECT_FALSE(s.started->rollback);
    }
}

// A room that waits for a player: its seats logged as they change, the start once full with them.
TEST(NetDrivers, AHostStartsOnceFullWithTheAwaitedPlayer) {
    Stand s({{"QUARREND_TEST_HOST", "2"}, {"QUARREND_TEST_HOST_LAN", "1"}, {"QUARREND_TEST_HOST_START_WITH", "CID"}});
    s.drivers->pass(300, 300);
    s.drivers->pass(301, 301);
    // The reference points into the game, so it holds only while that game stays in the slot.
    auto& session = *static_cast<lobbytest::RecordingSession*>(s.game->lobby_side.get());
    // The repeated first step must log nothing new, so five steps give four seat lines. BEA fills
    // the room but isn't the awaited name, so the room must empty again and take CID before it
    // starts.
    const std::vector<std::string> steps[] = {{"ANN", ""}, {"ANN", ""}, {"ANN", "BEA"}, {"ANN", ""}, {"ANN", "CID"}};
    for (const auto& names : steps) {
        // Checked ahead of each pass, so a start seen after the loop can only have come from the
        // last step.
        EXPECT_FALSE(s.started);
        session.names = names;
        s.drivers->pass(302, 302);
    }
    EXPECT_TRUE(s.started);
    std::vector<std::string> got;
    // The flows print into the same list, so only lines with this prefix are compared, in order.
    for (const std::string& l : s.lines)
        if (l.starts_with("quarrend: ")) got.push_back(l);
    EXPECT_EQ(got, (std::vector<std::string>{
                       "quarrend: test room (LAN)\n", "quarrend: the room's seats: ANN, (free)\n",
                       "quarrend: the room's seats: ANN, BEA\n", "quarrend: the room's seats: ANN, (free)\n",
                       "quarrend: the room's seats: ANN, CID\n",
                       "quarrend: QUARREND_TEST_HOST_START_WITH: every seat taken, CID's too: the game starts\n"}));
}

TEST(NetDrivers, LeaveAtTakesHexadecimalAndWaitsForTheStartedGame) {
    Stand s({{"QUARREND_TEST_HOST", "2"}, {"QUARREND_TEST_HOST_LAN", "1"}, {"QUARREND_TEST_LEAVE_AT", "0x100"}});
    s.drivers->pass(300, 300);
    s.drivers->pass(301, 301);
    ASSERT_TRUE(s.game);
    // Frame 300 is already past 0x100, which is 256, but a game that hasn't started is left alone
    // and the leave stays pending.
    s.drivers->pass(400, 300);  // not started yet
    EXPECT_TRUE(s.game);
    s.game->started = true;  // network play control's, when the start record comes
    // The second count decides the leave: 255 keeps the game and 256 ends it, while the first
    // count stays at 400.
    s.drivers->pass(400, 255);
    EXPECT_TRUE(s.game);
    s.drivers->pass(400, 256);
    EXPECT_FALSE(s.game);
    EXPECT_NE(std::find(s.lines.begin(), s.lines.end(), "quarrend: QUARREND_TEST_LEAVE_AT: leaving the room at frame 256\n"),
              s.lines.end());
    // Once: a later game isn't left.
    s.flows->prepare_net_game(true).started = true;
    s.drivers->pass(500, 500);
    EXPECT_TRUE(s.game);
}

TEST(NetDrivers, LeaveAtLeavesAJoinedGameOnce) {
    Stand s(std::map<std::string, std::string>{{"QUARREND_TEST_LEAVE_AT", "500"}});
    // A pass beyond the leave frame without a game must not use up the one leave.
    s.drivers->pass(600, 600);  // no game
    // prepare_net_game gives back the game it put in the slot; it is marked started by hand, as no
    // start record arrives here.
    s.flows->prepare_net_game(false).started = true;
    s.drivers->pass(600, 499);
    EXPECT_TRUE(s.game);
    s.drivers->pass(600, 500);
    EXPECT_FALSE(s.game);
    EXPECT_NE(std::find(s.lines.begin(), s.lines.end(), "quarrend: QUARREND_TEST_LEAVE_AT: leaving the room at frame 500\n"),
              s.lines.end());
    s.flows->prepare_net_game(false).started = true;
    s.drivers->pass(700, 700);
    EXPECT_TRUE(s.game) << "once";
}

TEST(NetDrivers, JoinAndWatchByCodeOnceFromThe300thFrame) {
    struct Case {
        const char* var;
        std::string code;
        bool acts, watching;
    };
    for (const Case& c : {Case{"QUARREND_TEST_JOIN", "K7QXAB", true, false},
                          Case{"QUARREND_TEST_WATCH", "K7QXAB", true, true}, Case{"QUARREND_TEST_JOIN", "", false, false}}) {
        SCOPED_TRACE(std::string(c.var) + "=" + c.code);
        Stand s({{c.var, c.code}});
        s.drivers->pass(299, 299);
        EXPECT_FALSE(s.game);
        s.drivers->pass(300, 300);
        // Stops the test on a mismatch, because the checks below read through the game pointer.
        ASSERT_EQ(bool(s.game), c.acts);
        if (!c.acts) continue;
        EXPECT_EQ(s.pages, 1);
        EXPECT_TRUE(s.game->through_lobby);
        EXPECT_EQ(s.game->watching, c.watching);
        EXPECT_EQ(s.game->code(), c.code);
        // The join fails here (no lobby); the driver doesn't try again.
        if (s.game->worker.joinable()) s.game->worker.join();
        // Read only after the worker has been joined, so the thread can no longer be writing it.
        EXPECT_TRUE(s.game->failed);
        // Empties the slot, so that a second try at frame 400 would show up as a new game.
        s.flows->leave_network_game("left");
        s.drivers->pass(400, 400);
        EXPECT_FALSE(s.game);
    }
}

}  // namespace

// The connection flag counts first, then -1 for a link not yet measured. Delay or jitter alone can
// lower the grade: 1 ms with 5.5 ms of jitter is TOO FAR. 5 ms with 2 ms is still GOOD.
TEST(DirectDriver, TheLinksQuality) {
    const struct {
        net::direct::Link link;
        const char* quality;
    } cases[] = {{{false, 1, 1}, "NOT CONNECTED"}, {{true, -1, -1}, "MEASURING"}, {{true, 10.5f, 0}, "TOO FAR"},
                 {{true, 1, 5.5f}, "TOO FAR"},      {{true, 5.5f, 0}, "MAY SLOW"},   {{true, 1, 2.5f}, "MAY SLOW"},
                 {{true, 5, 2}, "GOOD"}};
    for (const auto& c : cases)
        EXPECT_EQ(link_quality(c.link), c.quality) << c.link.delay_ms << " " << c.link.jitter_ms;
}
