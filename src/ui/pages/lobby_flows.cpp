// The lobby flows: see lobby_flows.hpp.
#include "ui/pages/lobby_flows.hpp"

#include "net/lobby/lobby_address.hpp"
#include "net/lobby/lobby_messages.hpp"
#include "ui/menu_ui.hpp"
#include "ui/notices.hpp"
#include "ui/pages/session_for_lobby.hpp"

#include <cstdio>
#include <optional>

namespace ui {

namespace {

// The welcome of a network game's connection; without one the game fails with "No lobby: ...".
std::optional<net::LobbyWelcome> connect_game(NetGame& game, const std::string& name, std::uint64_t build_id,
                                              const LobbyFlowSettings& settings) {
    // The reason for a failure comes from the connection's own error first, then from the "why" of
    // whatever message arrived instead of a welcome, and last from a fixed text for silence.
    game.lobby.connect(net::id_text(build_id), name, settings.lobby_url(), "");
    const auto m = game.lobby.wait_for("welcome", settings.limits.welcome_ms);
    if (m && net::message_type(*m) == "welcome") return net::read_welcome(*m);
    std::string why = game.lobby.error();
    // A lobby that refused the hello, or one that said nothing in time, still gets a reason.
    if (why.empty()) why = m ? net::read_text(*m, "why") : "the lobby didn't answer";
    game.fail("No lobby: " + why);
    return std::nullopt;
}

// The reset comes first so that the room page lies on top of the first page, and going back leads
// there.
void open_pages(LinkMenu& link) {
    if (link.reset_to_first_page) link.reset_to_first_page();
    if (link.open_room_page) link.open_room_page();
}

void notice(LinkMenu& link, const std::string& text) {
    if (link.notices) post_notice(*link.notices, text, 5);
}

// The menu's room made afresh, the previous one (and its lobby connection) gone. A finished flow
// thread is joined first; false while one still runs, since it works on the room.
bool fresh_room(LinkMenu& link) {
    if (link.thread.joinable()) {
        if (link.busy) return false;
        link.thread.join();
    }
    link.lobby.reset();
    link.room.reset();
    net::DirectRoom::LogFn log = link.room_log;
    if (!log) log = [](const std::string& line) { std::printf("quarrend: %s\n", line.c_str()); };
    link.room = std::make_unique<net::DirectRoom>(link.build_id, std::move(log), link.room_options);
    return true;
}

}  // namespace

const std::string& LobbyFlowSettings::lobby_url() const { return url.empty() ? net::lobby_url() : url; }

// Builds the game without starting any flow. A make_session given by the caller has to fill in
// lobby_side, which the flows use without a check. `prepared` runs last, on the finished game and
// before any worker thread exists.
std::unique_ptr<NetGame> new_net_game(const NetGameStart& start, bool hosting) {
    auto game = std::make_unique<NetGame>(start.lobby.options);
    game->print = start.print;
    game->hosting = hosting;
    if (start.make_session) {
        start.make_session(*game);
    } else {
        game->session = std::make_unique<net::Session>(net::Session::Callbacks{}, start.build_id);
        game->lobby_side = std::make_unique<SessionForLobby>(*game->session);
    }
    if (start.prepared) start.prepared(*game);
    return game;
}

// Runs on the game's worker thread and blocks through each step: welcome, session start, relay
// set-up, join. The first step that fails ends the flow through game.fail with its reason, and
// in_room is set only after the lobby join succeeds.
void join_through_lobby(NetGame& game, const std::string& code, bool watch, const std::string& name,
                        std::uint64_t build_id, const LobbyFlowSettings& lobby) {
    const auto welcome = connect_game(game, name, build_id, lobby);
    if (!welcome) return;
    net::LobbySession& session = *game.lobby_side;
    session.set_country(welcome->country);
    if (!session.start()) return game.fail(session.failure());
    game.show("Finding our address on the internet...");
    net::lobby_set_up_relay(game.lobby, session, welcome->turn, lobby.limits);
    std::string error;
    if (net::lobby_join(game.lobby, session, build_id, code, name, error, watch, lobby.limits)) {
        game.show((watch ? "Watching " : "Joining ") + code + "...");
        game.in_room = true;
    } else {
        game.fail((watch ? "Can't watch " : "Can't join ") + code + ": " + error);
    }
}

// The session hosts before the lobby hears of the room, so a refusal to host never leaves a room
// listed. The empty text given to lobby_host is the place of an earlier code; take_over_room
// passes one there.
void offer_through_lobby(NetGame& game, const std::string& name, unsigned seats, bool listed,
                         std::uint64_t build_id, const LobbyFlowSettings& lobby) {
    const auto welcome = connect_game(game, name, build_id, lobby);
    if (!welcome) return;
    net::LobbySession& session = *game.lobby_side;
    session.set_country(welcome->country);
    if (!session.host(name, seats)) return game.fail("Can't offer a game: " + session.failure());
    game.show("Finding our address on the internet...");
    net::lobby_set_up_relay(game.lobby, session, welcome->turn, lobby.limits);
    const auto code = net::lobby_host(game.lobby, session, name, seats, listed, "", lobby.limits);
    if (!code) return game.fail("The lobby didn't take the game");
    game.set_code(*code);
    game.show(std::string(listed ? "Listed on the internet" : "Private") + ": waiting for players");
    game.in_room = true;
}

// Registers the room under our name with its earlier code, unlisted, with as many seats as the
// session has names, free ones included. A lobby that doesn't answer isn't a failure: the code
// becomes empty and the game stays in its room.
void take_over_room(NetGame& game, const std::string& name, const LobbyFlowSettings& lobby) {
    net::LobbySession& session = *game.lobby_side;
    const std::string old_code = game.code();
    const auto seats = static_cast<unsigned>(session.seat_names().size());
    const auto code = net::lobby_host(game.lobby, session, name, seats, false, old_code, lobby.limits);
    game.set_code(code ? *code : std::string());
    game.last_taken = 0;  // the next room update goes out whatever it holds
    game.show(code ? "You host the room now" : "You host the room now (the lobby didn't answer)");
    game.in_room = true;
}

std::unique_ptr<NetGame> join_by_code_action(const std::string& code, bool watch, const NetGameStart& start) {
    auto game = new_net_game(start);
    game->through_lobby = true;
    game->watching = watch;
    game->set_code(code);
    game->show("Connecting to the lobby...");
    // The worker uses the game through a plain pointer, which stays valid when the unique_ptr
    // moves, but the game must not be destroyed before the worker ends. The rest is copied, so
    // `start` may go once this returns.
    NetGame* g = game.get();
    game->worker = std::thread([g, code, watch, name = start.player_name, build = start.build_id,
                                lobby = start.lobby] { join_through_lobby(*g, code, watch, name, build, lobby); });
    return game;
}

// `where` 0 offers on the local network and finishes before returning; 2 goes through the lobby
// unlisted, and other values go through it listed. A refused offer still returns a game, which
// carries the failure text.
std::unique_ptr<NetGame> offer_action(int where, unsigned seats, const NetGameStart& start) {
    auto game = new_net_game(start, true);
    if (where == 0) {
        net::LobbySession& session = *game->lobby_side;
        if (session.host(start.player_name, seats)) {
            game->show("Offered on this network: waiting for players");
            game->in_room = true;
        } else {
            game->fail("Can't offer a game: " + session.failure());
        }
        return game;
    }
    game->through_lobby = true;
    game->show("Connecting to the lobby...");
    NetGame* g = game.get();
    game->worker = std::thread([g, seats, listed = where != 2, name = start.player_name, build = start.build_id,
                                lobby = start.lobby] { offer_through_lobby(*g, name, seats, listed, build, lobby); });
    return game;
}

// Free seats have empty names, so "A", "", "B", "" counts 2. last_taken is set to the number sent,
// keeping it in step with what the lobby was told.
void send_started_update(NetGame& game) {
    std::uint32_t taken = 0;
    for (const std::string& name : game.lobby_side->seat_names()) taken += !name.empty();
    game.last_taken = taken;
    net::LobbyUpdate update;
    update.taken = static_cast<int>(taken);
    update.started = true;
    game.lobby.send(net::update_message(update));
}

// Destroying a thread that is still joinable ends the program, so the join in leave() is needed
// here.
LinkMenu::~LinkMenu() { leave(); }

std::string LinkMenu::error_text() {
    std::lock_guard<std::mutex> hold(lock);
    return error;
}

// The join must come first, since the flow thread works on the lobby and the room by reference. It
// waits for a running flow to finish, so this can block the caller.
void LinkMenu::leave() {
    if (thread.joinable()) thread.join();
    lobby.reset();
    room.reset();
    busy = false;
}

// The menu is captured by reference and must outlive the link. `open` starts again from the first
// page, and `push` puts the room page over it.
void use_menu_pages(LinkMenu& link, Menu& menu, std::function<MenuPage()> first_page,
                    std::function<MenuPage()> room_page) {
    link.reset_to_first_page = [&menu, first_page = std::move(first_page)] { menu.open(first_page()); };
    link.open_room_page = [&menu, room_page = std::move(room_page)] { menu.push(room_page()); };
}

// An empty code hosts a room, any other joins that one.
void link_room_thread(const std::string& name, unsigned seats, bool is_public, const std::string& code,
                      LinkLobby& lobby, net::DirectRoom& room, std::uint64_t build_id, std::mutex& lock,
                      std::string& error, std::atomic<bool>& busy, const LobbyFlowSettings& settings) {
    std::string why;
    const bool ok = code.empty()
        ? net::lobby_host_link(lobby, room, build_id, name, seats, is_public, why, settings.lobby_url(),
                               settings.limits)
        : net::lobby_join_link(lobby, room, build_id, name, code, why, settings.lobby_url(), settings.limits);
    if (!ok) {
        std::lock_guard<std::mutex> hold(lock);
        error = why.empty() ? "can't reach the lobby" : why;
    }
    // Cleared last: whoever sees busy false finds the error already written, and fresh_room takes
    // it as leave to join the thread and drop the room.
    busy = false;
}

void open_link_room_through_lobby(LinkMenu& link, const std::string& code) {
    if (!fresh_room(link)) return;
    link.lobby = std::make_unique<LinkLobby>(link.lobby_settings.options);
    {
        std::lock_guard<std::mutex> hold(link.lock);
        link.error.clear();
    }
    // Set before the thread starts; set afterwards, it could overwrite the thread's own clearing
    // and stay true for good.
    link.busy = true;
    // The thread gets its own copies of the choices; of the menu only what the flow reports into.
    link.thread = std::thread([&link, name = link.player_name, seats = link.seats, is_public = link.where == 1,
                               code, lobby = link.lobby.get(), room = link.room.get(), build_id = link.build_id,
                               settings = link.lobby_settings] {
        link_room_thread(name, seats, is_public, code, *lobby, *room, build_id, link.lock, link.error, link.busy,
                         settings);
    });
    // The pages open at once, while the thread is still talking to the lobby.
    open_pages(link);
}

void host_link_room(LinkMenu& link) {
    if (link.where == 1 || link.where == 2) return open_link_room_through_lobby(link, "");
    if (!fresh_room(link)) return;
    // Limited before narrowing, since 300 seats would otherwise wrap to 44.
    const auto seats = static_cast<std::uint8_t>(link.seats > 255 ? 255 : link.seats);
    if (link.room->host(link.player_name, seats, 0)) return open_pages(link);
    // The failure text belongs to the room, so it is read before the room is dropped.
    notice(link, "CAN'T HOST: " + link.room->failure());
    link.room.reset();
}

void join_nearby_link_room(LinkMenu& link, const NearbyLinkRoom& room) {
    // A full or started room is passed over before fresh_room, so the press doesn't cost the menu
    // the room it already has.
    if (room.started || room.taken >= room.seats) return;
    if (!fresh_room(link)) return;
    if (link.room->join(room.address, link.player_name)) return open_pages(link);
    notice(link, "CAN'T JOIN: " + link.room->failure());
    link.room.reset();
}

void join_listed_link_room(LinkMenu& link, const ListedLinkRoom& room) {
    // The same check comes before the lobby flow, which replaces the current room and connection.
    if (room.started || room.taken >= room.seats) return;
    open_link_room_through_lobby(link, room.code);
}

}  // namespace ui
