// The frame pace's view of a network game (PaceNet) over the play record: the session's state asks
// and cabinet frame, the seats' lead, the input table's fronts, the paced mark and the event log.
#pragma once

#include "run/frame_pace.hpp"

#include <atomic>
#include <cstdint>
#include <utility>

namespace tools {
class NetPlay;
}

class NetPlayPace final : public PaceNet {
public:
    // `seats`: the game's seats, whose inputs a spectator's pace follows.
    NetPlayPace(tools::NetPlay& play, uint64_t seats) : play_(play), seats_(seats) {}

    bool waiting_for_state() override;
    uint64_t catch_up_frame() override;
    std::pair<int64_t, int64_t> lead(uint64_t board, uint64_t frame) override;
    std::optional<uint64_t> inputs_in_to() override;
    void paced(uint64_t frame, int64_t deadline) override;
    void sync_event(uint64_t ahead, uint64_t behind, std::string text) override;
    // The lead the time sync saw last (ahead and behind, frames), for the status line.
    std::pair<uint64_t, uint64_t> last_lead() const { return {last_ahead_.load(), last_behind_.load()}; }

private:
    std::atomic<uint64_t> last_ahead_{0}, last_behind_{0};
    tools::NetPlay& play_;
    uint64_t seats_;
};
