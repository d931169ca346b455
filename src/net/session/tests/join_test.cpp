// Joining a room: the host's seat choice and refusals on a session record driven directly, the
// refusal caught on loopback and opened under the joiner's key, the seat list's addresses and keys,
// the host's key taken from its first contact; then whole sessions on loopback, with and without
// the host's key in the offer: a joiner seated by the host, the next one refused.
#include "net/session/session_impl.hpp"

#include "net/transport/udp_socket.hpp"
#include "support/eventually.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

using net::Session;

namespace {

using Bytes = std::vector<std::uint8_t>;
using nettest::eventually;
// The loopback address with its first octet in the highest byte.
constexpr std::uint32_t kLoopback = 0x7F000001u;
// The build the host and its joiners share. The value itself doesn't matter; a join with another
// one is refused.
constexpr std::uint64_t kBuild = 77;

// A joiner with no session behind it: a key pair, an instance number and a real socket. Its joins
// are handed to the host directly, and the socket is there to catch what the host sends back.
// Opening port 0 lets the system pick a free port, so address() is right only after the
// constructor has run.
struct Joiner {
    net::KeyPair keys = net::KeyPair::generate();
    net::UdpSocket socket;
    std::uint64_t instance;
    explicit Joiner(std::uint64_t id) : instance(id) { socket.open(0); }
    net::Address address() const { return {kLoopback, socket.port()}; }

    // Builds the join datagram in the order the host reads it: header, build, instance, name,
    // listed addresses, watch flag, public key. The session number must be the one Host sets,
    // 0xABC. Passing a key claims that key while the instance and name stay this joiner's.
    Bytes join(std::uint64_t build = kBuild, bool watch = false, std::vector<net::Address> listed = {},
               std::optional<net::PublicKey> key = std::nullopt) const {
        Bytes d = net::datagram_header(2, 0xABC, 255);
        net::put_u64(d, build);
        net::put_u64(d, instance);
        net::write_short_text(d, "joiner " + std::to_string(instance));
        net::write_addresses(d, listed);
        net::put_u8(d, watch);
        const net::PublicKey k = key.value_or(keys.public_key());
        d.insert(d.end(), k.begin(), k.end());
        return d;
    }
    // The refusal's reason, opened under our key; empty when none came.
    std::string refusal(const net::PublicKey& host) {
        if (!socket.wait(2000)) return {};
        auto d = socket.receive();
        // Byte 3 of a datagram is its kind, and 5 is a refusal. The size is tested first so that
        // the index is in range.
        if (!d || d->bytes.size() < net::kHeaderBytes || d->bytes[3] != 5) return "not a refusal";
        // The refusal is sealed between the host's key and ours, so our key pair and the host's
        // public key must open it. Each way to fail returns its own text, which then shows in the
        // test's message.
        auto channel = net::PeerChannel::make(keys, host);
        auto opened = channel->open(d->bytes, net::kHeaderBytes);
        if (!opened) return "did not open";
        net::Reader in(opened->body);
        return net::read_short_text(in);
    }
};

// A hosting record with a real socket for refusals to leave through. As m is declared last, the
// notes outlive it, and its callbacks keep this struct's address, so a Host must not be moved.
struct Host {
    std::vector<std::string> notes;
    int seats_changed = 0;
    Session::Impl m;
    explicit Host(std::uint8_t seats) : m(nullptr, callbacks(), kBuild) {
        m.session_id = 0xABC;
        m.is_host = true;
        m.our_seat = 0;
        m.host_seat = 0;
        m.seat_count = seats;
        m.player_name = "Ana";
        m.socket.open(0);
    }
    Session::Callbacks callbacks() {
        Session::Callbacks c;
        c.on_notice = [this](const std::string& t) { notes.push_back(t); };
        c.on_seats_changed = [this] { ++seats_changed; };
        return c;
    }
    // The joiner's own address is given as the source, and it is where a refusal is sent.
    void take(const Joiner& j, const Bytes& d) { m.take_datagram(j.address(), d); }
    std::vector<Bytes> queued(std::uint8_t s) const {
        std::vector<Bytes> out;
        for (const net::Piece& p : m.seats[s].channel.out) out.push_back(p.bytes);
        return out;
    }
};

}  // namespace

TEST(Join, TheHostSeatsTheLowestFreeSeatAndRefusesWhenFull) {
    Host h(2);
    Joiner a(1), b(2);
    // A joiner repeats its join until it is welcomed, so the copies must not take more seats,
    // notices or welcomes.
    for (int i = 0; i < 3; ++i) h.take(a, a.join());  // repeated while the welcome travels
    EXPECT_TRUE(h.m.seats[1].present);
    EXPECT_EQ(h.m.seats[1].peer->peer_key(), a.keys.public_key());
    EXPECT_EQ(h.m.seats[1].address, a.address());
    EXPECT_EQ(std::count(h.notes.begin(), h.notes.end(), "joiner 1 joined, seat 2"), 1);
    const auto sent = h.queued(1);
    ASSERT_EQ(sent.size(), 2u) << "one welcome and the seat list";
    // Kind 1, the seat given, the number of seats, and a last byte that is 1 when the game is
    // already running, here 0.
    EXPECT_EQ(sent[0], (Bytes{1, 1, 2, 0}));
    EXPECT_EQ(sent[1][0], 2);

    // The host and the first joiner fill both seats, so the next one is told so.
    h.take(b, b.join());
    EXPECT_EQ(b.refusal(h.m.keys.public_key()), "the game is full");
    // The same instance under another key is not the same PC: dropped, nothing answered.
    h.take(b, a.join(kBuild, false, {}, b.keys.public_key()));
    EXPECT_EQ(h.m.seats[1].peer->peer_key(), a.keys.public_key());
    // A short wait, since this one is expected to run out with nothing received.
    EXPECT_FALSE(b.socket.wait(100));
}

TEST(Join, RefusalsAndDrops) {
    struct Case {
        const char* what;
        std::uint64_t build;
        bool watch;
        bool lobby_key_other;  // the lobby announced this joiner under another key
        std::string want;      // the refusal; empty: dropped without an answer
    };
    // The build is judged the same for a watcher as for a player. A join under another key than
    // the lobby announced for that address gets no answer, so refusal() waits its full time and
    // returns an empty text.
    const Case cases[] = {
        {"another build", kBuild + 1, false, false, "a different game or build"},
        {"another build, watching", kBuild + 1, true, false, "a different game or build"},
        {"not the key the lobby gave", kBuild, false, true, ""},
    };
    for (const Case& c : cases) {
        Host h(4);
        Joiner j(5);
        if (c.lobby_key_other) h.m.expected_joiners.push_back({{j.address()}, "fr", net::KeyPair::generate().public_key(), 0});
        h.take(j, j.join(c.build, c.watch));
        EXPECT_FALSE(h.m.seats[1].present) << c.what;
        EXPECT_EQ(j.refusal(h.m.keys.public_key()), c.want) << c.what;
    }
    Host h(4);
    Joiner j(6);
    // The same announcement with the right key: the join is accepted, and the country in the
    // lobby's entry goes to the seat.
    h.m.expected_joiners.push_back({{j.address()}, "fr", j.keys.public_key(), 0});
    h.take(j, j.join());
    EXPECT_TRUE(h.m.seats[1].present) << "the lobby's key";
    EXPECT_EQ(h.m.seats[1].country, "fr");
}

TEST(Join, ARunningGameIsJoinedOnlyOnACabinetItsPlayerLeft) {
    Host h(4);
    h.m.in_game = true;
    h.m.room.start = net::StartInfo{};
    h.m.room.start->cabinets = 4;
    h.m.room.start->value = 9;
    // Seats 1 to 3 are empty, yet in a running game that is not enough: with no cabinet noted as
    // left by its player, the answer is the same as for a full room.
    Joiner played(1);
    h.take(played, played.join());
    EXPECT_EQ(played.refusal(h.m.keys.public_key()), "the game is full") << "no cabinet left by its player";
    EXPECT_EQ(h.seats_changed, 0);
    h.m.room.idle[1] = {true, 100, 0, false, false};
    h.m.room.idle[2] = {true, 100, 0, false, false};
    h.m.room.idle[3] = {true, 100, 900, true, false};
    // Cabinets 1 and 2 have equal idle records, so the taken seat is what moves the joiner on to
    // seat 2.
    h.m.seats[1].present = true;  // cabinet 1's seat taken
    Joiner j(2);
    h.take(j, j.join());
    ASSERT_TRUE(h.m.seats[2].present);
    EXPECT_EQ(h.notes.back(), "joiner 2 joined, seat 3 (the game in progress)");
    // In this order the joiner learns its seat first, then who is there, then the start. The
    // welcome ends in 1 because the game is running, and the start has kind 3.
    const auto sent = h.queued(2);
    ASSERT_EQ(sent.size(), 3u) << "the welcome, the seat list and the start it missed";
    EXPECT_EQ(sent[0], (Bytes{1, 2, 4, 1}));
    EXPECT_EQ(sent[1][0], 2);
    EXPECT_EQ(sent[2][0], 3);
    EXPECT_TRUE(h.queued(1).empty()) << "seat 2 was never heard: no list for it";
    // The start record is changed too, so the start sent to this seat can carry the new player's
    // name.
    EXPECT_EQ(h.m.room.start->names[2], "joiner 2");
    EXPECT_TRUE(h.m.room.seats[2].start_sent);
    EXPECT_EQ(h.seats_changed, 1) << "the start record names its player now";
}

TEST(Join, TheSeatListGivesAddressesAndKeys) {
    Host h(3);
    Joiner j(1);
    std::vector<net::Address> listed;
    // Twenty addresses with ports 5000 to 5019, more than a list entry holds.
    for (std::uint16_t i = 0; i < 20; ++i) listed.push_back({0x0A000000u + i, static_cast<std::uint16_t>(5000 + i)});
    h.take(j, j.join(kBuild, false, listed));
    const Bytes list = h.m.encode_seats();
    // Starts at 1 to pass the kind byte; the next byte is the number of seats.
    net::Reader in(list, 1);
    EXPECT_EQ(in.u8(), 3);
    struct Entry {
        bool taken;
        std::string name;
        std::vector<net::Address> at;
        net::PublicKey key;
    };
    std::vector<Entry> entries;
    // Each entry is a taken flag, the name, a second short text that is not needed here, the
    // addresses and a 32-byte key. The reads must keep this order, since each starts where the
    // last one stopped.
    for (int i = 0; i < 3; ++i) {
        Entry e;
        e.taken = in.u8();
        e.name = net::read_short_text(in);
        net::read_short_text(in);
        e.at = net::read_addresses(in);
        auto k = in.take(32);
        std::copy(k.begin(), k.end(), e.key.begin());
        entries.push_back(e);
    }
    // The reader is asked after the last read, so one that ran short anywhere is caught. Nothing
    // left over shows that free seats are written as full entries too.
    ASSERT_TRUE(in.ok());
    EXPECT_EQ(in.remaining(), 0u);
    EXPECT_TRUE(entries[0].taken);
    EXPECT_EQ(entries[0].name, "Ana");
    EXPECT_TRUE(entries[0].at.empty());
    EXPECT_EQ(entries[0].key, h.m.keys.public_key());
    // The address the join came from goes first, then the listed ones up to 16 in all, so the last
    // kept is listed[14], port 5014.
    ASSERT_EQ(entries[1].at.size(), 16u) << "its address and the first 15 listed";
    EXPECT_EQ(entries[1].at[0], j.address());
    EXPECT_EQ(entries[1].at[15], listed[14]);
    EXPECT_EQ(entries[1].key, j.keys.public_key());
    EXPECT_FALSE(entries[2].taken);
    EXPECT_EQ(entries[2].key, net::PublicKey{});
}

// A room still gathering frees the seat of a joiner quiet for more than 3 s, or one that said
// goodbye, tells the other joiners, and seats the next one there.
TEST(Join, AGatheringHostFreesAQuietSeat) {
    // The limit is more than 3000 ms since the seat was last heard. Heard at 1000, it is still
    // held at 4000 and freed at 4001. After a goodbye the time counts from 0, so 3000 still holds
    // it and 3001 frees it.
    struct Case {
        const char* what;
        bool goodbye;
        std::int64_t freed_at_ms;  // heard at 1000 ms, or at 0 once it left
    };
    const Case cases[] = {{"gone quiet", false, 4001}, {"said goodbye", true, 3001}};
    for (const Case& c : cases) {
        Host h(3);
        // The clock counts nanoseconds, so this is 1000 ms. The record reads it through
        // test_clock, which makes the limit exact to the millisecond without any waiting.
        std::int64_t clock = 1000 * 1'000'000;
        h.m.test_clock = [&clock] { return clock; };
        Joiner quiet(1), stays(2), next(3);
        h.take(quiet, quiet.join());
        h.take(stays, stays.join());
        ASSERT_TRUE(h.m.seats[1].present && h.m.seats[2].present) << c.what;
        if (c.goodbye) {  // what the intake does with its goodbye
            h.m.room.seats[1].said_goodbye = true;
            h.m.seat_left(1);
        }
        // Moves the clock and runs one network turn. Seat 2 is marked as heard at that same
        // moment, so seat 1 is the only joiner that can run out of time.
        auto at_ms = [&](std::int64_t ms) {
            clock = ms * 1'000'000;
            h.m.seats[2].heard_at = clock;  // the other joiner keeps talking
            h.m.network_turn();
        };
        at_ms(c.freed_at_ms - 1);
        EXPECT_TRUE(h.m.seats[1].present) << c.what << ": quiet 3 s exactly";
        // Counted before the turn that frees the seat, so that a list queued earlier can't pass
        // for the new one.
        const std::size_t queued = h.queued(2).size();
        at_ms(c.freed_at_ms);
        EXPECT_FALSE(h.m.seats[1].present) << c.what;
        EXPECT_EQ(std::count(h.notes.begin(), h.notes.end(), "joiner 1 left"), 1) << c.what;
        const auto sent = h.queued(2);
        ASSERT_GT(sent.size(), queued) << c.what << ": the seat list to the one still here";
        // Starts at 2, past the kind and the number of seats, at the host's own entry.
        net::Reader in(sent.back(), 2);
        EXPECT_EQ(sent.back()[0], 2) << c.what;
        // Reads past the host's whole entry; the next byte is then the taken flag of seat 1. The
        // comma operator runs its parts from left to right, which these reads depend on.
        in.u8(), net::read_short_text(in), net::read_short_text(in), net::read_addresses(in), in.take(32);
        EXPECT_EQ(in.u8(), 0) << c.what << ": seat 2 shown free";
        EXPECT_TRUE(in.ok()) << c.what;
        h.take(next, next.join());
        EXPECT_TRUE(h.m.seats[1].present) << c.what;
        EXPECT_EQ(h.m.seats[1].name, "joiner 3") << c.what;
        // The seat's new holder joined 100 ms ago and must not be judged by the time its last
        // holder was heard.
        at_ms(c.freed_at_ms + 100);
        EXPECT_TRUE(h.m.seats[1].present) << c.what << ": the new joiner heard just now";
    }
}

// Whole sessions on loopback: the joiner pins the host's key from its offer, is welcomed, gets
// the seat list; the host holds the joiner's identity; a third PC is refused.
// A joiner that came without the host's key takes it from the first datagram of the host's
// addresses that carries it and opens under it; nothing else pins or moves it.
TEST(Join, AFirstContactBringsTheHostsKey) {
    // The two addresses differ in the port alone, which is enough for a sender not to be the host.
    const net::KeyPair host = net::KeyPair::generate(), forger = net::KeyPair::generate();
    const net::Address host_at{kLoopback, 7000}, elsewhere{kLoopback, 7001};
    // A goodbye, kind 7, with an empty body. With the key, a flag is set in the kind byte and the
    // sender's public key is appended to the clear part before sealing. Without it, a receiver
    // that holds no key for the host has nothing to open the datagram with.
    auto keyed_goodbye = [](const net::KeyPair& from, const net::PublicKey& to, bool with_key) {
        Bytes clear = net::datagram_header(7, 0xABC, 0);
        if (with_key) {
            clear[3] |= net::kKeyedKind;
            clear.insert(clear.end(), from.public_key().begin(), from.public_key().end());
        }
        return net::PeerChannel::make(from, to)->seal(clear, {});
    };
    // want_seated also says whether the datagram was accepted, since seat 0 becomes present when
    // it is.
    struct Case {
        const char* what;
        bool offer_key;  // the lobby's key came with the offer
        const net::KeyPair* sender;
        net::Address from;
        bool with_key;
        bool want_seated;
    };
    const Case cases[] = {
        {"the host's first contact", false, &host, host_at, true, true},
        {"from another address", false, &host, elsewhere, true, false},
        {"without the key in it", false, &host, host_at, false, false},
        {"another key, the offer's pinned", true, &forger, host_at, true, false},
        {"the host's, the offer's pinned", true, &host, host_at, true, true},
    };
    for (const Case& c : cases) {
        // A joiner's record with no callbacks, knowing the session and the host's address. A new
        // one is made for each case because a pinned key stays.
        Session::Impl m(nullptr, {}, kBuild);
        m.session_id = 0xABC;
        m.host_address = host_at;
        if (c.offer_key) m.host_key = host.public_key();
        m.take_datagram(c.from, keyed_goodbye(*c.sender, m.keys.public_key(), c.with_key));
        EXPECT_EQ(m.seats[0].present, c.want_seated) << c.what;
        // An offered key remains pinned even when the datagram is dropped, and a dropped one pins
        // nothing where no key was held.
        EXPECT_EQ(m.host_key.has_value(), c.want_seated || c.offer_key) << c.what;
        if (m.host_key) {
            EXPECT_EQ(*m.host_key, host.public_key()) << c.what;
        }
        // The rest needs the host seated, because it goes through the seat's peer.
        if (!c.want_seated) continue;
        // Pinned: a first contact under another key changes nothing.
        m.seats[0].left = false;
        // The forger's goodbye comes from the host's address and seals correctly under its own
        // key. If it were accepted, left would be set again.
        m.take_datagram(host_at, keyed_goodbye(forger, m.keys.public_key(), true));
        EXPECT_FALSE(m.seats[0].left) << c.what;
        EXPECT_EQ(m.seats[0].peer->peer_key(), host.public_key()) << c.what;
    }
}

TEST(Join, SessionsOnLoopback) {
    // The sessions' callbacks add notes while the test reads them, so both sides take the lock.
    // Notes and lock are declared before the sessions and outlive them.
    std::mutex lock;
    std::vector<std::string> notes;
    auto noting = [&] {
        Session::Callbacks c;
        c.on_notice = [&](const std::string& t) {
            std::lock_guard<std::mutex> g(lock);
            notes.push_back(t);
        };
        return c;
    };
    auto noted = [&](const std::string& t) {
        std::lock_guard<std::mutex> g(lock);
        return std::find(notes.begin(), notes.end(), t) != notes.end();
    };
    for (const bool lobby_key : {true, false}) {
        SCOPED_TRACE(lobby_key ? "the offer brings the host's key" : "the host's first contact brings its key");
        // The sessions of the last round are gone by now. Without clearing, their notices would
        // satisfy this round's checks.
        notes.clear();
        Session host(noting(), kBuild), joiner(noting(), kBuild), third(noting(), kBuild);
        ASSERT_TRUE(host.host("Ana", 2));
        net::RoomOffer offer;
        offer.session_id = host.session_id();
        offer.build_id = kBuild;
        offer.host_name = "Ana";
        offer.seat_count = 2;
        // The port is known once host() has succeeded, so the offer is filled in after it.
        offer.host = {kLoopback, host.port()};
        if (lobby_key) offer.host_key = host.public_key();
        joiner.set_join_blobs({1, 2}, {3});
        ASSERT_TRUE(joiner.join(offer, "Bo"));
        // Stops the test here on failure, as the later checks all need a joiner in the room.
        ASSERT_TRUE(eventually([&] { return joiner.in_room(); }));
        EXPECT_TRUE(eventually([&] { return host.seats_filled() == 2 && joiner.everyone_in(); }));
        EXPECT_TRUE(noted("joined Ana, seat 2"));
        EXPECT_TRUE(noted("Bo joined, seat 2"));
        // This notice belongs to the round where the offer had no key; the joiner could not have
        // opened the host's datagrams before taking it.
        if (!lobby_key) {
            EXPECT_TRUE(noted("the host's key taken from its first contact (" + net::to_string(offer.host) + ")"));
        }
        // The same offer again, with both seats filled by now. The third session has to open the
        // refusal to report its reason, so in the second round it too must get the host's key from
        // what the host sends.
        ASSERT_TRUE(third.join(offer, "Cy"));
        EXPECT_TRUE(eventually([&] { return noted("the host refused: the game is full"); }));
        EXPECT_FALSE(third.in_room());
    }
}
