// The arcade link in the program: once the direct room's game starts, this PC's one cabinet runs
// linked through the room (the boards restarted with the room's link in them), and each pass
// follows the room: its error shown once, the link's numbers every 10 s, and "WAITING FOR" a seat
// that holds the link back over a second. Leaving the room runs the boards unlinked again.
// The main thread alone calls it.
#pragma once

#include "net/transport/direct_room.hpp"
#include "run/start_data.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

struct GameShared;
namespace ui {
struct LinkMenu;
}

// What a pass reads of the room (its locked accessors).
struct LinkedRoomNow {
    net::DirectRoomView view;
    std::string error;
    net::DirectLinkStats stats;
    std::pair<std::uint8_t, std::uint32_t> waiting{255, 0};  // the seat the link waits for, and for how many ms
    static LinkedRoomNow of(const net::DirectRoom& room);
};

struct LinkedGameInputs {
    GameShared& shared;
    // The boards stopped around an action (the sound's boards with them).
    std::function<void(const std::function<void()>&)> restart_around;
    // The room flows' mark that the boards run linked (their Leave then unlinks them).
    bool* boards_linked = nullptr;
    // The menu closed at the start, when it is shown.
    std::function<void()> close_menu;
    LinePrinter print;
};

class LinkedGame {
public:
    static constexpr std::int64_t kLinePeriod = 10'000'000'000;  // ns
    static constexpr std::uint32_t kWaitShown = 1000;             // ms

    explicit LinkedGame(LinkedGameInputs in) : in_(std::move(in)) {}

    // A pass's look at the arcade link's room and its lobby (null: none), at the loop's time (ns):
    // the host keeps the lobby's listing current until it has said that the game started.
    void pass(ui::LinkMenu* link, std::int64_t now);
    void step(net::DirectRoom* room, const LinkedRoomNow& seen, std::int64_t now);

    // Set at the linking restart, cleared at the unlinking one.
    bool linked() const { return linked_; }
    // Inside the restart that leaves the room: the boards run this PC's own cabinets again.
    void unlink();
    // At the close, the boards stopped: the room may go without a restart.
    void closed();

private:
    void say(const std::string& line) const;

    LinkedGameInputs in_;
    bool linked_ = false;
    std::uint64_t own_seats_ = 1;  // "--boards", kept while the linked run has one
    std::int64_t last_line_ = 0;
    std::string error_shown_;
};
