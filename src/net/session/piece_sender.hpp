// Putting a channel's queued pieces on the wire: one call per peer per network turn decides which
// pieces go now, which wait and which go again. Each piece goes alone in a data datagram that
// also carries the channel's acknowledgements and a timing block. Token buckets (`Pace`) hold the
// pace; the rates themselves are set by the pacing steps (pace_rules.hpp, pace_controller.hpp).
//
// The three senders of the session are this one call with different buckets:
//   a player to a seat     the seat's bucket (and the uplink under the old pacing), sent log
//   unpaced to a seat      no bucket, window 256, sent log
//   the host to a watcher  the watcher's bucket and the watchers' cap (none at the goodbye)
#pragma once

#include "net/session/channel.hpp"
#include "net/session/wire.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <utility>

namespace net {

// One token bucket. A piece costs its bytes + 32.
struct Pace {
    double rate = 256000;       // bytes a second it gains
    double tokens = 0;          // bytes that may go now
    double base_rate = 256000;  // what the old pacing falls back to
    bool blocked = false;       // a send was held back; the pacing step reads and clears it
    double depth = 0.1;         // seconds of rate it may hold
    std::int64_t refilled_at = 0;  // 0: never
    std::int64_t not_before = 0;
    std::int64_t step_time = 0;    // the last rate step (0: not started)

    double capacity() const;
    void refill(std::int64_t now);
    // Refills and takes the cost; false (and blocked) when it can't.
    bool take(double cost, std::int64_t now);
};

inline constexpr double kPieceCostExtra = 32;
inline constexpr std::size_t kSentLogEntries = 4096;
inline constexpr std::size_t kIpUdpBytes = 28;

// What went to a seat: every datagram's size + 28, and {time stamp, bytes so far} per datagram.
struct SentLog {
    std::uint64_t sent_bytes = 0;
    std::deque<std::pair<std::uint32_t, std::uint64_t>> entries;
    void add(std::uint32_t stamp, std::size_t datagram_bytes);
};

// The peer as a piece sender sees it.
struct PieceTarget {
    Channel& channel;
    PeerTiming& timing;
    int rtt_ms = -1;  // below 1: unknown
    Address address;
    bool address_confirmed = false;  // false: also to each candidate that differs
    std::span<const Address> candidates;
    std::uint32_t& first_sent;
    std::uint32_t& resent;
    SentLog* log = nullptr;  // a seat's; watchers have none
};

struct SendContext {
    std::uint64_t session_id = 0;
    std::uint8_t sender = kNoSender;  // our seat, or 16 + our watcher index
    std::int64_t start_ns = 0;        // the session's clock zero
    std::int64_t now = 0;
    bool old_pace = false;            // only timeouts resend
    // Sends one datagram (sealed once) to each address given, through the session's one send
    // path; returns its size on the wire.
    std::function<std::size_t(std::span<const Address>, std::span<const std::uint8_t>)> send;
};

// The second bucket, with the counts its pieces go into (the uplink's; none for the watchers' cap).
struct SecondPace {
    Pace* pace = nullptr;
    std::uint32_t* first_sent = nullptr;
    std::uint32_t* resent = nullptr;
};

std::int64_t resend_timeout_ns(int rtt_ms);
std::size_t send_window(int rtt_ms, const Pace* pace);

void send_pieces(const SendContext& context, PieceTarget& peer, Pace* pace, SecondPace second = {});

// A data datagram (a piece, or an acknowledgement alone when piece is null); returns its time stamp.
std::uint32_t build_data_datagram(std::vector<std::uint8_t>& out, const SendContext& context, const Channel& channel,
                                  const PeerTiming& timing, const Piece* piece, std::uint32_t seq = 0);

}  // namespace net
