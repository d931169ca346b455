// Spectators on a session record driven directly, on an injected clock: letting watchers in (the
// kept state's age, one slot per watcher, the let-in on the watcher's side), the host's turn for
// them (inputs runs and keep-alives, silence, the room and the list), the watcher's messages and
// reports, the players' list of watchers, and the answer to a cabinet frame move. The inputs the
// host sends are opened as the watcher would open them; python3's struct reads messages 21 and 22.
#include "net/session/session_impl.hpp"

#include "net/transport/udp_socket.hpp"
#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kT0 = 100'000'000'000;
constexpr std::uint32_t kLoopback = 0x7F000001u;

// Whole messages from a channel's queued pieces.
std::vector<Bytes> messages(const net::Channel& channel) {
    std::vector<Bytes> out;
    Bytes at;
    for (const net::Piece& p : channel.out) {
        at.insert(at.end(), p.bytes.begin(), p.bytes.end());
        if (p.flags & 2) out.push_back(std::exchange(at, {}));
    }
    return out;
}

std::vector<std::uint8_t> kinds(const net::Channel& channel) {
    std::vector<std::uint8_t> out;
    for (const Bytes& m : messages(channel)) out.push_back(m.empty() ? 0 : m[0]);
    return out;
}

// A watcher's end of the wire: its keys and socket, and what the host sent it, opened.
struct WatcherEnd {
    net::KeyPair keys = net::KeyPair::generate();
    net::UdpSocket socket;
    WatcherEnd() { socket.open(0); }
    net::Address address() const { return {kLoopback, socket.port()}; }
    // Every inputs datagram waiting, its body opened under the host's key.
    std::vector<Bytes> inputs(const net::PublicKey& host) {
        std::vector<Bytes> out;
        auto channel = net::PeerChannel::make(keys, host);
        while (socket.wait(20)) {
            auto d = socket.receive();
            if (!d || d->bytes.size() < net::kHeaderBytes || (d->bytes[3] & 0x7F) != 4) continue;
            const std::size_t clear = d->bytes[3] & 0x80 ? net::kHeaderBytes + 32 : net::kHeaderBytes;
            if (auto opened = channel->open(d->bytes, clear)) out.push_back(opened->body);
        }
        return out;
    }
};

// The runs of an inputs body: {cabinet, first frame, count}.
std::vector<std::array<std::uint64_t, 3>> runs_of(const Bytes& body) {
    net::Reader in(body);
    in.u32();
    in.u32();
    in.u16();
    net::PeerTiming timing;
    net::read_timing(in, timing, 0, 1);
    const std::uint8_t n = in.u8();
    for (unsigned c = 0; c < n; ++c) in.u64();
    std::vector<std::array<std::uint64_t, 3>> out;
    const std::uint8_t runs = in.u8();
    for (unsigned r = 0; r < runs && in.ok(); ++r) {
        const std::uint8_t c = in.u8();
        const std::uint64_t first = in.u64();
        const std::uint8_t count = in.u8();
        in.take(4u * count);
        out.push_back({c, first, count});
    }
    EXPECT_TRUE(in.ok());
    return out;
}

// The host of a running 2-seat room, seat 1 present; both cabinets have 300 frames of inputs.
struct Host {
    std::vector<std::string> notes;
    int wanted = 0;
    std::int64_t clock = kT0;
    net::Session::Impl m;
    Host() : m(nullptr, {}, 1) {
        m.callbacks.on_notice = [this](const std::string& t) { notes.push_back(t); };
        m.callbacks.on_every_board_wanted = [this] { ++wanted; };
        m.test_clock = [this] { return clock; };
        m.socket.open(0);
        m.session_id = 9;
        m.is_host = true;
        m.our_seat = 0;
        m.host_seat = 0;
        m.seat_count = 2;
        m.in_game = true;
        m.room.start = net::StartInfo{};
        m.room.start->cabinets = 2;
        m.seats[1].present = true;
        m.seats[1].linked = true;
        m.seats[1].name = "bo";
        m.seats[1].address = {kLoopback, 9};
        m.seats[1].peer = net::PeerChannel::make(m.keys, net::KeyPair::generate().public_key());
        for (auto& line : m.room.timelines) {
            line.started = true;
            line.first = 0;
            for (std::uint32_t f = 0; f < 300; ++f) line.words.push_back(f);
        }
        m.room.timelines[2] = m.room.timelines[3] = {};
    }
    void admit(WatcherEnd& w, std::uint64_t id, const std::string& name) {
        m.admit_watcher(w.address(), id, name, "ES", {}, *net::PeerChannel::make(m.keys, w.keys.public_key()), false);
    }
    bool noted(const std::string& t) const { return std::find(notes.begin(), notes.end(), t) != notes.end(); }
};

}  // namespace

TEST(Spectators, LettingWatchersInWithTheKeptStateWhileItIsFresh) {
    Host h;
    WatcherEnd a, b, c, d, e;
    h.admit(a, 1, "w1");
    EXPECT_TRUE(h.noted("w1 is watching (the game in progress)"));
    EXPECT_EQ(kinds(h.m.watchers[0].channel), (std::vector<std::uint8_t>{20, 3}));
    EXPECT_EQ(messages(h.m.watchers[0].channel)[0], (Bytes{20, 0, 2, 1}));
    EXPECT_TRUE(h.m.watchers[0].needs_every_board);
    EXPECT_EQ(h.wanted, 1);
    h.admit(a, 1, "w1");  // the same watcher asking again
    EXPECT_FALSE(h.m.watchers[1].taken);

    h.m.kept.whole_message = {10, 1, 2, 3};
    h.m.kept.whole_frame = 120;
    struct Case {
        const char* what;
        std::int64_t age_ms;
        std::vector<std::uint8_t> kinds;
    };
    const Case cases[] = {{"a state kept 9.9 s ago", 9900, {20, 3, 24, 10}}, {"10.1 s ago: a fresh one", 10100, {20, 3}}};
    std::uint8_t slot = 1;
    for (const Case& k : cases) {
        h.m.kept.whole_at = h.clock - k.age_ms * kMs;
        h.admit(slot == 1 ? b : c, 1 + slot, "w" + std::to_string(1 + slot));
        const auto& w = h.m.watchers[slot];
        EXPECT_EQ(kinds(w.channel), k.kinds) << k.what;
        EXPECT_EQ(w.needs_every_board, k.age_ms > 10000) << k.what;
        ++slot;
    }
    EXPECT_EQ(messages(h.m.watchers[1].channel)[2], (Bytes{24, 4, 0, 0, 0}));
    EXPECT_EQ(h.m.watchers[1].frames_held[1], 121u);
    EXPECT_TRUE(h.noted("every board's state (frame 120, kept from 9900 ms ago) to w2, watching"));
    EXPECT_EQ(h.wanted, 2);

    // The fifth asks: no slot for it.
    h.admit(d, 4, "w4");
    h.admit(e, 5, "w5");
    for (const auto& w : h.m.watchers) EXPECT_NE(w.watcher_id, 5u);
    // Before the game the let-in says so and nothing else is queued.
    Host before;
    before.m.in_game = false;
    before.admit(a, 1, "w1");
    EXPECT_EQ(messages(before.m.watchers[0].channel), (std::vector<Bytes>{{20, 0, 2, 0}}));
    EXPECT_TRUE(before.noted("w1 is watching"));
}

TEST(Spectators, TheHostsTurnSendsRunsOrKeepAlivesAndDropsASilentWatcher) {
    Host h;
    WatcherEnd a;
    h.admit(a, 1, "w1");
    auto& w = h.m.watchers[0];
    w.needs_every_board = false;
    w.frames_held = {150, 300, 0, 0};  // 150 frames behind on cabinet 0, up to date on 1
    const net::PublicKey host_key = h.m.keys.public_key();

    // Runs from its frame, 64 a datagram, at most one datagram every 4 ms.
    h.m.serve_watchers(h.clock);
    auto sent = a.inputs(host_key);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(runs_of(sent[0]), (std::vector<std::array<std::uint64_t, 3>>{{0, 150, 64}}));
    h.clock += 3 * kMs;
    h.m.serve_watchers(h.clock);
    EXPECT_TRUE(a.inputs(host_key).empty()) << "within 4 ms";
    h.clock += 2 * kMs;
    h.m.serve_watchers(h.clock);
    EXPECT_EQ(a.inputs(host_key).size(), 1u);

    // Up to date: a keep-alive every 100 ms, with no runs.
    w.frames_held = {300, 300, 0, 0};
    for (int step = 0; step < 20; ++step) {
        h.clock += 10 * kMs;
        h.m.serve_watchers(h.clock);
        w.heard_at = h.clock;
    }
    sent = a.inputs(host_key);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(runs_of(sent[0]).empty());
    // A watcher waiting for the state gets only keep-alives, and before the game nothing.
    w.needs_every_board = true;
    w.frames_held = {0, 0, 0, 0};
    h.clock += 101 * kMs;
    h.m.serve_watchers(h.clock);
    sent = a.inputs(host_key);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(runs_of(sent[0]).empty());
    h.m.in_game = false;
    h.clock += 200 * kMs;
    h.m.serve_watchers(h.clock);
    EXPECT_TRUE(a.inputs(host_key).empty());
    h.m.in_game = true;

    // The room each second and the list to the players every 2 s, at once when it changes.
    const auto room_messages = [&] {
        const auto k = kinds(w.channel);
        return std::count(k.begin(), k.end(), std::uint8_t{21});
    };
    const auto lists = [&] {
        const auto k = kinds(h.m.seats[1].channel);
        return std::count(k.begin(), k.end(), std::uint8_t{22});
    };
    const auto rooms_before = room_messages();
    const auto lists_before = lists();
    w.heard_at = h.clock;
    h.clock += 1000 * kMs;
    h.m.serve_watchers(h.clock);
    EXPECT_EQ(room_messages(), rooms_before + 1);
    h.clock += 1100 * kMs;
    w.heard_at = h.clock;
    h.m.serve_watchers(h.clock);
    EXPECT_EQ(lists(), lists_before + 1) << "again within 2 s though nothing changed";
    // Silent for 3 s: dropped, and the list that no longer names it goes at once.
    h.clock += 3001 * kMs;
    h.m.serve_watchers(h.clock);
    EXPECT_FALSE(w.taken);
    EXPECT_TRUE(h.noted("w1 stopped watching (not answering)"));
    const Bytes last = messages(h.m.seats[1].channel).back();
    EXPECT_EQ(last, (Bytes{22, 0}));
}

TEST(Spectators, TheRoomAWatcherSeesAndThePlayersListOfWatchers) {
    Host h;
    WatcherEnd a;
    h.m.player_name = "Ana";
    h.m.seats[1].candidates.clear();
    for (std::uint16_t i = 0; i < 20; ++i) h.m.seats[1].candidates.push_back({0x0A000001u + i, 5000});
    h.m.seats[1].rtt = 33;
    const Bytes room = h.m.encode_watch_room();
    net::Reader in(room, 1);
    EXPECT_EQ(in.u8(), 2);
    EXPECT_EQ(in.u8(), 0);
    // Our own seat: a player here, round trip 0 sent as 1, no addresses.
    EXPECT_EQ(in.u8(), 4);
    net::read_short_text(in);
    net::read_short_text(in);
    EXPECT_EQ(in.u16(), 1);
    in.take(7);
    EXPECT_TRUE(net::read_addresses(in).empty());
    in.take(32);
    EXPECT_EQ(in.u8(), 4);
    EXPECT_EQ(net::read_short_text(in), "bo");
    net::read_short_text(in);
    EXPECT_EQ(in.u16(), 34);
    in.take(7);
    const auto listed = net::read_addresses(in);
    ASSERT_EQ(listed.size(), 16u);
    EXPECT_EQ(listed[0].port, 9);  // its address first, then the first 15 listed
    EXPECT_EQ(listed[15].ip, 0x0A000001u + 14);
    const auto key = in.take(32);
    EXPECT_TRUE(std::equal(key.begin(), key.end(), h.m.seats[1].peer->peer_key().begin()));
    EXPECT_EQ(in.remaining(), 0u);

    // The watcher takes it: a kind past 5 reads as 5, seat 1's address and key are pinned.
    Host watcher;
    watcher.m.is_host = false;
    watcher.m.watching = true;
    watcher.m.our_seat = 255;
    watcher.m.seats[1] = {};
    Bytes shown = room;
    shown[3] = 9;
    watcher.m.handle_room_message(0, shown);
    EXPECT_EQ(watcher.m.watch_room[0].kind, 5);
    EXPECT_EQ(watcher.m.watch_room[1].name, "bo");
    EXPECT_EQ(watcher.m.watch_room[1].round_trip_ms, 33);
    ASSERT_TRUE(watcher.m.seats[1].present);
    EXPECT_EQ(watcher.m.seats[1].address.port, 9);
    EXPECT_EQ(watcher.m.seats[1].peer->peer_key(), h.m.seats[1].peer->peer_key());
    // Cut short inside a record: that record is not taken and the view stays as it was.
    watcher.m.seats[1] = {};
    watcher.m.handle_room_message(0, Bytes(room.begin(), room.end() - 3));
    EXPECT_FALSE(watcher.m.seats[1].present);
    EXPECT_EQ(watcher.m.watch_room[0].kind, 5);

    // The players' list: a record naming slot 6 is skipped, a one-board watcher gets a link.
    h.admit(a, 77, "w1");
    h.m.watchers[0].one_board = true;
    Bytes list = h.m.encode_watchers_list();
    Bytes odd = list;
    odd[1] = 2;
    odd.insert(odd.end(), list.begin() + 2, list.end());
    odd[list.size()] = 6;  // the second record's slot
    Host player;
    player.m.is_host = false;
    player.m.our_seat = 1;
    player.m.handle_room_message(0, odd);
    ASSERT_EQ(player.m.handed_watchers.size(), 1u);
    EXPECT_EQ(player.m.handed_watchers[0].id, 77u);
    EXPECT_EQ(player.m.handed_watchers[0].key, a.keys.public_key());
    EXPECT_TRUE(player.m.watch_links[0].taken);
    EXPECT_TRUE(net::same_place(player.m.watch_links[0].address, a.address()));
    EXPECT_EQ(player.m.spectators_reported, 2u);
    // A list from a seat that isn't the host changes nothing.
    player.m.handle_room_message(1, Bytes{22, 0});
    EXPECT_EQ(player.m.handed_watchers.size(), 1u);
    player.m.handle_room_message(0, Bytes{22, 0});
    EXPECT_FALSE(player.m.watch_links[0].taken);

    // Both messages as python3's struct reads them.
    const std::string folder = testsupport::fresh_folder("spectators");
    std::ofstream(folder + "room", std::ios::binary).write(reinterpret_cast<const char*>(room.data()), std::streamsize(room.size()));
    std::ofstream(folder + "list", std::ios::binary).write(reinterpret_cast<const char*>(list.data()), std::streamsize(list.size()));
    std::ofstream(folder + "reader.py") << R"(import struct, sys
def text(b, at):
    n = b[at]
    return b[at + 1:at + 1 + n].decode(), at + 1 + n
def addresses(b, at):
    n = b[at]
    return [struct.unpack_from('<IH', b, at + 1 + 6 * i) for i in range(n)], at + 1 + 6 * n
r = open(sys.argv[1], 'rb').read()
assert r[0] == 21
at = 3
for seat in range(r[1]):
    kind = r[at]
    name, at = text(r, at + 1)
    country, at = text(r, at)
    rtt, gone, k, board, mode, delay, d = struct.unpack_from('<HBBBBHB', r, at)
    listed, at = addresses(r, at + 9)
    at += 32
    print(21, kind, name, rtt, gone, k, board, mode, delay, d, len(listed), listed[0][1] if listed else '-')
assert at == len(r)
l = open(sys.argv[2], 'rb').read()
assert l[0] == 22
at = 2
for w in range(l[1]):
    slot, ident = struct.unpack_from('<BQ', l, at)
    name, at = text(l, at + 9)
    country, at = text(l, at)
    listed, at = addresses(l, at)
    one = l[at + 32]
    at += 33
    print(22, slot, ident, name, country, len(listed), one)
assert at == len(l)
)";
    const auto r = testsupport::run_program({"/usr/bin/python3", folder + "reader.py", folder + "room", folder + "list"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output,
              "21 4 Ana 1 0 0 0 0 65535 0 0 -\n"
              "21 4 bo 34 0 0 0 0 65535 0 16 9\n"
              "22 0 77 w1 ES 1 1\n");
}

TEST(Spectators, WhatAWatcherSendsTheHost) {
    Host h;
    WatcherEnd a;
    h.admit(a, 1, "w1");
    auto& w = h.m.watchers[0];
    // Its mode: logged once per change; the players hear of it at the next turn.
    struct Mode {
        std::uint8_t byte;
        std::size_t notes;
    };
    const std::size_t base = h.notes.size();
    for (const Mode& k : {Mode{1, 1}, Mode{1, 1}, Mode{0, 2}}) {
        h.m.watchers_listed_at = h.clock;
        h.m.take_slot_message(0, {23, k.byte});
        EXPECT_EQ(h.notes.size(), base + k.notes);
        EXPECT_EQ(h.m.watchers_listed_at, 0);
    }
    EXPECT_EQ(h.notes[base], "w1 watches on one board: the backups to it");
    EXPECT_EQ(h.notes[base + 1], "w1 watches on every board again");

    // Its report: each frame raised, an unknown one taking the new value.
    w.frames_held = {120, net::kNoFrame, 7, 7};
    Bytes report;
    net::put_u32(report, 5);
    net::put_u32(report, 0);
    net::put_u16(report, 0);
    net::PeerTiming timing;
    net::write_timing(report, timing, 0, 1);
    net::put_u8(report, 2);
    net::put_u64(report, 100);
    net::put_u64(report, 50);
    net::put_u8(report, 0);
    net::Reader in(report);
    h.m.take_slot_report(0, in);
    EXPECT_EQ(w.frames_held, (std::array<std::uint64_t, 4>{120, 50, 7, 7}));
    EXPECT_EQ(w.sender_time, 5u);

    // Its goodbye empties the slot.
    h.m.take_slot_message(0, {8});
    EXPECT_FALSE(w.taken);
    EXPECT_EQ(h.notes.back(), "w1 stopped watching");
}

TEST(Spectators, TheLetInOnTheWatchersSide) {
    Host h;
    h.m.is_host = false;
    h.m.watching = true;
    h.m.our_seat = 255;
    h.m.room_name = "Ana";
    h.m.handle_room_message(0, Bytes{20, 4, 2, 1});
    EXPECT_EQ(h.m.our_spectator_id, 255) << "slot 4 is no slot";
    h.m.handle_room_message(0, Bytes{20, 2, 2, 1});
    EXPECT_EQ(h.m.our_spectator_id, 2);
    EXPECT_EQ(h.m.host_seat, 0);
    EXPECT_TRUE(h.m.room.joining_in_progress);
    EXPECT_TRUE(h.noted("watching Ana (the game in progress): the host let us in"));
    const std::size_t notes = h.notes.size();
    h.m.watch_alive_at = h.clock;
    h.m.handle_room_message(0, Bytes{20, 3, 2, 1});
    EXPECT_EQ(h.m.our_spectator_id, 2) << "the host again only marks it heard";
    EXPECT_EQ(h.notes.size(), notes);
    EXPECT_EQ(h.m.watch_alive_at, 0);
    h.m.handle_room_message(1, Bytes{20, 1, 2, 1});
    EXPECT_EQ(h.m.host_seat, 1);
    EXPECT_EQ(h.m.our_spectator_id, 1);
    EXPECT_EQ(h.notes.back(), "the host left: watching through bo");
    EXPECT_FALSE(h.m.seats[0].present);
}

TEST(Spectators, AWatchersNotesWhileTheGameIsSlowAndWhenTheHostGoesQuiet) {
    Host h;
    h.m.is_host = false;
    h.m.watching = true;
    h.m.our_seat = 255;
    h.m.in_game = false;
    h.m.handle_room_message(0, Bytes{20, 0, 2, 1});
    const std::int64_t began = h.clock;
    const auto waiting = [&h] {
        std::vector<std::string> out;
        for (const std::string& n : h.notes)
            if (n.starts_with("still waiting")) out.push_back(n);
        return out;
    };
    // Every 15 s while the host is heard, the second after the game's size came, then nothing once
    // it runs.
    const char* nothing = "still waiting for the game from the host after 15 s: 0 KB of its size not told yet "
                          "(nothing has come: the host's machine may be slow to send it, or its network blocks it)";
    struct Step {
        std::int64_t at_ms;
        std::size_t notes;
    };
    for (const Step& k : {Step{14'999, 0}, Step{15'000, 1}, Step{29'999, 1}}) {
        h.clock = began + k.at_ms * kMs;
        h.m.seats[0].heard_at = h.clock;
        h.m.spectator_turn(h.clock);
        ASSERT_EQ(waiting().size(), k.notes) << k.at_ms << " ms";
    }
    EXPECT_EQ(waiting()[0], nothing);
    Bytes size{24};
    net::put_u32(size, 5u << 20);
    h.m.handle_room_message(0, size);
    h.m.seats[0].piece_bytes_received = 3000;
    h.clock = began + 30'000 * kMs;
    h.m.seats[0].heard_at = h.clock;
    h.m.spectator_turn(h.clock);
    ASSERT_EQ(waiting().size(), 2u);
    EXPECT_EQ(waiting()[1], "still waiting for the game from the host after 30 s: 2 KB of 5120 KB");
    h.m.in_game = true;
    h.clock = began + 60'000 * kMs;
    h.m.seats[0].heard_at = h.clock;
    h.m.spectator_turn(h.clock);
    EXPECT_EQ(waiting().size(), 2u) << "the game runs: no more waiting";

    // The host heard last 10 s ago, then a moment later: the note once.
    const std::string ended = "the host isn't answering: watching ended";
    const std::int64_t heard = h.clock;
    for (const std::int64_t after_ms : {10'000, 10'001, 25'000}) {
        h.clock = heard + after_ms * kMs;
        h.m.spectator_turn(h.clock);
        EXPECT_EQ(std::count(h.notes.begin(), h.notes.end(), ended), after_ms == 10'000 ? 0 : 1) << after_ms;
    }
}

TEST(Spectators, TheAuthorityAnswersAFrameMove) {
    struct Case {
        const char* what;
        std::uint64_t hand_back, earliest, at;
        std::uint32_t rate;
        std::uint64_t ours;
        std::uint64_t answer;  // the new frame in kind 35
        bool to_all;
        const char* note;
    };
    // Our frame rate is 57.52 until two seconds of samples; seat 1 is at frame 900 of its own.
    const Case cases[] = {
        {"within 60 frames: too near", 1030, 1040, 900, 63000, 1000, 1030, false,
         "seat 2 asks its cabinet's frame 1030 moved; we're at 1000: too near, not moved"},
        {"gaining: the meeting frame, rounded up to 32", 1216, 1250, 900, 63000, 1000, 2656, true,
         "seat 2 won't reach its cabinet's frame 1216 (at 900, 1.09x; we're at 1000): from 2656"},
        {"not gaining: not taken after all", 1216, 1250, 900, 58000, 1000, 0, true,
         "seat 2 won't reach its cabinet's frame 1216 (at 900, 1.00x; we're at 1000): not taken after all, watching"},
        {"another frame than its hand-back", 1216, 1250, 900, 63000, 1000, 1100, false,
         "seat 2 asks its cabinet's frame 1100 moved; we're at 1000: too near, not moved"},
    };
    for (const Case& k : cases) {
        Host h;
        h.m.seat_count = 3;
        h.m.seats[2].present = true;
        h.m.seats[2].linked = true;
        h.m.seats[2].peer = net::PeerChannel::make(h.m.keys, net::KeyPair::generate().public_key());
        h.m.room.timelines[0].words.resize(1000);
        h.m.room.timelines[1].words.resize(900);
        h.m.room.timelines[2] = h.m.room.timelines[0];
        h.m.room.idle[1] = {true, 800, k.hand_back, true, false};
        const std::uint64_t asked = std::string(k.what).starts_with("another") ? 1100 : k.hand_back;
        Bytes move{34};
        net::put_u64(move, asked);
        net::put_u64(move, k.earliest);
        net::put_u64(move, k.at);
        net::put_u32(move, k.rate);
        h.m.handle_room_message(1, move);
        Bytes answer{35, 1};
        net::put_u64(answer, asked);
        net::put_u64(answer, k.answer);
        EXPECT_EQ(messages(h.m.seats[1].channel).back(), answer) << k.what;
        EXPECT_EQ(!messages(h.m.seats[2].channel).empty(), k.to_all) << k.what;
        EXPECT_TRUE(h.noted(k.note)) << k.what << "\n" << (h.notes.empty() ? "" : h.notes.back());
        if (k.to_all) EXPECT_EQ(h.m.room.idle[1].hand_back_known, k.answer != 0) << k.what;
    }
    // A moved frame from the room is applied here.
    Host p;
    p.m.is_host = false;
    p.m.our_seat = 1;
    p.m.room.idle[0] = {true, 10, 640, true, false};
    Bytes moved{35, 0};
    net::put_u64(moved, 640);
    net::put_u64(moved, 704);
    p.m.handle_room_message(0, moved);
    EXPECT_EQ(p.m.room.idle[0].hand_back, 704u);
    Bytes handed{13, 0};
    net::put_u64(handed, 900);
    p.m.room.idle[0].hand_back_known = false;
    p.m.handle_room_message(0, handed);
    EXPECT_EQ(p.m.room.idle[0].hand_back, 900u);
    EXPECT_TRUE(p.m.room.idle[0].hand_back_known);
}

TEST(Spectators, StrangersChangeNeitherASlotNorAWatcher) {
    Host h;
    WatcherEnd a;
    h.admit(a, 1, "w1");
    auto& w = h.m.watchers[0];
    w.frames_held = {10, 10, 0, 0};
    const auto held = w.frames_held;
    const std::int64_t heard = w.heard_at;
    h.clock += 500 * kMs;
    Bytes report;
    net::put_u32(report, 5);
    net::put_u32(report, 0);
    net::put_u16(report, 0);
    net::PeerTiming timing;
    net::write_timing(report, timing, 0, 1);
    net::put_u8(report, 2);
    net::put_u64(report, 900);
    net::put_u64(report, 900);
    net::put_u8(report, 0);
    const net::KeyPair stranger = net::KeyPair::generate();
    auto forger = *net::PeerChannel::make(stranger, h.m.keys.public_key());
    const net::Address elsewhere{kLoopback, 4444};
    struct Case {
        const char* what;
        Bytes datagram;
    };
    Bytes plain = net::datagram_header(4, 9, 16);
    plain.insert(plain.end(), report.begin(), report.end());
    const Case cases[] = {
        {"a report in the clear", plain},
        {"a report sealed under a stranger's key", forger.seal(net::datagram_header(4, 9, 16), report)},
        {"a watch stop sealed under a stranger's key",
         forger.seal(net::datagram_header(3, 9, 16), Bytes{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 8})},
        {"a report for an empty slot", forger.seal(net::datagram_header(4, 9, 17), report)},
    };
    for (const Case& k : cases) {
        h.m.take_datagram(elsewhere, k.datagram);
        EXPECT_TRUE(w.taken) << k.what;
        EXPECT_EQ(w.frames_held, held) << k.what;
        EXPECT_EQ(w.heard_at, heard) << k.what;
        EXPECT_TRUE(net::same_place(w.address, a.address())) << k.what;
        EXPECT_FALSE(h.m.watchers[1].taken) << k.what;
    }

    // A watcher takes a let-in only from a seat the pinned host vouched for.
    Host watcher;
    watcher.m.is_host = false;
    watcher.m.watching = true;
    watcher.m.our_seat = 255;
    const net::KeyPair host_keys = net::KeyPair::generate();
    watcher.m.host_key = host_keys.public_key();
    watcher.m.host_address = {kLoopback, 9};
    watcher.m.seats[0] = {};
    watcher.m.seats[1] = {};
    auto to_watcher = *net::PeerChannel::make(stranger, watcher.m.keys.public_key());
    // A reliable message 20 in a data datagram: acknowledgements, the timing block, one piece.
    Bytes body;
    net::put_u32(body, 0);
    net::put_u8(body, 0);
    net::PeerTiming t;
    net::write_timing(body, t, 0, 1);
    net::put_u8(body, 1);
    net::put_u32(body, 0);
    net::put_u8(body, 3);
    body.insert(body.end(), {20, 0, 2, 1});
    for (std::uint8_t from : {0, 1})
        watcher.m.take_datagram({kLoopback, 9}, to_watcher.seal(net::datagram_header(3, 9, from), body));
    EXPECT_EQ(watcher.m.our_spectator_id, 255);
    EXPECT_FALSE(watcher.m.seats[0].present);
    EXPECT_FALSE(watcher.m.seats[1].present);
    // The same datagram from the host itself lets us in.
    auto from_host = *net::PeerChannel::make(host_keys, watcher.m.keys.public_key());
    watcher.m.take_datagram({kLoopback, 9}, from_host.seal(net::datagram_header(3, 9, 0), body));
    EXPECT_EQ(watcher.m.our_spectator_id, 0);
}

TEST(Spectators, AHandOverIsTakenLateUnderTheTestSwitch) {
    const char* late = std::getenv("QUARREND_TEST_TAKEN_LATE_MS");
    if (!late || std::string(late) != "40") {
        char self[4096] = {};
        ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
        const std::string command = std::string("QUARREND_TEST_TAKEN_LATE_MS=40 '") + self +
                                    "' --gtest_filter=Spectators.AHandOverIsTakenLateUnderTheTestSwitch > /dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << "rerun with QUARREND_TEST_TAKEN_LATE_MS=40 (run it so to see why)";
        return;
    }
    // We sit at seat 1; seat 0's cabinet is handed over late, ours at once.
    Host p;
    p.m.is_host = false;
    p.m.our_seat = 1;
    p.m.room.idle[0] = {true, 10, 0, false, false};
    p.m.room.idle[1] = {true, 10, 0, false, false};
    Bytes theirs{13, 0}, ours{13, 1};
    net::put_u64(theirs, 640);
    net::put_u64(ours, 672);
    p.m.handle_room_message(0, theirs);
    p.m.handle_room_message(0, ours);
    EXPECT_FALSE(p.m.room.idle[0].hand_back_known);
    EXPECT_TRUE(p.m.room.idle[1].hand_back_known);
    p.clock += 39 * kMs;
    p.m.apply_delayed_takings(p.clock);
    EXPECT_FALSE(p.m.room.idle[0].hand_back_known);
    p.clock += 1 * kMs;
    p.m.apply_delayed_takings(p.clock);
    EXPECT_TRUE(p.m.room.idle[0].hand_back_known);
    EXPECT_EQ(p.m.room.idle[0].hand_back, 640u);
    EXPECT_TRUE(p.m.delayed_takings.empty());
}
