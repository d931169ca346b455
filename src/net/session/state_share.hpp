// Every board's state shared out to joiners: the host's greedy split of the chunks among the
// players that send them, what the host and a sharing player keep to send and send again, and
// the joiner's side of a chunked transfer (checked chunks placed into the state, chunks that came
// before their base held until it is placed). Pure parts, kept apart from the session so that
// they can be driven by tables; the session's code around them is every_board.cpp.
#pragma once

#include "net/session/chunk_plan.hpp"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace net {

// For each chunk in order, the index into the senders' list that sends it: the sender with the
// least packed bytes so far, the earlier one on a tie (so the first chunk is always the first
// sender's).
std::vector<std::size_t> assign_chunks(std::span<const std::uint32_t> packed_sizes, std::size_t senders);

// What the host and a sharing player keep of one frame's chunks, to send and send again.
struct KeptShare {
    std::vector<std::uint8_t> sharers;  // host: the seats asked for parts
    std::uint64_t kept_frame = 0;
    std::vector<StateChunk> chunks;
    std::vector<ChunkPlanEntry> plan;
    std::vector<std::uint8_t> joiners;
    bool plan_active = false;
    bool own_share_sent = false;
    // The last whole state that went to a spectator, for one let in soon after.
    std::vector<std::uint8_t> whole_message;
    std::uint64_t whole_frame = 0;
    std::int64_t whole_at = 0;
};

// A joiner's chunked transfer.
class ChunkIntake {
public:
    struct Taken {
        bool ignored = false;               // not for this transfer, already in or already held
        std::vector<std::uint32_t> placed;  // in the order placed
        std::vector<std::uint32_t> bad;     // not as planned
        bool done = false;                  // every chunk is in
    };

    void begin(const ChunkPlan& plan, std::uint8_t plan_sender, std::int64_t now);
    bool active() const { return active_; }
    std::uint64_t frame() const { return plan_.frame; }
    std::uint8_t plan_sender() const { return plan_sender_; }
    const ChunkPlan& plan() const { return plan_; }
    std::uint32_t count() const { return static_cast<std::uint32_t>(plan_.entries.size()); }
    std::uint64_t planned_bytes() const { return planned_; }
    std::uint64_t bytes_in() const { return bytes_in_; }    // packed bytes placed
    std::uint32_t chunks_in() const { return chunks_in_; }
    std::uint64_t unpacked_in() const { return unpacked_in_; }
    bool received(std::uint32_t n) const { return n < received_.size() && received_[n]; }
    bool held(std::uint32_t n) const { return waiting_.count(n) != 0; }
    // The buffer and the held chunks: now, and the most since begin.
    std::size_t memory() const { return buffer_.size() + held_bytes_; }
    std::size_t peak_memory() const { return peak_; }
    // Packed bytes that came from each seat (by the seat that sent them).
    const std::map<std::uint8_t, std::uint64_t>& bytes_by_seat() const { return by_seat_; }
    // When the last chunk was placed (the start, before any), and when a seat's last chunk came.
    std::int64_t last_chunk_at() const { return last_chunk_; }
    std::int64_t heard_from(std::uint8_t seat) const {
        const auto at = last_at_.find(seat);
        return at == last_at_.end() ? started_ : at->second;
    }
    // The chunks asked again after a quiet spell count from now.
    void restart_quiet(std::int64_t now) { last_chunk_ = now; }

    // Chunk n as it came from `from`.
    Taken take(std::uint32_t n, std::uint8_t from, std::vector<std::uint8_t> packed, std::int64_t now);
    // "all N chunks here (seat 1 900 KB by 0.4 s, seat 2 ...)"; call once done.
    std::string summary() const;
    // The finished state; the transfer ends.
    std::vector<std::uint8_t> finish();
    void reset() { *this = ChunkIntake{}; }

private:
    bool place(std::uint32_t n, std::span<const std::uint8_t> packed);
    void note_memory();

    bool active_ = false;
    ChunkPlan plan_;
    std::uint8_t plan_sender_ = 255;
    std::vector<std::uint8_t> buffer_;
    std::vector<bool> received_;
    std::map<std::uint32_t, std::vector<std::uint8_t>> waiting_;
    std::size_t held_bytes_ = 0, peak_ = 0;
    std::uint64_t planned_ = 0, bytes_in_ = 0, unpacked_in_ = 0;
    std::uint32_t chunks_in_ = 0;
    std::int64_t started_ = 0, last_chunk_ = 0;
    std::map<std::uint8_t, std::uint64_t> by_seat_;
    std::map<std::uint8_t, std::int64_t> last_at_;
};

}  // namespace net
