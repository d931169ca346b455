// The room layer's part of the session record: every cabinet's input timeline and idle record, what
// the room keeps of each seat beyond its wire (goodbyes, drops, its acknowledgements, the pacing log
// of our inputs to it), and our own seat's taking state. It lives inside Session::Impl, under the
// session's lock; room_messages.cpp and inputs.cpp are the code that reads and writes it.
#pragma once

#include "net/session/session.hpp"

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace net {

inline constexpr std::uint64_t kNoFrame = ~std::uint64_t{0};
inline constexpr std::uint32_t kNoInput = 0xFFFFFFFFu;  // no control pressed
inline constexpr std::size_t kMaxRunInputs = 64;
inline constexpr std::size_t kPacingLogEntries = 4096;

// One cabinet's inputs, one word per frame from `first`; it grows only at its front.
struct InputTimeline {
    bool started = false;
    std::uint64_t first = 0;
    std::vector<std::uint32_t> words;
    // The first frame not known yet; 0 before the timeline starts.
    std::uint64_t front() const { return started ? first + words.size() : 0; }
    std::uint32_t last_or_none() const { return words.empty() ? kNoInput : words.back(); }
};

// A cabinet nobody plays for the moment (its player stepped aside or was dropped).
struct IdleRecord {
    bool idle = false;
    std::uint64_t first_idle = 0;
    std::uint64_t hand_back = 0;
    bool hand_back_known = false;
    bool repeat_last = false;  // the first 8 idle frames repeat the last real input
};

struct RoomSeat {
    std::uint64_t instance_id = 0;  // of the PC that holds it, from its join
    bool start_sent = false;        // the host sent it the start it missed
    bool said_goodbye = false;
    bool parted = false;
    bool let_go = false;  // its cabinet let go when it parted
    bool dropped = false;
    bool lost = false;    // the room is dropping it: its own inputs no longer count
    std::string leaving_reason;
    std::uint64_t highest_state_asked = kNoFrame;  // the highest frame of its board-state requests
    // It asked for our board whole (it holds no copy to put a backup on), until one goes to it.
    bool wants_whole = false;
    // Its inputs datagrams.
    std::uint32_t last_sender_time = 0;  // ms of its session clock
    std::int64_t last_inputs_at = 0;
    std::array<std::uint64_t, 4> acks{};  // its front of each cabinet, as it reports it
    std::int64_t reported_at = 0;          // when the last whole set of fronts came
    bool inputs_due = false;
    // Our inputs datagrams to it.
    std::int64_t inputs_sent_at = 0;
    std::uint64_t bytes_sent = 0;  // each datagram + 28
    std::deque<std::pair<std::uint32_t, std::uint64_t>> pacing_log;  // {stamp, running byte total}
    // Liveness and its drop record.
    bool late = false;
    std::int64_t lost_at = 0;
    std::uint8_t driving_authority = 255;  // the authority that runs its drop
    std::map<std::uint8_t, std::uint64_t> answers;  // seat: the front of its cabinet there
    std::set<std::uint8_t> asked;
    bool drop_done = false;
    std::int64_t last_wait_line = 0;
};

// A dropped seat's former occupant: its name shown for the seat, and its addresses refused until
// `refuse_until` (a late datagram of the one who left must not take the seat back).
struct DroppedOccupant {
    std::string name, country;
    std::vector<Address> addresses;
    std::int64_t refuse_until = 0;
};

// Every board's state coming to us, as far as asking for its missing chunks goes.
struct IncomingTransfer {
    bool active = false;
    std::uint64_t frame = 0;
    std::vector<bool> asked;    // by chunk number: asked again
    std::uint8_t sender = 255;  // the seat that sends the state
    std::int64_t last_ask = 0;
};

struct RoomState {
    std::array<InputTimeline, 4> timelines;
    std::array<IdleRecord, 4> idle;
    std::array<RoomSeat, 4> seats;

    // Our cabinet: from the take-over frame on our own controls drive it; our inputs given before
    // our seat is taken wait in `held_own`.
    std::uint64_t take_over = 0;
    bool take_over_known = false;
    std::map<std::uint64_t, std::uint32_t> held_own;
    bool seat_taken = false;
    std::uint64_t taking_frame = 0;
    bool parting = false;

    // A player joining a game in progress: every board's state wanted, and when it was applied.
    bool joining_in_progress = false;  // the welcome said the game runs
    bool wants_every_board = false;
    bool joined_state_applied = false;
    std::optional<StartInfo> join_start;  // kept until every board's state arrives

    // While watching: the next frame handed to the game.
    std::uint64_t release_next = 0;
    bool release_started = false;

    // Own-input hold (frames, 0 = off): when each input of our timeline was appended.
    std::vector<std::int64_t> append_times;
    std::deque<std::pair<std::int64_t, std::uint64_t>> rate_samples;  // {ns, frame}, at most 4

    // Our cabinet's hand-over. `stepped_aside` is the seat kept for us while we only watch (after
    // stepping aside or a take-over called off); `frame_move_asked`, the authority asked once to
    // move our cabinet's take-back frame.
    bool stepped_aside = false;
    bool frame_report_wanted = false;
    bool frame_move_asked = false;
    bool hand_over_called_off = false;
    std::uint64_t wanted_frame = 0;  // 0: none
    struct {
        std::uint64_t frame = 0;
        std::int64_t at = 0;
        double rate = 0;
    } progress;
    std::uint8_t reported_to = 255;
    std::int64_t last_report_at = 0;
    // The room set us aside (our cabinet not taken after all): told once to the network-play control.
    bool aside_notice = false;

    // Stepping aside and taking our cabinet back (leaving.cpp writes them; the room's answer sets
    // `cabinet_back` and `back_frame`). Our inputs held meanwhile wait in `held_own`.
    bool aside_pending = false;           // announced; takes effect after `aside_after`
    std::uint64_t aside_after = 0;        // the last frame we send our own inputs for
    bool aside_asked = false;             // announced and not taken back since
    bool cabinet_back = false;            // the room gives our cabinet back from `back_frame`
    std::uint64_t back_frame = 0;
    bool return_asked = false;            // we asked for our cabinet back
    std::optional<std::uint64_t> aside_start;  // our timeline's first frame when we first stepped aside
    // Parting: our inputs after `parting_frame` are dropped (`parting` above is its flag).
    std::uint64_t parting_frame = 0;

    // Drops and the host's hand-over (hand_over.cpp).
    std::array<DroppedOccupant, 4> dropped_occupants;
    IncomingTransfer incoming;

    std::optional<StartInfo> start;  // the game's start record, once it starts
    std::int64_t last_join_at = 0;   // our last join request
    bool closed_noticed = false;     // "the host closed the room" given
};

}  // namespace net
