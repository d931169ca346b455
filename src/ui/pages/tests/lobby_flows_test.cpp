// The lobby flows against the test lobby (TLS on loopback): every text a network game or an
// arcade-link room shows on the way, over a recording session and the lobby's scripted answers;
// one join of each kind over real sessions and rooms; and the order in which a network game and
// an arcade-link menu let their flow, session, room and lobby go.
#include "ui/pages/lobby_flows.hpp"

#include "ui/notices.hpp"
#include "ui/pages/room_texts.hpp"

#include "fake_lobby_process.hpp"
#include "recording_session.hpp"
#include "support/eventually.hpp"
#include "support/namespace.hpp"
#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Each test scripts the fake lobby, starts a flow from the shared settings, waits for the flow's
// thread to finish and then reads the texts, flags and session calls it left. The scripts travel
// over a connection of their own and hold for later connections, so they must be in place before a
// flow connects. Settings are copied into a start or a link menu, so a limit changed afterwards on
// the fixture doesn't reach it. Most tests stand a recording session in for the real one; one test
// runs real sessions and rooms end to end.
constexpr std::uint64_t kBuild = 0x00c0ffee00000007ull;
constexpr int kHangMs = 30000;  // guards against a hang only
constexpr int kSilentMs = 400;  // how long a lobby scripted to say nothing is waited for

// The result is dereferenced unchecked, and text that is no JSON gives an empty result, so this is
// only for literals known to parse.
net::Json parse(const std::string& text) { return *net::parse_json(text); }

// Collects lines that flow threads and rooms write while the test thread reads. The function from
// fn() keeps a pointer to this object, so the object has to outlive whatever holds that function.
struct Lines {
    std::mutex lock;
    std::vector<std::string> lines;
    std::function<void(const std::string&)> fn() {
        return [this](const std::string& l) {
            std::lock_guard<std::mutex> hold(lock);
            lines.push_back(l);
        };
    }
    // Returns a copy made under the lock, so a caller can walk the lines while other threads go on
    // adding.
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> hold(lock);
        return lines;
    }
};

// A port on loopback where nothing listens.
std::string unreachable_url() { return "wss://127.0.0.1:1/v1/lobby"; }

// The scripting client is declared last and so is destroyed first, while the lobby it is connected
// to still exists. A skip or a failed assertion in SetUp keeps the test body from running.
class LobbyFlows : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!lobbytest::lobby_available(why)) GTEST_SKIP() << why;
        if (!nettest::in_namespace()) net::confine_to_loopback();
        ASSERT_TRUE(lobby_.start(testsupport::fresh_folder("lobby-flows"), "", why)) << why;
        settings_.url = lobby_.url();
        settings_.options = net::LobbyOptions{"0.2.1", lobby_.ca_file(), {}};
        // All waits start at the hang bound, so a slow machine can't turn an expected answer into
        // a timeout text. Cases that expect silence lower the limits themselves.
        settings_.limits.welcome_ms = settings_.limits.answer_ms = settings_.limits.turn_ms = kHangMs;
        settings_.limits.stun = "";
        settings_.limits.log = log_.fn();
        // This connection has its welcome before any script is set, so a test that replaces the
        // answer to "hello" changes what the flows get and not this client.
        scripter_ = std::make_unique<net::LobbyClient>(settings_.options);
        scripter_->connect(net::id_text(kBuild), "script", lobby_.url(), "");
        ASSERT_TRUE(scripter_->wait_for("welcome", kHangMs)) << scripter_->error();
    }
    // Every later connection's next message of `type` answered with `with` (JSON; "null": the
    // lobby's own answer again).
    void every(const std::string& type, const std::string& with) {
        // `with` goes in as raw JSON, not as a quoted string: every("join", "[]") sends "with":[],
        // an empty list of answers, which makes the lobby stay silent on a join.
        scripter_->send(parse(R"({"t":"test","do":"answer","every":true,"to":")" + type + R"(","with":)" + with + "}"));
        // The echo's return shows that the lobby has got past the script sent before it on the
        // same connection. Without this wait a flow could connect first and meet the old answer. A
        // failed assertion here leaves only this helper, not the calling test.
        scripter_->send(parse(R"({"t":"echo"})"));
        ASSERT_TRUE(scripter_->wait_for("echo", kHangMs));
    }
    // A start whose games get a recording session.
    ui::NetGameStart start(lobbytest::RecordingSession*& session, const std::string& name = "Bea") {
        ui::NetGameStart s;
        s.build_id = kBuild;
        s.player_name = name;
        s.lobby = settings_;
        // The caller's pointer is captured by reference, so it must still exist when the flow
        // makes its session. The game owns the session; the pointer is good only as long as the
        // game lives.
        s.make_session = [&session](ui::NetGame& game) {
            auto r = std::make_unique<lobbytest::RecordingSession>();
            session = r.get();
            game.lobby_side = std::move(r);
        };
        return s;
    }
    lobbytest::FakeLobby lobby_;
    ui::LobbyFlowSettings settings_;
    Lines log_;
    std::unique_ptr<net::LobbyClient> scripter_;
};

// This answer carries no "key", which is why the recorded join and watch calls read "no key". The
// other fields show up there too: session a1, host 'Ann', 3 seats and the one candidate.
const char* kRoom = R"([{"t":"joining","session":"00000000000000a1","name":"Ann","seats":3,"candidates":["127.0.0.1:40002"]}])";

TEST_F(LobbyFlows, WhatANetworkGameShowsOnItsWay) {
    struct Case {
        const char* name;
        const char* script_type;  // the lobby's answer replaced, or none
        const char* script;
        bool offer;            // else join (or watch) by the code "K7Q2ZD"
        // The value has two meanings, chosen by `offer`. When offering, 0 is this network only, 1
        // is listed through the lobby and 2 is private through the lobby.
        int where_or_watch;    // offer: where; join: 1 to watch
        bool session_opens;    // start and host
        bool in_room;
        const char* shown;
        // Order counts: the calls are compared as one string, so "set_country nl|start" also
        // checks that the country is set before the session starts.
        const char* session_calls;  // joined with "|"
    };
    // The session calls show how far each flow got. A refused hello leaves none, because the
    // session isn't touched before the welcome; an unknown code stops after start; a game offered
    // on this network has no set_country, since no lobby took part.
    const Case cases[] = {
        {"joined", "join", kRoom, false, 0, true, true, "Joining K7Q2ZD...",
         "set_country nl|start|join 00000000000000a1 00c0ffee00000007 'Ann' 3 [127.0.0.1:40002] no key as Bea"},
        {"watched", "join", kRoom, false, 1, true, true, "Watching K7Q2ZD...",
         "set_country nl|start|watch 00000000000000a1 00c0ffee00000007 'Ann' 3 [127.0.0.1:40002] no key as Bea"},
        {"unknown code", nullptr, nullptr, false, 0, true, false, "Can't join K7Q2ZD: no room K7Q2ZD",
         "set_country nl|start"},
        {"watch refused by the session", "join", kRoom, false, 1, true, false,
         "Can't watch K7Q2ZD: a different game or build",
         "set_country nl|start|watch 00000000000000a1 00c0ffee00000007 'Ann' 3 [127.0.0.1:40002] no key as Bea"},
        {"join unanswered", "join", "[]", false, 0, true, false, "Can't join K7Q2ZD: the lobby didn't answer",
         "set_country nl|start"},
        {"session can't start", nullptr, nullptr, false, 0, false, false, "a different game or build",
         "set_country nl|start"},
        {"hello refused", "hello", R"([{"t":"error","why":"this build is too old"}])", false, 0, true, false,
         "No lobby: this build is too old", ""},
        {"offered, listed", "host", R"([{"t":"hosted","code":"Q4RT7N"}])", true, 1, true, true,
         "Listed on the internet: waiting for players", "set_country nl|host Bea 3"},
        {"offered, private", "host", R"([{"t":"hosted","code":"Q4RT7N"}])", true, 2, true, true,
         "Private: waiting for players", "set_country nl|host Bea 3"},
        {"offer can't host", nullptr, nullptr, true, 1, false, false, "Can't offer a game: a different game or build",
         "set_country nl|host Bea 3"},
        {"offer unanswered", "host", "[]", true, 1, true, false, "The lobby didn't take the game",
         "set_country nl|host Bea 3"},
        {"offer refused", "host", R"([{"t":"error","why":"no"}])", true, 2, true, false,
         "The lobby didn't take the game", "set_country nl|host Bea 3"},
        {"offered on this network", nullptr, nullptr, true, 0, true, true,
         "Offered on this network: waiting for players", "host Bea 3"},
        {"offered on this network, refused", nullptr, nullptr, true, 0, false, false,
         "Can't offer a game: a different game or build", "host Bea 3"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Scripts stay in force for all later connections, so the previous case's answers are put
        // back to the lobby's own before this case sets its one replacement.
        for (const char* type : {"join", "host", "hello"}) every(type, "null");
        if (k.script_type) every(k.script_type, k.script);
        // Only a case scripted with "[]" is meant to run out of time, so only it gets the short
        // wait. This has to come before start(), which copies the settings.
        settings_.limits.answer_ms = settings_.limits.welcome_ms =
            k.script && std::string(k.script) == "[]" ? kSilentMs : kHangMs;
        lobbytest::RecordingSession* session = nullptr;
        auto s = start(session);
        // A session that opens but refuses the room it is offered.
        struct Refusing : lobbytest::RecordingSession {
            // The base call records the attempt before the refusal, so the watch still appears in
            // the case's expected calls.
            bool watch(const net::LobbyJoining& room, std::uint64_t build, const std::string& name) override {
                RecordingSession::watch(room, build, name);
                return false;
            }
        };
        // The refusing session is picked by the case's name, so renaming that case in the table
        // means changing this string as well.
        const bool refuses = std::string(k.name) == "watch refused by the session";
        // `opens` and `refuses` are captured by value for this case. The raw pointer is taken
        // before ownership moves into the game, as `r` is empty afterwards.
        s.make_session = [&session, opens = k.session_opens, refuses](ui::NetGame& game) {
            auto r = refuses ? std::make_unique<Refusing>() : std::make_unique<lobbytest::RecordingSession>();
            r->opens = opens;
            session = r.get();
            game.lobby_side = std::move(r);
        };
        Lines shown;
        s.print = shown.fn();
        std::unique_ptr<ui::NetGame> game =
            k.offer ? ui::offer_action(k.where_or_watch, 3, s) : ui::join_by_code_action("K7Q2ZD", k.where_or_watch, s);
        // Joining a thread that was never started throws, hence the question first. Once the join
        // returns, the flow writes nothing more and the checks below read final values.
        if (game->worker.joinable()) game->worker.join();
        EXPECT_EQ(game->shown_text(), k.shown);
        EXPECT_EQ(game->in_room.load(), k.in_room);
        EXPECT_EQ(game->failed.load(), !k.in_room);
        EXPECT_EQ(game->hosting, k.offer);
        // Only an offer on this network (offer with 0) stays off the lobby. A join with 0 still
        // goes through it, because there 0 just means not watching.
        EXPECT_EQ(game->through_lobby, !(k.offer && k.where_or_watch == 0));
        std::string calls;
        for (const auto& c : session->calls()) calls += (calls.empty() ? "" : "|") + c;
        EXPECT_EQ(calls, k.session_calls);
        // A failure must also be the last line printed, for example "net: failed: The lobby didn't
        // take the game".
        if (!k.in_room) {
            const auto lines = shown.all();
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), std::string("net: failed: ") + k.shown + "\n");
        }
        // The code comes from the scripted "hosted" answer. A game offered on this network gets
        // none, so it is left out here.
        if (k.offer && k.in_room && k.where_or_watch) {
            EXPECT_EQ(game->code(), "Q4RT7N");
        }
        // A joining game keeps the code it was asked for even when the join fails.
        if (!k.offer) {
            EXPECT_EQ(game->code(), "K7Q2ZD");
        }
    }
}

TEST_F(LobbyFlows, WithTheLobbyUnreachableEveryFlowSaysWhy) {
    settings_.url = unreachable_url();
    lobbytest::RecordingSession* session = nullptr;
    for (bool offer : {false, true}) {
        auto s = start(session);
        s.print = [](const std::string&) {};
        auto game = offer ? ui::offer_action(1, 2, s) : ui::join_by_code_action("K7Q2ZD", false, s);
        game->worker.join();
        const std::string shown = game->shown_text();
        // rfind from position 0 tests for a prefix. What follows it is the connection error, whose
        // words may differ between systems, so the next check only asks that there is some.
        EXPECT_EQ(shown.rfind("No lobby: the lobby: ", 0), 0u) << shown;
        EXPECT_GT(shown.size(), std::string("No lobby: the lobby: ").size());
        EXPECT_TRUE(game->failed);
        // The session was made, since the pointer is set, but the flow must fail at the connection
        // before calling it.
        EXPECT_TRUE(session->calls().empty());
    }
    ui::LinkMenu link;
    link.build_id = kBuild;
    link.player_name = "Bea";
    link.where = 1;
    link.lobby_settings = settings_;
    link.room_log = [](const std::string&) {};
    ui::host_link_room(link);
    link.thread.join();
    EXPECT_FALSE(link.busy);
    // The link room shows the same reason as a network game, but without "No lobby: " in front.
    EXPECT_EQ(link.error_text().rfind("the lobby: ", 0), 0u) << link.error_text();
}

TEST_F(LobbyFlows, ATakeOverListsTheRoomAgainUnderTheOldCode) {
    for (bool answered : {true, false}) {
        SCOPED_TRACE(answered);
        // The second pass leaves the takeover unanswered: the room must still be hosted, only
        // without a code.
        every("host", answered ? R"([{"t":"hosted","code":"N3WC0D"}])" : "[]");
        settings_.limits.answer_ms = answered ? kHangMs : kSilentMs;
        lobbytest::RecordingSession* session = nullptr;
        // new_net_game starts no flow, so the test connects the lobby itself. The welcome has to
        // be in before take_over_room is called.
        auto game = ui::new_net_game(start(session));
        // Two names and one empty seat make three seats, and the takeover must ask for all 3, not
        // just the 2 taken.
        session->names = {"Ann", "Bea", ""};
        game->print = [](const std::string&) {};
        game->lobby.connect(net::id_text(kBuild), "Bea", lobby_.url(), "");
        ASSERT_TRUE(game->lobby.wait_for("welcome", kHangMs));
        game->set_code("0LDC0D");
        // Any value but 0 would do here: it lets the check below see that the takeover resets the
        // count.
        game->last_taken = 3;
        ui::take_over_room(*game, "Bea", settings_);
        EXPECT_TRUE(game->in_room);
        EXPECT_FALSE(game->failed);
        EXPECT_EQ(game->last_taken, 0u);
        // The old code is dropped in both passes, replaced by the new one or left empty when the
        // lobby is silent.
        EXPECT_EQ(game->code(), answered ? "N3WC0D" : "");
        EXPECT_EQ(game->shown_text(), answered ? "You host the room now" : "You host the room now (the lobby didn't answer)");
        bool asked = false;
        for (const auto& text : lobby_.received()) {
            const auto parsed = net::parse_json(text);  // the lobby's own "closed" lines are no JSON
            if (!parsed) continue;
            const net::Json& m = *parsed;
            if (net::message_type(m) != "host" || net::read_text(m, "takeover") != "0LDC0D") continue;
            asked = true;
            EXPECT_EQ(m["seats"].number, 3);
            EXPECT_FALSE(m["public"].number);
            EXPECT_EQ(net::read_text(m, "session"), "0123456789abcdef");
        }
        EXPECT_TRUE(asked);
    }
}

TEST_F(LobbyFlows, TheStartedUpdateCountsTheNamedSeats) {
    lobbytest::RecordingSession* session = nullptr;
    auto game = ui::new_net_game(start(session));
    // Four seats, of which "Ann" and "Cid" are named, so the update must say 2 taken.
    session->names = {"Ann", "", "Cid", ""};
    game->lobby.connect(net::id_text(kBuild), "Ann", lobby_.url(), "");
    ASSERT_TRUE(game->lobby.wait_for("welcome", kHangMs));
    ui::send_started_update(*game);
    EXPECT_EQ(game->last_taken, 2u);
    // The update has no answer to wait for. The echo sent after it on the same connection shows
    // that the lobby has read it, so received() can be searched.
    game->lobby.send(parse(R"({"t":"echo"})"));
    ASSERT_TRUE(game->lobby.wait_for("echo", kHangMs));
    const auto got = lobby_.received();
    EXPECT_NE(std::find(got.begin(), got.end(), R"({"t":"update","taken":2,"started":true})"), got.end());
}

// The game goes while its flow still waits on the lobby: the flow ends first, then the session,
// and the lobby connection is still there for both.
TEST_F(LobbyFlows, AGameThatGoesJoinsItsFlowBeforeItsSessionAndItsLobby) {
    every("join", "[]");
    settings_.limits.answer_ms = kSilentMs;
    // Its destructor runs while the game is being torn down and notes the state of the game's
    // other members at that moment. It reads them through a plain pointer, so the worker, the flag
    // and the lobby must all outlast the session.
    struct Watched : lobbytest::RecordingSession {
        ui::NetGame* game = nullptr;
        bool* flow_ended = nullptr;
        bool* lobby_alive = nullptr;
        ~Watched() override {
            *flow_ended = game->failed && !game->worker.joinable();
            *lobby_alive = game->lobby.connected && !game->lobby.closed;
        }
    };
    // Declared before the game, as the session's destructor writes to them while the game goes.
    bool flow_ended = false, lobby_alive = false;
    ui::NetGameStart s;
    s.build_id = kBuild;
    s.player_name = "Bea";
    s.lobby = settings_;
    s.make_session = [&](ui::NetGame& game) {
        auto w = std::make_unique<Watched>();
        w->game = &game;
        w->flow_ended = &flow_ended;
        w->lobby_alive = &lobby_alive;
        game.lobby_side = std::move(w);
    };
    s.print = [](const std::string&) {};
    auto game = ui::join_by_code_action("K7Q2ZD", false, s);
    // Waits until the flow is connected, so that the game is dropped with the flow in the middle
    // of its work. The join is scripted to stay unanswered.
    ASSERT_TRUE(nettest::eventually([&] { return game->lobby.connected.load(); }));
    // Returns only when the flow has given up, after about 400 ms. `failed` being set with the
    // worker no longer joinable proves that the thread ended and was joined before the session
    // went.
    game.reset();
    EXPECT_TRUE(flow_ended);
    EXPECT_TRUE(lobby_alive);
}

// An arcade-link room through the lobby: what its pages show when the flow fails, the busy flag
// while it works, and the pages opened at once.
TEST_F(LobbyFlows, WhatAnArcadeLinkRoomShowsWhenTheLobbyFails) {
    struct Case {
        const char* name;
        const char* type;
        const char* script;
        const char* code;  // to join; empty to host
        const char* error;
    };
    // A failed welcome reads "can't reach the lobby" here even if the lobby gave a reason, unlike
    // a network game, which shows the lobby's words.
    const Case cases[] = {
        {"host refused", "host", R"([{"t":"error","why":"too many rooms"}])", "", "too many rooms"},
        {"host unanswered", "host", "[]", "", "the lobby didn't answer"},
        {"unknown code", nullptr, nullptr, "ZZZZZZ", "no room ZZZZZZ"},
        {"join unanswered", "join", "[]", "ZZZZZZ", "the lobby didn't answer"},
        {"no welcome", "hello", "[]", "", "can't reach the lobby"},
        {"no welcome but an error", "hello", R"([{"t":"error","why":"this build is too old"}])", "ZZZZZZ",
         "can't reach the lobby"},
    };
    // One menu serves all the cases, so each also checks that the error and pages of the case
    // before are replaced.
    ui::LinkMenu link;
    link.build_id = kBuild;
    link.player_name = "Bea";
    link.where = 2;
    link.lobby_settings = settings_;
    link.room_log = [](const std::string&) {};
    std::vector<std::string> pages;
    link.reset_to_first_page = [&] { pages.push_back("first"); };
    // Checked inside the callback because it is about the moment the room page opens: the code
    // isn't known yet, so the page must show "...".
    link.open_room_page = [&] {
        pages.push_back("room");
        EXPECT_EQ(ui::link_room_code_text(link.lobby.get(), link.busy), "...");
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        for (const char* type : {"join", "host", "hello"}) every(type, "null");
        if (k.type) every(k.type, k.script);
        // The menu has its own copy of the settings, so the limits are changed there. The case
        // before waited for `busy` to clear, so no flow is reading them.
        link.lobby_settings.limits.answer_ms = link.lobby_settings.limits.welcome_ms =
            k.script && std::string(k.script) == "[]" ? kSilentMs : kHangMs;
        pages.clear();
        if (*k.code)
            ui::join_listed_link_room(link, {k.code, 2, 1, false});
        else
            ui::host_link_room(link);
        // Compared without waiting: both pages must have opened, in this order, before the call
        // returned.
        EXPECT_EQ(pages, (std::vector<std::string>{"first", "room"}));
        ASSERT_TRUE(nettest::eventually([&] { return !link.busy; }));
        EXPECT_EQ(link.error_text(), k.error);
        EXPECT_EQ(ui::link_room_code_text(link.lobby.get(), link.busy), "...");
    }
    link.leave();
    EXPECT_FALSE(link.room);
    EXPECT_FALSE(link.lobby);
}

// Real sessions and rooms on loopback through the lobby: a network game joined by its code, an
// arcade-link room joined by its code, and one heard on this network.
TEST_F(LobbyFlows, OneJoinOfEachKindOverRealSessionsAndRooms) {
    // No make_session is set, so these games get their real sessions.
    ui::NetGameStart s;
    s.build_id = kBuild;
    s.lobby = settings_;
    s.print = [](const std::string&) {};
    {
        SCOPED_TRACE("network game by code");
        s.player_name = "Ann";
        auto host = ui::offer_action(2, 2, s);
        host->worker.join();
        ASSERT_TRUE(host->in_room) << host->shown_text();
        std::atomic<bool> stop{false};
        // The lobby's joiners reach the host's session through this call, so it must keep running
        // while Bea joins. Until the pump is joined, only EXPECT is used: a fatal assertion would
        // return with the thread still joinable and end the program.
        std::thread pump([&] {  // the main loop's service of a hosted game
            while (!stop) {
                net::lobby_take_joiners(host->lobby, *host->lobby_side, settings_.limits);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        s.player_name = "Bea";
        auto joiner = ui::join_by_code_action(host->code(), false, s);
        joiner->worker.join();
        EXPECT_TRUE(joiner->in_room) << joiner->shown_text();
        EXPECT_EQ(joiner->shown_text(), "Joining " + host->code() + "...");
        // The game's own in_room says that the flow is done. The session gets its seat only after
        // contact with the host, so that is waited for separately.
        EXPECT_TRUE(nettest::eventually([&] { return joiner->session->in_room(); }));
        EXPECT_TRUE(nettest::eventually([&] { return host->session->seat_names().at(1) == "Bea"; }));
        stop = true;
        pump.join();
    }

    auto menu = [&](const char* name, int where) {
        auto link = std::make_unique<ui::LinkMenu>();
        link->build_id = kBuild;
        link->player_name = name;
        link->where = where;
        link->lobby_settings = settings_;
        link->room_log = [](const std::string&) {};
        return link;
    };
    // Takes one view and judges it whole: the guest in seat 1, Ann in seat 0 and seat 1 taken.
    auto joined = [](const ui::LinkMenu& link) {
        const auto view = link.room->view();
        return view.our_seat == 1 && view.seats[0].name == "Ann" && view.seats[1].taken;
    };
    {
        SCOPED_TRACE("arcade-link room by code");
        auto host = menu("Ann", 1);
        ui::host_link_room(*host);
        ASSERT_TRUE(nettest::eventually([&] { return !host->busy; }));
        ASSERT_EQ(host->error_text(), "");
        const std::string code = host->lobby->code;
        ASSERT_FALSE(code.empty());
        EXPECT_EQ(ui::link_room_code_text(host->lobby.get(), host->busy), code);
        // `where` is 0 and the join still goes through the lobby, as it only matters for hosting.
        auto guest = menu("Bea", 0);
        ui::join_listed_link_room(*guest, {code, 2, 1, false});
        // The host has no main loop here, so the condition serves its lobby on each try. Without
        // that nobody would pass the guest on to the host's room.
        ASSERT_TRUE(nettest::eventually([&] {
            net::lobby_serve_link(*host->lobby, *host->room);
            return !guest->busy;
        }));
        ASSERT_EQ(guest->error_text(), "");
        EXPECT_TRUE(nettest::eventually([&] {
            net::lobby_serve_link(*host->lobby, *host->room);
            return joined(*guest);
        }));
        EXPECT_TRUE(nettest::eventually([&] { return host->lobby->taken == 2; }));
    }
    {
        SCOPED_TRACE("arcade-link room on this network");
        Lines rooms;  // outlives the rooms that write to it
        auto host = menu("Ann", 0);
        std::vector<std::string> pages;
        host->reset_to_first_page = [&] { pages.push_back("first"); };
        host->open_room_page = [&] { pages.push_back("room"); };
        ui::host_link_room(*host);
        ASSERT_TRUE(host->room);
        EXPECT_FALSE(host->thread.joinable());  // no lobby, no flow
        EXPECT_EQ(pages, (std::vector<std::string>{"first", "room"}));
        // Hosting again replaces the room: the first one's socket is closed before the second opens.
        host->room_log = rooms.fn();
        ui::host_link_room(*host);
        ASSERT_TRUE(host->room);
        // The log was attached after the first hosting, so exactly one line is expected, from the
        // second room.
        EXPECT_EQ(rooms.all(), (std::vector<std::string>{"direct: hosting a room of 2 on port " +
                                                         std::to_string(host->room->port())}));
        EXPECT_EQ(pages.size(), 4u);

        auto guest = menu("Bea", 0);
        const net::Address at{0x7F000001u, host->room->port(), false};
        // A room that started, or is full, is left alone.
        ui::join_nearby_link_room(*guest, {2, 1, true, at});
        ui::join_nearby_link_room(*guest, {2, 2, false, at});
        EXPECT_FALSE(guest->room);
        ui::join_nearby_link_room(*guest, {2, 1, false, at});
        ASSERT_TRUE(guest->room);
        EXPECT_TRUE(nettest::eventually([&] { return joined(*guest); }));
    }
}

TEST_F(LobbyFlows, ALinkRoomThatCantOpenPostsWhy) {
    ui::NoticeBoard notices;
    ui::LinkMenu link;
    link.build_id = kBuild;
    link.player_name = "Bea";
    link.notices = &notices;
    link.room_log = [](const std::string&) {};
    int pages = 0;
    link.open_room_page = [&] { ++pages; };
    // One more than the limit of 4, so the room is refused before any page opens.
    link.seats = 5;
    ui::host_link_room(link);
    EXPECT_EQ(ui::notice_now(notices), "CAN'T HOST: 2 to 4 players");
    EXPECT_FALSE(link.room);
    EXPECT_EQ(pages, 0);
}

}  // namespace
