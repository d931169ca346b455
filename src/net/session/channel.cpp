#include "net/session/channel.hpp"

#include "platform/memory.hpp"

#include <algorithm>

namespace net {

std::vector<Piece> Channel::cut(std::span<const std::uint8_t> message, std::uint8_t extra) const {
    const std::size_t count = message.empty() ? 1 : (message.size() + kPieceBytes - 1) / kPieceBytes;
    std::vector<Piece> pieces(count);
    for (std::size_t i = 0; i < count; ++i) {
        Piece& p = pieces[i];
        p.flags = extra | (i == 0 ? kFirst : 0) | (i + 1 == count ? kLast : 0);
        p.kind = message.empty() ? -1 : message[0];
        const std::size_t from = i * kPieceBytes;
        const std::size_t to = std::min(message.size(), from + kPieceBytes);
        p.bytes.assign(message.begin() + static_cast<std::ptrdiff_t>(from), message.begin() + static_cast<std::ptrdiff_t>(to));
    }
    return pieces;
}

void Channel::queue(std::span<const std::uint8_t> message) {
    std::vector<Piece> pieces = cut(message, 0);
    next_seq += static_cast<std::uint32_t>(pieces.size());
    for (Piece& p : pieces) out.push_back(std::move(p));
}

std::pair<std::uint32_t, std::uint32_t> Channel::queue_urgent(std::span<const std::uint8_t> message) {
    // The first piece that never went out and isn't urgent. A piece the goodbye marked unsent has
    // its send time still, and keeps its number: the peer may hold it already.
    auto at = std::find_if(out.begin(), out.end(),
                           [](const Piece& p) { return !p.sent && p.sent_at == 0 && !(p.flags & kUrgent); });
    const std::uint32_t s = seq_of(static_cast<std::size_t>(at - out.begin()));
    std::vector<Piece> pieces = cut(message, kUrgent);
    const auto k = static_cast<std::uint32_t>(pieces.size());
    out.insert(at, std::make_move_iterator(pieces.begin()), std::make_move_iterator(pieces.end()));
    next_seq += k;
    if (seq_diff(mark, s) > 0) mark += k;
    return {s, k};
}

void Channel::take_acks(std::uint32_t a, const AckBits& bits) {
    auto count = [this](Piece& p) {
        if (p.sent && !p.acked) {
            acked_bytes += p.bytes.size() + 32;
            // Only a piece sent once dates what got through: the acknowledgement of a resent
            // one may be for its first copy, and would make every piece sent since look lost.
            if (!p.resent) acked_sent_at = std::max(acked_sent_at, p.sent_at);
        }
    };
    while (!out.empty()) {
        Piece& p = out.front();
        const std::uint32_t front = seq_of(0);
        if (seq_diff(front, a) < 0) {
            count(p);
            out.pop_front();
            continue;
        }
        // Bit b names the piece at a known place: only the set bits are looked at.
        for (unsigned w = 0; w < bits.size(); ++w) {
            for (std::uint64_t word = bits[w]; word != 0; word &= word - 1) {
                const unsigned b = w * 64 + static_cast<unsigned>(__builtin_ctzll(word));
                const std::int32_t index = seq_diff(a + 1 + b, front);
                if (index < 0) continue;  // an older acknowledgement: gone already
                if (static_cast<std::size_t>(index) >= out.size()) return;
                Piece& q = out[index];
                if (!q.acked) {
                    count(q);
                    q.acked = true;
                }
            }
        }
        return;
    }
}

std::vector<std::vector<std::uint8_t>> Channel::take_piece(std::uint32_t s, std::uint8_t flags,
                                                           std::span<const std::uint8_t> bytes) {
    ack_due = true;
    std::vector<std::vector<std::uint8_t>> done;
    const std::int32_t ahead = seq_diff(s, next_in);
    if (ahead < 0) return done;
    if (static_cast<std::uint32_t>(ahead) >= kAckSpan) {
        ++too_far_ahead;
        return done;
    }
    if (ahead == 0 && in.empty()) {
        // In order with nothing held ahead, the common case: no copy into the map.
        ++next_in;
        append(flags, bytes, done);
        return done;
    }
    InPiece& slot = in[s];
    slot.flags = flags;
    slot.bytes.assign(bytes.begin(), bytes.end());
    for (auto it = in.find(next_in); it != in.end(); it = in.find(next_in)) {
        InPiece piece = std::move(it->second);
        in.erase(it);
        ++next_in;
        append(piece.flags, piece.bytes, done);
    }
    return done;
}

void Channel::append(std::uint8_t flags, std::span<const std::uint8_t> bytes,
                     std::vector<std::vector<std::uint8_t>>& done) {
    const bool urgent = flags & kUrgent;
    std::vector<std::uint8_t>& buffer = urgent ? urgent_assembly : assembly;
    bool& dropping = urgent ? urgent_dropping_ : dropping_;
    if (flags & kFirst) {
        buffer.clear();
        dropping = false;
    }
    if (!dropping && buffer.size() + bytes.size() > kMaxMessage) {
        ++oversized_dropped;
        dropping = true;
        std::vector<std::uint8_t>().swap(buffer);
    }
    if (!dropping) {
        // A large message gets the whole limit's room at once: untouched pages cost nothing, and the
        // doublings of a growing vector would fault in and copy twice its size.
        if (buffer.size() >= kLargeAssembly && buffer.size() + bytes.size() > buffer.capacity()) {
            buffer.reserve(kMaxMessage + kPieceBytes);
            platform::advise_huge_pages(buffer.data(), buffer.capacity());
        }
        buffer.insert(buffer.end(), bytes.begin(), bytes.end());
    }
    if (flags & kLast) {
        if (!dropping) done.push_back(std::move(buffer));
        buffer.clear();
        dropping = false;
    }
}

AckBits Channel::ack_bits() const {
    // Every held piece lies 1 to 2047 ahead of next_in: nearer ones were taken, farther ones refused.
    AckBits bits{};
    for (const auto& [seq, piece] : in) {
        const std::int32_t b = seq_diff(seq, next_in) - 1;
        if (b >= 0 && b < 2048) bits[static_cast<unsigned>(b) / 64] |= std::uint64_t{1} << (b % 64);
    }
    return bits;
}

}  // namespace net
