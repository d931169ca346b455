// The network game's status as the game history takes it once a second: frames run and run
// again, the traffic, the way this PC plays (one board, catching up, watching, frame skip), the
// delay, the pings and the seat whose inputs hold this PC back.
#pragma once

#include "run/shared.hpp"
#include "tools/reports/history.hpp"

#include <cstdint>

namespace tools {
class NetPlay;
}

// `play` null: no session (no pings). `battery` is the history thread's last reading.
tools::history::Status build_history_status(Shared& shared, const tools::NetPlay* play, int32_t battery);

// The seat other than ours whose inputs end first, when they end at or before the frame after
// `frame`; -1 when none holds this PC back. Seats whose inputs are held (idle) never do.
int32_t waited_seat(tools::InputTable& inputs, uint64_t seats, int64_t own_seat, uint64_t frame);

// The battery's charge in percent while the PC runs on it, else -1 (SDL's power reading; for the
// history's thread, never the main one).
int32_t battery_percent();
