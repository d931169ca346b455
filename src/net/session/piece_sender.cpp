#include "net/session/piece_sender.hpp"

#include <algorithm>
#include <cmath>

namespace net {

double Pace::capacity() const { return std::max(rate * depth, 2064.0); }

void Pace::refill(std::int64_t now) {
    if (refilled_at != 0) tokens = std::min(tokens + static_cast<double>(now - refilled_at) / 1e9 * rate, capacity());
    refilled_at = now;
}

bool Pace::take(double cost, std::int64_t now) {
    if (now < not_before) {
        blocked = true;
        return false;
    }
    refill(now);
    if (tokens < cost) {
        blocked = true;
        return false;
    }
    tokens -= cost;
    return true;
}

void SentLog::add(std::uint32_t stamp, std::size_t datagram_bytes) {
    sent_bytes += datagram_bytes + kIpUdpBytes;
    entries.emplace_back(stamp, sent_bytes);
    while (entries.size() > kSentLogEntries) entries.pop_front();
}

std::int64_t resend_timeout_ns(int rtt_ms) {
    const std::int64_t ms = rtt_ms < 1 ? 150 : std::max<std::int64_t>(2 * std::int64_t{rtt_ms} + 100, 150);
    return ms * 1'000'000;
}

std::size_t send_window(int rtt_ms, const Pace* pace) {
    if (!pace || rtt_ms < 1) return 256;
    const double pieces = std::floor(rtt_ms / 1000.0 * pace->rate * 3 / 1032);
    return static_cast<std::size_t>(std::clamp(pieces, 256.0, 2048.0));
}

std::uint32_t build_data_datagram(std::vector<std::uint8_t>& out, const SendContext& context, const Channel& channel,
                                  const PeerTiming& timing, const Piece* piece, std::uint32_t seq) {
    out = datagram_header(static_cast<std::uint8_t>(DatagramKind::data), context.session_id, context.sender);
    put_u32(out, channel.next_in);
    write_acks(out, channel.ack_bits());
    const std::uint32_t stamp = write_timing(out, timing, context.start_ns, context.now);
    out.push_back(piece ? 1 : 0);
    if (piece) {
        put_u32(out, seq);
        out.push_back(piece->flags);
        out.insert(out.end(), piece->bytes.begin(), piece->bytes.end());
    }
    return stamp;
}

namespace {

// To the peer's address and, until a datagram from it came, to each candidate that differs; the
// bytes counted once.
void to_peer(const SendContext& context, PieceTarget& peer, std::span<const std::uint8_t> datagram,
             std::uint32_t stamp) {
    Address to[17];
    std::size_t n = 0;
    to[n++] = peer.address;
    if (!peer.address_confirmed)
        for (const Address& a : peer.candidates)
            if (!(a == peer.address) && n < 17) to[n++] = a;
    const std::size_t wire = context.send(std::span<const Address>(to, n), datagram);
    if (peer.log) peer.log->add(stamp, wire);
}

}  // namespace

void send_pieces(const SendContext& context, PieceTarget& peer, Pace* pace, SecondPace second) {
    Channel& channel = peer.channel;
    const std::int64_t now = context.now;
    const std::int64_t timeout = resend_timeout_ns(peer.rtt_ms);
    const std::size_t window = send_window(peer.rtt_ms, pace);
    // Jitter reorders: a quarter of the round trip is allowed for it.
    const std::int64_t reorder_ns = std::max<std::int64_t>(1'000'000, std::int64_t{peer.rtt_ms} * 250'000);
    // A few network turns at least, so a short round trip's own wobble resends nothing.
    const std::int64_t hold_ns = std::max<std::int64_t>(20'000'000, std::int64_t{peer.rtt_ms} * 1'000'000 + reorder_ns);
    bool any_sent = false;
    std::vector<std::uint8_t> datagram;
    const std::size_t looked = std::min(window, channel.out.size());
    const bool full = looked < channel.out.size();
    // More queued than the window holds: the window moves only as its holes fill, so a hole
    // costs every piece behind it a round trip, and a lost resend another.
    const bool window_bound = !context.old_pace && peer.rtt_ms >= 1 && full;
    auto it = channel.out.begin();
    for (std::size_t i = 0; i < looked; ++i, ++it) {
        Piece& p = *it;
        if (p.acked) continue;
        bool again = false;
        if (p.sent) {
            const bool timed_out = now - p.sent_at >= timeout;
            const bool overtaken = !context.old_pace && channel.acked_sent_at - p.sent_at > reorder_ns;
            // A window-bound piece once a round trip and the allowance pass without its
            // acknowledgement: the window may be all sent, so no later piece can come to show it
            // lost (and only pieces sent once date what got through), and it goes again.
            const bool holding = window_bound && now - p.sent_at > hold_ns;
            if (!timed_out && !overtaken && !holding) continue;
            again = true;
        }
        const double cost = static_cast<double>(p.bytes.size()) + kPieceCostExtra;
        if (pace && !pace->take(cost, now)) break;
        if (second.pace && !second.pace->take(cost, now)) {
            if (pace) pace->tokens += cost;
            break;
        }
        (again ? peer.resent : peer.first_sent) += 1;
        if (std::uint32_t* n = again ? second.resent : second.first_sent) *n += 1;
        const std::uint32_t stamp = build_data_datagram(datagram, context, channel, peer.timing, &p, channel.seq_of(i));
        to_peer(context, peer, datagram, stamp);
        // So a window-bound resend goes twice, the copy from the buckets like any piece; one
        // short of it lets the copy go unsent and holds nothing back (the buckets were refilled
        // just now).
        const auto room_for = [cost](const Pace* b) { return !b || b->tokens >= cost; };
        if (again && window_bound && room_for(pace) && room_for(second.pace)) {
            if (pace) pace->tokens -= cost;
            if (second.pace) second.pace->tokens -= cost;
            to_peer(context, peer, datagram, stamp);
        }
        p.resent = p.resent || again;
        p.sent = true;
        p.sent_at = now;
        any_sent = true;
    }
    if (channel.ack_due && !any_sent) {
        const std::uint32_t stamp = build_data_datagram(datagram, context, channel, peer.timing, nullptr);
        to_peer(context, peer, datagram, stamp);
    }
    channel.ack_due = false;
}

}  // namespace net
