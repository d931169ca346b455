// The reliable channel as a data structure: cutting, urgent inserts, wrapping sequence numbers,
// acknowledgements by the cumulative number and the bitmap, reassembly in order from pieces in
// any order, and the bounds on what comes in (2048 ahead, 168 MiB a message).
#include "net/session/channel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes message(std::size_t n, std::uint8_t seed = 1) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 10));
    return b;
}

struct PieceShape {
    std::uint32_t seq;
    std::uint8_t flags;
    std::size_t size;
    friend bool operator==(const PieceShape&, const PieceShape&) = default;
};

std::vector<PieceShape> shapes(const net::Channel& c) {
    std::vector<PieceShape> out;
    for (std::size_t i = 0; i < c.out.size(); ++i) out.push_back({c.seq_of(i), c.out[i].flags, c.out[i].bytes.size()});
    return out;
}

TEST(SessionChannel, Cutting) {
    using net::kFirst;
    using net::kLast;
    struct Case {
        std::size_t size;
        std::vector<PieceShape> pieces;
    };
    const Case cases[] = {
        {0, {{0, kFirst | kLast, 0}}},
        {1, {{0, kFirst | kLast, 1}}},
        {1000, {{0, kFirst | kLast, 1000}}},
        {1001, {{0, kFirst, 1000}, {1, kLast, 1}}},
        {2500, {{0, kFirst, 1000}, {1, 0, 1000}, {2, kLast, 500}}},
    };
    for (const Case& c : cases) {
        net::Channel ch;
        ch.queue(message(c.size));
        EXPECT_EQ(shapes(ch), c.pieces) << c.size;
        EXPECT_EQ(ch.next_seq, c.pieces.size());
    }
}

TEST(SessionChannel, UrgentInserts) {
    using net::kFirst;
    using net::kLast;
    using net::kUrgent;
    net::Channel ch;
    ch.next_seq = 10;
    ch.queue(message(5000));  // pieces 10-14
    ch.out[0].sent = true;    // 10 and 11 went out once
    ch.out[0].sent_at = 100;
    ch.out[1].sent = true;
    ch.out[1].sent_at = 101;
    ch.mark = 15;
    auto [s, k] = ch.queue_urgent(message(1500));
    EXPECT_EQ(s, 12u);
    EXPECT_EQ(k, 2u);
    // A second urgent one waits behind the first.
    auto [s2, k2] = ch.queue_urgent(message(10));
    EXPECT_EQ(s2, 14u);
    EXPECT_EQ(k2, 1u);
    const std::vector<PieceShape> expect{
        {10, kFirst, 1000}, {11, 0, 1000},                                          // sent: kept
        {12, kFirst | kUrgent, 1000}, {13, kLast | kUrgent, 500}, {14, kFirst | kLast | kUrgent, 10},
        {15, 0, 1000}, {16, 0, 1000}, {17, kLast, 1000},                            // moved up by 3
    };
    EXPECT_EQ(shapes(ch), expect);
    EXPECT_EQ(ch.next_seq, 18u);
    EXPECT_EQ(ch.mark, 18u);  // it lay after the insertion point

    // With nothing unsent the urgent message goes at the back; a mark at the insertion point stays.
    net::Channel all_sent;
    all_sent.queue(message(10));
    all_sent.out[0].sent = true;
    all_sent.out[0].sent_at = 5;
    all_sent.mark = 1;
    EXPECT_EQ(all_sent.queue_urgent(message(10)), (std::pair<std::uint32_t, std::uint32_t>{1, 1}));
    EXPECT_EQ(all_sent.mark, 1u);

    // A piece that went out and was marked unsent again keeps its number.
    net::Channel remarked;
    remarked.queue(message(2000));
    remarked.out[0].sent_at = 7;  // sent once, marked unsent
    EXPECT_EQ(remarked.queue_urgent(message(1)).first, 1u);
    EXPECT_EQ(remarked.seq_of(0), 0u);
}

TEST(SessionChannel, Acknowledgements) {
    auto sent_channel = [](std::uint32_t first, std::size_t pieces) {
        net::Channel ch;
        ch.next_seq = first;
        ch.queue(message(pieces * 1000));
        std::int64_t t = 1000;
        for (net::Piece& p : ch.out) {
            p.sent = true;
            p.sent_at = t++;
        }
        return ch;
    };
    net::AckBits none{};
    struct Case {
        const char* what;
        std::uint32_t first;
        std::size_t pieces;
        std::uint32_t cumulative;
        std::vector<int> bits;
        std::size_t left;
        std::size_t acked_in_queue;
        std::uint64_t acked_bytes;
    };
    const Case cases[] = {
        {"at the front, no bitmap", 5, 4, 5, {}, 4, 0, 0},
        {"below the front, no bitmap", 5, 4, 3, {}, 4, 0, 0},
        {"two came", 5, 4, 7, {}, 2, 0, 2064},
        {"all came", 5, 4, 9, {}, 0, 0, 4128},
        {"selective", 5, 4, 5, {0, 2}, 4, 2, 2064},  // 6 and 8
        {"across the wrap", 0xFFFFFFFEu, 4, 0, {0}, 2, 1, 3096},  // -2 and -1 came; bit 0 is 1
        {"bit 2047 is a + 2048", 0, 2100, 0, {2047}, 2100, 1, 1032},
        {"beyond the bitmap", 0, 2100, 0, {}, 2100, 0, 0},
    };
    for (const Case& c : cases) {
        net::Channel ch = sent_channel(c.first, c.pieces);
        net::AckBits bits = none;
        for (int b : c.bits) bits[b / 64] |= std::uint64_t{1} << (b % 64);
        ch.take_acks(c.cumulative, bits);
        EXPECT_EQ(ch.out.size(), c.left) << c.what;
        EXPECT_EQ(std::count_if(ch.out.begin(), ch.out.end(), [](const net::Piece& p) { return p.acked; }),
                  static_cast<long>(c.acked_in_queue))
            << c.what;
        EXPECT_EQ(ch.acked_bytes, c.acked_bytes) << c.what;
    }
    // The bit for a + 2048 acknowledges that piece and not the next.
    net::Channel far = sent_channel(0, 2100);
    net::AckBits top{};
    top[31] = std::uint64_t{1} << 63;
    far.take_acks(0, top);
    EXPECT_TRUE(far.out[2048].acked);
    EXPECT_FALSE(far.out[2049].acked);
    // A piece acked selectively is not counted again when the cumulative number passes it, and
    // the latest send time among the acknowledged pieces is kept.
    net::Channel twice = sent_channel(0, 3);
    net::AckBits b1{};
    b1[0] = 1;  // piece 1
    twice.take_acks(0, b1);
    EXPECT_EQ(twice.acked_bytes, 1032u);
    EXPECT_EQ(twice.acked_sent_at, 1001);
    twice.take_acks(3, none);
    EXPECT_EQ(twice.acked_bytes, 3096u);
    EXPECT_EQ(twice.acked_sent_at, 1002);
    // A late acknowledgement whose cumulative number lies below the front still marks the pieces
    // its bitmap names.
    net::Channel late = sent_channel(10, 5);  // 10-14; 5-9 went earlier
    net::AckBits lb{};
    lb[0] = (std::uint64_t{1} << 2) | (std::uint64_t{1} << 7);  // 8 (gone) and 13
    late.take_acks(5, lb);
    EXPECT_EQ(late.out.size(), 5u);
    EXPECT_TRUE(late.out[3].acked);
    EXPECT_EQ(late.acked_bytes, 1032u);
    // Unsent pieces are removed without counting.
    net::Channel unsent;
    unsent.queue(message(3000));
    unsent.take_acks(3, none);
    EXPECT_TRUE(unsent.out.empty());
    EXPECT_EQ(unsent.acked_bytes, 0u);
}

// Feeds every piece of a sender's queue to a receiver in the order given.
std::vector<Bytes> deliver(const net::Channel& from, net::Channel& to, const std::vector<std::size_t>& order) {
    std::vector<Bytes> got;
    for (std::size_t i : order) {
        const net::Piece& p = from.out[i];
        for (Bytes& m : to.take_piece(from.seq_of(i), p.flags, p.bytes)) got.push_back(std::move(m));
    }
    return got;
}

TEST(SessionChannel, PiecesInAnyOrder) {
    // 5, 7, 6 of a message from 5 to 7: complete when 6 comes.
    net::Channel tx, rx;
    tx.next_seq = rx.next_in = 5;
    const Bytes m = message(2500);
    tx.queue(m);
    EXPECT_TRUE(rx.take_piece(5, tx.out[0].flags, tx.out[0].bytes).empty());
    EXPECT_TRUE(rx.take_piece(7, tx.out[2].flags, tx.out[2].bytes).empty());
    EXPECT_TRUE(rx.ack_due);
    net::AckBits expect{};
    expect[0] = 1;  // 7 is next_in (6) + 1 + bit 0
    EXPECT_EQ(rx.ack_bits(), expect);
    auto done = rx.take_piece(6, tx.out[1].flags, tx.out[1].bytes);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0], m);
    EXPECT_EQ(rx.next_in, 8u);
    EXPECT_TRUE(rx.in.empty());
    // An old piece is acknowledged again and gives nothing.
    rx.ack_due = false;
    EXPECT_TRUE(rx.take_piece(6, tx.out[1].flags, tx.out[1].bytes).empty());
    EXPECT_TRUE(rx.ack_due);
}

TEST(SessionChannel, ShuffledUrgentAndOrdinaryAcrossTheWrap) {
    std::mt19937 random(11);
    net::Channel tx, rx;
    tx.next_seq = rx.next_in = 0xFFFFFF00u;
    std::vector<Bytes> ordinary, urgent;
    for (int i = 0; i < 6; ++i) {
        ordinary.push_back(message(random() % 3000, static_cast<std::uint8_t>(i)));
        tx.queue(ordinary.back());
        // Mark what is queued so far as sent, so the urgent ones interleave with ordinary pieces.
        for (net::Piece& p : tx.out) p.sent = true, p.sent_at = p.sent_at ? p.sent_at : 1;
        urgent.push_back(message(random() % 1500, static_cast<std::uint8_t>(100 + i)));
        tx.queue_urgent(urgent.back());
    }
    // Shuffle within windows of 300 pieces, as a lossy, reordering line would deliver them.
    std::vector<std::size_t> order(tx.out.size());
    std::iota(order.begin(), order.end(), 0);
    for (std::size_t at = 0; at < order.size(); at += 300)
        std::shuffle(order.begin() + at, order.begin() + std::min(order.size(), at + 300), random);
    auto got = deliver(tx, rx, order);
    std::vector<Bytes> got_ordinary, got_urgent;
    for (Bytes& m : got) {
        bool is_urgent = std::find(urgent.begin(), urgent.end(), m) != urgent.end();
        (is_urgent ? got_urgent : got_ordinary).push_back(m);
    }
    EXPECT_EQ(got_ordinary, ordinary);
    EXPECT_EQ(got_urgent, urgent);
    EXPECT_EQ(rx.next_in, tx.next_seq);
}

TEST(SessionChannel, WhatComesInIsBounded) {
    // Only pieces less than 2048 ahead are kept.
    net::Channel rx;
    rx.next_in = 100;
    const Bytes b = message(10);
    rx.take_piece(100 + 2047, net::kFirst | net::kLast, b);
    rx.take_piece(100 + 2048, net::kFirst | net::kLast, b);
    rx.take_piece(100 + 0x7FFFFFFFu, net::kFirst | net::kLast, b);  // the farthest ahead
    rx.take_piece(100 + 0x80000000u, net::kFirst | net::kLast, b);  // half the circle: old
    EXPECT_EQ(rx.in.size(), 1u);
    EXPECT_EQ(rx.too_far_ahead, 2u);
    net::AckBits top{};
    top[31] = std::uint64_t{1} << 62;  // 2147 is next_in + 1 + 2046
    EXPECT_EQ(rx.ack_bits(), top);

    // A message past 168 MiB is dropped up to its last piece; the one after it arrives whole.
    net::Channel big;
    const Bytes piece(1000, 0xab);
    const std::size_t pieces = net::kMaxMessage / 1000 + 2;
    std::size_t delivered = 0;
    for (std::size_t i = 0; i < pieces; ++i) {
        std::uint8_t f = (i == 0 ? net::kFirst : 0) | (i + 1 == pieces ? net::kLast : 0);
        delivered += big.take_piece(static_cast<std::uint32_t>(i), f, piece).size();
    }
    EXPECT_EQ(delivered, 0u);
    EXPECT_EQ(big.oversized_dropped, 1u);
    EXPECT_LT(big.assembly.capacity(), 2000u);
    const Bytes after = message(1500);
    EXPECT_TRUE(big.take_piece(static_cast<std::uint32_t>(pieces), net::kFirst, std::span(after).first(1000)).empty());
    auto done = big.take_piece(static_cast<std::uint32_t>(pieces + 1), net::kLast, std::span(after).subspan(1000));
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0], after);
    EXPECT_EQ(big.oversized_dropped, 1u);
}

}  // namespace
