// A spectator's seat keys: with more than one board running, the digit keys 1-4 choose the seat
// whose screen is shown, Left and Right the previous and next (wrapping), and the pad's shoulders
// the same as Left and Right. While every board runs whole here a choice switches at once. A
// player's keys choose nothing. The main loop's event chain calls watch_seat_event for a key or
// pad button press it has not taken.
#pragma once

#include "run/shared.hpp"

#include <SDL.h>

#include <cstdint>
#include <optional>

struct WatchedSeat {
    uint64_t seat = 0;          // the board whose screen is shown
    int64_t label_until = 0;    // steady ns until which the seat's label shows
};

// The seat the event chooses (from 0); none for a player, one board, a repeat or another key.
std::optional<uint64_t> watch_key_seat(const SDL_Event& event, bool watching, uint64_t boards, uint64_t watched);

// Switches to the seat: the watched and input seat become it, the shown board follows, the label
// shows for 5 s and "quarrend: watching seat N" is logged. False when it is watched already. On one
// board here the switch is only asked for (the game makes the seat's board whole first), once
// until it is done; false then too.
bool watch_seat(Shared& shared, WatchedSeat& watched, uint64_t& input_seat, uint64_t seat, int64_t now_ns,
                const LinePrinter& print = {});

// Both: the event's seat chosen, when it chooses one. True when the seat changed.
bool watch_seat_event(const SDL_Event& event, Shared& shared, WatchedSeat& watched, uint64_t& input_seat,
                      uint64_t boards, int64_t now_ns, const LinePrinter& print = {});
