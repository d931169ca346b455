/*
 * Hands the board's packets straight to the direct room, adding only a timing and a running number
 * around the all-seat exchange for an optional watcher.
 */
#include "tools/direct_net_link.hpp"

#include <chrono>
#include <stdexcept>

#include "net/transport/direct_room.hpp"

namespace tools {

void DirectNetLink::send(const uint8_t* bytes, size_t length) { room_->ring_send({bytes, length}); }

std::vector<uint8_t> DirectNetLink::receive() {
    std::vector<uint8_t> out;
    // Cleared on failure, so a failed receive reads as empty whatever the room left in the vector.
    if (!room_->ring_receive(out)) out.clear();
    return out;
}

bool DirectNetLink::exchange_all(const uint8_t* bytes, size_t length, std::vector<std::vector<uint8_t>>* received) {
    // Into the board's own vector, whose pieces keep their room from frame to frame.
    std::vector<std::vector<uint8_t>> ignored;
    // With a null received the exchange still runs and the watcher still sees the pieces, which
    // are then dropped.
    std::vector<std::vector<uint8_t>>& into = received ? *received : ignored;
    const auto began = std::chrono::steady_clock::now();
    if (!room_->exchange({bytes, length}, into)) return false;
    // Runs on the calling thread before the board gets its answer, so a slow watcher delays the
    // board, though its own time isn't in the nanoseconds.
    if (watch_)
        watch_(exchanged_, {bytes, length}, into,
               static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::steady_clock::now() - began)
                                              .count()));
    // A failed exchange returned earlier and uses up no number: success, failure, success are
    // numbered 0, none, 1.
    ++exchanged_;
    return true;
}

void DirectNetLink::transfer_state(m3::State&) { throw std::runtime_error("save state: not in a direct connect game"); }

}  // namespace tools
