// A gone seat's cabinet state and a cabinet state as its machine sends it. The bytes come from
// another player's PC: only what the session took for a state this PC asked for is read, the
// body unpacks only when its frame declares a size within the limit, and what it unpacks to is
// loaded later only through the bounded board state stream.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "run/one_board/game.hpp"
#include "tools/net_play.hpp"

namespace tools::one_board {

// The cabinet state's head: the board's link port counters on its machine, packets taken then
// packets sent, little-endian u64s. A body follows as one zstd frame of the board's state.
inline constexpr size_t kCabinetHead = 16;
inline constexpr uint64_t kCabinetStateLimit = 0x3000000;

struct CabinetState {
    enum Kind { kUnusable, kCountsOnly, kWhole };
    Kind kind = kUnusable;  // shorter than the head, or a body that doesn't unpack within the limit
    RemoteBoard board;      // the counters, and for kWhole the unpacked state (present)
};
CabinetState read_cabinet_state(std::span<const uint8_t> bytes);

// A printf line of at most 600 characters (the fetch's and the set-up hooks' lines).
std::string format_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The fetch of a board's whole state from its machine, through network play's mailbox.
struct MachineFetch {
    NetPlay* play = nullptr;
    std::string prefix = "quarrend";
    // A counts-only state is the board's backup kept here at that frame (its counts, buffers and
    // bytes); nothing when none is.
    std::function<std::optional<RemoteBoard>(uint64_t board, uint64_t frame)> from_backup;
    std::function<void(uint64_t board, uint64_t frame)> ask_whole;  // the session's ask without a copy
    std::function<void(const std::string& text)> notice;
    std::function<void(const std::string& line)> print;  // standard output when empty
    std::chrono::milliseconds wait = NetPlay::kFetchWait;
};
// The board's copy kept here at exactly the frame, as a board state with its buffers.
std::optional<RemoteBoard> kept_backup(NetPlay& play, uint64_t board, uint64_t frame);

// Waits (on the steady clock, ending early for a gone seat) for the state the board's machine
// sent for exactly `frame`, and makes a board state of it.
std::optional<RemoteBoard> fetch_from_machine(const MachineFetch& fetch, uint64_t board, uint64_t frame);

}  // namespace tools::one_board
