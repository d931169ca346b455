// The net board's link in a direct-connect game of the arcade link: each PC runs its own cabinet
// and the simulated net board swaps its frame with the other cabinets through the direct room.
// It keeps nothing of its own; the board thread that runs the cabinet is its only caller.
#pragma once

#include <functional>
#include <span>

#include "m3/link/net_board.hpp"

namespace net {
class DirectRoom;
}

namespace tools {

class DirectNetLink final : public m3::NetLink {
public:
    // Sees each exchange that went through: its number (from 0), the bytes sent, the pieces taken
    // (nearest seat before first) and the nanoseconds the exchange took, its wait for the other
    // seats' pieces included (a log of the link's packets).
    using Watch = std::function<void(std::uint64_t number, std::span<const uint8_t> sent,
                                     const std::vector<std::vector<uint8_t>>& taken, std::uint64_t took_ns)>;

    // The room outlives the link: the boards stop before the room is left.
    explicit DirectNetLink(net::DirectRoom& room, Watch watch = {}) : room_(&room), watch_(std::move(watch)) {}

    void send(const uint8_t* bytes, size_t length) override;
    // Waits for the previous seat's next packet as the room does (10 s at most): the simulated
    // board's ring test trades packets in lockstep and takes each one as the answer to its last
    // send, so a packet still on its way must not read as none. Empty when the room failed.
    std::vector<uint8_t> receive() override;
    const std::vector<uint8_t>* peek() override { return nullptr; }
    bool alone() const override { return false; }
    void set_time(uint64_t) override {}
    bool exchanges_all() const override { return true; }
    // False when a cabinet's data didn't come in 10 s or the room is closed: the board then shows
    // its link error.
    bool exchange_all(const uint8_t* bytes, size_t length, std::vector<std::vector<uint8_t>>* received) override;
    // A save state can't hold the other PCs' cabinets.
    void transfer_state(m3::State&) override;

private:
    net::DirectRoom* room_;
    Watch watch_;
    std::uint64_t exchanged_ = 0;
};

}  // namespace tools
