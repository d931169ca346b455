// menu-pages --net: see menu_net.hpp.
#include "qdev/menu_net.hpp"

#include "platform/files.hpp"
#include "qdev/fixture_reader.hpp"
#include "ui/pages/arcade_link_page.hpp"
#include "ui/pages/net_game_page.hpp"
#include "ui/pages/shared_rows.hpp"
#include "tools/settings.hpp"

#include <cstdlib>

namespace qdev {

namespace {

using net::Json;

// A list of [time, value] pairs, each value read by `one`.
template <class T, class Read>
void timed(FixtureReader& r, const Json& list, const char* key, std::vector<std::pair<int64_t, T>>& out, Read one) {
    // A null list leaves out as it was, so these lists are optional in the fixture; another kind
    // that isn't a list is an error.
    if (list.kind == Json::Kind::null) return;
    if (list.kind != Json::Kind::array) return r.fail(key, "a list of [time, value] pairs");
    for (const Json& pair : list.items) {
        if (pair.kind != Json::Kind::array || pair.items.size() != 2 || pair.items[0].kind != Json::Kind::number)
            return r.fail(key, "a list of [time, value] pairs");
        // A fresh value for each pair, so fields that a later entry leaves out don't keep those of
        // the entry before.
        T value{};
        // The callback reports its own errors to r. The pair is added even then, which does no
        // harm as long as the caller drops the fixture on an error.
        one(pair.items[1], value);
        out.emplace_back(int64_t(pair.items[0].number), std::move(value));
    }
}

// The check comes first because strtoull alone would also take signs, blanks and 0x. Exactly 16
// digits fill 64 bits, so the conversion can't overflow. On a refusal out is left alone.
bool hex64(const std::string& text, uint64_t& out) {
    if (text.size() != 16 || text.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
    out = std::strtoull(text.c_str(), nullptr, 16);
    return true;
}

}  // namespace

// Returns an empty text on success and otherwise what is wrong. Most faults are gathered in the
// reader and looked at once at the end, so out may be partly filled when an error comes back and
// mustn't be used then.
std::string read_net_fixture(const std::string& path, NetFixture& out) {
    std::string bytes;
    if (const platform::FileRead read = platform::read_regular_file(path, 16 << 20, bytes); !read) return read.error;
    const std::optional<Json> fixture = net::parse_json(bytes);
    if (!fixture || fixture->kind != Json::Kind::object) return path + " isn't a JSON object";
    const Json& f = *fixture;
    FixtureReader r;
    r.count(f, "step_ms", out.step_ms, 3600000);
    std::string version;
    r.text(f, "version", version);
    // Has to be read before the nearby games, which copy this version when theirs is "ours".
    if (!version.empty() && !hex64(version, out.version)) r.fail("version", "16 lower-case hexadecimal digits");
    r.text(f, "player", out.player);
    r.text(f, "newer_version", out.newer_version);
    // Without a game object the fields keep their defaults; something else in its place is an
    // error.
    if (const Json& g = f["game"]; g.kind == Json::Kind::object) {
        r.flag(g, "exists", out.game);
        r.flag(g, "started", out.started);
        r.text(g, "code", out.code);
        r.flag(g, "hosting", out.hosting);
        r.flag(g, "internet", out.internet);
        r.flag(g, "watching", out.watching);
        for (const Json& seat : g["seats"].items) {
            if (seat.kind != Json::Kind::string) r.fail("seats", "texts");
            out.seats.push_back(seat.text);
        }
        // Counted after the loop, so the list may grow past four here, but the error then refuses
        // the whole fixture.
        if (out.seats.size() > 4) r.fail("seats", "at most four texts");
        // A missing or null value leaves the default in place.
        if (g["watched"].kind != Json::Kind::null) r.count(g, "watched", out.watched, 3);
        timed(r, g["status"], "status", out.status, [&](const Json& v, std::string& s) {
            if (v.kind != Json::Kind::string) return r.fail("status", "texts");
            s = v.text;
        });
    } else if (g.kind != Json::Kind::null) {
        r.fail("game", "an object");
    }
    r.text(f, "finder_error", out.finder_error);
    timed(r, f["nearby"], "nearby", out.nearby, [&](const Json& list, std::vector<ui::HeardGame>& games) {
        if (list.kind != Json::Kind::array) return r.fail("nearby", "lists of games");
        for (const Json& g : list.items) {
            ui::HeardGame h;
            // A game that doesn't name a version counts as having ours, so a fixture needs to give
            // one only to show a game of another version.
            std::string id, v = "ours";
            r.text(g, "id", id);
            if (!id.empty() && !hex64(id, h.id)) r.fail("id", "16 lower-case hexadecimal digits");
            r.text(g, "version", v);
            if (v == "ours") h.version = out.version;
            else if (!hex64(v, h.version)) r.fail("version", "\"ours\" or 16 lower-case hexadecimal digits");
            r.text(g, "name", h.name);
            r.count(g, "seats", h.seats, 4);
            r.count(g, "taken", h.taken, 4);
            r.flag(g, "started", h.started);
            r.count(g, "spectators", h.spectators, 255);
            r.count(g, "stage", h.stage, 255);
            r.count(g, "area", h.area, 255);
            r.count(g, "difficulty", h.difficulty, 255);
            // Fixture games have no address of their own; each gets this loopback one.
            h.address = "127.0.0.1:47326";
            games.push_back(std::move(h));
        }
    });
    if (const Json& l = f["lobby"]; l.kind == Json::Kind::object) {
        // Kept as JSON without a look at the single games, because the lobby's answer built in
        // NetDesk hands them on as they are.
        if (l["games"].kind == Json::Kind::array) out.lobby_games = l["games"].items;
        else if (l["games"].kind != Json::Kind::null) r.fail("games", "a list of game objects");
        r.count(l, "others", out.others, 1e6);
        r.flag(l, "silent", out.silent);
        r.count(l, "answer_ms", out.answer_ms, 3600000);
        r.text(l, "problem", out.problem);
    } else if (l.kind != Json::Kind::null) {
        r.fail("lobby", "an object");
    }
    timed(r, f["link_room"], "link_room", out.link_room, [&](const Json& v, net::DirectRoomView& view) {
        if (v.kind != Json::Kind::object) return r.fail("link_room", "room views");
        r.count(v, "seat_count", view.seat_count, 4);
        r.count(v, "our_seat", view.our_seat, 255);
        r.flag(v, "started", view.started);
        const Json& seats = v["seats"];
        // A listed seat counts as taken, and its place in the list is its number. With two entries
        // seats 0 and 1 are taken and the others stay as they were; entries past the fourth are
        // ignored.
        for (size_t i = 0; i < seats.items.size() && i < 4; ++i) {
            view.seats[i].taken = true;
            r.text(seats.items[i], "name", view.seats[i].name);
            r.flag(seats.items[i], "ready", view.seats[i].ready);
        }
        for (const Json& l : v["links"].items) {
            // Both seat numbers index a table below, so they are held to 0 to 3 first. A bad entry
            // ends the reading of this view's links.
            if (l.kind != Json::Kind::array || l.items.size() != 4 || l.items[0].number < 0 || l.items[0].number > 3 ||
                l.items[1].number < 0 || l.items[1].number > 3)
                return r.fail("links", "[seat, seat, ms, spread] lists");
            const int i = int(l.items[0].number), j = int(l.items[1].number);
            // A link is stored in both directions: [0, 2, 35, 4] sets links[0][2] and links[2][0]
            // to 35 ms with a spread of 4.
            view.links[i][j] = view.links[j][i] = {true, float(l.items[2].number), float(l.items[3].number)};
        }
    });
    timed(r, f["link_status"], "link_status", out.link_status, [&](const Json& v, std::string& s) {
        if (v.kind != Json::Kind::string) return r.fail("link_status", "texts");
        s = v.text;
    });
    r.text(f, "link_code", out.link_code);
    timed(r, f["link_rooms"], "link_rooms", out.link_rooms,
          [&](const Json& list, std::vector<net::DirectRoomFinder::Room>& rooms) {
              if (list.kind != Json::Kind::array) return r.fail("link_rooms", "lists of rooms");
              for (const Json& room : list.items) {
                  net::DirectRoomFinder::Room h;
                  r.text(room, "name", h.name);
                  r.count(room, "seats", h.seat_count, 4);
                  r.count(room, "taken", h.taken, 4);
                  r.flag(room, "started", h.started);
                  rooms.push_back(std::move(h));
              }
          });
    timed(r, f["link_lists"], "link_lists", out.link_lists, [&](const Json& v, Json& answer) {
        if (v.kind != Json::Kind::object) return r.fail("link_lists", "lobby answers");
        // Kept whole as the lobby's answer; beyond being an object, its contents aren't checked
        // here.
        answer = v;
    });
    r.text(f, "link_finder_error", out.link_finder_error);
    r.flag(f, "link_lobby", out.link_lobby);
    return r.error.empty() ? "" : path + ": " + r.error;
}

// Fills games and link from the fixture, then wires the pages' inputs to them. Actions are
// recorded on the clock as lines of text, which after_step hands out. The callbacks hold this and
// references to the menu and the settings, so the desk must stay at its address and the other two
// must outlive their use.
NetDesk::NetDesk(const NetFixture& f, ui::Menu& menu, tools::Settings& settings, bool& changed,
                 const std::string& program_version)
    : inputs(menu, games, flows, settings, changed), refresh(menu, inputs), step_ms(f.step_ms) {
    games.game = f.game;
    games.started = f.started;
    games.code = f.code;
    games.host = f.hosting;
    games.internet = f.internet;
    games.watcher = f.watching;
    games.seats = f.seats;
    games.watched = f.watched;
    games.status = f.status;
    games.finder_error = f.finder_error;
    games.nearby = f.nearby;
    games.lobby_problem = f.problem;
    link.views = f.link_room;
    link.status = f.link_status;
    link.code = f.link_code;
    link.lobby = f.link_lobby;
    link.nearby = f.link_rooms;
    link.lists = f.link_lists;
    link.finder_error = f.link_finder_error;
    // A silent lobby is one with no reply function set at all.
    if (!f.silent)
        games.reply = [listed = f.lobby_games, others = f.others](const Json& request) -> std::optional<Json> {
            // Only list requests are answered; for others the result is empty.
            if (request["t"].string_value() != "list") return std::nullopt;
            // A negative start is raised to 0 before the cast, which would otherwise turn it into
            // a huge index.
            const size_t from = size_t(std::max(0, ui::lobby_number(request, "from")));
            Json answer = Json::empty_object();
            answer.set("t", Json::of_text("games"));
            Json list = Json::empty_array();
            // Sends one page: from 0 it gives the first kLobbyPage games, and from kLobbyPage on
            // the next ones. A start past the end gives an empty list, not an error.
            for (size_t i = from; i < listed.size() && i < from + size_t(ui::kLobbyPage); ++i) list.items.push_back(listed[i]);
            answer.set("games", std::move(list));
            // The count of all the games, not of this page, so the asker can tell that more pages
            // follow.
            answer.set("total", Json::of_number(double(listed.size())));
            answer.set("others", Json::of_number(others));
            return answer;
        };
    games.reply_after = f.answer_ms;
    inputs.link = &link;
    flows.room = &link;
    inputs.game_version = f.version;
    inputs.link_version = f.version;  // the fixture's one identity stands for both
    inputs.program_version = program_version;
    if (!f.newer_version.empty()) inputs.newer_version = f.newer_version;
    // The settings are read at each call, so a name changed on a page takes effect at once. The
    // fixture's player is used while that name is empty.
    inputs.player_name = [&settings, player = f.player] {
        return settings.player_name.empty() ? player : settings.player_name;
    };
    // Makes callbacks that just note which page was asked for. They keep the bare pointer to the
    // name, so it has to be a string literal, as in the uses below.
    const auto page = [this](const char* name) { return [this, name] { clock->record(std::string("page: ") + name); }; };
    // Unlike the callbacks made by page, this one also pushes the real page, so a script can go on
    // inside it; open_arcade_link_page does the same.
    inputs.open_host_page = [this, &menu] {
        clock->record("page: host a game");
        menu.push(ui::build_host_game_page(inputs));
    };
    inputs.host_arcade_link_room = [this](int players, int where) {
        clock->record("link: host " + std::to_string(players) + " " + ui::visibility_text(where));
    };
    inputs.open_arcade_link_page = [this, &menu] {
        clock->record("page: arcade link");
        menu.push(ui::build_arcade_link_page(inputs));
    };
    inputs.join_link_room_directly = [this](const net::DirectRoomFinder::Room& room) {
        clock->record("link: join_directly " + room.name);
    };
    inputs.push_link_room_page = page("link room");
    inputs.open_network_game_page = page("network game");
    inputs.push_network_game_page = page("network game pushed");
    inputs.open_update_page = page("update");
    inputs.join_link_room_by_code = [this](const std::string& code) { clock->record("link: join_by_code " + code); };
    // Drops the last character, the line's end. An empty line stays empty, as size() - 1 then
    // wraps to npos, which substr takes as "up to the end".
    inputs.print = [this](const std::string& line) { clock->record(line.substr(0, line.size() - 1)); };
    // Quitting is noted as a call instead of pushing an SDL event, so a script can reach it and go
    // on.
    leave = {&quit_pending, &menu, &flows, {}, [this] { clock->record("quit event pushed"); }};
    room_page.menu = &menu;
    room_page.room = &link;
    room_page.flows = &flows;
    // The refresh gets builders and not finished pages, so it can make a page anew from the state
    // of that moment.
    refresh.link_room_page = [this] { return ui::build_arcade_link_room_page(room_page); };
    refresh.link_page = [this] { return ui::build_arcade_link_page(inputs); };
    // Shares the list held in inputs, so the refresh and the link page work on the same one.
    refresh.link_list = &inputs.link_list;
}

// To be called once after each step. The time moves on before the refresh, which therefore sees
// what is due by now: with step_ms 500, a clock at 1000 refreshes at 1500 and the first line reads
// "net clock 1500 ms".
std::vector<std::string> NetDesk::after_step() {
    clock->now_ms += step_ms;
    refresh.pass(clock->now_ms);
    std::vector<std::string> calls{"net clock " + std::to_string(clock->now_ms) + " ms"};
    // Takes the calls noted since the last time, by the step itself as well as by the refresh, in
    // the order they came. Clearing the list afterwards keeps them from being reported twice.
    for (std::string& call : clock->calls) calls.push_back(std::move(call));
    clock->calls.clear();
    return calls;
}

}  // namespace qdev
