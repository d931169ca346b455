// The pages that find, join and leave network games: see network_pages.hpp.
#include "ui/pages/network_pages.hpp"

#include "tools/settings.hpp"
#include "ui/pages/player_name.hpp"
#include "ui/pages/shared_rows.hpp"
#include "ui/pages/stage_area.hpp"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cinttypes>
#include <cstdio>
#include <memory>

namespace ui {

namespace {

// A null `link` and a link holder without a room count alike as no room, so callers need no null
// test of their own.
bool in_link_room(const NetworkPagesInputs& in) { return in.link && in.link->in_room(); }

// The name is asked for at each call, so a change made on the name page shows the next time a row
// or the lobby connection reads it.
std::string player_of(const NetworkPagesInputs& in) {
    return in.player_name ? in.player_name() : current_player_name(in.settings);
}

// Returns at once when the finder exists, so every page that needs it may call this. A failure is
// logged and goes no further: the page is still built, with whatever the lobby lists.
void open_finder(NetworkPagesInputs& in) {
    if (in.games.finder_made()) return;
    if (const std::string why = in.games.make_finder(); !why.empty())
        say(in.print, "quarrend: can't look for games: " + why + "\n");
}

// Builds the page from the inputs as they are now. The lobby is asked at `list.offset`, so a
// caller that wants another part of the list sets the offset first.
void push_join_a_game(NetworkPagesInputs* in) { in->menu.push(build_join_a_game_page(*in)); }

// A game that appeared after the page was built takes the row to its own page.
bool went_to_game(NetworkPagesInputs* in) {
    // True tells the calling row to stop, even when no page opener is set: a second game must not
    // be joined or hosted over the one that exists.
    if (!in->games.has_game()) return false;
    if (in->open_network_game_page) in->open_network_game_page();
    return true;
}

// The parsed boolean keeps its value in `number`. The kind is tested first, so a lobby message
// with the number 1 or the text "true" here counts as false.
bool flag_of(const net::Json& game, const char* key) {
    const net::Json& v = game[key];
    return v.kind == net::Json::Kind::boolean && v.number != 0;
}

// The cast comes first because std::tolower is undefined for a negative char, which a byte above
// 127 can be where char is signed.
std::string lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Sixteen lower-case digits with leading zeros: 255 gives "00000000000000ff". The fixed width
// matters, as the join page compares this text with the lobby's session text. The buffer holds the
// 16 digits and the terminator with room to spare.
std::string hex16(uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "%016" PRIx64, v);
    return b;
}

// The order of the tests decides: a started game at 2/2 reads as full, not as one that can be
// joined in progress.
std::string seat_help(int taken, int seats, bool started, bool nearby) {
    if (taken >= seats) return "Full: watch it.";
    if (started) return "Join this game in progress: an empty cabinet is yours once you've caught up.";
    return nearby ? "Join or watch this game (on this network)." : "Join or watch this game (through the internet).";
}

// The lobby's page of games at the list's offset: asked, and waited for up to 3 s.
void ask_lobby(NetworkPagesInputs& in) {
    // The first page that asks makes the connection, giving the game identity as hex text and the
    // player's name.
    if (!in.games.lobby_made()) in.games.connect_lobby(hex16(in.game_version), player_of(in));
    // The main loop's rebuild stops here and keeps the list from the last answer. Going on could
    // hold up the loop for the whole wait.
    if (in.refreshing) return;
    net::Json request = net::Json::empty_object();
    request.set("t", net::Json::of_text("list"));
    request.set("from", net::Json::of_number(in.list.offset));
    in.games.send(request);
    // With no answer in time the old games and totals stay in place, and the page is built from
    // them. The wait blocks the caller, so building the page can take up to 3 s.
    if (std::optional<net::Json> answer = in.games.wait_for("games", 3000); answer && (*answer)["t"].string_value() == "games") {
        in.list.games = (*answer)["games"].items;
        in.list.total = lobby_number(*answer, "total");
        in.list.others = lobby_number(*answer, "others");
    }
}

// A page of six code slots over the room codes' alphabet; `submit` gets the six.
MenuPage room_code_page(const char* title, std::string note, const char* action,
                        std::function<void(const std::string&)> submit) {
    MenuPage page(title, std::move(note), {});
    auto code = std::make_shared<CodeInput>();
    // The alphabet has 32 signs and leaves out I, O, 0 and 1, which are easily mistaken for one
    // another when a code is read out or copied by hand.
    code->alphabet = kRoomCodeAlphabet;
    code->slots = code->minimum = 6;
    code->action = action;
    code->submit = std::move(submit);
    page.code = std::move(code);
    return page;
}

// The code page of a lobby room: joins (or watches) it by the code and shows its page.
void push_lobby_code_page(NetworkPagesInputs& in, bool watch) {
    // The submit action outlives this call, so it holds the address of the inputs; they must live
    // as long as the page does.
    in.menu.push(room_code_page(watch ? "Watch by code" : "Join by code",
                                std::string("Type the code the host's lobby page shows (Ctrl+V pastes it), or pick "
                                            "its letters below. Backspace / Y: delete. Enter / Start: ") +
                                    (watch ? "watch." : "join."),
                                watch ? "WATCH" : "JOIN", [in = &in, watch](const std::string& entered) {
                                    // The join is asked for before the game's page opens. That
                                    // opener starts the menu afresh, so the code page doesn't stay
                                    // beneath the game's page.
                                    in->games.join_room_by_code(entered, watch);
                                    if (in->open_network_game_page) in->open_network_game_page();
                                }));
}

}  // namespace

// Reads a number from a message without trusting its kind or size: 2.7 gives 2, 3e9 gives
// 1000000000, and a text or a missing member gives `otherwise`.
int lobby_number(const net::Json& object, const char* key, int otherwise) {
    const net::Json& v = object[key];
    // NaN must be turned away here: clamping doesn't bring it into range, and converting it to int
    // is undefined. Infinity takes the same way out and gives `otherwise`, not the limit.
    if (v.kind != net::Json::Kind::number || !std::isfinite(v.number)) return otherwise;
    // Held to a range an int takes before the truncation: the lobby's numbers are outside input.
    return int(std::clamp(v.number, -1e9, 1e9));
}

// The rows follow the state at the time of building. In a network game there is no way into
// another; in an arcade link room the Arcade link row stays, first; with neither, joining, hosting
// and the link are all offered. The name, reports and back rows are there in each case.
MenuPage build_network_play_page(NetworkPagesInputs& in) {
    NetworkPagesInputs* p = &in;
    const bool game = in.games.has_game(), link = in_link_room(in);
    std::vector<MenuItem> rows;
    MenuItem arcade("Arcade link",
                    "The arcade's link, for friends very close (a LAN, or a few ms apart): each computer runs only "
                    "its own cabinet.",
                    nullptr, nullptr, [p] {
                        if (p->open_arcade_link_page) p->open_arcade_link_page();
                    });
    // These two tests exclude each other, so the arcade row is added once at most: first in a link
    // room, after Join and Host when there is no room at all.
    if (!game && link) rows.push_back(arcade);
    if (!game && !link) {
        rows.emplace_back("Join a game", "Games on this network and on the internet, or one by its code.", nullptr,
                          nullptr, [p] {
                              // `game` above was read when the page was built; a game can have
                              // come since, so the press looks again.
                              if (went_to_game(p)) return;
                              // The list outlives its page. Without this reset the page would open
                              // where the last browsing stopped, perhaps at the second fifty.
                              p->list.offset = 0;
                              push_join_a_game(p);
                          });
        rows.emplace_back("Host a game", "Offer a game on this network or on the internet.", nullptr, nullptr, [p] {
            if (went_to_game(p)) return;
            if (p->open_host_page) p->open_host_page();
        });
        rows.push_back(arcade);
    }
    // The value is a function, not a text, so the row can show a new name without the page being
    // rebuilt.
    rows.emplace_back("Player name", "The name the other players see. Enter: change it.",
                      [p] { return player_of(*p); }, nullptr, [p] {
                          if (p->open_player_name_page) p->open_player_name_page();
                          else open_player_name_page(p->settings, p->settings_changed, p->menu);
                      });
    rows.push_back(make_send_reports_item(in.settings.send_reports, in.settings_changed));
    rows.push_back(make_back_item(in.menu));
    return MenuPage("Network play",
                    "Each player on their own computer: every computer runs every cabinet, only the controls go "
                    "between them.",
                    std::move(rows));
}

// Opening the finder here, a page before the list of games, gives it time to hear announcements:
// the join page shows what has been heard by the time it is built.
void open_network_play_page(NetworkPagesInputs& in) {
    open_finder(in);
    in.menu.push(build_network_play_page(in));
}

// The help text is fixed when the row is built, but the action asks `has_game` again, so a row
// built before a game began or ended still leads to the right page.
MenuItem make_network_play_row(NetworkPagesInputs& in) {
    NetworkPagesInputs* p = &in;
    const bool game = in.games.has_game();
    return MenuItem("Network play",
                    game ? "The game you're in." : "Play with others, on this network or the internet.", nullptr,
                    nullptr, [p] {
                        if (p->games.has_game()) {
                            if (p->push_network_game_page) p->push_network_game_page();
                        } else {
                            open_network_play_page(*p);
                        }
                    });
}

// The row doesn't test for a game itself: `room_summary` means something only while one exists, so
// the caller adds the row only then.
MenuItem make_your_room_row(NetworkPagesInputs& in) {
    NetworkPagesInputs* p = &in;
    return MenuItem("Your room",
                    "You're still in this network game's room: Enter goes back to it (to start the game, or leave).",
                    [p] { return p->games.room_summary(); }, nullptr, [p] {
                        if (p->push_network_game_page) p->push_network_game_page();
                    });
}

// Ann's game with one of two seats taken, not started and with difficulty 0, gives "Ann  (1/2,
// nearby)". Stage and area are left out until the game has started.
std::string game_label(const std::string& name, int taken, int seats, const std::string& where, bool started,
                       int stage, int area, int difficulty) {
    std::string out = name + "  (" + std::to_string(taken) + "/" + std::to_string(seats) + ", " + where;
    // The range is tested before the cast: a difficulty of -1 from a message would otherwise
    // become a huge unsigned number. Values outside 1 to 5 add nothing to the label.
    if (difficulty >= 1 && difficulty <= 5) out += ", " + difficulty_name(unsigned(difficulty));
    if (started) out += ", " + stage_area_text(unsigned(stage), unsigned(area));
    return out + ")";
}

// Nearby games come first, then the lobby's, then the notices, the paging and the ways in by code.
// The rows keep the pointer to the inputs but copies of the game data, since the local lists end
// with this call. Outside a refresh, the build may wait for the lobby.
MenuPage build_join_a_game_page(NetworkPagesInputs& in) {
    NetworkPagesInputs* p = &in;
    std::vector<MenuItem> rows;

    // Games heard on this network.
    open_finder(in);
    // One copy serves both the rows below and the later search for duplicates, so the two can't
    // disagree about which games are nearby.
    const std::vector<HeardGame> nearby = in.games.nearby_games();
    for (const HeardGame& g : nearby) {
        // A game of another identity still gets a row, so the player sees that it was heard and
        // why it can't be joined, but the row has no action.
        if (g.version != in.game_version) {
            MenuItem other(game_label(g.name, g.taken, g.seats, "nearby", g.started, g.stage, g.area, g.difficulty),
                           "Another version of the game, or another ROM set: players need the same ones to play "
                           "together.",
                           [] { return std::string(); });
            other.info = true;
            rows.push_back(std::move(other));
            continue;
        }
        MenuItem row(game_label(g.name, g.taken, g.seats, "nearby", g.started, g.stage, g.area, g.difficulty),
                     seat_help(g.taken, g.seats, g.started, true), nullptr, nullptr, [p, g] {
                         JoinOrWatch c;
                         c.title = g.name;
                         // Free places are judged by the announcement the row was built from, not
                         // by the state at the press; Refresh brings newer numbers.
                         c.join = g.taken < g.seats;
                         c.watch = g.spectators < kMostWatchers;
                         // As by code: the game's own page, where its seat and status show.
                         c.on_join = [p, g] {
                             p->flows.join_nearby_game(g);
                             if (p->open_network_game_page) p->open_network_game_page();
                         };
                         c.on_watch = [p, g] {
                             p->flows.watch_nearby_game(g);
                             if (p->open_network_game_page) p->open_network_game_page();
                         };
                         join_or_watch_page(p->menu, std::move(c));
                     });
        row.watchers = g.spectators;
        rows.push_back(std::move(row));
    }

    // The lobby's page.
    ask_lobby(in);
    // Read after the lobby was asked, so that a failure during the connection or the wait is told
    // on this very page.
    const std::string problem = in.games.problem();

    for (const net::Json& game : in.list.games) {
        // A game can be both announced here and listed by the lobby. When its session text equals
        // the hex id of a nearby game, the lobby's row is dropped and the nearby one stands. A
        // game without a session text can't be matched and is kept.
        const std::string& session = game["session"].string_value();
        if (!session.empty() &&
            std::any_of(nearby.begin(), nearby.end(), [&](const HeardGame& g) { return hex16(g.id) == session; }))
            continue;
        // Copied out of the list: the row's action may run after a new answer has replaced
        // `list.games`.
        const std::string name = game["name"].string_value(), code = game["code"].string_value();
        const int taken = lobby_number(game, "taken"), seats = lobby_number(game, "seats");
        const int watchers = lobby_number(game, "watchers");
        const bool started = flag_of(game, "started");
        MenuItem row(game_label(name, taken, seats, "internet", started, lobby_number(game, "stage"),
                                lobby_number(game, "area"), lobby_number(game, "difficulty")),
                     seat_help(taken, seats, started, false) +
                         " The speed (~) is an estimate, from how far away its host is; the real one shows in the game.",
                     nullptr, nullptr, [p, name, code, taken, seats, watchers] {
                         JoinOrWatch c;
                         c.title = name;
                         c.join = taken < seats;
                         c.watch = watchers < kMostWatchers;
                         // Joining and watching differ in one flag, so both go through this. It
                         // holds its own copy of the code, and each action below holds a copy of
                         // it.
                         const auto go = [p, code](bool watch) {
                             p->games.join_room_by_code(code, watch);
                             if (p->open_network_game_page) p->open_network_game_page();
                         };
                         c.on_join = [go] { go(false); };
                         c.on_watch = [go] { go(true); };
                         join_or_watch_page(p->menu, std::move(c));
                     });
        // The page draws a flag only for a code of its flag sheet.
        row.flag = lower(game["country"].string_value());
        row.watchers = watchers;
        // Here a missing time gives -1 and not the usual 0, so an unknown ping stays apart from a
        // measured 0 ms.
        row.ping_ms = lobby_number(game, "ms", -1);
        rows.push_back(std::move(row));
    }

    // Tested before the notices, paging and code rows are added; after them the list would not be
    // empty and the text could not show.
    if (rows.empty()) {
        MenuItem none("No games found yet", "");
        none.info = true;
        rows.push_back(std::move(none));
    }
    if (in.list.others > 0) {
        std::string help = "Their players have another version of the game (this is " + in.program_version +
                           "): players need the same one to play together.";
        if (in.newer_version) help += " Version " + *in.newer_version + " is out: Enter to install it.";
        rows.emplace_back(std::to_string(in.list.others) + (in.list.others == 1 ? " game" : " games") +
                              " on another version",
                          help, nullptr, nullptr, [p] {
                              // Tested at the press: without a newer version, or without a page to
                              // install it from, Enter does nothing on this row.
                              if (p->newer_version && p->open_update_page) p->open_update_page();
                          });
    }
    // This row can stand beside lobby games, as the last good answer is still listed after the
    // lobby fails.
    if (!problem.empty()) {
        MenuItem down("No internet lobby: " + problem, "");
        down.info = true;
        rows.push_back(std::move(down));
    }
    const LobbyGameList& l = in.list;
    // With 120 games, offset 0 reads "51-100 of 120" and offset 50 reads "101-120 of 120". At
    // offset 100 there is no further page, as 150 is not below 120, and the row is left out.
    if (l.offset + kLobbyPage < l.total)
        rows.emplace_back("More games (" + std::to_string(l.offset + kLobbyPage + 1) + "-" +
                              std::to_string(std::min(l.total, l.offset + 2 * kLobbyPage)) + " of " +
                              std::to_string(l.total) + ")",
                          "The lobby's next games.", nullptr, nullptr, [p] {
                              // The offset must move before the push, which asks the lobby with
                              // it. Going back first puts the new page in place of this one, so
                              // paging doesn't pile pages up.
                              p->list.offset += kLobbyPage;
                              p->menu.back();
                              push_join_a_game(p);
                          });
    if (l.offset > 0)
        rows.emplace_back("Earlier games", "The lobby's games before these.", nullptr, nullptr, [p] {
            // Held at 0, so a step back can't ask the lobby for a negative place in its list.
            p->list.offset = std::max(0, p->list.offset - kLobbyPage);
            p->menu.back();
            push_join_a_game(p);
        });
    rows.emplace_back("Join by code", "A private internet game, or one you were told the code of.", nullptr, nullptr,
                      [p] { join_by_code_page(*p); });
    rows.emplace_back("Watch by code", "Watch a private internet game, or one you were told the code of.", nullptr,
                      nullptr, [p] { watch_by_code_page(*p); });
    // The offset is left alone, so the player sees the same part of the lobby's list, asked for
    // anew.
    rows.emplace_back("Refresh", "Look again (a game nearby shows within a second or two).", nullptr, nullptr, [p] {
        p->menu.back();
        push_join_a_game(p);
    });
    rows.push_back(make_back_item(in.menu));
    return MenuPage("Join a game", "Games on this network and on the internet.", std::move(rows));
}

// Both rows are shown whatever the choice allows. A closed one has no action and gives its reason
// as the value, so the player sees why and not just that something is absent.
void join_or_watch_page(Menu& menu, JoinOrWatch choice) {
    std::vector<MenuItem> rows;
    if (choice.join) {
        rows.emplace_back("Join", "Play in this game: a free cabinet is yours.", nullptr, nullptr, choice.on_join);
    } else {
        MenuItem full("Join", "", [] { return std::string("Full"); });
        full.info = true;
        rows.push_back(std::move(full));
    }
    if (choice.watch) {
        rows.emplace_back("Watch",
                          "Watch the players, about 2 seconds behind them, any player's screen (Left / Right change "
                          "it). Nobody waits for you.",
                          nullptr, nullptr, choice.on_watch);
    } else {
        MenuItem many("Watch", "", [] { return std::to_string(kMostWatchers) + " watching already"; });
        many.info = true;
        rows.push_back(std::move(many));
    }
    rows.push_back(make_back_item(menu));
    menu.push(MenuPage(choice.title, "", std::move(rows)));
}

void watch_by_code_page(NetworkPagesInputs& in) { push_lobby_code_page(in, true); }
void join_by_code_page(NetworkPagesInputs& in) { push_lobby_code_page(in, false); }

// Unlike the lobby's code pages, this one opens no page after the code is entered: what follows is
// up to the callback, and without one nothing happens.
void join_link_room_by_code_page(NetworkPagesInputs& in) {
    in.menu.push(room_code_page("Join by code",
                                "Type the code the host's room page shows (Ctrl+V pastes it), or pick its letters "
                                "below. Backspace / Y: delete. Enter / Start: join.",
                                "JOIN", [in = &in](const std::string& entered) {
                                    if (in->join_link_room_by_code) in->join_link_room_by_code(entered);
                                }));
}

// Each action holds its own copy of the context, so the caller's may be a temporary. What its
// pointers name must outlive the page, and `menu` and `flows` must be set, as they are used
// without a test.
MenuPage leave_game_page(const LeaveGameContext& c) {
    std::vector<MenuItem> rows;
    rows.emplace_back("Stay", "Back to the game.", nullptr, nullptr, [c] {
        // Staying also drops a held quit. Were it kept, a later Leave meant just for the room
        // would end the program too.
        if (c.quit_pending) *c.quit_pending = false;
        c.menu->back();
    });
    rows.emplace_back("Leave", "End the game for everyone and leave the room.", nullptr, nullptr, [c] {
        // The room is left before the root page is built, so that page is made from the state
        // after the leave.
        c.flows->leave_direct_room("");
        if (c.root_page) c.menu->open(c.root_page());
        // True when a quit request brought the player here: the quit that was held back now goes
        // on. After a plain leave the player stays in the program, on the root page.
        if (c.quit_pending && *c.quit_pending) {
            *c.quit_pending = false;
            if (c.push_quit) {
                c.push_quit();
            } else {
                // The event can be a local, as SDL copies it into its queue.
                SDL_Event quit{};
                quit.type = SDL_QUIT;
                SDL_PushEvent(&quit);
            }
        }
    });
    return MenuPage(kLeaveGameTitle,
                    "Leaving ends the game for everyone in the room: no cabinet can go on without its player's "
                    "computer.",
                    std::move(rows));
}

// Puts the question in the way of a quit and leaves the answer to the page: Stay clears the held
// quit, Leave carries it out.
bool hold_quit_for_room_game(const LeaveGameContext& c, bool room_game_running) {
    // Without a running room game there is nothing to ask, and without a menu that has its page
    // there is nowhere to ask it; either way the quit isn't held.
    if (!room_game_running || !c.menu || !c.menu->ui.page) return false;
    // A menu that is already open keeps its pages, so Stay goes back to where the player was.
    if (!c.menu->menu_open && c.root_page) c.menu->open(c.root_page());
    // The page is known by its title, so a second quit request while it is on top doesn't stack
    // another. The empty test must come first, as `top` needs a page.
    if (c.menu->pages.empty() || c.menu->top().title != kLeaveGameTitle) c.menu->push(leave_game_page(c));
    // Set even if the question was already on top for a plain leave: from then on Leave ends the
    // program as well.
    if (c.quit_pending) *c.quit_pending = true;
    return true;
}

// The game is tested first because its status line means something only while it exists; a page
// still open after the game has gone reads "Left".
std::string session_status_text(const GameRooms& games) { return games.has_game() ? games.status_line() : "Left"; }

// No game and a game without a code yet look the same here: both give "...", so the row is not
// blank.
std::string game_code_text(const GameRooms& games) {
    const std::string code = games.has_game() ? games.game_code() : std::string();
    return code.empty() ? "..." : code;
}

}  // namespace ui
