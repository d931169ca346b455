// The reliable channel to one peer: messages of any length cut into numbered pieces of at most
// 1000 bytes that stay queued until acknowledged, urgent messages put ahead of the pieces that
// never went out, and the pieces that come in put back together in order. It sends nothing: the
// pacing decides which queued pieces go out and when (pacing.hpp).
//
// Sequence numbers wrap at 32 bits. What comes in is bounded: only pieces less than 2048 ahead
// of the next expected one are kept (what the acknowledgement bitmap can acknowledge), and a
// message whose assembly passes kMaxMessage is dropped up to its last piece.
#pragma once

#include "net/session/wire.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <span>
#include <utility>
#include <vector>

namespace net {

inline constexpr std::size_t kPieceBytes = 1000;
inline constexpr std::uint32_t kAckSpan = 2048;
// The largest state (160 MiB) and its framing.
inline constexpr std::size_t kMaxMessage = 168u << 20;
// Past this, an assembly reserves room for kMaxMessage (address space, not memory).
inline constexpr std::size_t kLargeAssembly = 1u << 20;

enum PieceFlags : std::uint8_t {
    kFirst = 1,
    kLast = 2,
    kUrgent = 4,
};

// A queued piece. Its number is its place: the queue's numbers run on without gaps from its front
// (pieces leave only there, and an urgent insert moves every later number up by its count), so
// they are not stored, and an urgent insert renumbers nothing.
struct Piece {
    std::uint8_t flags = 0;
    std::int16_t kind = -1;  // its message's first byte (-1: an empty message), for the debug line
    std::vector<std::uint8_t> bytes;
    std::int64_t sent_at = 0;  // 0 until it first goes out; kept when the goodbye marks it unsent
    bool sent = false;
    bool acked = false;  // a selective acknowledgement covered it
    bool resent = false;  // went out more than once: which copy an acknowledgement is for is unknown
};

struct InPiece {
    std::uint8_t flags = 0;
    std::vector<std::uint8_t> bytes;
};

class Channel {
public:
    // Cut a message into pieces at the back of the queue.
    void queue(std::span<const std::uint8_t> message);
    // Put a message's pieces ahead of the pieces that never went out (behind earlier urgent ones);
    // returns its first sequence number and its piece count.
    std::pair<std::uint32_t, std::uint32_t> queue_urgent(std::span<const std::uint8_t> message);
    // Drop the pieces below the cumulative acknowledgement; mark those the bitmap names.
    void take_acks(std::uint32_t cumulative, const AckBits& bits);
    // The messages this piece completes, in order.
    std::vector<std::vector<std::uint8_t>> take_piece(std::uint32_t seq, std::uint8_t flags,
                                                      std::span<const std::uint8_t> bytes);
    // What we acknowledge: the pieces held ahead of next_in.
    AckBits ack_bits() const;
    // The number of the piece at out[index].
    std::uint32_t seq_of(std::size_t index) const {
        return next_seq - static_cast<std::uint32_t>(out.size()) + static_cast<std::uint32_t>(index);
    }

    std::deque<Piece> out;
    std::uint32_t next_seq = 0;
    std::uint32_t mark = 0;
    std::uint32_t next_in = 0;
    std::map<std::uint32_t, InPiece> in;
    std::vector<std::uint8_t> assembly;
    std::vector<std::uint8_t> urgent_assembly;
    bool ack_due = false;
    std::uint64_t acked_bytes = 0;
    std::int64_t acked_sent_at = 0;

    // What came in and was not kept.
    std::uint64_t too_far_ahead = 0;      // pieces 2048 or more ahead of next_in
    std::uint64_t oversized_dropped = 0;  // messages whose assembly passed kMaxMessage

private:
    void append(std::uint8_t flags, std::span<const std::uint8_t> bytes, std::vector<std::vector<std::uint8_t>>& done);
    std::vector<Piece> cut(std::span<const std::uint8_t> message, std::uint8_t extra) const;
    bool dropping_ = false;         // the ordinary assembly passed the limit; until its last piece
    bool urgent_dropping_ = false;  // the same for the urgent one
};

}  // namespace net
