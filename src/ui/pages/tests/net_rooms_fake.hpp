// The rooms, games and flows as the page tests and qdev menu-pages --net see them: scripted views
// and lists that change at given times of one injected clock (in ms), and every call recorded with
// its arguments, in order, into one shared list.
#pragma once

#include "ui/pages/net_rooms.hpp"

#include <cstdio>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ui::test {

struct NetFakeClock {
    int64_t now_ms = 0;
    std::vector<std::string> calls;
    void record(std::string call) { calls.push_back(std::move(call)); }
};

// The entry in force at the clock: the last one whose time has come (the first before any has).
template <class T>
const T* at_time(const std::vector<std::pair<int64_t, T>>& script, int64_t now) {
    const T* found = nullptr;
    for (const auto& [when, value] : script)
        if (when <= now || !found) found = &value;
    return found;
}

struct FakeLinkRooms : LinkRooms {
    explicit FakeLinkRooms(std::shared_ptr<NetFakeClock> c) : clock(std::move(c)) {}
    std::shared_ptr<NetFakeClock> clock;
    std::vector<std::pair<int64_t, net::DirectRoomView>> views;  // empty: no room
    // set_ready changes our seat in every later view, as the room would.
    int ready_override = -1;
    std::vector<std::pair<int64_t, std::string>> status;  // the "Status" line over time
    std::string code = "...";
    bool lobby = false;

    std::string status_text() const override {
        const std::string* s = at_time(status, clock->now_ms);
        return !in_room() ? "Left" : s ? *s : std::string();
    }
    std::string code_text() const override { return code; }
    bool through_lobby() const override { return lobby; }

    // The finder on this network and the link lobby's client for the room list.
    std::string finder_error;
    bool finder = false, client = false;
    std::vector<std::pair<int64_t, std::vector<net::DirectRoomFinder::Room>>> nearby;
    // The lobby's "games" answers, each handed over once its time has come.
    std::vector<std::pair<int64_t, net::Json>> lists;
    bool finder_made() const override { return finder; }
    std::string make_finder() override {
        clock->record("link finder: open 47327");
        finder = true;
        return finder_error;
    }
    std::vector<net::DirectRoomFinder::Room> nearby_rooms() override {
        if (!finder || !finder_error.empty()) return {};
        const auto* list = at_time(nearby, clock->now_ms);
        return list ? *list : std::vector<net::DirectRoomFinder::Room>{};
    }
    bool lobby_made() const override { return client; }
    void connect_lobby(const std::string& version_hex, const std::string& player) override {
        clock->record("link lobby: connect " + version_hex + " " + player + " direct");
        client = true;
    }
    bool lobby_connected() const override { return client; }
    void send_lobby(const net::Json& message) override { clock->record("link lobby: send " + message.write()); }
    std::optional<net::Json> last_lobby_message(const std::string& type) override {
        std::optional<net::Json> last;
        for (size_t i = 0; i < lists.size();)
            if (lists[i].first <= clock->now_ms && lists[i].second["t"].string_value() == type) {
                last = std::move(lists[i].second);
                lists.erase(lists.begin() + long(i));
            } else {
                ++i;
            }
        return last;
    }

    bool in_room() const override { return !views.empty(); }
    net::DirectRoomView view() const override {
        const net::DirectRoomView* v = at_time(views, clock->now_ms);
        net::DirectRoomView out = v ? *v : net::DirectRoomView{};
        if (ready_override >= 0 && out.our_seat < out.seat_count) out.seats[out.our_seat].ready = ready_override != 0;
        return out;
    }
    bool can_start(std::string* why) const override {
        const net::DirectRoomView v = view();
        std::string reason;
        if (v.our_seat != 0) reason = "only the host starts the room";
        for (int i = 0; reason.empty() && i < v.seat_count; ++i) {
            if (!v.seats[i].taken) reason = "seat " + std::to_string(i + 1) + " is empty";
            else if (!v.seats[i].ready) reason = v.seats[i].name + " isn't ready";
        }
        for (int i = 0; reason.empty() && i < v.seat_count; ++i)
            for (int j = i + 1; reason.empty() && j < v.seat_count; ++j)
                if (!v.links[i][j].reached) reason = v.seats[i].name + " and " + v.seats[j].name + " can't connect directly";
        if (why) *why = reason;
        return reason.empty();
    }
    bool start() override {
        clock->record("link: start");
        return can_start(nullptr);
    }
    void set_ready(bool ready) override {
        clock->record(std::string("link: set_ready ") + (ready ? "true" : "false"));
        ready_override = ready ? 1 : 0;
    }
};

struct FakeGameRooms : GameRooms {
    explicit FakeGameRooms(std::shared_ptr<NetFakeClock> c) : clock(std::move(c)) {}
    std::shared_ptr<NetFakeClock> clock;

    bool game = false, started = false;
    std::vector<std::pair<int64_t, std::string>> status;  // the status line over time
    std::string code;
    std::string finder_error;  // what opening the finder says; empty: it listens
    bool finder = false;
    std::vector<std::pair<int64_t, std::vector<HeardGame>>> nearby;
    bool lobby = false;
    std::string lobby_problem;
    // Each answer comes at its time, once; wait_for takes the first of its type that has come.
    std::vector<std::pair<int64_t, net::Json>> answers;
    // The answer sent when a request is, `reply_after` ms later (a lobby that answers lists).
    std::function<std::optional<net::Json>(const net::Json& request)> reply;
    int64_t reply_after = 0;

    bool has_game() const override { return game; }
    bool game_started() const override { return started; }
    std::string status_line() const override {
        const std::string* s = at_time(status, clock->now_ms);
        return s ? *s : std::string();
    }
    std::string game_code() const override { return code; }
    std::string summary = "Hosting, 1/2";
    std::string room_summary() const override { return summary; }
    bool finder_made() const override { return finder; }
    std::string make_finder() override {
        clock->record("finder: open 47326");
        finder = true;
        return finder_error;
    }
    std::vector<HeardGame> nearby_games() override {
        if (!finder || !finder_error.empty()) return {};
        const std::vector<HeardGame>* list = at_time(nearby, clock->now_ms);
        return list ? *list : std::vector<HeardGame>{};
    }
    bool lobby_made() const override { return lobby; }
    void connect_lobby(const std::string& version_hex, const std::string& player) override {
        clock->record("lobby: connect " + version_hex + " " + player);
        lobby = true;
    }
    void send(const net::Json& message) override {
        clock->record("lobby: send " + message.write());
        if (reply)
            if (std::optional<net::Json> a = reply(message)) answers.emplace_back(clock->now_ms + reply_after, std::move(*a));
    }
    std::optional<net::Json> wait_for(const std::string& type, int ms) override {
        clock->record("lobby: wait_for " + type + " " + std::to_string(ms));
        if (lobby_problem.empty())
            for (size_t i = 0; i < answers.size(); ++i) {
                if (answers[i].second["t"].string_value() != type || answers[i].first > clock->now_ms + ms) continue;
                if (answers[i].first > clock->now_ms) clock->now_ms = answers[i].first;
                net::Json a = std::move(answers[i].second);
                answers.erase(answers.begin() + long(i));
                return a;
            }
        clock->now_ms += ms;
        return std::nullopt;
    }
    std::string problem() const override { return lobby_problem; }
    void join_room_by_code(const std::string& c, bool watch) override {
        clock->record("game: join_room_by_code " + c + (watch ? " watch" : " play"));
    }
    bool host = false, internet = false, watcher = false;
    std::vector<std::string> seats;  // the seat lines; beyond them "-"
    int watched = -1;                // the watched seat, once started
    bool hosting() const override { return game && host; }
    bool on_internet() const override { return game && internet; }
    bool watching() const override { return game && watcher; }
    std::string seat_text(int seat) const override {
        if (!game) return {};
        return seat < int(seats.size()) ? seats[size_t(seat)] : "-";
    }
    std::string watch_seat_text(int seat) const override {
        std::string t = seat_text(seat);
        if (game && started && seat == watched) t += "  (watching)";
        return t;
    }
    void offer(int where, int n, bool listed) override {
        clock->record("game: offer where " + std::to_string(where) + " seats " + std::to_string(n) +
                      (listed ? " listed" : " unlisted"));
    }
};

struct FakeRoomFlows : RoomFlows {
    explicit FakeRoomFlows(std::shared_ptr<NetFakeClock> c) : clock(std::move(c)) {}
    std::shared_ptr<NetFakeClock> clock;
    FakeLinkRooms* room = nullptr;  // when set, a leave empties it, as leaving the room does
    void leave_direct_room(const std::string& reason) override {
        clock->record("flows: leave_direct_room \"" + reason + "\"");
        if (room) room->views.clear();
    }
    void leave_network_game(const std::string& reason) override {
        clock->record("flows: leave_network_game \"" + reason + "\"");
    }
    void start_network_game() override { clock->record("flows: start_network_game"); }
    void join_nearby_game(const HeardGame& g) override { clock->record("flows: join_nearby_game " + g.name); }
    void watch_nearby_game(const HeardGame& g) override { clock->record("flows: watch_nearby_game " + g.name); }
};

}  // namespace ui::test
