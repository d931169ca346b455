// The network pages over fake rooms: Network play's rows by phase, the code pages' rules, the
// join-or-watch choice, Join a game's rows, paging and lobby waits, "Leave the game?" and the quit
// it holds, and the room pages' value texts. Lobby answers are outside input: a hostile name and
// flag go through the page as text.
#include "ui/pages/network_pages.hpp"

#include "tools/settings.hpp"
#include "ui/pages/tests/net_rooms_fake.hpp"
#include "ui/pages/tests/net_stand.hpp"
#include "ui/pages/tests/page_rows.hpp"
#include "ui/top_page.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace ui;
using namespace ui::test;

namespace {

using Strings = std::vector<std::string>;


// A bad text fails the test but doesn't stop it: the caller goes on with an empty Json, and the
// failure message carries the text that didn't parse.
net::Json parse(const std::string& text) {
    std::optional<net::Json> j = net::parse_json(text);
    EXPECT_TRUE(j) << text;
    return j ? *j : net::Json{};
}

// A lobby game object with the members the page reads.
std::string lobby_game(const std::string& name, int taken, int seats, int watchers, const std::string& extra = "") {
    // The name goes in unescaped, so a test can pass JSON escapes of its own, and extra must begin
    // with its own comma. Games made here share the code K7QXAB, the one the join and watch calls
    // are checked for.
    return "{\"name\":\"" + name + "\",\"code\":\"K7QXAB\",\"taken\":" + std::to_string(taken) +
           ",\"seats\":" + std::to_string(seats) + ",\"watchers\":" + std::to_string(watchers) + extra + "}";
}

// Takes games already written as JSON and puts commas between them. The total is not counted from
// the list, so a test can send no games with a total of 120 and still get the paging rows.
std::string games_answer(const std::vector<std::string>& games, int total, int others) {
    std::string list;
    for (const std::string& g : games) list += (list.empty() ? "" : ",") + g;
    return "{\"t\":\"games\",\"games\":[" + list + "],\"total\":" + std::to_string(total) +
           ",\"others\":" + std::to_string(others) + "}";
}

// A room of two seats with us in seat 0 and the other seat left as the view's default: enough for
// the page to see that an arcade link room is open.
net::DirectRoomView room_view() {
    net::DirectRoomView v;
    v.seat_count = 2;
    v.our_seat = 0;
    v.seats[0] = {true, false, "alice"};
    return v;
}

}  // namespace

TEST(NetworkPlayPage, RowsByWhatIsGoingOn) {
    struct Case {
        const char* what;
        bool game, link_room;
        Strings rows;
    };
    // An open link room takes away the two network game rows but keeps Arcade link, so the player
    // can get back to it. A network game takes away all three. The order of the rows is checked
    // too.
    const Case cases[] = {
        {"nothing", false, false, {"Join a game", "Host a game", "Arcade link", "Player name", "Send reports", "Back"}},
        {"an arcade link room", false, true, {"Arcade link", "Player name", "Send reports", "Back"}},
        {"a network game", true, false, {"Player name", "Send reports", "Back"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NetStand n;
        n.games.game = c.game;
        // The view has to be in place before the page opens, since its rows are chosen when it is
        // built.
        if (c.link_room) n.link.views.emplace_back(0, room_view());
        open_network_play_page(n.in);
        EXPECT_EQ(n.menu().top().title, "Network play");
        EXPECT_EQ(labels(n.menu()), c.rows);
        // ALICE comes from the stand's player_name callback, not from the settings.
        EXPECT_EQ(value_of(n.menu(), "Player name"), "ALICE");
    }
}

TEST(NetworkPlayPage, TheFinderIsMadeOnceAndItsFailureOnlyLogged) {
    NetStand n;
    n.games.finder_error = "bind to port 47326: Address already in use";
    open_network_play_page(n.in);
    // Going back and opening the page again is what would show a second try at the finder.
    n.menu().back();
    open_network_play_page(n.in);
    // Two openings, one finder call: a failed open is remembered as well, not tried again. The log
    // below likewise has its line once.
    EXPECT_EQ(n.calls(), Strings{"finder: open 47326"});
    EXPECT_EQ(n.log, "quarrend: can't look for games: bind to port 47326: Address already in use\n");
    // Six is the full set of rows when nothing is going on: the failure takes no row away and adds
    // none.
    EXPECT_EQ(labels(n.menu()).size(), 6u);
}

TEST(NetworkPlayPage, SendReportsStepsFromNeverAnsweredToOnThenOff) {
    NetStand n;
    open_network_play_page(n.in);
    EXPECT_EQ(value_of(n.menu(), "Send reports"), "Off");
    select(n.menu(), "Send reports");
    // Both ways of working a row are used: a step to the right stores 2, shown as On, then Enter
    // stores 0. A setting never answered reads Off as well, so the text alone doesn't tell it from
    // a refusal.
    n.menu().change_selected(1);
    EXPECT_EQ(n.settings.send_reports, 2);
    EXPECT_EQ(value_of(n.menu(), "Send reports"), "On");
    n.menu().activate_selected();
    EXPECT_EQ(n.settings.send_reports, 0);
    EXPECT_TRUE(n.changed);
}

TEST(NetworkPlayPage, JoinAGameStartsFromTheFirstGameOrGoesToAGameThatAppeared) {
    {
        NetStand n;
        open_network_play_page(n.in);
        // Stands for a player who had paged on to the third fifty before. The row must set the
        // offset back to 0 before the page is built, or the request below would ask from 100.
        n.in.list.offset = 100;
        select(n.menu(), "Join a game");
        n.menu().activate_selected();
        EXPECT_EQ(n.menu().top().title, "Join a game");
        EXPECT_EQ(n.in.list.offset, 0);
        // Searched for rather than compared with the whole list, because opening the pages also
        // records the finder, the connection and the wait.
        EXPECT_NE(std::find(n.clock->calls.begin(), n.clock->calls.end(), "lobby: send {\"t\":\"list\",\"from\":0}"),
                  n.clock->calls.end());
    }
    // A game made after the page was built: both ways in lead to it.
    NetStand m;
    open_network_play_page(m.in);
    // Set after the page was built, so its Join and Host rows are still there. The rows must look
    // at the game again when they are activated, not trust what was true at build time.
    m.games.game = true;
    for (const char* row : {"Join a game", "Host a game"}) {
        // Cleared for each row: the finder's opening, or the row before, would otherwise be in the
        // list compared below.
        m.clock->calls.clear();
        select(m.menu(), row);
        m.menu().activate_selected();
        EXPECT_EQ(m.calls(), Strings{"page: network game"}) << row;
        // The stand's callback records the page and opens nothing, so Network play is still on top
        // for the next row.
        EXPECT_EQ(m.menu().top().title, "Network play");
    }
}

TEST(NetworkPlayPage, TheTopPageRowsAreThereOnlyWithNetworkPlayAndLeadToTheGame) {
    NetStand n;
    std::atomic<bool> running{true};
    TopPageInputs top{n.menu(), running};
    // With no network inputs given, the top page must leave the row out rather than show one that
    // leads nowhere.
    MenuPage without = build_top_page(top);
    for (const MenuItem& i : without.items) EXPECT_NE(i.label, "Network play");

    top.network = &n.in;
    MenuPage with = build_top_page(top);
    ASSERT_GE(with.items.size(), 2u);
    EXPECT_EQ(with.items[1].label, "Network play");
    EXPECT_EQ(with.items[1].help, "Play with others, on this network or the internet.");
    // The top page goes to the game through this callback, not through open_network_game_page: the
    // two record different texts, so the check below tells them apart.
    n.in.push_network_game_page = [&] { n.clock->record("pushed: network game"); };
    n.games.game = true;
    // Built again because the rows are fixed at build time. With a game, Your room goes in at the
    // top, which moves Resume from 0 to 1 and Network play from 1 to 2.
    with = build_top_page(top);
    ASSERT_GE(with.items.size(), 3u);
    EXPECT_EQ(with.items[0].label, "Your room");
    EXPECT_EQ(with.items[0].value(), "Hosting, 1/2");
    EXPECT_EQ(with.items[1].label, "Resume");
    EXPECT_EQ(with.items[2].help, "The game you're in.");
    n.menu().open(with);
    EXPECT_EQ(n.menu().cursor, 0) << "the cursor starts on Your room";
    // During a game both rows lead to the game's page, so Network play doesn't open its own list
    // of rows.
    for (const char* row : {"Your room", "Network play"}) {
        n.clock->calls.clear();
        select(n.menu(), row);
        n.menu().activate_selected();
        EXPECT_EQ(n.calls(), Strings{"pushed: network game"}) << row;
    }
}

TEST(CodePages, TitlesNotesAndWhereTheCodeGoes) {
    struct Case {
        void (*open)(NetworkPagesInputs&);
        const char* title;
        // What follows "Type the code the host's ": the notes differ in which page shows the code
        // and in what Enter does.
        const char* note_end;
        const char* action;
        Strings calls;
    };
    // The first two differ in the last word of the room call, watch or play, and go on to the
    // network game page. The link room's code goes through its own callback, and no page opening
    // follows it.
    const Case cases[] = {
        {watch_by_code_page, "Watch by code", "lobby page shows (Ctrl+V pastes it), or pick its letters below. "
                                              "Backspace / Y: delete. Enter / Start: watch.",
         "WATCH", {"game: join_room_by_code K7QXAB watch", "page: network game"}},
        {join_by_code_page, "Join by code", "lobby page shows (Ctrl+V pastes it), or pick its letters below. "
                                            "Backspace / Y: delete. Enter / Start: join.",
         "JOIN", {"game: join_room_by_code K7QXAB play", "page: network game"}},
        {join_link_room_by_code_page, "Join by code", "room page shows (Ctrl+V pastes it), or pick its letters "
                                                      "below. Backspace / Y: delete. Enter / Start: join.",
         "JOIN", {"link: join_by_code K7QXAB"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        NetStand n;
        c.open(n.in);
        // Kept through the key events below, which change the code input in place; it isn't read
        // again after the last Enter, which submits the code.
        const MenuPage& page = n.menu().top();
        EXPECT_EQ(page.title, c.title);
        EXPECT_EQ(page.note, std::string("Type the code the host's ") + c.note_end);
        ASSERT_TRUE(page.code);
        EXPECT_TRUE(page.items.empty());
        EXPECT_EQ(page.code->alphabet, "ABCDEFGHJKLMNPQRSTUVWXYZ23456789");
        EXPECT_EQ(page.code->slots, 6u);
        EXPECT_EQ(page.code->action, c.action);
        // a, b, c, 1, O and 0: the digits 1 and 0 and the letter O aren't in the alphabet.
        for (SDL_Scancode k : {SDL_SCANCODE_A, SDL_SCANCODE_B, SDL_SCANCODE_C, SDL_SCANCODE_1, SDL_SCANCODE_O,
                               SDL_SCANCODE_0})
            n.menu().handle_event(key(k));
        EXPECT_EQ(page.code->entered, "ABC");
        // The delete key empties the whole entry. Had it taken one letter, AB and the five typed
        // next would fill the six places, and the first Enter would submit a wrong code.
        n.menu().handle_event(key(SDL_SCANCODE_DELETE));
        n.menu().type_code("K7QXA");
        n.menu().handle_event(key(SDL_SCANCODE_RETURN));
        EXPECT_TRUE(n.calls().empty()) << "five characters submit nothing";
        // The sixth letter makes K7QXAB, and the same Enter that did nothing before now submits
        // it.
        n.menu().handle_event(key(SDL_SCANCODE_B));
        n.menu().handle_event(key(SDL_SCANCODE_RETURN));
        EXPECT_EQ(n.calls(), c.calls);
    }
}

TEST(CodePages, APasteKeepsTheFirstSixOfTheAlphabetAndLightsTheReadyKey) {
    // SDL's own clipboard under its dummy video driver, through Ctrl+V as the player gives it.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    NetStand n;
    join_by_code_page(n.in);
    // Small letters are raised and the dash, the space and the 0 dropped, which leaves K7QXAB2C9Z;
    // the first six are K7QXAB. Cutting to six before dropping would leave just K7QX.
    ASSERT_EQ(SDL_SetClipboardText("k7-q x0ab2c9z"), 0) << SDL_GetError();
    n.menu().handle_event(key(SDL_SCANCODE_V, false, KMOD_LCTRL));
    EXPECT_EQ(n.menu().top().code->entered, "K7QXAB");
    EXPECT_EQ(n.menu().top().code->key_cursor, 33) << "the ready key: after the 32 letters and DELETE";
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TEST(JoinOrWatchPage, ImpossibleChoicesStayAsRowsThatSayWhy) {
    struct Case {
        bool join, watch;
        Strings selectable;
        const char* join_value;
        const char* watch_value;
    };
    // The choice carries no reasons of its own: "Full" and "4 watching already" are the page's
    // texts for a join or a watch that isn't possible.
    const Case cases[] = {
        {true, true, {"Join", "Watch", "Back"}, "", ""},
        {false, true, {"Watch", "Back"}, "Full", ""},
        {true, false, {"Join", "Back"}, "", "4 watching already"},
        {false, false, {"Back"}, "Full", "4 watching already"},
    };
    for (const Case& c : cases) {
        // Names the case by its two flags: "01" is a full game that can still be watched.
        SCOPED_TRACE(std::to_string(c.join) + std::to_string(c.watch));
        NetStand n;
        JoinOrWatch choice;
        choice.title = "BOB";
        choice.join = c.join;
        choice.watch = c.watch;
        choice.on_join = [&] { n.clock->record("join"); };
        choice.on_watch = [&] { n.clock->record("watch"); };
        join_or_watch_page(n.menu(), choice);
        const MenuPage& page = n.menu().top();
        EXPECT_EQ(page.title, "BOB");
        EXPECT_EQ(labels(n.menu()), (Strings{"Join", "Watch", "Back"}));
        Strings selectable;
        // A row marked info is shown but can't be chosen, so this list is what the player can
        // reach, while labels() above still has all three rows.
        for (const MenuItem& i : page.items)
            if (!i.info) selectable.push_back(i.label);
        EXPECT_EQ(selectable, c.selectable);
        // The cursor must pass over info rows: it starts at 1 when joining is impossible, and at
        // 2, on Back, when both are.
        EXPECT_EQ(page.items[size_t(n.menu().cursor)].label, c.selectable[0]) << "the cursor starts on the first";
        EXPECT_EQ(value_of(n.menu(), "Join"), c.join_value);
        EXPECT_EQ(value_of(n.menu(), "Watch"), c.watch_value);
        if (c.join) {
            select(n.menu(), "Join");
            n.menu().activate_selected();
            EXPECT_EQ(n.calls(), Strings{"join"});
        }
    }
}

TEST(JoinAGamePage, GameLabels) {
    struct Case {
        const char* where;
        int taken, seats, difficulty, stage, area;
        bool started;
        const char* label;
    };
    // Difficulty 3 is drawn as Normal and 5 as Hardest; 0 and 6 have no name and add nothing, not
    // even a comma. The difficulty comes before "playing". Stage and area are 0 throughout, so no
    // text for them is expected.
    const Case cases[] = {
        {"nearby", 1, 2, 0, 0, 0, false, "BOB  (1/2, nearby)"},
        {"internet", 2, 4, 3, 0, 0, false, "BOB  (2/4, internet, Normal)"},
        {"internet", 2, 4, 6, 0, 0, false, "BOB  (2/4, internet)"},
        {"nearby", 4, 4, 5, 0, 0, true, "BOB  (4/4, nearby, Hardest, playing)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(game_label("BOB", c.taken, c.seats, c.where, c.started, c.stage, c.area, c.difficulty), c.label);
}

TEST(JoinAGamePage, PagingThroughTheLobbysGames) {
    struct Case {
        int offset;
        Strings closing;  // the rows after the games
    };
    // 120 games make pages of 50, 50 and 20. "More games" names the range it leads to, so at
    // offset 50 it says 101-120, and it is gone at 100, where nothing follows; "Earlier games" is
    // missing at 0.
    const Case cases[] = {
        {0, {"More games (51-100 of 120)", "Join by code", "Watch by code", "Refresh", "Back"}},
        {50, {"More games (101-120 of 120)", "Earlier games", "Join by code", "Watch by code", "Refresh", "Back"}},
        {100, {"Earlier games", "Join by code", "Watch by code", "Refresh", "Back"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        NetStand n;
        // Answers as a lobby would, from the request's own "from": at 100 it gives G100 to G119. A
        // page that sent the wrong offset would show the wrong first name below.
        n.games.reply = [](const net::Json& request) {
            const int from = int(request["from"].number);
            std::vector<std::string> games;
            for (int i = from; i < std::min(120, from + 50); ++i) games.push_back(lobby_game("G" + std::to_string(i), 1, 2, 0));
            return std::optional<net::Json>(parse(games_answer(games, 120, 0)));
        };
        n.in.list.offset = c.offset;
        n.menu().push(build_join_a_game_page(n.in));
        Strings rows = labels(n.menu());
        // The games expected on this page: 50 at offsets 0 and 50, and 20 at 100.
        const size_t games = size_t(std::min(50, 120 - c.offset));
        ASSERT_EQ(rows.size(), games + c.closing.size());
        EXPECT_EQ(rows[0], "G" + std::to_string(c.offset) + "  (1/2, internet)");
        EXPECT_EQ(Strings(rows.begin() + long(games), rows.end()), c.closing);
    }

    // "More games" asks for the next 50 in place of this page; "Earlier games" goes back.
    NetStand n;
    // No games, yet a total of 120: the paging rows come from the offset and the total, not from
    // how many games arrived.
    n.games.reply = [](const net::Json&) { return std::optional<net::Json>(parse(games_answer({}, 120, 0))); };
    n.menu().push(build_join_a_game_page(n.in));
    const size_t depth = n.menu().pages.size();
    select(n.menu(), "More games (51-100 of 120)");
    n.menu().activate_selected();
    // The same depth means the page was replaced, not pushed, so Back leaves the list at once
    // however far the player has paged.
    EXPECT_EQ(n.menu().pages.size(), depth);
    EXPECT_EQ(n.in.list.offset, 50);
    EXPECT_EQ(n.clock->calls.back(), "lobby: wait_for games 3000");
    // The request goes out before the wait, so the wait recorded last is for this page's answer,
    // from 50.
    EXPECT_EQ(n.clock->calls[n.clock->calls.size() - 2], "lobby: send {\"t\":\"list\",\"from\":50}");
    select(n.menu(), "Earlier games");
    n.menu().activate_selected();
    EXPECT_EQ(n.in.list.offset, 0);
}

TEST(JoinAGamePage, RowsOfNearbyAndLobbyGames) {
    NetStand n;
    // Seats come before taken here, the other way round from lobby_game: DORA's 2, 1 below is
    // drawn as 1/2. The version is our own, so this game can be watched.
    HeardGame near{0x00000000000000a1ull, n.in.game_version, "CARL", 4, 4, false, "127.0.0.1:47400", 3, 0, 0, 0};
    // Version 7 isn't ours, so DORA is shown as an info row with the reason in its help.
    HeardGame other{0xb2, 7, "DORA", 2, 1, false, "127.0.0.1:47401", 0, 0, 0, 0};
    n.games.nearby.push_back({0, {near, other}});
    // The lobby lists CARL too, under the session number of the nearby game, 0xa1 written as 16
    // hex digits. The two must become one row, and the nearby one is kept.
    n.games.answers.emplace_back(
        0, parse(games_answer({lobby_game("CARL", 4, 4, 3, ",\"session\":\"00000000000000a1\""),
                               lobby_game("ERIN", 1, 4, 4, ",\"country\":\"DE\",\"ms\":42,\"started\":true")},
                              2, 1)));
    // A newer version being known is what adds the last sentence to the other versions' help and
    // lets Enter open the update page.
    n.in.newer_version = "1.2.3";
    n.menu().push(build_join_a_game_page(n.in));
    const MenuPage& page = n.menu().top();
    // Nearby games come first, then the lobby's, then the count of games on other versions, and
    // the fixed rows at the end.
    EXPECT_EQ(labels(n.menu()),
              (Strings{"CARL  (4/4, nearby)", "DORA  (1/2, nearby)", "ERIN  (1/4, internet, playing)",
                       "1 game on another version", "Join by code", "Watch by code", "Refresh", "Back"}));
    // Full but not an info row: with 3 watching there is still a place, so the row must lead on to
    // the choice page.
    EXPECT_EQ(page.items[0].help, "Full: watch it.");
    EXPECT_EQ(page.items[0].watchers, 3);
    EXPECT_TRUE(page.items[1].info);
    EXPECT_EQ(page.items[1].help,
              "Another version of the game, or another ROM set: players need the same ones to play together.");
    EXPECT_EQ(page.items[2].help,
              "Join this game in progress: an empty cabinet is yours once you've caught up. The speed (~) is an "
              "estimate, from how far away its host is; the real one shows in the game.");
    // The lobby sends DE; the page keeps it in small letters, the form the flag is looked up by.
    EXPECT_EQ(page.items[2].flag, "de");
    EXPECT_EQ(page.items[2].ping_ms, 42);
    EXPECT_EQ(page.items[2].watchers, 4);
    EXPECT_EQ(page.items[3].help,
              "Their players have another version of the game (this is 0.2.1): players need the same one to play "
              "together. Version 1.2.3 is out: Enter to install it.");

    // The full nearby game: watching only, through the flows.
    n.menu().select_row(0);
    n.menu().activate_selected();
    EXPECT_EQ(n.menu().top().title, "CARL");
    EXPECT_TRUE(n.menu().top().items[0].info);
    select(n.menu(), "Watch");
    n.menu().activate_selected();
    // Just the last two calls are compared, since building the page recorded the finder and the
    // lobby before them.
    EXPECT_EQ(Strings(n.clock->calls.end() - 2, n.clock->calls.end()),
              (Strings{"flows: watch_nearby_game CARL", "page: network game"}));
    // The choice page is still open, because the stand's callback opens nothing over it. Without
    // this step the next select would look for ERIN among Join, Watch and Back.
    n.menu().back();

    // ERIN has 4 watching and a free seat: joining it goes by its code, then to the game's page.
    select(n.menu(), "ERIN  (1/4, internet, playing)");
    n.menu().activate_selected();
    // Row 1 is Watch: ERIN's 4 watchers are the most a game takes, while 1 of 4 seats leaves Join
    // open. CARL was the opposite case.
    EXPECT_TRUE(n.menu().top().items[1].info);
    select(n.menu(), "Join");
    n.menu().activate_selected();
    EXPECT_EQ(Strings(n.clock->calls.end() - 2, n.clock->calls.end()),
              (Strings{"game: join_room_by_code K7QXAB play", "page: network game"}));
    n.menu().back();

    select(n.menu(), "1 game on another version");
    n.menu().activate_selected();
    EXPECT_EQ(n.clock->calls.back(), "page: update");
}

// Joining or watching a nearby game opens the game's page, as joining by code does.
TEST(JoinAGamePage, ANearbyJoinOrWatchOpensTheGamesPage) {
    for (const char* action : {"Join", "Watch"}) {
        SCOPED_TRACE(action);
        NetStand n;
        HeardGame near{0xa2, n.in.game_version, "BEA", 2, 1, false, "127.0.0.1:47400", 0, 0, 0, 0};
        // No lobby answer is set, so the build waits out its time on the fake clock, and the
        // nearby game must still be listed.
        n.games.nearby.push_back({0, {near}});
        n.menu().push(build_join_a_game_page(n.in));
        select(n.menu(), "BEA  (1/2, nearby)");
        n.menu().activate_selected();
        select(n.menu(), action);
        n.menu().activate_selected();
        EXPECT_EQ(Strings(n.clock->calls.end() - 2, n.clock->calls.end()),
                  (Strings{std::string("flows: ") + (action[0] == 'J' ? "join" : "watch") + "_nearby_game BEA",
                           "page: network game"}));
    }
}

TEST(JoinAGamePage, NothingFoundTheLobbyDownAndAnotherVersionsCount) {
    struct Case {
        const char* what;
        std::string problem;
        int others;
        bool newer;
        Strings rows;
        const char* others_help;
    };
    // Without the sentence about a new version, as the stand leaves newer_version unset.
    const char* help = "Their players have another version of the game (this is 0.2.1): players need the same one to "
                       "play together.";
    const Case cases[] = {
        {"nothing", "", 0, false, {"No games found yet", "Join by code", "Watch by code", "Refresh", "Back"}, ""},
        {"the lobby down", "can't connect: Connection refused", 0, false,
         {"No games found yet", "No internet lobby: can't connect: Connection refused", "Join by code",
          "Watch by code", "Refresh", "Back"},
         ""},
        {"two on another version", "", 2, false,
         {"No games found yet", "2 games on another version", "Join by code", "Watch by code", "Refresh", "Back"},
         help},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NetStand n;
        // The lobby's own words go into a row after "No internet lobby: ", and the rows for
        // joining and watching by code stay.
        n.games.lobby_problem = c.problem;
        if (c.others) n.games.answers.emplace_back(0, parse(games_answer({}, 0, c.others)));
        n.menu().push(build_join_a_game_page(n.in));
        EXPECT_EQ(labels(n.menu()), c.rows);
        if (c.others) {
            EXPECT_EQ(n.menu().top().items[1].help, c.others_help);
            // Row 1 is the count of other versions, right after "No games found yet". It can be
            // selected, but with no update to install, Enter must leave this page on top.
            n.menu().select_row(1);
            n.menu().activate_selected();  // no update out: nothing
            EXPECT_EQ(n.menu().top().title, "Join a game");
        }
        EXPECT_TRUE(n.menu().top().items[0].info);
    }
}

TEST(JoinAGamePage, ASilentLobbyIsWaitedForThreeSecondsAndARefreshNeverWaits) {
    NetStand n;
    n.menu().push(build_join_a_game_page(n.in));
    // The time is the fake clock's: the wait moves it on by its full 3000 ms, and the test itself
    // doesn't sleep.
    EXPECT_EQ(n.clock->now_ms, 3000);
    // The order is part of the check: connect, then ask, then wait. The version goes to the lobby
    // as 16 hex digits, from the stand's game_version.
    EXPECT_EQ(n.calls(), (Strings{"finder: open 47326", "lobby: connect 1234abcd5678ef00 ALICE",
                                  "lobby: send {\"t\":\"list\",\"from\":0}", "lobby: wait_for games 3000"}));
    // An answer that comes within the wait ends it then.
    n.clock->calls.clear();
    n.games.reply = [](const net::Json&) { return std::optional<net::Json>(parse(games_answer({}, 0, 1))); };
    // The answer comes 1200 ms into the wait, so the clock goes from 3000 to 4200; waiting the
    // full time would give 6000.
    n.games.reply_after = 1200;
    n.menu().back();
    n.menu().push(build_join_a_game_page(n.in));
    EXPECT_EQ(n.clock->now_ms, 4200);
    // The answer's count is kept in the inputs, where a page built later can use it without asking
    // again.
    EXPECT_EQ(n.in.list.others, 1);
    n.clock->calls.clear();
    // A refresh builds the page from what is already known: nothing is sent and the clock stands
    // still, so redrawing the list can't hold up the menu.
    n.in.refreshing = true;
    n.menu().replace(build_join_a_game_page(n.in));
    EXPECT_EQ(n.clock->now_ms, 4200);
    EXPECT_TRUE(n.calls().empty());
}

TEST(JoinAGamePage, HostileNamesAndFlagsAreDrawnAsText) {
    NetStand n;
    const std::string name = "<b>A&B\\\"</b>";  // in JSON: <b>A&B"</b>
    // Three kinds of outside input: a name with markup and a country that is a path, a plain game
    // to compare with, and one with numbers far out of range, text for its ms, and no code or
    // watchers at all.
    n.games.answers.emplace_back(
        0, parse(games_answer({lobby_game(name, 1, 2, 0, ",\"country\":\"../x\""),
                               lobby_game("FINE", 1, 2, 0, ",\"country\":\"de\""),
                               "{\"name\":\"HUGE\",\"taken\":1e300,\"seats\":-1e300,\"ms\":\"x\"}"},
                              2, 0)));
    n.games.nearby.push_back({0, {HeardGame{1, n.in.game_version, "<i>\"&", 2, 1, false, "", 0, 0, 0, 0}}});
    n.menu().push(build_join_a_game_page(n.in));
    // The rows have to be drawn before their elements can be read by id: r0 is the nearby game, r1
    // to r3 the lobby's in order.
    n.menu().render_page();
    // Had the name been taken as markup, its tags would have become elements and be missing from
    // this text.
    EXPECT_EQ(n.s.inner("r0"), "<i>\"&  (1/2, nearby)");
    EXPECT_EQ(n.s.inner("r1"), "<b>A&B\"</b>  (1/2, internet)");
    // One row element each, with no markup of the name's own; the flag only from the flag sheet.
    std::function<int(doc::Element*, const std::string&)> count = [&](doc::Element* e, const std::string& tag) {
        int found = e->tag() == tag;
        for (auto& c : e->children()) found += count(c.get(), tag);
        return found;
    };
    EXPECT_EQ(count(n.s.element("r0"), "i") + count(n.s.element("r1"), "b"), 0);
    EXPECT_EQ(count(n.s.element("r1"), "img"), 0) << "no flag for ../x";
    EXPECT_EQ(count(n.s.element("r2"), "img"), 1) << "de is on the sheet";
    // Numbers past an int's range are held to it, not cast wildly.
    EXPECT_EQ(n.menu().top().items[3].label, "HUGE  (1000000000/-1000000000, internet)");
    // Compares the beginning only, as more text may follow in the help. The ms below was text, not
    // a number, and reads as -1.
    EXPECT_EQ(n.menu().top().items[3].help.rfind("Full: watch it.", 0), 0u);
    EXPECT_EQ(n.menu().top().items[3].ping_ms, -1);
}

TEST(LeaveGamePage, StayLeaveAndTheQuitItHolds) {
    NetStand n;
    bool quit_pending = false;
    int quits = 0;
    // The context points at this test's own flag, so the test sees the request being set and
    // cleared. The two functions give the page to return to after leaving and the quit to carry
    // out.
    LeaveGameContext c{&quit_pending, &n.menu(), &n.flows,
                       [] { return MenuPage("", "", {MenuItem("Resume", "")}); }, [&] { ++quits; }};
    // Closed as during play, so the hold has to open the menu itself.
    n.menu().close();

    // Two quit requests during the room's game: the page once, the quit held.
    EXPECT_TRUE(hold_quit_for_room_game(c, true));
    // The second request is held as well but adds no page: the depth stays at 2, the question and
    // the page under it.
    EXPECT_TRUE(hold_quit_for_room_game(c, true));
    EXPECT_TRUE(n.menu().menu_open);
    EXPECT_EQ(n.menu().pages.size(), 2u);
    const MenuPage& page = n.menu().top();
    EXPECT_EQ(page.title, "Leave the game?");
    EXPECT_EQ(page.note,
              "Leaving ends the game for everyone in the room: no cabinet can go on without its player's computer.");
    EXPECT_EQ(labels(n.menu()), (Strings{"Stay", "Leave"}));
    EXPECT_TRUE(quit_pending);

    // Stay clears the request: a later Leave leaves without quitting.
    n.menu().activate_selected();
    EXPECT_FALSE(quit_pending);
    EXPECT_EQ(n.menu().pages.size(), 1u);
    // Pushed directly, as when the player asks to leave from the menu: no quit is pending, so
    // Leave must not run one.
    n.menu().push(leave_game_page(c));
    select(n.menu(), "Leave");
    n.menu().activate_selected();
    EXPECT_EQ(n.calls(), Strings{"flows: leave_direct_room \"\""});
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(n.menu().pages.size(), 1u);
    // After leaving, the one page left is the one made by the context's function.
    EXPECT_EQ(n.menu().top().items[0].label, "Resume");

    // Leave after a quit request: the room left, then the quit goes on.
    hold_quit_for_room_game(c, true);
    // The request is still pending this time, so Leave carries out the quit, once, and clears the
    // flag.
    select(n.menu(), "Leave");
    n.menu().activate_selected();
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(quit_pending);

    // Without a room's game a quit is not held.
    EXPECT_FALSE(hold_quit_for_room_game(c, false));
}

TEST(RoomValueTexts, StatusAndCode) {
    struct Case {
        bool game;
        std::string status, code;
        const char* status_text;
        const char* code_text;
    };
    // With no game the answer is "Left" and "...", whatever status and code are still stored. With
    // a game the status goes through unchanged, and "..." stands in until there is a code.
    const Case cases[] = {
        {false, "Hosting", "K7QXAB", "Left", "..."},
        {true, "Connecting to the lobby...", "", "Connecting to the lobby...", "..."},
        {true, "Offered on this network: waiting for players", "K7QXAB",
         "Offered on this network: waiting for players", "K7QXAB"},
    };
    for (const Case& c : cases) {
        NetStand n;
        n.games.game = c.game;
        n.games.status.emplace_back(0, c.status);
        n.games.code = c.code;
        EXPECT_EQ(session_status_text(n.games), c.status_text);
        EXPECT_EQ(game_code_text(n.games), c.code_text);
    }
}
