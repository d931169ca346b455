// A network game's frame work on each board (the frame step's inputs stage): board states and
// seat decisions, saves and the recording, the test switches, our inputs to the room, the check
// values every 120 frames, and finally this frame's inputs of the board from the input table into
// the bus. Every PC runs every board; only inputs travel.
//
// The room (the session) and network play control reach it through two small interfaces: the
// program gives the session's, tests give fakes. Network play control's steps are not built yet:
// its null form (NetPlaySteps itself) skips them, but for the test presses.
#pragma once

#include "run/frame_step.hpp"
#include "run/one_board/seats_leaving.hpp"

#include <array>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace tools {
class InputTable;
}

// What the frame work tells the room.
class NetRoom {
public:
    virtual ~NetRoom() = default;
    virtual void part_after(uint64_t frame) = 0;
    virtual void give_input(uint64_t frame, std::array<uint8_t, 4> bytes) = 0;
    // key: board + 4 x frame.
    virtual void note_frame_check(uint64_t key, uint64_t value) = 0;
    // The game's communication error shortly after we joined: the host is asked for its report.
    virtual void comm_error(uint64_t frame, const std::string& text) = 0;
};

// Network play control's part of the frame work; every call is skipped here.
class NetPlaySteps {
public:
    virtual ~NetPlaySteps() = default;
    // Backups and board copies at the frame end.
    virtual void board_states(size_t, uint64_t, bool, FrameBoard&) {}
    virtual void keep_up(uint64_t) {}  // too slow for the room
    // Seats waiting for this board's state: held states now final, asks gone by.
    virtual void state_asks(uint64_t, FrameBoard&) {}
    // Sends this board's state to the seats asking for it at this frame (`leaving`: now, whether
    // final or not); false: nobody asks.
    virtual bool send_state_if_asked(size_t, uint64_t, bool, FrameBoard&) { return false; }
    virtual void every_board_request(size_t, uint64_t) {}
    virtual bool ended() const { return false; }
    virtual void watching(uint64_t) {}
    // The test presses' first and third input bytes of our cabinet at the frame; false: none, the
    // real controls count. The presses (QUARREND_TEST_PRESS, _BOT) are read once a process, for
    // the seat of the first call.
    virtual bool test_presses(uint64_t seat, uint64_t frame, uint8_t& first, uint8_t& third);
    virtual void speaking(size_t, uint64_t, std::span<const uint8_t>) {}
};

struct NetFrameLinks {
    Shared& shared;
    size_t board;
    FrameBoard& bus;
    NetRoom& room;
    NetPlaySteps& play;
    // A check value taken without a rollback state: (frame, board, value); the program stores it
    // for the recording.
    std::function<void(uint64_t, size_t, uint64_t)> on_check_value = {};
    std::function<void(const std::string&)> print = {};  // null: standard output
    std::function<int64_t()> now_ns = {};                // null: the steady clock
    std::function<std::string()> local_time = {};        // "%Y%m%d-%H%M%S"; null: the clock's
    std::string hashes_path = {};  // not empty: this board's RAM hash record of every frame, there
};

class NetFrameHooks final : public NetFrame {
public:
    explicit NetFrameHooks(NetFrameLinks links);
    ~NetFrameHooks() override;
    double frame_hooks(uint64_t frame) override;

    double inputs_wait_ms = 0;  // all waits so far (the shown board's)
    double last_wait_ms = 0;    // this frame's wait for its inputs (any board)

private:
    void say(const std::string& text) const;
    int64_t now() const;
    void saves_and_recording(uint64_t F);
    void problem_at(uint64_t F);
    void comm_error(uint64_t F);
    void own_inputs(uint64_t F);
    void ram_switches(uint64_t F);
    void check_values(uint64_t F);
    double read_inputs(uint64_t F);

    NetFrameLinks l_;
    bool shown_;
    bool first_input_sent_ = false;
    std::FILE* hashes_ = nullptr;
    // With a rollback: check values of frames that may still run again, held until final.
    std::map<uint64_t, uint64_t> held_checks_;
    // Players leaving after a frame still to come, kept for the one-board game (the shown board's).
    tools::one_board::LeavingList leaving_;
};

// The network game the board threads see: the end of the run stops the input table's waits.
class InputTableGame final : public NetGame {
public:
    explicit InputTableGame(tools::InputTable& table) : table_(table) {}
    void stop_inputs() override;

private:
    tools::InputTable& table_;
};

// The store hook for check values: each board's value at its index of the frame's entry.
void store_check_value(Shared& shared, uint64_t frame, size_t board, uint64_t value);
