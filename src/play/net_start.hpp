// A network game's start on the main thread, and a PC put back in step with the host: the
// settings chosen (rollback or waiting for inputs, the input delay), every board's state the boards
// start from, the boards stopped and started again around the start record's fields, and the lines
// that say how this PC takes part. The same start serves a player from the room's start, a player
// joining in progress and a spectator.
#pragma once

#include "net/session/session.hpp"
#include "run/net_settings.hpp"
#include "run/shared.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace m3 {
class LinkRing;
}
namespace tools {
class NetPlay;
struct NetRecording;
}
namespace tools::history {
class History;
}

// The session's start record and the every-board state that comes beside it.
struct NetStartRecord {
    net::StartInfo info;  // joined_at: in progress, every board's state is of that frame
    std::vector<uint8_t> state;
    bool state_unpacked = false;  // else zstd-packed
    bool rollback = false;        // the room asks for rollback
};

// Reads a recording's inputs file into out: empty on success, else why not (tools::read_recording's
// form).
using RecordingInputsReader = std::function<std::string(const std::string& path, tools::NetRecording& out)>;

// The room's history a test game starts with (QUARREND_TEST_NET_HISTORY, "PATH@FRAME", split at the
// last "@", the frame in any base): each cabinet's words of the recording's frames before FRAME.
// With a start state the lists begin at the recording's first frame D, as the boards do; without
// one the boards start at frame 1 and frames 1 to D - 1 come first as nothing pressed. None for no
// "@", a frame that isn't a number or is at or below D, or a recording that doesn't read.
struct HistoryPreload {
    uint64_t first = 0;  // the lists' first frame
    std::vector<std::vector<uint32_t>> lists;
    uint64_t taken_first = 0, taken_last = 0;  // the recording's frames in them
};
std::optional<HistoryPreload> history_preload(const std::string& text, unsigned cabinets, bool from_state,
                                              const RecordingInputsReader& read);

struct NetStartLinks {
    NetStartLinks(Shared& s, tools::NetPlay& p) : shared(s), play(p) {}
    Shared& shared;
    tools::NetPlay& play;  // its session gives the round trips, the inputs again, the held inputs
    // The boards stopped and started again around the action; `with_ring` runs once their link
    // ring is made, before they start (the program's restart, or a first start).
    using Restart = std::function<void(const std::function<void()>& action, const std::function<void()>& with_ring)>;
    Restart restart;
    std::function<m3::LinkRing*()> ring;  // the boards' ring once made; null: none
    // The command line's: the rollback window and the input delay (0 to 8); none: automatic.
    std::optional<uint64_t> fixed_rollback, fixed_delay;
    bool host = false;      // this PC offered the room
    bool internet = false;  // the room was reached through the lobby
    // A state to start a fresh room from (empty: none). Every PC of the room starts from it: a test
    // room's file, which the game identity makes every PC hold alike.
    std::vector<uint8_t> host_save;
    // The game is recorded from its start and again from each put-back in step (the run loop starts
    // the recording once the start save is armed).
    bool record = false;
    // QUARREND_TEST_NET_HISTORY's text; none: the process's.
    std::optional<std::string> test_history;
    // The recording the history comes from; null: tools::read_recording.
    RecordingInputsReader read_recording;
    // The room's history given to the session from a frame, then handed to the boards' input table;
    // null: the session's.
    std::function<void(uint64_t first, const std::vector<std::vector<uint32_t>>& lists)> preload;
    // The round trip to each seat in ms, below 0 when unknown; null: the session's.
    std::function<std::array<int32_t, 4>()> round_trips;
    LinePrinter print;  // null: standard output
    // The main loop's, called once the game has started (null: none).
    std::function<void()> started;
    std::function<int64_t()> now_ns;  // the steady clock; null: the system's
    tools::history::History* history = nullptr;  // the game's history; null: the process's
};

// The furthest other player's one-way time: the largest half round trip (shifted, whole ms) over
// the seats below `cabinets` but ours whose round trip is known; -1 when none is.
int furthest_one_way(const std::array<int32_t, 4>& round_trips, unsigned cabinets, unsigned own_seat);

// The host's choice of the room's mode, sent in the start record's `final` byte, which every player
// takes (a window given on its own command line aside) so that the room plays one way: rollback
// when a window is given here (not 0), the room came through the lobby, or another player is more
// than 10 ms away one way or not measured yet. Each PC still sets its own delay.
inline constexpr uint8_t kStartRollback = 1;
uint8_t room_start_flags(const std::array<net::SeatView, 4>& seats, const std::array<int32_t, 4>& round_trips,
                         bool internet, std::optional<uint64_t> fixed_rollback);

// The game's start: decides, restarts the boards around the record, logs. The settings chosen.
NetSettings start_network_game(NetStartLinks& links, NetStartRecord record);

// The host's state for a PC out of step: a record joined in progress restarts the boards from it
// with the inputs from its frame on. False (and nothing changed, nothing said) when the state
// doesn't unpack or the record isn't one in progress.
bool put_back_in_step(NetStartLinks& links, NetStartRecord record);

// Every board's state read into the ring and each board's start state (a linked state, or one
// board's): an error text, empty on success.
std::string cut_every_board(std::span<const uint8_t> bytes, m3::LinkRing* ring, Shared& shared);
