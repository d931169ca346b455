// The network game as the menu holds it (the session, the lobby connection, the flow thread and
// the status line the pages show), and the lobby connection of an arcade-link room. One NetGame is
// made for each offer, join or watch.
//
// Threads: the menu and the main loop read it on the main thread; a flow thread (one at a time,
// `worker`) writes `shown` and `room_code` under `lock` and sets `in_room` and `failed`. The
// plain flags are the main thread's: the starters set them before a flow starts.
#pragma once

#include "net/lobby/lobby_client.hpp"
#include "net/lobby/lobby_operations.hpp"
#include "net/session/session.hpp"
#include "tools/input_table.hpp"
#include "tools/net_play.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace ui {

struct NetGame {
    explicit NetGame(net::LobbyOptions options = {}) : lobby(std::move(options)) {}
    // Joins the flow thread, then lets the session go, and only then the lobby connection: a
    // lobby exchange never outlives what it works on.
    ~NetGame();
    NetGame(const NetGame&) = delete;
    NetGame& operator=(const NetGame&) = delete;

    // The room's session; its events go to the play record (`net_play`), which carries the room's
    // inputs to the boards through `inputs`.
    std::unique_ptr<net::Session> session;
    std::unique_ptr<tools::InputTable> inputs;
    std::unique_ptr<tools::NetPlay> net_play;
    // The game's side that runs the boards over the room, made with the session: it goes once the
    // session's network thread has stopped, and before the session itself.
    struct RunSide {
        virtual ~RunSide() = default;
    };
    std::unique_ptr<RunSide> run_side;
    // The session as the lobby's operations use it (over `session`, or a test's own).
    std::unique_ptr<net::LobbySession> lobby_side;
    net::LobbyClient lobby;
    std::thread worker;
    bool hosting = false;
    bool through_lobby = false;
    bool started = false;
    bool watching = false;
    // What the last room update told the lobby.
    std::uint32_t last_taken = 0;
    std::int32_t last_stage = -1, last_area = -1, last_difficulty = -1;
    std::atomic<bool> in_room{false};
    std::atomic<bool> failed{false};
    // Where the log lines go; empty: the standard output (the log).
    std::function<void(const std::string&)> print;

    // Replaces the status line, logging "net: shown: ..." when it changed.
    void show(const std::string& text);
    // Logs "net: failed: ...", marks the game failed and shows the text.
    void fail(const std::string& text);
    std::string shown_text() const;
    std::string code() const;
    void set_code(std::string code);

private:
    mutable std::mutex lock_;
    std::string shown_;
    std::string room_code_;
};

// An arcade-link room's lobby connection: the lobby operations' own record.
using LinkLobby = net::LinkLobby;

}  // namespace ui
