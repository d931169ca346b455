// Answering a request for every board's state: once a frame the run loop picks the frame at which
// every board's state is taken for a joiner (or a PC out of step), the due frame. With a rollback
// the frame's inputs must all be in first (a guessed frame may still run again); a sharer takes its
// part at the frame the host asked for; a host with sharers takes it a little ahead, so that they
// all reach that frame first.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tools {

class NetPlay;

// The run's part of a request, kept between frames.
struct StateRequest {
    bool state_asked = false;    // waiting for every seat's inputs (rollback); slows the pace
    int64_t state_asked_at = 0;  // steady ns
    // One-board mode: every board being made whole here before the answer, and the frame until
    // which our board keeps its make-whole mark (0: none).
    bool whole_first = false;
    uint64_t whole_until = 0;
};

// The one-board game as the answer sees it: our board runs whole here, the others from copies.
class StateRequestGame {
public:
    virtual ~StateRequestGame() = default;
    virtual bool all_others_shadows() = 0;  // every other board runs whole here
    virtual bool copy_pending() = 0;        // a board's whole state is on its way here
    virtual bool has_copies() = 0;          // our board keeps copies of the others at all
    virtual void whole_for_state(bool on) = 0;  // our board's make-whole mark
    struct Other {
        bool whole_here = false;      // its copy entry here runs whole
        bool marked_whole = false;    // it is marked to be made whole
        bool nowhere_whole = false;   // its player went and no PC holds it whole
    };
    // The other boards in order, read under the game's lock.
    virtual std::vector<Other> others() = 0;
};

// What the answer asks of the room; the play record gives it (`PlayStateRoom`), tests a script.
class StateRequestRoom {
public:
    virtual ~StateRequestRoom() = default;
    virtual int64_t now_ns() = 0;
    virtual bool take_request() = 0;          // someone asked for every board's state (read, cleared)
    virtual uint64_t take_asked_frame() = 0;  // the frame the host asked our part at (read, cleared); 0: none
    virtual std::array<bool, 4> playing() = 0;  // the seats playing
    virtual uint64_t inputs_in(uint64_t seat) = 0;
    // Other players asked to share the state taken at the frame; false: this PC sends it alone.
    virtual bool share_at(uint64_t frame) = 0;
};

class PlayStateRoom final : public StateRequestRoom {
public:
    explicit PlayStateRoom(NetPlay& play) : play_(play) {}
    int64_t now_ns() override;
    bool take_request() override;
    uint64_t take_asked_frame() override;
    std::array<bool, 4> playing() override;
    uint64_t inputs_in(uint64_t seat) override;
    bool share_at(uint64_t frame) override;

private:
    NetPlay& play_;
};

// After frame F: sets `due` (0: none) to the frame whose end takes every board's state; the run
// loop clears it once taken. In one-board mode (`game` set) every board is made whole here first,
// and a board whose player went that no PC holds whole makes the answer none. `prefix` begins the
// lines ("quarrend"); `print` null: standard output.
void answer_state_request(StateRequest& r, StateRequestRoom& room, bool rollback, uint64_t seat, uint64_t F,
                          std::atomic<uint64_t>& due, StateRequestGame* game = nullptr,
                          const std::string& prefix = "quarrend",
                          const std::function<void(const std::string&)>& print = {});

}  // namespace tools
