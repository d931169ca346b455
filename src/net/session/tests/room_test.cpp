// The room layer on a session record driven directly (no network thread): the room messages and who
// may send them, the seat list's keys, the start, inputs datagrams into the timelines, our own
// inputs, and the inputs datagram we compose, caught on loopback and opened under the seat's key.
#include "net/session/session_impl.hpp"

#include "net/transport/udp_socket.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using net::kNoFrame;
using net::kNoInput;
using net::Session;

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t kLoopback = 0x7F000001u;

// One call of on_input, with the four bytes packed into a word. The defaulted equality lets tests
// compare whole vectors of calls.
struct Input {
    std::uint8_t cabinet;
    std::uint64_t frame;
    std::uint32_t word;
    friend bool operator==(const Input&, const Input&) = default;
};

// A session record of a room of `seats` where we sit at `ours`; seat 0 hosts, and every other seat
// is taken with its own key pinned.
struct Room {
    std::vector<Input> inputs;
    std::vector<std::string> notes;
    std::vector<std::uint64_t> states_asked;
    int starts = 0;
    net::StartInfo started;
    // Declared after the recorders above, which its callbacks write to, so they are built before
    // the session record and outlive it.
    Session::Impl m;
    std::array<std::optional<net::KeyPair>, 4> peer_keys;

    // Fills in by hand what joining or hosting would set up. The defaults give a room of two where
    // we are the guest in seat 1; ours == 0 makes us the host. Our own seat gets neither a peer
    // channel nor a present mark.
    explicit Room(std::uint8_t seats = 2, std::uint8_t ours = 1)
        : m(nullptr, callbacks(), 1) {
        m.session_id = 0xABC;
        m.seat_count = seats;
        m.our_seat = ours;
        m.host_seat = 0;
        m.is_host = ours == 0;
        m.room_name = "the room";
        for (std::uint8_t s = 0; s < seats; ++s) {
            if (s == ours) continue;
            peer_keys[s] = net::KeyPair::generate();
            pin(s, peer_keys[s]->public_key());
            m.seats[s].present = true;
            m.seats[s].address = {kLoopback, static_cast<std::uint16_t>(9 + s)};
        }
        // A guest knows its host by this key; the welcome test relies on it to tell seat 0 from
        // another seat with a valid key.
        if (!m.is_host) m.host_key = peer_keys[0]->public_key();
    }

    Session::Callbacks callbacks() {
        Session::Callbacks c;
        c.on_input = [this](std::uint8_t cab, std::uint64_t f, std::array<std::uint8_t, 4> b) {
            // The first byte is the lowest, so bytes 0, 1, 0, 0 give 0x100. The last byte is
            // widened to unsigned before the shift, since shifting a promoted int by 24 could
            // reach its sign bit.
            inputs.push_back({cab, f, std::uint32_t{b[0]} | b[1] << 8 | b[2] << 16 | std::uint32_t{b[3]} << 24});
        };
        c.on_notice = [this](const std::string& text) { notes.push_back(text); };
        c.on_start = [this](const net::StartInfo& info) {
            ++starts;
            started = info;
        };
        c.on_state_asked = [this](std::uint8_t, std::uint64_t frame, bool) { states_asked.push_back(frame); };
        return c;
    }

    // Derives the channel from our key pair and the given public key, replacing any channel the
    // seat had.
    void pin(std::uint8_t s, const net::PublicKey& key) { m.seats[s].peer = net::PeerChannel::make(m.keys, key); }
    // Hands over a message as if already opened and reassembled; its first byte is the message
    // kind.
    void message(std::uint8_t from, const Bytes& bytes) { m.handle_room_message(from, bytes); }
    // Room messages queued to a seat's reliable channel, whole (each is one piece here).
    std::vector<Bytes> queued(std::uint8_t s) const {
        std::vector<Bytes> out;
        for (const net::Piece& p : m.seats[s].channel.out) out.push_back(p.bytes);
        return out;
    }
    net::InputTimeline& line(std::uint8_t c) { return m.room.timelines[c]; }
    // Writes a timeline directly, without on_input, so the recorder stays empty. Frame f holds
    // base + (f - first), and the front is the next missing frame: first 90 with 8 words gives
    // front 98. With n = 0 the line is started but empty.
    void start_line(std::uint8_t c, std::uint64_t first, std::size_t n, std::uint32_t base = 0x100) {
        line(c).started = true;
        line(c).first = first;
        for (std::size_t i = 0; i < n; ++i) line(c).words.push_back(base + static_cast<std::uint32_t>(i));
    }
};

struct InputRun {
    std::uint8_t cabinet;
    std::uint64_t first;
    std::vector<std::uint32_t> words;
};

// An inputs datagram's body as a seat writes it.
Bytes inputs_body(std::uint32_t echoed, std::vector<std::uint64_t> acks, const std::vector<InputRun>& runs) {
    Bytes b;
    net::put_u32(b, 1234);
    // The echoed clock reading in milliseconds, where 0 means no echo, followed by the 3 ms the
    // sender held it before answering.
    net::put_u32(b, echoed);
    net::put_u16(b, 3);
    net::PeerTiming timing;
    net::write_timing(b, timing, 0, 5'000'000);
    // Counts travel in one byte, so a list or run given here must stay at 255 entries or fewer.
    net::put_u8(b, static_cast<std::uint8_t>(acks.size()));
    for (std::uint64_t a : acks) net::put_u64(b, a);
    net::put_u8(b, static_cast<std::uint8_t>(runs.size()));
    for (const InputRun& r : runs) {
        net::put_u8(b, r.cabinet);
        net::put_u64(b, r.first);
        net::put_u8(b, static_cast<std::uint8_t>(r.words.size()));
        for (std::uint32_t w : r.words) net::put_u32(b, w);
    }
    return b;
}

// Skips sealing and the header: the body goes straight to take_inputs as coming from the given
// seat.
void take(Room& r, std::uint8_t from, const Bytes& body) {
    net::Reader in(body);
    r.m.take_inputs(from, in);
}

// Keeps the low byte of each word, which is enough for the small words used where it is called.
Bytes words_of(const net::InputTimeline& line) {
    Bytes out;
    for (std::uint32_t w : line.words) out.push_back(static_cast<std::uint8_t>(w));
    return out;
}

}  // namespace

TEST(RoomMessages, TheWelcomeSeatsUsOnlyFromThePinnedHost) {
    struct Case {
        const char* what;
        Bytes body;
        bool from_host;
        std::uint8_t want_seat, want_count;
        bool want_in_progress;
    };
    // The bytes are kind 1, a zero-based seat, the seat count and the in-progress flag. Missing
    // bytes read as zero, so {1, 2} seats us at 2 with a count of 0. A refused welcome leaves the
    // seat at 255 and the count at the 3 the room was built with. Seat 4 is refused because four
    // seats are numbered 0 to 3.
    const Case cases[] = {
        {"no body", {1}, true, 0, 0, false},
        {"one byte", {1, 2}, true, 2, 0, false},
        {"whole", {1, 2, 3, 1}, true, 2, 3, true},
        {"four seats", {1, 3, 4, 0}, true, 3, 4, false},
        {"from a seat whose key is not the host's", {1, 2, 3, 0}, false, 255, 3, false},
        {"a room of five seats", {1, 2, 5, 0}, true, 255, 3, false},
        {"seat five", {1, 4, 4, 0}, true, 255, 3, false},
    };
    for (const Case& c : cases) {
        Room r(3, 1);
        // 255 means not seated yet, the state in which a welcome is accepted. The room is still
        // built around seat 1, so seats 0 and 2 have keys and seat 2 can play the wrong sender.
        r.m.our_seat = 255;
        r.m.join_blobs[0] = {7};
        r.m.join_blobs[1] = {8, 9};
        r.message(c.from_host ? 0 : 2, c.body);
        EXPECT_EQ(r.m.our_seat, c.want_seat) << c.what;
        EXPECT_EQ(r.m.seat_count, c.want_count) << c.what;
        EXPECT_EQ(r.m.room.joining_in_progress, c.want_in_progress) << c.what;
        const auto sent = r.queued(c.from_host ? 0 : 2);
        if (c.want_seat == 255) {
            EXPECT_TRUE(sent.empty()) << c.what;
            continue;
        }
        // The joiner's identity goes back to the host, reliably.
        ASSERT_EQ(sent.size(), 1u) << c.what;
        // Kind 9, then the two join blobs, each after a four-byte length with the low byte first:
        // 1 and {7}, 2 and {8, 9}.
        EXPECT_EQ(sent[0], (Bytes{9, 1, 0, 0, 0, 7, 2, 0, 0, 0, 8, 9})) << c.what;
        ASSERT_FALSE(r.notes.empty());
        // Seats count from 0 in messages and from 1 in text, so seat 2 is announced as seat 3.
        EXPECT_EQ(r.notes.back(), "joined the room, seat " + std::to_string(c.want_seat + 1) +
                                      (c.want_in_progress ? " (the game in progress)" : ""));
        // A second welcome changes nothing.
        r.message(0, {1, 0, 2, 0});
        EXPECT_EQ(r.m.our_seat, c.want_seat) << c.what;
        EXPECT_EQ(r.queued(0).size(), 1u) << c.what;
    }
}

TEST(RoomMessages, TheSeatListPinsTheKeysTheHostGives) {
    const net::KeyPair newcomer = net::KeyPair::generate();
    // Appends one seat in wire order: the taken flag, name, country, addresses, then the raw key
    // with no length before it.
    auto entry = [](Bytes& b, bool taken, const std::string& name, std::vector<net::Address> at,
                    const net::PublicKey& key) {
        net::put_u8(b, taken);
        net::write_short_text(b, name);
        net::write_short_text(b, "de");
        net::write_addresses(b, at);
        b.insert(b.end(), key.begin(), key.end());
    };
    const net::Address far{0x0A000005, 4000};
    Room r(4, 1);
    // The constructor seats everyone, so seat 3 is emptied to give the newcomer a place.
    r.m.seats[3].present = false;
    r.m.seats[3].peer.reset();
    r.m.room.seats[2].dropped = true;
    // Kind 2 and the seat count; the entries follow in seat order, and a seat is known by its
    // position alone.
    Bytes list{2, 4};
    entry(list, true, "host", {far}, {});                     // the host's seat: its name only
    entry(list, true, "me?", {far}, newcomer.public_key());   // ours: nothing
    entry(list, true, "gone", {far}, newcomer.public_key());  // dropped, not idle: passed over
    entry(list, true, "new", {far}, newcomer.public_key());
    r.message(0, list);
    EXPECT_EQ(r.m.seats[0].name, "host");
    EXPECT_EQ(r.m.seats[0].peer->peer_key(), r.peer_keys[0]->public_key()) << "the host keeps its key";
    EXPECT_EQ(r.m.seats[1].name, "");
    EXPECT_EQ(r.m.seats[2].name, "");
    EXPECT_EQ(r.m.seats[2].peer->peer_key(), r.peer_keys[2]->public_key());
    EXPECT_TRUE(r.m.seats[3].present);
    EXPECT_EQ(r.m.seats[3].name, "new");
    EXPECT_EQ(r.m.seats[3].country, "de");
    EXPECT_EQ(r.m.seats[3].address, far);
    ASSERT_TRUE(r.m.seats[3].peer);
    EXPECT_EQ(r.m.seats[3].peer->peer_key(), newcomer.public_key());

    // Taken without an address is not taken; a dropped seat that stepped aside is seated anew.
    r.m.room.idle[2].idle = true;
    Bytes again{2, 4};
    entry(again, true, "host", {far}, {});
    entry(again, true, "me?", {far}, {});
    entry(again, true, "back", {far}, newcomer.public_key());
    // Seat 3 was present after the first list, so this entry shows that a missing address empties
    // a seated place.
    entry(again, true, "nowhere", {}, newcomer.public_key());
    r.message(0, again);
    EXPECT_FALSE(r.m.room.seats[2].dropped);
    EXPECT_EQ(r.m.seats[2].name, "back");
    EXPECT_EQ(r.m.seats[2].peer->peer_key(), newcomer.public_key());
    EXPECT_FALSE(r.m.seats[3].present);

    // From anyone but the host, nothing.
    Bytes forged{2, 4};
    entry(forged, true, "h", {far}, {});
    entry(forged, true, "m", {far}, {});
    entry(forged, true, "x", {{kLoopback, 1}}, r.m.keys.public_key());
    // Seat 2 has a pinned key and is a member of the room, yet its list is ignored: what counts is
    // being the host.
    r.message(2, forged);
    EXPECT_EQ(r.m.seats[2].name, "back");
    EXPECT_EQ(r.m.seats[2].peer->peer_key(), newcomer.public_key());
}

TEST(RoomMessages, TheStartStartsTheGameOnlyWithItsFinalByte) {
    // Kind 3, the seat count and a 64-bit value, then a name and two blobs for each seat, then an
    // idle flag and first idle frame for each seat, and last the byte that completes the message.
    // Seat 1 is the idle one, from frame 300.
    auto start = [](std::uint8_t n, bool with_final) {
        Bytes b{3, n};
        net::put_u64(b, 0x55);
        for (std::uint8_t i = 0; i < n; ++i) {
            net::write_short_text(b, "p" + std::to_string(i));
            net::write_blob(b, Bytes{i});
            net::write_blob(b, Bytes{});
        }
        for (std::uint8_t i = 0; i < n; ++i) {
            net::put_u8(b, i == 1);
            net::put_u64(b, i == 1 ? 300 : 0);
        }
        if (with_final) net::put_u8(b, 1);
        return b;
    };
    {
        Room r(2, 1);
        r.message(0, start(2, false));
        EXPECT_EQ(r.starts, 0);
        EXPECT_FALSE(r.m.in_game);
        EXPECT_TRUE(r.m.room.idle[1].idle) << "the idle records are written all the same";
        EXPECT_EQ(r.m.room.idle[1].first_idle, 300u);
    }
    {
        Room r(2, 1);
        // The room was built with two seats; the count in the host's start replaces it.
        r.message(0, start(3, true));
        EXPECT_EQ(r.starts, 1);
        EXPECT_TRUE(r.m.in_game);
        EXPECT_EQ(r.m.seat_count, 3);
        EXPECT_EQ(r.started.value, 0x55u);
        EXPECT_EQ(r.started.our_seat, 1);
        EXPECT_EQ(r.started.names[2], "p2");
        EXPECT_EQ(r.started.blocks[2][0], Bytes{2});
        EXPECT_EQ(r.m.seats[0].name, "p0");
        EXPECT_EQ(r.notes.back(), "the game starts: 3 cabinets");
        r.message(0, start(3, true));
        EXPECT_EQ(r.starts, 1) << "a game starts once";
    }
    // The loop value picks the case: 1 sends a well-formed start from seat 1, which is not the
    // host, and 2 sends a start from the host with five seats, one more than a room can have.
    for (std::uint8_t from : {1, 2}) {
        Room r(3, 2);
        r.message(from == 1 ? 1 : 0, from == 1 ? start(2, true) : start(5, true));
        EXPECT_EQ(r.starts, 0) << (from == 1 ? "not from the host" : "five seats");
    }
    {
        Room r(2, 1);
        // Someone joining a running game cannot start yet, so the same message is stored instead
        // of calling on_start.
        r.m.room.joining_in_progress = true;
        r.message(0, start(2, true));
        EXPECT_EQ(r.starts, 0);
        EXPECT_TRUE(r.m.room.join_start.has_value()) << "kept until every board's state comes";
    }
}

TEST(RoomMessages, SeatsAskAndLeave) {
    Room r(3, 0);
    // A request for a board's state: kind 14, the frame, then a flag byte.
    Bytes ask{14};
    net::put_u64(ask, 600);
    r.message(1, ask);  // ends after its frame
    Bytes whole = ask;
    whole.push_back(1);
    r.message(1, whole);
    r.message(1, whole);
    Bytes older{14};
    net::put_u64(older, 500);
    older.push_back(0);
    r.message(1, older);
    r.message(3, whole);  // not a seat of the room
    // Five messages give one call. The first lacks its flag byte, the third repeats frame 600, the
    // fourth asks for the older frame 500, and the last comes from seat 3 while the seats are 0 to
    // 2.
    EXPECT_EQ(r.states_asked, (std::vector<std::uint64_t>{600}));

    Bytes identity{9};
    net::write_blob(identity, Bytes{1, 2});
    net::write_blob(identity, Bytes{3});
    r.message(2, identity);
    EXPECT_EQ(r.m.seats[2].blobs[0], (Bytes{1, 2}));
    EXPECT_TRUE(r.m.seats[2].introduced);
    // The first blob claims 5 bytes and 1 follows, so the identity is rejected and the seat stays
    // unintroduced.
    r.message(1, {9, 5, 0, 0, 0, 1});  // a block that overruns
    EXPECT_FALSE(r.m.seats[1].introduced);

    r.m.seats[2].name = "Ana";
    r.message(2, {8});
    // A repeated leave must not announce the departure twice.
    r.message(2, {8});
    EXPECT_TRUE(r.m.seats[2].left);
    EXPECT_EQ(std::count(r.notes.begin(), r.notes.end(), "Ana left"), 1);
    // This seat has no name, so the notice falls back to its number, counted from 1.
    r.message(1, {8});
    EXPECT_EQ(r.notes.back(), "seat 2 left");
}

TEST(RoomInputs, RunsAppendOnlyAtTheFront) {
    Room r(3, 0);
    r.m.in_game = true;
    r.start_line(1, 90, 8);  // front 98
    r.start_line(2, 0, 0);
    // The run starts at 100 while the front is 98. Storing it would leave frames 98 and 99
    // undefined, so the whole run is dropped.
    take(r, 1, inputs_body(0, {0, 98, 0}, {{1, 100, {1, 2, 3}}}));
    EXPECT_EQ(r.line(1).front(), 98u) << "beyond a gap";
    // Frames 98 to 102 are appended and move the front to 103. The second run covers 96 to 98, all
    // behind the front by then, so its 9s overwrite nothing and cause no callback.
    take(r, 1, inputs_body(0, {0, 98, 0}, {{1, 98, {1, 2, 3, 4, 5}}, {1, 96, {9, 9, 9}}}));
    EXPECT_EQ(r.line(1).front(), 103u);
    EXPECT_EQ(r.inputs, (std::vector<Input>{{1, 98, 1}, {1, 99, 2}, {1, 100, 3}, {1, 101, 4}, {1, 102, 5}}));
    // The acks list says how far the sender has each cabinet; it is kept per seat and decides
    // where our next runs to that seat begin.
    EXPECT_EQ(r.m.room.seats[1].acks[1], 98u);
    // As the host we owe seat 2 the words that just came from seat 1.
    EXPECT_TRUE(r.m.room.seats[2].inputs_due);

    // Cabinet 3 of a room of 3 ends the datagram; the run before it stays.
    r.inputs.clear();
    // Reading stops at the bad cabinet number, so the last run, which would fit at frame 1, is not
    // reached.
    take(r, 2, inputs_body(0, {}, {{2, 0, {7}}, {3, 0, {7}}, {2, 1, {8}}}));
    EXPECT_EQ(words_of(r.line(2)), (Bytes{7}));
    // Our own cabinet comes only from us; a lost seat's own inputs no longer count, others' for it do.
    r.start_line(0, 0, 1);
    r.m.room.seats[1].lost = true;
    // Both runs would fit exactly at their fronts, so it is the sender that rules them out. Seat 2
    // then supplies frame 103 of cabinet 1 with the word 4.
    take(r, 1, inputs_body(0, {}, {{0, 1, {5}}, {1, 103, {6}}}));
    take(r, 2, inputs_body(0, {}, {{1, 103, {4}}}));
    EXPECT_EQ(r.line(0).front(), 1u);
    EXPECT_EQ(r.line(1).words.back(), 4u);
    // Before the game runs nothing is stored.
    r.m.in_game = false;
    // Frame 1 is the front of cabinet 2, so in_game being false is what keeps this word out.
    take(r, 2, inputs_body(0, {}, {{2, 1, {8}}}));
    EXPECT_EQ(r.line(2).front(), 1u);
}

TEST(RoomInputs, AJoinerTakesItsCabinetFromTheTakeOverFrame) {
    Room r(2, 1);
    r.m.in_game = true;
    r.m.room.wants_every_board = true;
    take(r, 0, inputs_body(0, {}, {{1, 495, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}}));
    EXPECT_FALSE(r.line(1).started) << "nothing before every board's state arrived";
    r.m.room.joined_state_applied = true;
    r.m.room.take_over = 500;
    r.m.room.take_over_known = true;
    take(r, 0, inputs_body(0, {}, {{1, 495, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}}));
    EXPECT_EQ(r.line(1).first, 495u);
    // The run covers 495 to 504, but from frame 500 the cabinet is ours to play. Five words are
    // stored, 495 to 499, and the front stops at the take-over frame.
    EXPECT_EQ(r.line(1).front(), 500u);
}

TEST(RoomInputs, TheRoundTripComesFromTheEcho) {
    Room r(2, 0);
    // A recognisable value, to show that a datagram without an echo leaves the round trip alone.
    r.m.seats[1].rtt = 77;
    take(r, 1, inputs_body(0, {}, {}));
    EXPECT_EQ(r.m.seats[1].rtt, 77) << "no echo";
    r.m.created_at = r.m.now() - 10'000'000'000;  // our clock reads 10,000 ms
    take(r, 1, inputs_body(9'900, {}, {}));
    EXPECT_GE(r.m.seats[1].rtt, 97);  // 10,000 - 9,900 - 3 held
    // The extra second allows for a slow machine between setting the clock back and taking the
    // datagram.
    EXPECT_LE(r.m.seats[1].rtt, 97 + 1000);
}

TEST(RoomInputs, ASpectatorIsReleasedWellBehindTheSlowestCabinet) {
    Room r(4, 0);
    r.m.watching = true;
    r.m.in_game = true;
    // The slowest cabinet has frames 0 to 120, front 121. Staying 120 frames behind allows 121 -
    // 120 = 1 frame; with no distance all 121 go out. The lead of the other cabinets does not
    // matter.
    const std::size_t fronts[] = {130, 125, 200, 121};
    for (std::uint8_t c = 0; c < 4; ++c) r.start_line(c, 0, fronts[c]);
    r.m.watch_release(120);
    EXPECT_EQ(r.inputs.size(), 4u) << "frame 0 of each cabinet";
    EXPECT_EQ(r.m.room.release_next, 1u);
    r.m.watch_release(0);
    EXPECT_EQ(r.m.room.release_next, 121u);
    // Frames are released whole, in cabinet order, so the last call is cabinet 3 at frame 120.
    EXPECT_EQ(r.inputs.back(), (Input{3, 120, 0x100 + 120}));
}

TEST(RoomInputs, TheAuthorityHoldsIdleCabinets) {
    Room r(3, 0);
    r.m.in_game = true;
    r.m.seats[1].linked = r.m.seats[2].linked = true;
    r.start_line(0, 0, 20);
    r.start_line(1, 0, 10, 0x40);
    // Idle from frame 10, with no hand-back known yet; the timeline built above ends at exactly
    // that frame.
    r.m.room.idle[1] = {true, 10, 0, false, true};
    r.m.hold_idle_cabinets(25);
    // The hold includes the frame asked for, so 25 gives front 26. Frames 10 to 17 repeat 0x49,
    // the word of frame 9, and frames 18 to 25 are neutral, so an absent player's last press does
    // not go on indefinitely.
    ASSERT_EQ(r.line(1).front(), 26u);
    EXPECT_EQ(r.line(1).words[17], 0x49u) << "the last input for 8 frames";
    EXPECT_EQ(r.line(1).words[18], kNoInput);
    // A hand-back ends the hold there.
    r.m.room.idle[1].hand_back = 30;
    r.m.room.idle[1].hand_back_known = true;
    // Frame 40 is asked for, but frames from 30 on belong to the returning seat: 26 to 29 are
    // filled and the idle mark is cleared.
    r.m.hold_idle_cabinets(40);
    EXPECT_EQ(r.line(1).front(), 30u);
    EXPECT_FALSE(r.m.room.idle[1].idle);

    Room other(3, 1);  // not the authority: the host is live
    other.m.seats[0].linked = true;
    other.start_line(1, 0, 20);
    other.m.room.idle[2] = {true, 0, 0, false, false};
    other.m.hold_idle_cabinets(25);
    EXPECT_FALSE(other.line(2).started);
}

TEST(RoomOwnInputs, FillsGapsAndIgnoresThePast) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint64_t, std::uint32_t>> given;
        std::vector<Input> want;
    };
    // In the first case frame 5 starts the timeline, and skipped frame 6 repeats the word before
    // it. In the second, frame 5 comes again after 6 and is ignored, because a stored frame is
    // final.
    const Case cases[] = {
        {"two ahead of an empty timeline", {{5, 1}, {7, 2}}, {{1, 5, 1}, {1, 6, 1}, {1, 7, 2}}},
        {"a frame below the front", {{5, 1}, {6, 2}, {5, 3}}, {{1, 5, 1}, {1, 6, 2}}},
    };
    for (const Case& c : cases) {
        Room r(2, 1);
        for (auto [f, w] : c.given) r.m.add_own_input(f, w);
        EXPECT_EQ(r.inputs, c.want) << c.what;
    }
    Room r(2, 1);
    // A timeline that is started but empty has no last word to repeat, so frame 3 must be filled
    // some other way.
    r.line(1).started = true;
    r.line(1).first = 3;
    r.m.add_own_input(4, 9);
    EXPECT_EQ(r.inputs, (std::vector<Input>{{1, 3, kNoInput}, {1, 4, 9}})) << "the neutral word fills";
}

TEST(RoomOwnInputs, HeldInputsWaitForTheTakingFrame) {
    Room r(2, 1);
    r.start_line(1, 0, 10);
    // Inputs for frames 8, 12 and 13 were kept back while the timeline already reaches frame 10.
    r.m.room.held_own = {{8, 1}, {12, 2}, {13, 3}};
    r.m.release_own_inputs();
    EXPECT_EQ(r.line(1).front(), 10u) << "the seat is not taken";
    r.m.room.seat_taken = true;
    r.m.room.taking_frame = 10;
    r.m.release_own_inputs();
    EXPECT_TRUE(r.m.room.held_own.empty());
    // Frame 8 is behind the front and is dropped, 10 and 11 are filled, 12 and 13 take their held
    // words, and the front becomes 14.
    EXPECT_EQ(r.line(1).front(), 14u);
    EXPECT_EQ(r.line(1).words[10], 0x109u) << "the gap filled with the last word";
    EXPECT_EQ(r.line(1).words[13], 3u);
}

TEST(RoomOwnInputs, TheFrameRateComesFromSamplesTwoSecondsApart) {
    struct Case {
        std::vector<std::pair<std::int64_t, std::uint64_t>> samples;
        double want;
    };
    // Samples pair a time in nanoseconds with a frame number. Below two seconds between the first
    // and last, the default 57.52 is used. The last case spans 3 s and 165 frames, so 165 / 3 =
    // 55.0; the samples between do not enter into it.
    const Case cases[] = {
        {{}, 57.52},
        {{{0, 0}}, 57.52},
        {{{0, 0}, {1'900'000'000, 100}}, 57.52},
        {{{0, 0}, {1'000'000'000, 50}, {2'000'000'000, 100}, {3'000'000'000, 165}}, 55.0},
    };
    for (const Case& c : cases) {
        Room r;
        r.m.room.rate_samples.assign(c.samples.begin(), c.samples.end());
        EXPECT_DOUBLE_EQ(r.m.frame_rate(), c.want);
    }
}

// Our inputs datagram to seat 1, caught on loopback and opened under seat 1's key.
class RoomSend : public testing::Test {
protected:
    Room r{3, 0};
    net::UdpSocket catcher;
    std::optional<net::PeerChannel> opener;

    void SetUp() override {
        ASSERT_TRUE(r.m.socket.open(0));
        ASSERT_TRUE(catcher.open(0));
        // The constructor's placeholder port is replaced with the catcher's, so what is sent to
        // seat 1 arrives here.
        r.m.seats[1].address = {kLoopback, catcher.port()};
        r.m.seats[1].address_confirmed = true;
        // The other end of the channel pinned for seat 1: its key pair with our public key, so it
        // opens what we seal.
        opener = net::PeerChannel::make(*r.peer_keys[1], r.m.keys.public_key());
    }

    struct Sent {
        std::vector<std::uint64_t> fronts;
        std::vector<InputRun> runs;
    };
    // Sends one inputs datagram to seat 1 and reads it back field by field in the order
    // inputs_body writes. Both must follow the same layout.
    Sent send() {
        r.m.send_inputs(1);
        for (int i = 0; i < 5000 && !catcher.wait(1);) ++i;
        auto d = catcher.receive();
        EXPECT_TRUE(d);
        Sent out;
        if (!d) return out;
        // The header travels in the clear in front of the sealed part, so the kind is read from
        // the raw bytes and the body starts after it.
        auto opened = opener->open(d->bytes, net::kHeaderBytes);
        EXPECT_TRUE(opened);
        EXPECT_EQ(d->bytes[3], 4);
        net::Reader in(opened->body);
        in.u32();
        in.u32();
        in.u16();
        // Skips the timing block, 13 bytes between the held time and the number of fronts.
        in.take(13);
        const std::uint8_t n = in.u8();
        for (unsigned i = 0; i < n; ++i) out.fronts.push_back(in.u64());
        const std::uint8_t runs = in.u8();
        for (unsigned i = 0; i < runs; ++i) {
            // Braces evaluate their items from left to right, so the cabinet is read before the
            // first frame. Function arguments give no such guarantee.
            InputRun run{in.u8(), in.u64(), {}};
            run.words.resize(in.u8());
            for (auto& w : run.words) w = in.u32();
            out.runs.push_back(run);
        }
        EXPECT_TRUE(in.ok());
        // Nothing may be left over: an added field would otherwise go unnoticed.
        EXPECT_EQ(in.remaining(), 0u);
        return out;
    }
};

TEST_F(RoomSend, RunsStartAtWhatTheSeatHasAndCarryAtMost64) {
    r.start_line(0, 0, 100);
    r.start_line(1, 0, 50);
    r.start_line(2, 10, 20);
    // Seat 1 has cabinet 0 up to frame 20 and cabinet 2 up to 15. Eighty words of cabinet 0 are
    // waiting, so the run is cut at 64 and ends with frame 83. Cabinet 2 ends at front 30, which
    // leaves 15 words.
    r.m.room.seats[1].acks = {20, 0, 15};
    Sent s = send();
    EXPECT_EQ(s.fronts, (std::vector<std::uint64_t>{100, 50, 30}));
    ASSERT_EQ(s.runs.size(), 2u) << "a seat that is not idle gets nothing of its own cabinet";
    EXPECT_EQ(s.runs[0].cabinet, 0);
    EXPECT_EQ(s.runs[0].first, 20u);
    EXPECT_EQ(s.runs[0].words.size(), 64u);
    EXPECT_EQ(s.runs[0].words[63], 0x100u + 83);
    EXPECT_EQ(s.runs[1].cabinet, 2);
    EXPECT_EQ(s.runs[1].first, 15u);
    EXPECT_EQ(s.runs[1].words.size(), 15u);
    // Sending also records the datagram for pacing and clears the mark that one was owed.
    EXPECT_EQ(r.m.room.seats[1].pacing_log.size(), 1u);
    EXPECT_FALSE(r.m.room.seats[1].inputs_due);
}

TEST_F(RoomSend, AnIdleSeatGetsItsCabinetUpToItsHandBack) {
    r.start_line(1, 0, 50);
    // While seat 1 is idle its cabinet is filled by others, so it has to be sent those words too.
    r.m.room.idle[1] = {true, 0, 0, false, false};
    Sent s = send();
    ASSERT_EQ(s.runs.size(), 1u);
    EXPECT_EQ(s.runs[0].words.size(), 50u);
    r.m.room.idle[1].hand_back = 30;
    r.m.room.idle[1].hand_back_known = true;
    // The seat has 10 frames and plays again from 30, so frames 10 to 29 go out although the
    // timeline reaches 50.
    r.m.room.seats[1].acks[1] = 10;
    s = send();
    ASSERT_EQ(s.runs.size(), 1u);
    EXPECT_EQ(s.runs[0].first, 10u);
    EXPECT_EQ(s.runs[0].words.size(), 20u);
}

TEST_F(RoomSend, AJoinerInProgressAnnouncesCabinetsItLacksAsAllOnes) {
    // Until the joined state is applied, a cabinet without a timeline is reported as kNoFrame,
    // which differs from front 0, a cabinet we are ready to receive from its first frame.
    r.m.room.wants_every_board = true;
    r.start_line(0, 0, 3);
    Sent s = send();
    EXPECT_EQ(s.fronts, (std::vector<std::uint64_t>{3, kNoFrame, kNoFrame}));
    r.m.room.joined_state_applied = true;
    s = send();
    EXPECT_EQ(s.fronts, (std::vector<std::uint64_t>{3, 0, 0}));
}

TEST_F(RoomSend, AnUrgentMessageGoesReliablyAndAsThreeCopies) {
    // The message takes both routes: queued on the reliable channel, and sent at once in datagrams
    // of kind 9, which carry four bytes ahead of it.
    r.m.send_urgent(1, Bytes{4, 2});
    EXPECT_EQ(r.queued(1), (std::vector<Bytes>{{4, 2}}));
    int copies = 0;
    while (catcher.wait(200)) {
        auto d = catcher.receive();
        ASSERT_TRUE(d);
        auto opened = opener->open(d->bytes, net::kHeaderBytes);
        ASSERT_TRUE(opened);
        EXPECT_EQ(d->bytes[3], 9);
        EXPECT_EQ(opened->body, (Bytes{2, 0, 0, 0, 4, 2}));
        // Leaves at the third copy instead of waiting out another timeout.
        if (++copies == 3) break;
    }
    EXPECT_EQ(copies, 3);
}
