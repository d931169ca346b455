// Leaving a network game in one-board mode: the other PCs can't go on without our board's latest
// state, so before this PC leaves, its board thread sends the state to the seats asking for it and
// the main thread waits, within fixed limits, until the state and every queued backup have gone
// out. Every board running here waits for nothing.
#pragma once

#include "run/shared.hpp"
#include "run/start_data.hpp"

#include <cstdint>
#include <functional>

namespace net {
class Session;
}
namespace tools {
class NetPlay;
}

struct LeaveWithState {
    Shared& shared;
    // The backups queued and the session's messages all out; null: nothing to wait for.
    std::function<bool()> drained = {};
    std::function<int64_t()> now_ns = {};  // null: the steady clock
    std::function<void()> sleep = {};      // 5 ms; null: the system's
    LinePrinter print = {};                // null: standard output
};

// Waits at most 3 s for the state, then at most 10 s for the rest, and says which way it left;
// the leave fields are back at rest afterwards. False: not in one-board mode (nothing waited).
bool leave_with_state(const LeaveWithState& l);

// The play record's backups sent and its session's reliable messages acknowledged (no play
// record: the session alone; neither: drained).
bool network_drained(tools::NetPlay* play, net::Session* session);
