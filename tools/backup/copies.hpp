// The copies this PC keeps of the other seats' boards, one slot per board, made from the backup
// messages their PCs send (message.hpp) or, when every PC runs every board, by this PC itself. Each
// copy keeps beside it what running the board on from it needs: the link packets the board took
// after the copy's frame and the seat's inputs.
//
// Lock order: the copies' mutex, then a board's packet history's; the input table's only once the
// copies' mutex is released.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <span>
#include <vector>

#include "tools/backup/packet_history.hpp"
#include "tools/input_table.hpp"

namespace tools::backup {

struct Copy {
    uint64_t frame = 0;  // 0: no copy
    uint64_t taken = 0;  // link packets taken at that frame: the number of the next one
    uint64_t sent = 0;
    std::vector<std::vector<uint8_t>> buffers;  // one per board region, in order
    std::vector<uint8_t> state;                 // the rest of the board's state

    // One packed message. A message that fails any check leaves the copy as it was.
    bool apply(std::span<const uint8_t> packed);
};

class Copies {
public:
    static constexpr size_t boards = 4;
    static constexpr size_t pending_limit = 8;

    std::mutex mutex;  // everything but the histories' contents and the inputs, which lock themselves
    std::array<Copy, boards> copies;
    std::array<std::deque<Copy>, boards> older;  // oldest first
    std::map<size_t, uint64_t> expected;         // boards whose whole copy is coming, from that frame
    std::map<size_t, std::deque<std::vector<uint8_t>>> pending;  // kept for an expected board
    uint64_t keep = 1;                                           // copies kept per board, the current one too
    std::array<PacketHistory, boards> packet_histories;
    InputTable seat_inputs;

    // A packed message from that board's PC: true when applied or kept for later, false when refused.
    // Whatever reading it throws (no memory, say) is a refusal: a peer's message can't end the caller.
    bool receive_backup(size_t board, std::span<const uint8_t> packed);
    // A whole copy made here; the messages kept for it go on top.
    void put_copy(size_t board, Copy&& copy);
    // A whole copy of the board is coming from `frame`; kNoFrame: no longer.
    void expect(size_t board, uint64_t frame);

private:
    bool receive_locked(size_t board, std::span<const uint8_t> packed, uint64_t& forget_before);
    // Drops the packets the oldest copy kept won't need; returns that copy's frame.
    uint64_t trim_locked(size_t board);
    bool told_of_a_throw_ = false;
};

}  // namespace tools::backup
