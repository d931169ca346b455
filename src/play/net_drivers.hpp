// The network test drivers: QUARREND_TEST_JOIN and QUARREND_TEST_WATCH join or watch a lobby room
// by its code, QUARREND_TEST_HOST offers a room of that many seats (on this network alone with
// QUARREND_TEST_HOST_LAN), logs it ("quarrend: test room CODE", or "(LAN)") and starts its game at
// once (with QUARREND_TEST_HOST_START_WITH=NAME: once every seat is taken, one by that player, the
// room's seats logged as they change while it gathers), and QUARREND_TEST_LEAVE_AT leaves the started game at that frame of the watched board.
// Each acts once a run, from the game's 300th frame; several copies of the program play unattended.
//
// QUARREND_TEST_DIRECT (host:SEATS, host:SEATS:internet, code:CODE or join) puts this PC in an
// arcade-link room, ready (QUARREND_TEST_DIRECT_SHOW shows its page); the host logs the links and
// starts the room QUARREND_TEST_DIRECT_HOLD seconds (2) after every seat is taken (DirectDriver).
//
// QUARREND_TEST_CRASH=n: once board 0 reaches frame n, a detached thread throws an error nobody
// catches, so that the crash handling is seen end to end (TestCrash).
#pragma once

#include "play/room_flows.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct NetDriverSwitches {
    std::string join, watch, host;
    bool host_lan = false;
    std::string start_with;  // the player whose seat the room waits for
    std::optional<uint64_t> leave_at;
    // From the environment (the lookup: a test's own; null: getenv).
    static NetDriverSwitches read(const std::function<const char*(const char*)>& lookup = {});
};

class NetDrivers {
public:
    // open_game_page: the menu on the Network game page; host_seats: the host page's seat choice.
    NetDrivers(NetDriverSwitches switches, GameRoomFlows& flows, std::unique_ptr<ui::NetGame>& game,
               std::function<void()> open_game_page, int* host_seats = nullptr, LinePrinter print = {});

    // board_frame: board 0's frame; watched_frame: the watched board's.
    void pass(uint64_t board_frame, uint64_t watched_frame);

private:
    void say(const std::string& line) const;

    NetDriverSwitches s_;
    GameRoomFlows& flows_;
    std::unique_ptr<ui::NetGame>& game_;
    std::function<void()> open_game_page_;
    int* host_seats_;
    LinePrinter print_;
    bool joined_ = false;
    void gather();

    int host_step_ = 0;  // 0 idle, 1 room asked for, 2 room logged and started, 3 left, 4 gathering
    std::string seats_said_;
    bool left_ = false;  // a joined game left at QUARREND_TEST_LEAVE_AT
};

struct DirectDriverSwitches {
    std::string direct;
    bool show = false;
    int64_t hold_ns = 2'000'000'000;
    static DirectDriverSwitches read(const std::function<const char*(const char*)>& lookup = {});
};

class DirectDriver {
public:
    // show_room_page: the menu on the main page with the "Arcade link room" page pushed.
    DirectDriver(DirectDriverSwitches switches, ui::LinkMenu& link, ui::LinkRooms& rooms,
                 std::function<void()> show_room_page, LinePrinter print = {});
    // With the network work of a pass, at the loop's time (ns).
    void pass(int64_t now);
    bool done() const { return done_; }

private:
    void say(const std::string& line) const;

    DirectDriverSwitches s_;
    ui::LinkMenu& link_;
    ui::LinkRooms& rooms_;
    std::function<void()> show_room_page_;
    LinePrinter print_;
    bool done_ = false, shown_ = false, code_said_ = false, ready_ = false;
    int64_t full_since_ = 0;
};

// "GOOD", "MAY SLOW", "TOO FAR", "MEASURING" or "NOT CONNECTED": a link between two seats.
std::string link_quality(const net::direct::Link& link);

class TestCrash {
public:
    explicit TestCrash(const char* value);  // the switch's text; null or not a number: never
    // After a pass: board 0's frame.
    void pass(uint64_t board_frame, const LinePrinter& print = {});

private:
    std::optional<uint64_t> at_;
    bool done_ = false;
};
