// What a board thread does before its board runs, over the board itself: the settings it is
// built with (clock, bus options, the net board on the ring), the memories and the recording it
// starts with, and the state it starts from.
#pragma once

#include "jit/board_build.hpp"
#include "run/shared.hpp"
#include "run/start_data.hpp"

#include <memory>

// The board's build settings: its clock (the host's in a network game), the MIDI burst and timed
// DMA options, and its net board: the simulated one over the direct room's link in the arcade link,
// else the comm board (with the old link's settings when asked) or the simulated one, on the
// ring's port for the board.
recomp::BoardSettings board_start_settings(size_t board, const Shared& shared, const m3::LinkRing* ring,
                                           int64_t clock_seconds);

// Whether the board is linked (a ring, or the arcade link over a room) and its place on the link:
// 1 the master (board 0 of a ring; this PC's cabinet over a room unless it is a slave), else 2.
struct LinkPlace {
    bool linked = false;
    uint8_t role = 1;
    bool operator==(const LinkPlace&) const = default;
};
LinkPlace link_place(size_t board, const Shared& shared, const m3::LinkRing* ring);

// Under the game's lock: the slot's memories (the room's in a network game), the board's address
// in its slot, and for board 0 in single play with a record path, the recording.
void take_start_memories(size_t board, Shared& shared, recomp::Board& built, int64_t clock_seconds,
                         std::unique_ptr<BoardRecording>& recording, const LinePrinter& print = {});

// The sound section of the board's states: the sound output's, on the board whose sound this PC
// plays (the own board; board 0 outside a network game); empty on the others and without sound.
m3::StateSection board_sound_section(size_t board, Shared& shared, recomp::Board& built);

// The state the board starts from: board 0's "--load-state" file in single play (taken from
// Shared, so a later run starts at power-on), the host's state in a network game, else power-on.
// Loaded with the board's sound section.
StartState read_start_state(size_t board, Shared& shared, recomp::Board& built, const m3::StateSection& sound,
                            std::unique_ptr<BoardRecording>& recording, const LinePrinter& print = {});
