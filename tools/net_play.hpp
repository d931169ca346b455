// The record of one network game on this PC, between the session, the board threads and the run
// loop: the session's thread leaves requests in it, the board threads and the main loop answer
// them and keep their own marks here. One exists per network game, made when it starts and
// destroyed when it is left. Only the members the game's start, the pacing and the room's timing
// use are here so far; the session's handlers and the backups come with their users.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tools/seat_timing.hpp"

namespace net {
class Session;
}

namespace tools {

class InputTable;

class NetPlay {
public:
    using Log = std::function<void(const std::string&)>;
    // A kept every-board state: its frame and packed bytes.
    using KeptState = std::function<void(uint64_t frame, const std::vector<uint8_t>& packed)>;
    // A problem event for the game's history: kind, text, frame.
    using ProblemEvent = std::function<void(const std::string& kind, const std::string& text, uint64_t frame)>;

    NetPlay(InputTable& inputs, uint64_t value, Log log);
    NetPlay(const NetPlay&) = delete;
    NetPlay& operator=(const NetPlay&) = delete;

    // The game's start points both callbacks at the game's history; leaving empties them.
    void set_callbacks(KeptState kept, ProblemEvent problem);
    void keep_state(uint64_t frame, const std::vector<uint8_t>& packed);
    void note_problem(const std::string& kind, const std::string& text, uint64_t frame);

    // The pacing step's last timed frame and its deadline (steady ns); {0, 0}: no mark yet.
    void set_paced_mark(uint64_t frame, int64_t deadline);
    std::pair<uint64_t, int64_t> paced_mark() const;

    // A seat's lead over the others and the room's frame, from the session's view of the seats
    // (our seat's frame being our board's). Without a session: {0, 0} and no estimate.
    SeatLead seat_lead(uint64_t seat, uint64_t our_frame) const;
    Estimate room_frame_estimate(uint64_t our_seat) const;

    const uint64_t value;  // the network game's value
    const Log log;

    std::atomic<uint8_t> own_base{0};  // our first backup: 0 none, 1 waiting for our seat's frame, 3 whole as before
    InputTable* const inputs;
    std::mutex requests_lock;
    net::Session* session = nullptr;  // set once the game starts, before the boards run

private:
    std::mutex problem_lock;  // guards both callbacks
    KeptState game_callback;
    ProblemEvent problem_event;
    mutable std::mutex pacing_lock;
    uint64_t paced_frame = 0;
    int64_t paced_deadline = 0;
};

}  // namespace tools
