// What the network pages see of the rooms and games: the arcade link's direct room (`LinkRooms`),
// the network game with its finder and lobby (`GameRooms`), and network play's flows (`RoomFlows`).
// The pages touch no socket: each of these is an adapter to the real objects, or a test's fake.
#pragma once

#include "net/formats/json.hpp"
#include "net/lobby/lobby_client.hpp"
#include "net/lobby/lobby_operations.hpp"
#include "net/session/room_finder.hpp"
#include "net/transport/direct_finder.hpp"
#include "net/transport/direct_room.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ui {

// The arcade link's room, when there is one.
class LinkRooms {
public:
    virtual ~LinkRooms() = default;
    virtual bool in_room() const = 0;
    virtual net::DirectRoomView view() const = 0;
    // False with the reason when the room can't start now.
    virtual bool can_start(std::string* why) const = 0;
    // Starts when it may; the answer of can_start.
    virtual bool start() = 0;
    virtual void set_ready(bool ready) = 0;
    // The room page's "Status" and "Room code" lines, and whether the room went through the lobby.
    virtual std::string status_text() const = 0;
    virtual std::string code_text() const = 0;
    virtual bool through_lobby() const = 0;
    // While the linked game runs: the seat the link waits for and for how many ms ({255, 0}: none),
    // and the link's statistics.
    virtual std::pair<uint8_t, uint32_t> waiting_for() const { return {255, 0}; }
    virtual net::DirectLinkStats link_stats() const { return {}; }

    // The arcade link's lobby connection, for the Arcade link page's list (none by default).
    virtual bool lobby_connected() const { return false; }
    virtual void send_lobby(const net::Json& message) { (void)message; }
    virtual std::optional<net::Json> last_lobby_message(const std::string& type) {
        (void)type;
        return std::nullopt;
    }

    // The finder of rooms on this network: made once, opened on its port; open's error text, empty
    // when it listens. Its list holds only this build's rooms, heard in the last 3 s.
    virtual bool finder_made() const { return false; }
    virtual std::string make_finder() { return {}; }
    virtual std::vector<net::DirectRoomFinder::Room> nearby_rooms() { return {}; }
    // The link lobby's client for the Arcade link page's list: made once, connected with kind "direct".
    virtual bool lobby_made() const { return false; }
    virtual void connect_lobby(const std::string& version_hex, const std::string& player) {
        (void)version_hex;
        (void)player;
    }
};

// A game heard on this network (its announcement).
struct HeardGame {
    uint64_t id = 0;
    uint64_t version = 0;  // the game identity: equal ones can play together
    std::string name;
    int seats = 0, taken = 0;
    bool started = false;
    std::string address;
    int spectators = 0;
    int stage = 0, area = 0, difficulty = 0;
};

// The network game, its finder on this network and its lobby client.
class GameRooms {
public:
    virtual ~GameRooms() = default;
    // The network game object exists (a room offered, joined or watched).
    virtual bool has_game() const = 0;
    virtual bool game_started() const = 0;
    // Copies taken under the game's lock; meaningful only while has_game.
    virtual std::string status_line() const = 0;
    virtual std::string game_code() const = 0;
    // "Hosting, 1/2" and the like: the top page's "Your room".
    virtual std::string room_summary() const = 0;

    // The finder: made once, opened on its port; open's error text, empty when it listens.
    virtual bool finder_made() const = 0;
    virtual std::string make_finder() = 0;
    virtual std::vector<HeardGame> nearby_games() = 0;  // heard in the last 3 s

    // The game lobby's client.
    virtual bool lobby_made() const = 0;
    virtual void connect_lobby(const std::string& version_hex, const std::string& player) = 0;
    virtual void send(const net::Json& message) = 0;
    // The next answer of that type, waiting up to the time given (0: only what has come).
    virtual std::optional<net::Json> wait_for(const std::string& type, int ms) = 0;
    virtual std::string problem() const = 0;  // the client's failure, empty while it works

    // Into a lobby room by its code, to play or to watch.
    virtual void join_room_by_code(const std::string& code, bool watch) = 0;

    // The game's shape, read when its page is built.
    virtual bool hosting() const = 0;
    virtual bool on_internet() const = 0;
    virtual bool watching() const = 0;
    // A seat line (from 0) as a player and as a watcher sees it, copied under the game's lock.
    virtual std::string seat_text(int seat) const = 0;
    virtual std::string watch_seat_text(int seat) const = 0;
    // Offers a game of `seats` cabinets: where 0 this network, else the internet (listed or not).
    virtual void offer(int where, int seats, bool listed) = 0;
};

// Network play's flows: what leaves, starts and joins rooms.
class RoomFlows {
public:
    virtual ~RoomFlows() = default;
    virtual void leave_direct_room(const std::string& reason) = 0;
    virtual void leave_network_game(const std::string& reason) = 0;
    virtual void start_network_game() = 0;
    virtual void join_nearby_game(const HeardGame& game) = 0;
    virtual void watch_nearby_game(const HeardGame& game) = 0;
};

struct NetGame;
struct WatchState;

// The arcade link's room as the main function holds it (the holder may be empty).
class DirectRoomLinks final : public LinkRooms {
public:
    // busy: the main function's going-to-the-lobby flag.
    DirectRoomLinks(std::unique_ptr<net::DirectRoom>& room, std::unique_ptr<net::LinkLobby>& lobby,
                    const std::atomic<bool>& busy)
        : room_(room), lobby_(lobby), busy_(busy) {}
    bool in_room() const override { return room_ != nullptr; }
    net::DirectRoomView view() const override;
    bool can_start(std::string* why) const override;
    bool start() override;
    void set_ready(bool ready) override;
    std::string status_text() const override;
    std::string code_text() const override;
    bool through_lobby() const override { return lobby_ != nullptr; }
    std::pair<uint8_t, uint32_t> waiting_for() const override;
    net::DirectLinkStats link_stats() const override;
    bool lobby_connected() const override;
    void send_lobby(const net::Json& message) override;
    std::optional<net::Json> last_lobby_message(const std::string& type) override;
    bool finder_made() const override { return finder && *finder; }
    std::string make_finder() override;
    std::vector<net::DirectRoomFinder::Room> nearby_rooms() override;
    bool lobby_made() const override { return lobby_ != nullptr; }
    void connect_lobby(const std::string& version_hex, const std::string& player) override;

    // The wiring's: the finder's holder and the link identity it is made with, and what connects the
    // link lobby (null: none is made).
    std::unique_ptr<net::DirectRoomFinder>* finder = nullptr;
    uint64_t link_version = 0;
    std::function<void(const std::string& version_hex, const std::string& player)> connect_link_lobby;

private:
    std::unique_ptr<net::DirectRoom>& room_;
    std::unique_ptr<net::LinkLobby>& lobby_;
    const std::atomic<bool>& busy_;
};

// The network game, the finder and the game lobby's client as the main function holds them.
class LiveGameRooms final : public GameRooms {
public:
    LiveGameRooms(std::unique_ptr<NetGame>& game, const WatchState& watch, std::unique_ptr<net::RoomFinder>& finder,
                  std::unique_ptr<net::LobbyClient>& lobby, std::function<void(const std::string&, bool)> by_code)
        : game_(game), watch_(watch), finder_(finder), lobby_(lobby), by_code_(std::move(by_code)) {}
    bool has_game() const override { return game_ != nullptr; }
    bool game_started() const override;
    std::string status_line() const override;
    std::string game_code() const override;
    std::string room_summary() const override;
    bool finder_made() const override { return finder_ != nullptr; }
    std::string make_finder() override;
    std::vector<HeardGame> nearby_games() override;
    bool lobby_made() const override { return lobby_ != nullptr; }
    void connect_lobby(const std::string& version_hex, const std::string& player) override;
    void send(const net::Json& message) override;
    std::optional<net::Json> wait_for(const std::string& type, int ms) override;
    std::string problem() const override;
    void join_room_by_code(const std::string& code, bool watch) override;
    bool hosting() const override;
    bool on_internet() const override;
    bool watching() const override;
    std::string seat_text(int seat) const override;
    std::string watch_seat_text(int seat) const override;
    void offer(int where, int seats, bool listed) override;

    // The offer action: the game's wiring sets it (null: an offer does nothing).
    std::function<void(int where, int seats, bool listed)> offer_game;

private:
    std::unique_ptr<NetGame>& game_;
    const WatchState& watch_;
    std::unique_ptr<net::RoomFinder>& finder_;
    std::unique_ptr<net::LobbyClient>& lobby_;
    std::function<void(const std::string&, bool)> by_code_;
};

}  // namespace ui
