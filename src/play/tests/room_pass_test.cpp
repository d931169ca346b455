// The network game's work of a pass, on an injected clock: a joiner's wait for the host's answer,
// a hosted lobby game's listing, and the take-over when the session made this PC the host.
#include "play/room_pass.hpp"

#include "net/transport/address.hpp"
#include "run/shared.hpp"

#include "../../net/lobby/tests/recording_session.hpp"

#include <gtest/gtest.h>

namespace {

// Passes are given their time in nanoseconds, so 45 * kS is the 45 s named in the lines. The waits
// are tested by handing in later times, not by sleeping.
constexpr int64_t kS = 1'000'000'000;

// The pass works on the game through the holder, so game is declared ahead of it, and so are the
// lists its callbacks write to. A test sets the game's flags directly, calls pass() with a time,
// and reads what was printed or sent.
struct Stand {
    std::unique_ptr<ui::NetGame> game = std::make_unique<ui::NetGame>();
    std::vector<std::string> lines;
    std::vector<std::string> sent;
    RoomPass pass;
    // Borrowed from the game, which owns the recorder through lobby_side, so it is good only while
    // that game stands.
    lobbytest::RecordingSession* session = nullptr;
    explicit Stand(ui::LobbyFlowSettings lobby = {})
        : pass(game, std::move(lobby), [this](const std::string& l) { lines.push_back(l); }) {
        // The game's own lines and the pass's go into one list, which lets a test check their
        // order against each other.
        game->print = [this](const std::string& l) { lines.push_back(l); };
        auto s = std::make_unique<lobbytest::RecordingSession>();
        session = s.get();
        game->lobby_side = std::move(s);
        pass.send_update = [this](ui::NetGame&, const net::Json& m) { sent.push_back(m.write()); };
    }
};

// The wait is counted from the first pass that finds it, not from the clock's zero, so the test
// starts at 1000 s. The passes at 14, 29 and 44 s fall just short of a step and print nothing,
// those at 15 and 30 s print one line each, and the one at 45 s gives up and marks the game
// failed.
TEST(RoomPass, AJoinerWaitsForTheHostsAnswerAndGivesUpAt45s) {
    for (const bool watch : {false, true}) {
        SCOPED_TRACE(watch ? "watching" : "joining");
        Stand s;
        // This session is never told to host or join, so it stays without a room and the answer
        // can't come.
        s.game->session = std::make_unique<net::Session>(net::Session::Callbacks{}, 1);
        s.game->watching = watch;
        s.game->in_room = true;
        const int64_t t0 = 1000 * kS;
        for (const int64_t at : {int64_t(0), 14 * kS, 15 * kS, 29 * kS, 30 * kS, 44 * kS}) s.pass.pass(t0 + at, {}, "ANN");
        EXPECT_EQ(s.lines, (std::vector<std::string>{"net: still waiting for the host's answer after 15 s\n",
                                                     "net: still waiting for the host's answer after 30 s\n"}));
        EXPECT_FALSE(s.game->failed);
        s.pass.pass(t0 + 45 * kS, {}, "ANN");
        const std::string why = std::string("No answer from the host's computer (") + (watch ? "watching" : "joining") +
                                "): its network may block players from outside, or it has just closed the game.";
        ASSERT_EQ(s.lines.size(), 4u);
        EXPECT_EQ(s.lines[2], "net: no answer from the host's computer in 45 s: given up\n");
        EXPECT_EQ(s.lines[3], "net: failed: " + why + "\n");
        EXPECT_TRUE(s.game->failed);
        EXPECT_EQ(s.game->shown_text(), why);
        // A failed game waits no more.
        s.pass.pass(t0 + 90 * kS, {}, "ANN");
        EXPECT_EQ(s.lines.size(), 4u);
    }
}

// Before the start a lost room ends for anyone but the host, and the banner depends on whether the
// game was joined to watch. After the start it ends only for a spectator: a player goes on with
// the game, so no banner is given.
TEST(RoomPass, ARoomThatEndedBeforeItsGameOrWhileWatchedIsLeftOnce) {
    struct Case {
        const char* name;
        bool started, spectator, joined_to_watch, hosting, lost;
        const char* banner;  // null: the room stays
    };
    const Case cases[] = {
        {"a joiner before the start", false, false, false, false, true, "THE HOST CLOSED THE ROOM"},
        {"joined to watch, before the start", false, false, true, false, true, "COULDN'T WATCH: THE HOST STOPPED ANSWERING"},
        {"watching the started game", true, true, true, false, true, "THE GAME YOU WATCHED ENDED"},
        {"a player of the started game", true, false, false, false, true, nullptr},
        {"the host", false, false, false, true, true, nullptr},
        {"the room still there", true, true, true, false, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stand s;
        s.game->started = c.started;
        s.game->watching = c.joined_to_watch;
        s.game->hosting = c.hosting;
        s.game->in_room = true;
        std::vector<std::string> banners;
        s.pass.room_lost = [&](const ui::NetGame&) { return c.lost; };
        s.pass.on_room_ended = [&](const std::string& b) { banners.push_back(b); };
        // The room is reported lost on each of the three passes and the callback leaves the game
        // in place, so the pass itself has to remember that it has already told of the end.
        for (int64_t at = 1; at <= 3; ++at) s.pass.pass(at * kS, {}, "ANN", c.spectator);
        EXPECT_EQ(banners, c.banner ? std::vector<std::string>{c.banner} : std::vector<std::string>{});
        // An ended room waits for no answer.
        if (c.banner) EXPECT_TRUE(s.lines.empty());
    }
}

TEST(RoomPass, AnAnsweredJoinAndAHostDontWait) {
    net::confine_to_loopback();
    Stand answered;
    answered.game->session = std::make_unique<net::Session>(net::Session::Callbacks{}, 1);
    // Hosting is the short way to a session that is in a room, the state an answered join reaches,
    // without a second session to answer it.
    ASSERT_TRUE(answered.game->session->host("ANN", 2));  // a session in its room
    answered.game->in_room = true;
    Stand host;
    host.game->hosting = true;
    host.game->in_room = true;
    // Sixty passes a second apart go beyond both reminders and the 45 s limit, so empty lists show
    // that no wait was ever begun.
    for (Stand* s : {&answered, &host})
        for (int64_t at = 1; at <= 60; ++at) s->pass.pass(at * kS, {}, "ANN");
    EXPECT_TRUE(answered.lines.empty());
    EXPECT_TRUE(host.lines.empty());
}

// An update goes out only when its text would differ from the last one sent. Seats taken are the
// names that aren't empty, so {"ANN", ""} counts 1.
TEST(RoomPass, AHostedLobbyGamesListingFollowsItsSeatsAndPlace) {
    Stand s;
    s.game->hosting = s.game->through_lobby = true;
    s.session->names = {"ANN", ""};
    s.pass.pass(kS, {5, 2, 3}, "ANN");  // still offering
    EXPECT_TRUE(s.sent.empty());
    s.game->in_room = true;
    struct Step {
        std::vector<std::string> names;
        bool started;
        RoomListing listing;
        const char* sent;  // null: nothing
    };
    // A listing holds stage, area and difficulty. Until the start stage and area are sent as 0, so
    // going from {5, 2, 3} to {6, 1, 3} changes nothing and stays silent. The start alone then
    // brings out stage 6 and area 1, and later a new difficulty is enough for another update.
    const Step steps[] = {
        {{"ANN", ""}, false, {5, 2, 3}, R"({"t":"update","taken":1,"started":false,"stage":0,"area":0,"difficulty":3})"},
        {{"ANN", ""}, false, {6, 1, 3}, nullptr},  // before the start the place isn't told
        {{"ANN", "BEA"}, false, {6, 1, 3}, R"({"t":"update","taken":2,"started":false,"stage":0,"area":0,"difficulty":3})"},
        {{"ANN", "BEA"}, true, {6, 1, 3}, R"({"t":"update","taken":2,"started":true,"stage":6,"area":1,"difficulty":3})"},
        {{"ANN", "BEA"}, true, {6, 1, 3}, nullptr},
        {{"ANN", "BEA"}, true, {6, 1, 4}, R"({"t":"update","taken":2,"started":true,"stage":6,"area":1,"difficulty":4})"},
    };
    int64_t now = 2 * kS;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.sent ? step.sent : "nothing");
        s.sent.clear();
        s.session->names = step.names;
        s.game->started = step.started;
        s.pass.pass(now += kS, step.listing, "ANN");
        EXPECT_EQ(s.sent, step.sent ? std::vector<std::string>{step.sent} : std::vector<std::string>{});
    }
}

// The host's session announces where the room's game is and its difficulty: told on a change, each
// change logged once, the place only once the game has started.
TEST(RoomPass, AHostTellsItsSessionTheRoomsPlaceAndDifficulty) {
    Stand s;
    s.game->hosting = true;
    std::vector<std::string> given;
    s.pass.give_session = [&](ui::NetGame&, const RoomListing& l) {
        given.push_back(std::to_string(l.stage) + "," + std::to_string(l.area) + "," + std::to_string(l.difficulty));
    };
    struct Step {
        bool started;
        RoomListing listing;
        std::vector<std::string> lines;
    };
    // The area in the log is one less than in the listing: 7 prints as 6 and 88 as 87. A
    // difficulty of 0 is logged as not known. The first step equals what a fresh session already
    // announces, so neither a line nor a call follows.
    const Step steps[] = {
        {false, {0, 0, 0}, {}},  // what a fresh session announces
        {false, {2, 7, 3}, {"net: the room's difficulty: Normal\n"}},
        {true, {2, 7, 3}, {"net: the room's listing: Stage 2 \u00b7 The Outer Reef (area 6)\n"}},
        {true, {2, 7, 3}, {}},
        {true, {4, 88, 5}, {"net: the room's listing: Final Stage \u00b7 The Throne (area 87)\n",
                            "net: the room's difficulty: Hardest\n"}},
        {true, {4, 88, 0}, {"net: the room's difficulty: not known\n"}},
    };
    int64_t now = kS;
    size_t calls = 0;
    for (const Step& step : steps) {
        s.lines.clear();
        s.game->started = step.started;
        s.pass.pass(now += kS, step.listing, "ANN");
        EXPECT_EQ(s.lines, step.lines) << now / kS;
        // A step with lines counts once however many it logs: the change to {4, 88, 5} prints two
        // lines but reaches the session in one call.
        calls += step.lines.empty() ? 0 : 1;
    }
    EXPECT_EQ(given, (std::vector<std::string>{"0,0,3", "2,7,3", "4,88,5", "4,88,0"}));
    EXPECT_EQ(given.size(), calls);

    // A joiner's session announces nothing.
    Stand joiner;
    // The copied callback still writes to the same list, so a call made for the joiner would show
    // as one entry too many.
    joiner.pass.give_session = s.pass.give_session;
    joiner.game->started = true;
    joiner.pass.pass(kS, {2, 7, 3}, "BEA");
    EXPECT_EQ(given.size(), calls);
}

// The session already says this PC is the host while the game's own flag doesn't. The pass takes
// over only in a started game: on this network that is done at once, while through the lobby a
// worker also asks the lobby, gets no answer within 50 ms, and the shown text says so.
TEST(RoomPass, TheSessionsNewHostTakesTheRoomOverInTheLobby) {
    struct Case {
        const char* name;
        bool through_lobby, started;
        bool takes;
        const char* shown_after;
    };
    const Case cases[] = {
        {"before the start", true, false, false, ""},
        {"this network", false, true, true, "The host left: you host the room now"},
        {"through the lobby", true, true, true, "You host the room now (the lobby didn't answer)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui::LobbyFlowSettings lobby;
        lobby.limits.answer_ms = 50;  // no lobby here: the take-over's wait ends at once
        lobby.limits.log = [](const std::string&) {};
        Stand s(lobby);
        s.session->is_host = true;
        s.game->through_lobby = c.through_lobby;
        s.game->started = c.started;
        s.game->in_room = true;
        s.pass.pass(kS, {}, "BEA");
        // Checked before the worker is joined, because the pass sets the flag itself and doesn't
        // leave it to the worker.
        EXPECT_EQ(s.game->hosting, c.takes);
        // The worker writes the final text, so it has to end before the text is read.
        if (s.game->worker.joinable()) s.game->worker.join();
        EXPECT_EQ(s.game->shown_text(), c.shown_after);
        EXPECT_TRUE(s.game->in_room);
        // Once is enough.
        s.pass.pass(2 * kS, {}, "BEA");
        // A joined thread is no longer joinable, so a joinable one here would mean that the second
        // pass had begun another take-over.
        EXPECT_FALSE(s.game->worker.joinable());
    }
}

}  // namespace

namespace {

// The watched board's input word is replaced only when the game has started and the menu is open
// at the same time; with either missing it stays at 0x12.
TEST(RoomPass, TheWatchedSeatSeesNoControlsWhileAStartedGamesMenuIsOpen) {
    struct Case {
        bool started, menu_open;
        int want;
    };
    for (const Case c : {Case{true, true, 0xFFFFFF}, Case{true, false, 0x12}, Case{false, true, 0x12}}) {
        SCOPED_TRACE(std::to_string(c.started) + std::to_string(c.menu_open));
        Shared shared;
        shared.show_board = 2;
        // Each board gets the same mark, so a write to a board other than the watched one, number
        // 2, would show in the check of board 0.
        for (BoardSlot& b : shared.boards) b.window.input_word = 0x12;
        hold_watched_seat_while_menu_open(shared, c.started, c.menu_open);
        EXPECT_EQ(shared.boards[2].window.input_word, c.want);
        EXPECT_EQ(shared.boards[0].window.input_word, 0x12);
    }
}

}  // namespace
