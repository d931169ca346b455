// The watchers' senders: the host feeds a watcher under the watcher's bucket and the cap they
// share, which halves and holds every watcher back for a second while a player's path fills; a
// watcher answers the seats with no bucket. On a session record driven by an injected clock, with
// what leaves caught on loopback, and between two sessions over loopback.
#include "net/session/session_impl.hpp"
#include "net/session/tests/support/paired.hpp"

#include "net/transport/udp_socket.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using net::Session;

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t kLoopback = 0x7F000001u;
constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kT0 = 50'000 * kMs;

struct Caught {
    std::uint8_t kind = 0, sender = 0;
    bool opened = false;
    bool has_piece = false;
};

// Everything waiting on a catcher's socket, opened under `opener` when sealed.
std::vector<Caught> drain(net::UdpSocket& catcher, std::optional<net::PeerChannel>& opener) {
    std::vector<Caught> out;
    while (catcher.wait(50)) {
        while (auto d = catcher.receive()) {
            const auto h = net::read_header(d->bytes);
            if (!h) continue;
            Caught c{h->kind, h->sender};
            if (h->kind == static_cast<std::uint8_t>(net::DatagramKind::data) && opener) {
                if (auto o = opener->open(d->bytes, net::kHeaderBytes)) {
                    c.opened = true;
                    net::Reader in(o->body);
                    in.u32();
                    net::read_acks(in);
                    in.take(13);
                    c.has_piece = in.u8() == 1;
                }
            }
            out.push_back(c);
        }
    }
    return out;
}

std::size_t pieces(const std::vector<Caught>& caught) {
    std::size_t n = 0;
    for (const Caught& c : caught) n += c.opened && c.has_piece;
    return n;
}

// A host with one seated player (seat 1) and a watcher in slot 0, on an injected clock.
struct Host {
    std::int64_t clock = kT0;
    Session::Impl m{nullptr, {}, 1};
    net::KeyPair watcher_keys = net::KeyPair::generate();
    net::UdpSocket catcher;
    std::optional<net::PeerChannel> opener;

    Host() {
        m.test_clock = [this] { return clock; };
        m.session_id = 0x77;
        m.seat_count = 2;
        m.our_seat = 0;
        m.host_seat = 0;
        m.is_host = true;
        m.seats[1].present = true;
        m.seats[1].address = {kLoopback, 9};
        EXPECT_TRUE(m.socket.open(0));
        EXPECT_TRUE(catcher.open(0));
        auto& w = m.watchers[0];
        w.taken = true;
        w.address = {kLoopback, catcher.port()};
        w.peer = net::PeerChannel::make(m.keys, watcher_keys.public_key());
        opener = net::PeerChannel::make(watcher_keys, m.keys.public_key());
    }
    void rising(bool on) {
        m.seats[1].least_rtt = 30;
        m.seats[1].rtt = on ? 80 : 30;
    }
};

TEST(Watchers, WhatCountsAsAPlayersPathFilling) {
    struct Case {
        int least, rtt;
        bool built;
        double queue_delay_ms;
        bool rising;
    } cases[] = {
        {30, 71, false, 0, true},
        {30, 70, false, 0, false},
        {-1, 200, false, 0, false},  // the first known round trip only sets the least
        {30, 30, true, 6, true},
        {30, 30, true, 5, false},
        {30, 30, false, 6, false},
    };
    for (const Case& c : cases) {
        Host h;
        h.m.seats[1].least_rtt = c.least;
        h.m.seats[1].rtt = c.rtt;
        h.m.seats[1].controller_built = c.built;
        h.m.seats[1].controller.queue_delay = c.queue_delay_ms;
        EXPECT_EQ(h.m.players_rising(), c.rising) << c.least << " " << c.rtt << " " << c.queue_delay_ms;
    }
    Host h;  // our own seat and a seat that left never count
    h.m.seats[0].present = true;
    h.m.seats[0].least_rtt = 30;
    h.m.seats[0].rtt = 90;
    h.m.seats[1].present = false;
    EXPECT_FALSE(h.m.players_rising());
}

TEST(Watchers, TheCapHoldsEveryWatcherBackForASecondWhilePlayersRise) {
    Host h;
    h.rising(true);
    h.m.watchers[0].channel.queue(Bytes(60'000, 10));
    h.m.pump_watch(h.clock);
    EXPECT_DOUBLE_EQ(h.m.spectators_cap.rate, 128000);
    EXPECT_EQ(h.m.spectators_cap.not_before, kT0 + 1000 * kMs);
    EXPECT_DOUBLE_EQ(h.m.watchers[0].pace.rate, 8'000'000);  // on this network
    // The watcher's own bucket fills, but the cap sends nothing for its second, and gives back
    // what the watcher's bucket allowed.
    h.clock += 500 * kMs;
    h.m.pump_watch(h.clock);
    EXPECT_EQ(pieces(drain(h.catcher, h.opener)), 0u);
    EXPECT_TRUE(h.m.spectators_cap.blocked);
    EXPECT_DOUBLE_EQ(h.m.watchers[0].pace.tokens, h.m.watchers[0].pace.capacity());
    // The players calm: past its second the cap grows by a quarter and starts its refill, then
    // lets its depth through, piece by piece.
    h.rising(false);
    h.clock += 501 * kMs;
    h.m.pump_watch(h.clock);
    EXPECT_DOUBLE_EQ(h.m.spectators_cap.rate, 160000);
    EXPECT_EQ(pieces(drain(h.catcher, h.opener)), 0u);
    h.clock += 200 * kMs;
    h.m.pump_watch(h.clock);
    const std::size_t allowed = static_cast<std::size_t>(h.m.spectators_cap.capacity() / 1032);
    EXPECT_EQ(allowed, 15u);
    EXPECT_EQ(pieces(drain(h.catcher, h.opener)), allowed);
    EXPECT_EQ(h.m.watchers[0].first_sent, allowed);
    // Up to 4,000,000 and no further.
    for (int i = 0; i < 30; ++i) h.m.pump_watch(h.clock += 1001 * kMs);
    EXPECT_DOUBLE_EQ(h.m.spectators_cap.rate, 4'000'000);
}

TEST(Watchers, AWatcherAnswersTheSeatsWithNoBucket) {
    Session::Impl m{nullptr, {}, 1};
    std::int64_t clock = kT0;
    m.test_clock = [&] { return clock; };
    const net::KeyPair host_keys = net::KeyPair::generate(), other_keys = net::KeyPair::generate();
    net::UdpSocket host, other;
    ASSERT_TRUE(m.socket.open(0));
    ASSERT_TRUE(host.open(0));
    ASSERT_TRUE(other.open(0));
    m.session_id = 0x77;
    m.seat_count = 2;
    m.watching = true;
    m.our_spectator_id = 2;
    m.host_seat = 0;
    for (std::uint8_t s = 0; s < 2; ++s) {
        m.seats[s].present = true;
        m.seats[s].address_confirmed = true;
        m.seats[s].address = {kLoopback, (s == 0 ? host : other).port()};
        m.seats[s].peer = net::PeerChannel::make(m.keys, (s == 0 ? host_keys : other_keys).public_key());
    }
    std::optional<net::PeerChannel> host_opener = net::PeerChannel::make(host_keys, m.keys.public_key());
    std::optional<net::PeerChannel> other_opener = net::PeerChannel::make(other_keys, m.keys.public_key());
    m.seats[0].channel.queue(Bytes(300'000, 10));
    m.seats[1].channel.queue(Bytes(5'000, 10));

    // The first look: the window of 256 pieces to the host at once, nothing held to a rate; the
    // other seat gets nothing while our view choice is unset.
    m.spectator_turn(clock);
    auto caught = drain(host, host_opener);
    EXPECT_EQ(pieces(caught), 256u);
    for (const Caught& c : caught) EXPECT_EQ(c.sender, 18);
    EXPECT_TRUE(drain(other, other_opener).empty());

    // Watching every seat: each seat's pieces, and a punch every 500 ms.
    m.one_board_choice = 1;
    m.spectator_turn(clock += 10 * kMs);
    m.spectator_turn(clock += 10 * kMs);
    caught = drain(other, other_opener);
    std::size_t punches = 0;
    for (const Caught& c : caught) punches += c.kind == static_cast<std::uint8_t>(net::DatagramKind::punch);
    EXPECT_EQ(punches, 1u);
    EXPECT_EQ(pieces(caught), 5u);
    m.spectator_turn(clock += 600 * kMs);
    caught = drain(other, other_opener);
    punches = 0;
    for (const Caught& c : caught) punches += c.kind == static_cast<std::uint8_t>(net::DatagramKind::punch);
    EXPECT_EQ(punches, 1u);
}

TEST(Watchers, TheHostsGoodbyeGoesToEachWatcherThreeTimes) {
    Host h;
    h.m.our_seat = 0;
    h.m.watchers[0].channel.queue(Bytes(1500, 10));  // two pieces, then "leaving"
    h.m.goodbye();
    std::size_t leaving = 0, pieces_caught = 0;
    while (h.catcher.wait(200)) {
        while (auto d = h.catcher.receive()) {
            auto o = h.opener->open(d->bytes, net::kHeaderBytes);
            if (!o || d->bytes[3] != 3) continue;
            ++pieces_caught;
            const Bytes body(o->body.begin(), o->body.end());
            leaving += body.size() >= 2 && body.back() == 8 && body[body.size() - 2] == (net::kFirst | net::kLast);
        }
    }
    EXPECT_EQ(pieces_caught, 9u);
    EXPECT_EQ(leaving, 3u);
}

// A host and a watcher over loopback: each side's messages arrive whole and in order, and each
// side's acknowledgements empty the other's queue.
TEST(Watchers, AHostAndAWatcherOverLoopback) {
    using sessiontest::big_message;
    using sessiontest::urgent_message;
    Session host({}, 42), watcher({}, 42);
    struct Got {
        std::mutex lock;
        std::condition_variable changed;
        std::size_t big_at_watcher = 0, big_at_host = 0;
        std::vector<std::uint32_t> urgent;
        bool bad = false;
    } got;
    const Bytes to_watcher = big_message(1 << 20), to_host = big_message(512 << 10);
    constexpr std::uint32_t kUrgent = 300;

    Session::TestPair pw;
    pw.session_id = 9;
    pw.we_watch = true;
    pw.watcher_slot = 1;
    pw.peer_seat = 0;
    pw.peer_key = host.public_key();
    pw.on_message = [&](std::uint8_t seat, Bytes&& m) {
        std::lock_guard<std::mutex> hold(got.lock);
        if (seat != 0 || m.empty()) got.bad = true;
        else if (m[0] == 10) got.bad |= m != to_watcher, ++got.big_at_watcher;
        else if (m[0] == 19) got.urgent.push_back(m[1] | (m[2] << 8) | (m[3] << 16)), got.bad |= m != urgent_message(got.urgent.back());
        got.changed.notify_all();
    };
    ASSERT_TRUE(watcher.pair_for_tests(pw)) << watcher.failure();
    Session::TestPair ph;
    ph.session_id = 9;
    ph.watcher_slot = 1;
    ph.peer = {kLoopback, watcher.port()};
    ph.peer_key = watcher.public_key();
    ph.on_message = [&](std::uint8_t seat, Bytes&& m) {
        std::lock_guard<std::mutex> hold(got.lock);
        if (seat != 17 || m != to_host) got.bad = true;
        ++got.big_at_host;
        got.changed.notify_all();
    };
    ASSERT_TRUE(host.pair_for_tests(ph)) << host.failure();

    host.send_reliable_for_tests(17, to_watcher);
    for (std::uint32_t i = 0; i < kUrgent; ++i) host.send_reliable_for_tests(17, urgent_message(i));
    watcher.send_reliable_for_tests(0, to_host);
    {
        // A generous bound: the cap starts at 256,000 B/s and grows by a quarter a second.
        std::unique_lock<std::mutex> hold(got.lock);
        EXPECT_TRUE(got.changed.wait_for(hold, std::chrono::seconds(120), [&] {
            return got.big_at_watcher == 1 && got.urgent.size() == kUrgent && got.big_at_host == 1;
        }));
        EXPECT_FALSE(got.bad);
        for (std::uint32_t i = 0; i < got.urgent.size(); ++i) EXPECT_EQ(got.urgent[i], i);
    }
    const auto drained = [&] { return host.link_stats(17).queued == 0 && watcher.link_stats(0).queued == 0; };
    for (int i = 0; i < 20000 && !drained(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(drained()) << host.link_stats(17).queued << " " << watcher.link_stats(0).queued;
    EXPECT_EQ(host.link_stats(17).refused, 0u);
    EXPECT_EQ(watcher.link_stats(0).refused, 0u);
    EXPECT_TRUE(host.link_stats(17).address == (net::Address{kLoopback, watcher.port()}));
    host.stop();
    watcher.stop();
}

}  // namespace
