// The piece sender on an injected clock: its timeouts and windows, the buckets, the fast resend,
// the acknowledgement datagram, the candidate addresses, and the data datagram's layout.
#include "net/session/piece_sender.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kStart = 50'000 * kMs;

struct Sent {
    net::Address to;
    Bytes bytes;
};

// One peer with its channel, the context that sends into a list, and the counts.
struct Rig {
    net::Channel channel;
    net::PeerTiming timing;
    std::uint32_t first_sent = 0, resent = 0;
    net::SentLog log;
    std::vector<net::Address> candidates;
    std::vector<Sent> sent;
    net::PieceTarget target{channel, timing, -1, {0x7f000001, 4000}, true, {}, first_sent, resent, &log};
    net::SendContext context;

    Rig() {
        context.session_id = 0xABCDEF;
        context.sender = 1;
        context.start_ns = kStart;
        context.now = kStart + 1000 * kMs;
        context.send = [this](std::span<const net::Address> to, std::span<const std::uint8_t> b) {
            for (const net::Address& a : to) sent.push_back({a, Bytes(b.begin(), b.end())});
            return b.size() + 24;  // as if sealed
        };
    }
    void queue(std::size_t pieces, std::size_t size = 1000) {
        for (std::size_t i = 0; i < pieces; ++i) channel.queue(Bytes(size, static_cast<std::uint8_t>(i)));
    }
    void run(net::Pace* pace, net::SecondPace second = {}) {
        target.candidates = candidates;
        net::send_pieces(context, target, pace, second);
    }
    std::size_t with_piece() const {
        std::size_t n = 0;
        for (const Sent& s : sent) {
            net::Reader in(s.bytes, 13);
            in.u32();
            net::read_acks(in);
            in.take(13);
            n += in.u8() == 1 && in.ok();
        }
        return n;
    }
};

TEST(PieceSender, TimeoutsWindowsCapacity) {
    EXPECT_EQ(net::resend_timeout_ns(10), 150 * kMs);
    EXPECT_EQ(net::resend_timeout_ns(80), 260 * kMs);
    EXPECT_EQ(net::resend_timeout_ns(-1), 150 * kMs);
    EXPECT_EQ(net::resend_timeout_ns(0), 150 * kMs);
    struct Case {
        int rtt;
        double rate;
        bool with_pace;
        std::size_t window;
    };
    const Case cases[] = {{40, 1e6, true, 256}, {200, 8e6, true, 2048}, {100, 4e6, true, 1162}, {200, 8e6, false, 256},
                          {-1, 8e6, true, 256}};
    for (const Case& c : cases) {
        net::Pace p;
        p.rate = c.rate;
        EXPECT_EQ(net::send_window(c.rtt, c.with_pace ? &p : nullptr), c.window) << c.rtt << " " << c.rate;
    }
    net::Pace p;
    EXPECT_EQ(p.capacity(), 25600);
    p.rate = 10000;
    EXPECT_EQ(p.capacity(), 2064);
}

TEST(PieceSender, BucketsHoldTheSends) {
    // A bucket never refilled sends nothing the first time and starts its clock.
    Rig r;
    r.queue(3);
    net::Pace pace;
    r.run(&pace);
    EXPECT_TRUE(r.sent.empty());
    EXPECT_TRUE(pace.blocked);
    EXPECT_EQ(pace.refilled_at, r.context.now);
    r.context.now += 10 * kMs;  // 2,560 bytes: two pieces
    pace.blocked = false;
    r.run(&pace);
    EXPECT_EQ(r.with_piece(), 2u);
    EXPECT_TRUE(pace.blocked);
    EXPECT_EQ(r.first_sent, 2u);

    // 1031 tokens stop a 1000-byte piece, and a smaller one behind it waits too.
    Rig s;
    s.queue(1, 1000);
    s.queue(1, 10);
    net::Pace low;
    low.refilled_at = s.context.now;
    low.tokens = 1031;
    s.run(&low);
    EXPECT_TRUE(s.sent.empty());
    EXPECT_TRUE(low.blocked);
    EXPECT_EQ(low.tokens, 1031);

    // not_before holds every send.
    Rig t;
    t.queue(1);
    net::Pace later;
    later.refilled_at = t.context.now;
    later.tokens = 5000;
    later.not_before = t.context.now + 1;
    t.run(&later);
    EXPECT_TRUE(t.sent.empty());
    EXPECT_TRUE(later.blocked);

    // The second bucket refusing gives the cost back to the first.
    Rig u;
    u.queue(2);
    net::Pace own, cap;
    own.refilled_at = cap.refilled_at = u.context.now;
    own.tokens = 5000;
    cap.tokens = 1032;
    std::uint32_t up_first = 0, up_resent = 0;
    u.run(&own, {&cap, &up_first, &up_resent});
    EXPECT_EQ(u.with_piece(), 1u);
    EXPECT_EQ(own.tokens, 5000 - 1032);
    EXPECT_TRUE(cap.blocked);
    EXPECT_FALSE(own.blocked);
    EXPECT_EQ(up_first, 1u);
}

TEST(PieceSender, ResendsByTimeoutAndByALaterAcknowledgement) {
    for (bool old_pace : {false, true}) {
        Rig r;
        r.context.old_pace = old_pace;
        r.queue(3);
        r.run(nullptr);
        ASSERT_EQ(r.with_piece(), 3u);
        const std::int64_t t0 = r.context.now;
        // Piece 2 (sent 5 ms later) came: 0 and 1, sent before it, are taken as lost.
        r.channel.out[2].sent_at = t0 + 5 * kMs;
        net::AckBits bits{};
        bits[0] = 2;  // a + 1 + 1 = 2
        r.channel.take_acks(0, bits);
        EXPECT_EQ(r.channel.acked_sent_at, t0 + 5 * kMs);
        r.sent.clear();
        r.context.now = t0 + 10 * kMs;
        r.run(nullptr);
        EXPECT_EQ(r.with_piece(), old_pace ? 0u : 2u) << old_pace;
        EXPECT_EQ(r.resent, old_pace ? 0u : 2u);
        // The timeout resends under either pacing; an acknowledged piece never goes again.
        r.sent.clear();
        r.context.now = t0 + 10 * kMs + 150 * kMs;
        r.run(nullptr);
        EXPECT_EQ(r.with_piece(), 2u) << old_pace;
    }
}

// Jitter reorders datagrams: a piece counts as lost only when one sent a quarter of the round
// trip after it got through, and only a piece sent once dates that (the acknowledgement of a
// resent piece may be for its first copy).
TEST(PieceSender, ReorderingAllowanceAndResentPieces) {
    struct Case {
        int rtt_ms;
        std::int64_t later_ms;  // how much later than pieces 0 and 1 piece 2 went
        bool piece_2_resent;
        std::size_t again;
    };
    const Case cases[] = {
        {-1, 2, false, 2},  // round trip unknown: 1 ms
        {40, 9, false, 0},  {40, 11, false, 2}, {40, 11, true, 0},
    };
    for (const Case& c : cases) {
        Rig r;
        r.target.rtt_ms = c.rtt_ms;
        r.queue(3);
        r.run(nullptr);
        const std::int64_t t0 = r.context.now;
        r.channel.out[2].sent_at = t0 + c.later_ms * kMs;
        r.channel.out[2].resent = c.piece_2_resent;
        net::AckBits bits{};
        bits[0] = 2;
        r.channel.take_acks(0, bits);
        r.sent.clear();
        r.context.now = t0 + 20 * kMs;
        r.run(nullptr);
        EXPECT_EQ(r.with_piece(), c.again) << c.rtt_ms << " " << c.later_ms << " " << c.piece_2_resent;
        if (c.again == 0) continue;
        // What went again is marked so: its own acknowledgement dates nothing.
        EXPECT_TRUE(r.channel.out[0].resent);
        const std::int64_t before = r.channel.acked_sent_at;
        r.channel.take_acks(2, {});
        EXPECT_EQ(r.channel.acked_sent_at, before);
    }
}

// With more queued than the window holds, the window moves only as its holes fill: after a round
// trip and the reordering allowance without its acknowledgement a piece goes again, though no
// later piece got through to show it lost, and its resend goes twice.
TEST(PieceSender, AFullWindowsPiecesGoAgainTwiceAfterARoundTrip) {
    struct Case {
        std::size_t queued;
        std::int64_t after_ms;
        std::size_t again;  // datagrams with a piece
    };
    // Round trip 40 ms: allowance 10 ms, timeout 180 ms; window 256 without a bucket. With more
    // queued than the window holds, each unacknowledged piece goes again after 50 ms, twice; a
    // window holding the whole queue waits for an acknowledgement or the timeout, once each.
    const Case cases[] = {{300, 49, 0}, {300, 51, 512}, {256, 51, 0}, {256, 180, 256}, {300, 180, 512}};
    for (const Case& c : cases) {
        Rig r;
        r.target.rtt_ms = 40;
        r.queue(c.queued, 10);
        r.run(nullptr);
        ASSERT_EQ(r.with_piece(), 256u);
        r.sent.clear();
        r.context.now += c.after_ms * kMs;
        r.run(nullptr);
        EXPECT_EQ(r.with_piece(), c.again) << c.queued << " " << c.after_ms;
    }
}

TEST(PieceSender, AcknowledgementDatagram) {
    // Owed and nothing to send: exactly one, with no piece.
    Rig r;
    r.channel.take_piece(0, net::kFirst | net::kLast, Bytes{1});
    r.run(nullptr);
    ASSERT_EQ(r.sent.size(), 1u);
    EXPECT_EQ(r.with_piece(), 0u);
    EXPECT_FALSE(r.channel.ack_due);
    r.run(nullptr);
    EXPECT_EQ(r.sent.size(), 1u);
    // Owed with a piece sent: none beside it.
    Rig s;
    s.queue(1);
    s.channel.ack_due = true;
    s.run(nullptr);
    EXPECT_EQ(s.sent.size(), 1u);
    EXPECT_EQ(s.with_piece(), 1u);
    // The bucket refusing the first piece still lets the acknowledgement go, uncharged.
    Rig t;
    t.queue(1);
    t.channel.ack_due = true;
    net::Pace empty;
    empty.refilled_at = t.context.now;
    t.run(&empty);
    EXPECT_EQ(t.sent.size(), 1u);
    EXPECT_EQ(t.with_piece(), 0u);
    EXPECT_EQ(empty.tokens, 0);
}

TEST(PieceSender, CandidatesUntilConfirmed) {
    Rig r;
    r.target.address_confirmed = false;
    r.candidates = {{0x7f000001, 4000}, {0x0a000002, 4000}, {0xc0a80005, 5000}};
    r.queue(2);
    r.run(nullptr);
    EXPECT_EQ(r.sent.size(), 6u);  // each piece to the address and the two that differ
    EXPECT_EQ(r.log.entries.size(), 2u);
    EXPECT_EQ(r.log.sent_bytes, 2 * (r.sent[0].bytes.size() + 24 + 28));
    r.target.address_confirmed = true;
    r.sent.clear();
    r.queue(1);
    r.run(nullptr);
    EXPECT_EQ(r.sent.size(), 1u);
}

TEST(PieceSender, WindowAndLayout) {
    Rig r;
    r.queue(300);
    r.channel.next_in = 77;
    r.channel.in[79] = {};  // held ahead: bit 1
    r.timing.seen = true;
    r.timing.latest = 123456;
    r.timing.latest_at = 654321;
    r.run(nullptr);
    EXPECT_EQ(r.with_piece(), 256u);  // unpaced: the first 256 looked at
    EXPECT_EQ(r.log.entries.size(), 256u);
    const Bytes& d = r.sent.front().bytes;
    net::Reader in(d, 13);
    auto h = net::read_header(d);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->kind, 3);
    EXPECT_EQ(h->session_id, 0xABCDEFu);
    EXPECT_EQ(h->sender, 1);
    EXPECT_EQ(in.u32(), 77u);
    net::AckBits expect{};
    expect[0] = 2;
    EXPECT_EQ(net::read_acks(in), expect);
    EXPECT_EQ(in.u32(), 1000u * 1000);  // our clock: 1 s since the start, in µs
    EXPECT_EQ(in.u32(), 123456u);
    EXPECT_EQ(in.u32(), 654321u);
    EXPECT_EQ(in.u8(), 1);
    EXPECT_EQ(in.u8(), 1);  // has piece
    EXPECT_EQ(in.u32(), 0u);
    EXPECT_EQ(in.u8(), net::kFirst | net::kLast);
    EXPECT_EQ(in.remaining(), 1000u);
    EXPECT_EQ(d.size(), 1037u + 8);  // a full data datagram, here with one bitmap word
    EXPECT_EQ(r.log.entries.front().first, 1000u * 1000);
}

}  // namespace
