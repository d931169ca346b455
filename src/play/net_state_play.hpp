// A network game's every board's state and who plays our cabinet: when a joiner or a PC out of step
// wants the state, every board's state is taken at a frame ahead and handed to the state worker
// (the host's plan, a sharer's part, or the state whole); a joiner starts its boards from the state
// it got, asks for its cabinet and runs unpaced while the room is ahead; a PC put back in step
// starts its boards again from the state; and the switches step aside, take the cabinet back and
// part.
#pragma once

#include "net/session/session.hpp"
#include "run/net_catch_up.hpp"
#include "run/net_frame.hpp"
#include "tools/backup/maker.hpp"
#include "tools/session_state_target.hpp"
#include "tools/state_request.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace m3 {
class LinkRing;
}
namespace tools {
class NetPlay;
}

struct NetSwitches {
    std::uint64_t step_aside_at = 0;  // our inputs end at this frame; the cabinet idle after it
    std::uint64_t take_back_at = 0;   // at this frame we ask for our cabinet back
    std::uint64_t part_at = 0;        // we part after this frame and leave
    bool let_go = false;              // parting: our inputs end there, the cabinet idle after it
};

class NetStatePlay final : public NetPlaySteps {
public:
    // The play record has its session; the wants, the put-backs and the hand-overs come through it.
    // `who` begins the lines ("quarrend", "run-game").
    NetStatePlay(tools::NetPlay& net_play, Shared& shared, const NetSwitches& switches, std::string who = "quarrend");

    // The session's callback: on the network thread under the session's lock, so it only keeps.
    void state_came(std::uint64_t frame, std::vector<std::uint8_t> state);

    // The state that came and its frame, taken (the state left empty).
    std::pair<std::uint64_t, std::vector<std::uint8_t>> take_came_state();
    // The boards started from it: a joiner's start (then we ask for our cabinet), or a put-back's
    // (then we run unpaced while the room is ahead).
    void started_from_state(std::uint64_t frame, bool joining);
    // A put-back came since the last look (the look clears it).
    bool take_put_back();
    std::uint64_t state_frame() const;

    // The shown board's steps.
    void keep_up(std::uint64_t frame) override;
    // Catching up while joined in progress or put back in step, then reaching the taking frame.
    void watching(std::uint64_t frame) override;
    void every_board_request(std::size_t board, std::uint64_t frame) override;
    // Our board's backups to the other seats: when one may be taken, the backup step at the
    // board's safe point; then the join bases: each board's copy at a joiner's taking frame made
    // here from this PC's own run, and our first backup there.
    void board_states(std::size_t board, std::uint64_t frame, bool shown, FrameBoard& bus) override;
    // Seats asking for our board's state: held states whose frame is now final go, and the seats
    // whose asked frame has gone by here are told so.
    void state_asks(std::uint64_t frame, FrameBoard& board) override;
    // The seats due our board's state at this frame: at the board's safe point its state goes to
    // them whole now (no rollback, or leaving), else it waits until the frame is final here.
    bool send_state_if_asked(std::size_t board, std::uint64_t frame, bool leaving, FrameBoard& bus) override;
    // Our board's packets at once or once settled, by the game's team and sync words.
    void speaking(std::size_t board, std::uint64_t frame, std::span<const std::uint8_t> ram) override;

    // "; transfer ..." for the line a second, empty without one; and the join's figures at the end.
    std::string transfer_line(net::Session& session);
    std::string join_figures(net::Session& session);
    void mark_join_request() { join_asked_at_ = std::chrono::steady_clock::now(); }
    void drain() { worker_.drain(); }

private:
    void save_for_the_room(std::uint64_t frame);
    // Our board's backup at its frame end, when one may be taken (the join bases come after it).
    void our_backup(std::size_t board, std::uint64_t frame, FrameBoard& bus);
    void say(const std::string& line) const;

    // The speaking rule's last team and sync words and its last answer (SPEAK_DEBUG's lines).
    std::uint64_t speak_words_ = ~0ull;
    int spoke_at_once_ = -1;
    tools::NetPlay& net_play_;
    // Our board's backup maker, on its board's thread only; the frame its last backup was asked at.
    tools::backup::Maker maker_;
    std::uint64_t backup_asked_ = 0;
    net::Session& session_;
    Shared& shared_;
    NetSwitches switches_;
    tools::SessionStateTarget target_;
    tools::StateWorker worker_;
    tools::StateRequest request_;
    tools::PlayStateRoom state_room_;
    std::atomic<std::uint64_t> due_{0};
    tools::PlayRoom room_;
    NetCatchUp catch_up_;
    mutable std::mutex lock_;  // the state that came and its frame
    std::vector<std::uint8_t> state_;
    std::uint64_t state_frame_ = 0;
    bool watched_ = false;  // a spectator let in while the game ran: its boards began at the state
    bool joined_ = false, aside_asked_ = false, back_asked_ = false, parted_ = false;
    std::uint64_t first_frame_ = 0, hand_back_ = 0, reached_ = 0;
    using Clock = std::chrono::steady_clock;
    Clock::time_point join_asked_at_{}, state_at_{}, first_frame_at_{}, in_step_at_{};
    std::string who_;
};

// What the frame work tells the room, said to the session.
class SessionRoom final : public NetRoom {
public:
    explicit SessionRoom(net::Session& s) : s_(s) {}
    void part_after(std::uint64_t frame) override { s_.part_after(frame); }
    void give_input(std::uint64_t frame, std::array<std::uint8_t, 4> b) override {
        s_.give_input(frame, std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
                                 std::uint32_t{b[3]} << 24);
    }
    void note_frame_check(std::uint64_t key, std::uint64_t value) override { s_.note_frame_check(key, value); }
    void comm_error(std::uint64_t frame, const std::string& text) override { s_.report_join_error(frame, text); }

private:
    net::Session& s_;
};
