// Network play's room flows in the game: each offer, join or watch makes a fresh network game
// (the old one's flow thread joined and the game dropped first) that starts from this arcade's
// EEPROM and backup RAM; the host's START hands the session the game's start; leaving says goodbye
// and puts the boards back to this PC's own game; leaving the arcade link's room unlinks the
// boards. Every call runs on the main thread.
#pragma once

#include "run/shared.hpp"
#include "ui/pages/lobby_flows.hpp"
#include "ui/pages/net_rooms.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace ui {
struct NoticeBoard;
}
namespace tools::history {
class History;
}

// This arcade's memories as a network game starts from them: the EEPROM image (the 64 words, each
// high byte first; any other length when the saved copy was damaged) and the backup RAM.
struct ArcadeMemories {
    std::vector<uint8_t> eeprom;
    std::vector<uint8_t> backup_ram;
};

// Board 0's memories under the game's lock: from the running board when there is one, else from
// its slot's saved copies.
ArcadeMemories arcade_memories(Shared& shared);

// What the pages read of a valid image: its byte 24 (the arcade's link byte) and, for a host whose
// game hasn't started, word 16 + 1 when that word is at most 4 (the seat-count hint); 0 otherwise.
struct RoomHints {
    uint8_t link_byte = 0;
    uint8_t seat_hint = 0;
};
RoomHints room_hints(std::span<const uint8_t> eeprom_image, bool hosting, bool started);

// The clock a room's game starts with: the local date and time as seconds since 1970, the
// wall-clock fields taken as they stand (no time zone applied).
int64_t local_wall_clock(int64_t unix_seconds);

// The start a host hands the room: its clock, and rollback for a room through the lobby.
struct RoomStart {
    int64_t clock = 0;
    bool rollback = false;
};

struct RoomFlowsWiring {
    std::unique_ptr<ui::NetGame>* game = nullptr;  // the main function's holder
    // The rollback window given on the command line (none, or null: the host chooses by the
    // players' distance).
    const std::optional<uint64_t>* fixed_rollback = nullptr;
    // Each new game's build, lobby and session; its player_name is taken afresh at each action.
    ui::NetGameStart start;
    std::function<std::string()> player_name;  // null: start.player_name
    std::function<ArcadeMemories()> memories;  // null: none (the session gets empty blocks)
    // The host's START, after the session has it: what network play control starts the game with.
    std::function<void(const RoomStart&)> room_started;
    std::function<int64_t()> unix_now;  // null: the system clock

    // Leaving a network game: the boards stopped around the action (null: the action alone), the
    // action that puts them back to this PC's own cabinets, the sound output set up again, and the
    // main loop's leave callback.
    std::function<void(const std::function<void()>&)> restart_around;
    std::function<void()> back_to_own_cabinets;
    std::function<void()> reopen_sound;
    std::function<void()> on_left;
    // A started game's records for the project, written by the leave once a game while the session
    // and the game's fields still stand (the consent is the callee's to check); null: none.
    std::function<void()> write_statistics;
    // A started game in one-board mode: our board's state out before we go (null: nothing to wait for).
    std::function<void()> leave_with_state;

    // Leaving the arcade link's room: its menu record (room, lobby, flow thread), the link's running
    // flag, whether the boards run linked and the action that takes the link out of them.
    ui::LinkMenu* link = nullptr;
    std::atomic<bool>* link_running = nullptr;
    bool* boards_linked = nullptr;
    std::function<void()> unlink_boards;

    ui::NoticeBoard* notices = nullptr;
    LinePrinter print;  // null: standard output
    tools::history::History* history = nullptr;  // the games' history; null: the process's
};

class GameRoomFlows final : public ui::RoomFlows {
public:
    explicit GameRoomFlows(RoomFlowsWiring wiring);
    ~GameRoomFlows() override;
    GameRoomFlows(const GameRoomFlows&) = delete;
    GameRoomFlows& operator=(const GameRoomFlows&) = delete;

    // A fresh game installed (the old one dropped first), its memories given to its session.
    ui::NetGame& prepare_net_game(bool hosting = false);
    // Through the lobby: join or watch by code, or offer (where: 0 this network, 1 listed, 2 private).
    void lobby_room(const std::string& code, bool watch);
    void offer_room(int where, int seats);
    void start_room_game();

    // The pages' flows.
    void join_nearby_game(const ui::HeardGame& game) override { nearby(game, false); }
    void watch_nearby_game(const ui::HeardGame& game) override { nearby(game, true); }
    void start_network_game() override { start_room_game(); }
    void leave_network_game(const std::string& reason) override;
    void leave_direct_room(const std::string& reason) override;
    // A left game's drop (its goodbye's repeats, its session's end) finished.
    void finish_dropping();

    // Read by the pages and the main loop.
    std::atomic<bool> game_present{false};   // a network game was made
    std::atomic<bool> game_running{false};   // network play control's: the game runs over the room
    std::atomic<bool> in_room_flag{false};   // the main loop's room flag
    std::atomic<uint8_t> link_byte{0}, seat_hint{0};

private:
    void nearby(const ui::HeardGame& game, bool watch);
    ui::NetGameStart start_now() const;
    void say(const std::string& line) const;
    RoomFlowsWiring w_;
    std::thread dropping_;
};
