// The host's start, our inputs, stepping aside, parting, the goodbye and the board links' sends on
// a session record driven directly (what goes out caught on loopback and opened under the seat's
// key); then whole sessions on loopback: a room started, played into and left.
#include "net/session/session_impl.hpp"

#include "net/transport/udp_socket.hpp"
#include "support/eventually.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

using net::Session;

namespace {

using Bytes = std::vector<std::uint8_t>;
using nettest::eventually;
constexpr std::uint32_t kLoopback = 0x7F000001u;
constexpr std::uint64_t kBuild = 77;

// A room of `seats` where we sit at `ours`; every other seat is taken, linked, introduced and has
// its own key pinned. Seat 1's datagrams go to `catcher`.
struct Room {
    std::vector<std::string> notes;
    int starts = 0;
    net::StartInfo started;
    // notes, starts and started stand above m on purpose: members are built in order and destroyed
    // in reverse, so what the callbacks write to exists before m is built and outlives it. The
    // callbacks capture this, so a Room must stay where it was made.
    Session::Impl m;
    std::array<std::optional<net::KeyPair>, 4> peer_keys;
    net::UdpSocket catcher;

    // Seats count from 0 here but from 1 in names and notices, so seat 1 is "player 2". Both
    // sockets are opened before the loop, which reads the catcher's port for seat 1's address;
    // another seat gets port 9, where the catcher doesn't hear it.
    explicit Room(std::uint8_t seats = 2, std::uint8_t ours = 0) : m(nullptr, callbacks(), kBuild) {
        m.session_id = 0xABC;
        m.seat_count = seats;
        m.our_seat = ours;
        m.host_seat = 0;
        m.is_host = ours == 0;
        m.player_name = "Ana";
        m.socket.open(0);
        catcher.open(0);
        for (std::uint8_t s = 0; s < seats; ++s) {
            if (s == ours) continue;
            peer_keys[s] = net::KeyPair::generate();
            net::Session::Impl::Seat& seat = m.seats[s];
            // Built from our keys and the peer's public key. caught() makes the mirror image, the
            // peer's keys and our public key, and that is why it can open what this channel seals.
            seat.peer = net::PeerChannel::make(m.keys, peer_keys[s]->public_key());
            seat.present = seat.linked = seat.introduced = true;
            seat.address_confirmed = true;
            seat.name = "player " + std::to_string(s + 1);
            seat.address = {kLoopback, s == 1 ? catcher.port() : static_cast<std::uint16_t>(9)};
        }
    }
    Session::Callbacks callbacks() {
        Session::Callbacks c;
        c.on_notice = [this](const std::string& t) { notes.push_back(t); };
        c.on_start = [this](const net::StartInfo& info) {
            ++starts;
            started = info;
        };
        return c;
    }
    // Sets the flag alone and skips host_start, so a test begins with a running game and no seats
    // or start message already in the queues it compares.
    void run_game() { m.in_game = true; }
    // Copies what waits in the seat's reliable queue and removes nothing, so a later call shows
    // the earlier messages again. No peer acknowledges anything here, so expected lists hold
    // everything sent since the Room was made.
    std::vector<Bytes> queued(std::uint8_t s) const {
        std::vector<Bytes> out;
        for (const net::Piece& p : m.seats[s].channel.out) out.push_back(p.bytes);
        return out;
    }
    int noted(const std::string& text) const { return static_cast<int>(std::count(notes.begin(), notes.end(), text)); }
    // Every datagram seat 1 got within `ms` of quiet: its kind and its opened body.
    std::vector<std::pair<std::uint8_t, Bytes>> caught(int ms = 200) {
        auto opener = net::PeerChannel::make(*peer_keys[1], m.keys.public_key());
        std::vector<std::pair<std::uint8_t, Bytes>> out;
        while (catcher.wait(ms)) {
            auto d = catcher.receive();
            if (!d) break;
            auto opened = opener->open(d->bytes, net::kHeaderBytes);
            EXPECT_TRUE(opened) << "a datagram to seat 2 that its key does not open";
            // The kind is read from byte 3 of the header, which travels unsealed in front of the
            // body. A datagram that doesn't open fails the test and is left out of the result.
            if (opened) out.emplace_back(d->bytes[3], opened->body);
        }
        return out;
    }
    // Fills our timeline with frames first to end - 1, so its front, the next frame wanted, is
    // `end`: queue_ours(0, 1000) holds 0 to 999 and the front is 1000. `end` must not be below
    // `first`, since the unsigned difference would wrap. It picks the timeline by our_seat, which
    // must be a real seat when this is called.
    void queue_ours(std::uint64_t first, std::uint64_t end) {
        net::InputTimeline& line = m.room.timelines[m.our_seat];
        line.started = true;
        line.first = first;
        line.words.assign(end - first, 0x55);
    }
};

Bytes le64(std::uint64_t v) {
    Bytes b;
    net::put_u64(b, v);
    return b;
}

}  // namespace

// ---- The host's start ----

TEST(HostStart, SeatsWithoutAReadyPlayerGetIdleCabinetsFromFrameZero) {
    // Four seats in three states: ours and seat 1 are ready, seat 2 is present without its
    // identity, and seat 3 is empty. The last two must come out alike, with an empty name and an
    // idle cabinet from frame 0.
    Room r(4, 0);
    r.m.join_blobs[0] = {1, 2};
    r.m.join_blobs[1] = {3};
    r.m.seats[1].blobs[0] = {7};
    r.m.seats[2].introduced = false;  // present, its identity not in yet
    r.m.seats[3] = {};
    net::StartInfo info;
    info.value = 99;
    info.start_data = {4, 5, 6};
    r.m.host_start(info);

    EXPECT_EQ(info.cabinets, 4);
    EXPECT_EQ(info.names, (std::array<std::string, 4>{"Ana", "player 2", "", ""}));
    // Blocks are indexed by seat first and blob second: our own come from join_blobs, another
    // seat's from the blobs kept in its seat record.
    EXPECT_EQ(info.blocks[0][0], (Bytes{1, 2}));
    EXPECT_EQ(info.blocks[0][1], (Bytes{3}));
    EXPECT_EQ(info.blocks[1][0], (Bytes{7}));
    EXPECT_TRUE(info.blocks[2][0].empty() && info.blocks[3][1].empty());
    EXPECT_EQ(info.value, 99u) << "the caller's own fields stay";
    EXPECT_EQ(info.start_data, (Bytes{4, 5, 6}));
    for (std::uint8_t s : {0, 1}) EXPECT_FALSE(r.m.room.idle[s].idle) << int(s);
    for (std::uint8_t s : {2, 3}) {
        const net::IdleRecord& idle = r.m.room.idle[s];
        EXPECT_TRUE(idle.idle && idle.first_idle == 0 && !idle.hand_back_known) << int(s);
    }
    EXPECT_FALSE(r.m.seats[2].present) << "a seat not ready is made afresh";
    EXPECT_FALSE(r.m.seats[2].peer);

    // The order matters as well as the content: the seat list is queued ahead of the start. In the
    // start message byte 0 is the message number, so byte 1 is the cabinet count, 4 even though
    // two players are ready.
    const auto sent = r.queued(1);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], r.m.encode_seats());
    EXPECT_EQ(sent[1], r.m.encode_start(info));
    EXPECT_EQ(sent[1][1], 4) << "the start names every cabinet";
    EXPECT_TRUE(r.queued(2).empty());
    EXPECT_EQ(r.starts, 1);
    EXPECT_TRUE(r.m.in_game);
    ASSERT_TRUE(r.m.room.start);
    EXPECT_EQ(r.m.room.start->names, info.names);

    // The game already runs, so the second call returns before it fills anything in: `again` keeps
    // its 0 cabinets and on_start doesn't fire a second time.
    net::StartInfo again;
    r.m.host_start(again);
    EXPECT_EQ(r.starts, 1) << "once per game";
    EXPECT_EQ(again.cabinets, 0);
}

TEST(HostStart, AJoinerCallingItChangesNothing) {
    // Sitting at seat 1 leaves is_host false, and that alone must stop the call: no callback, no
    // message, and the caller's info untouched.
    Room r(2, 1);
    net::StartInfo info;
    r.m.host_start(info);
    EXPECT_EQ(r.starts, 0);
    EXPECT_FALSE(r.m.in_game);
    EXPECT_TRUE(r.queued(0).empty());
    EXPECT_EQ(info.cabinets, 0);
}

// ---- Stepping aside and our inputs ----

TEST(StepAside, IsRefusedUnlessItCanTakeEffect) {
    struct Case {
        const char* what;
        void (*set)(Room&);
    };
    // Each case spoils one condition of a room that could otherwise step aside. In the last,
    // queue_ours(0, 1002) has already given frame 1001, the very frame that would have to be the
    // first idle one after stepping aside at 1000.
    const Case cases[] = {
        {"the game not running", [](Room& r) { r.m.in_game = false; }},
        {"watching", [](Room& r) { r.m.watching = true; }},
        {"closed", [](Room& r) { r.m.closed = true; }},
        {"no seat", [](Room& r) { r.m.our_seat = 255; }},
        {"one pending", [](Room& r) { r.m.room.aside_pending = true; }},
        {"aside already, not on our way back", [](Room& r) { r.m.room.stepped_aside = true; }},
        {"our input for the next frame queued", [](Room& r) { r.queue_ours(0, 1002); }},
    };
    // run_game comes before the case's own change, since the first case takes the running flag
    // away again. A refusal must leave no trace: no idle record, no message to seat 1 and no
    // notice.
    for (const Case& c : cases) {
        Room r(3, 0);
        r.run_game();
        c.set(r);
        EXPECT_FALSE(r.m.step_aside(1000)) << c.what;
        EXPECT_FALSE(r.m.room.idle[0].idle) << c.what;
        EXPECT_TRUE(r.queued(1).empty()) << c.what;
        EXPECT_TRUE(r.notes.empty()) << c.what;
    }
    // Differs from the refused "aside already" case by cabinet_back alone, so that flag is what
    // makes a second step aside possible.
    Room back(3, 0);
    back.run_game();
    back.m.room.stepped_aside = true;
    back.m.room.cabinet_back = true;
    EXPECT_TRUE(back.m.step_aside(1000)) << "on its way back a PC may step aside again";
}

TEST(StepAside, TakesEffectAtTheFirstInputPastItsFrame) {
    Room r(3, 0);
    r.run_game();
    // The front is 1000, so the input for frame 1000 is still to come. Stepping aside after 1000
    // lets that one through and makes 1001 the first idle frame.
    r.queue_ours(0, 1000);
    r.m.seats[2].linked = false;
    ASSERT_TRUE(r.m.step_aside(1000));
    EXPECT_EQ(r.noted("stepping aside after frame 1000: this PC too slow for the room"), 1);
    const net::IdleRecord& idle = r.m.room.idle[0];
    EXPECT_TRUE(idle.idle && idle.first_idle == 1001 && !idle.hand_back_known);
    // The announcement is message 32 followed by the last frame we play, 1000, as eight bytes; the
    // idle record holds the frame after it.
    Bytes aside{32};
    const Bytes f = le64(1000);
    aside.insert(aside.end(), f.begin(), f.end());
    EXPECT_EQ(r.queued(1), (std::vector<Bytes>{aside}));
    EXPECT_TRUE(r.queued(2).empty()) << "a seat not connected gets nothing";
    // The announcement also goes at once as three copies.
    int copies = 0;
    for (const auto& [kind, body] : r.caught())
        if (kind == 9) ++copies;
    EXPECT_EQ(copies, 3);

    r.m.give_input(1000, 0x1000);
    EXPECT_EQ(r.m.room.timelines[0].front(), 1001u) << "the frame stepped aside after is still ours";
    EXPECT_FALSE(r.m.room.stepped_aside);
    // step_aside only arms the change; the input for 1001 carries it out. The loop gives 1500
    // inputs, 1001 to 2500, and the newest 1200 are held, so the oldest kept is 2500 - 1200 + 1 =
    // 1301. Each word equals its frame, which lets the last check read 2500 as a value.
    for (std::uint64_t frame = 1001; frame < 2501; ++frame) r.m.give_input(frame, static_cast<std::uint32_t>(frame));
    EXPECT_TRUE(r.m.room.stepped_aside);
    EXPECT_EQ(r.m.room.aside_start, 0u);
    EXPECT_EQ(r.noted("stepped aside: watching from here, our cabinet idle and kept for us"), 1);
    EXPECT_EQ(r.m.room.timelines[0].front(), 1001u) << "nothing more of ours goes to the room";
    ASSERT_EQ(r.m.room.held_own.size(), 1200u);
    EXPECT_EQ(r.m.room.held_own.begin()->first, 1301u) << "the latest 1200 kept";
    EXPECT_EQ(r.m.room.held_own.rbegin()->second, 2500u);
}

TEST(StepAside, OnTheWayBackInputsBeforeTheBackFrameAreDropped) {
    struct Case {
        const char* what;
        std::uint64_t frame;
        bool move_asked;
        std::uint64_t ours_end;  // our timeline's front
        bool want_held, want_sent;
    };
    // With the back frame at 1500 an input is dropped, held or sent. It is sent only when our
    // timeline has reached it and no move is asked. In the last case the front is 1400: the input
    // is held, where an ordinary gap would be filled by repeating the last word over frames 1400
    // to 1499.
    const Case cases[] = {
        {"before the back frame", 1499, false, 1500, false, false},
        {"at it, our timeline there", 1500, false, 1500, false, true},
        {"at it, the move asked", 1500, true, 1500, true, false},
        {"at it, our timeline short of it", 1500, false, 1400, true, false},
    };
    for (const Case& c : cases) {
        Room r(2, 0);
        r.run_game();
        r.queue_ours(0, c.ours_end);
        r.m.room.stepped_aside = true;
        r.m.room.cabinet_back = true;
        r.m.room.back_frame = 1500;
        r.m.room.frame_move_asked = c.move_asked;
        r.m.give_input(c.frame, 7);
        EXPECT_EQ(r.m.room.held_own.count(c.frame), c.want_held ? 1u : 0u) << c.what;
        // The front tells whether the input went to the room: one sent input moves it from 1500 to
        // 1501, while a held or dropped one leaves it where it was.
        EXPECT_EQ(r.m.room.timelines[0].front(), c.ours_end + (c.want_sent ? 1 : 0)) << c.what;
    }
}

TEST(GiveInput, SendsToEverySeatAndFillsIdleCabinetsAhead) {
    Room r(3, 0);
    r.m.give_input(5, 1);
    EXPECT_FALSE(r.m.room.timelines[0].started) << "nothing before the game runs";
    r.run_game();
    // Seat 2's cabinet is idle from frame 0 with no player to send for it, so our own inputs must
    // drive its timeline forward.
    r.m.room.idle[2] = {true, 0, 0, false, false};
    r.m.give_input(0, 0x11);
    r.m.give_input(3, 0x22);  // a gap repeats the last input
    const net::InputTimeline& ours = r.m.room.timelines[0];
    // Frame 0 gets 0x11, frames 1 and 2 were never given and repeat it, and frame 3 gets 0x22. The
    // timeline thus has no holes, which matters because a word's frame is known only by its place
    // in the list.
    EXPECT_EQ(ours.words, (std::vector<std::uint32_t>{0x11, 0x11, 0x11, 0x22}));
    // Our last input is for frame 3, so the idle cabinet is filled through frame 3 + 8 = 11 and
    // its front is 12.
    EXPECT_EQ(r.m.room.timelines[2].front(), 12u) << "the idle cabinet filled to eight frames past ours";
    int inputs = 0;
    for (const auto& [kind, body] : r.caught())
        if (kind == 4) ++inputs;
    EXPECT_EQ(inputs, 2) << "each input goes out as it comes";
}

// ---- Parting ----

TEST(PartAfter, SetsTheFrameOnlyWhereOurInputsEnd) {
    struct Case {
        const char* what;
        std::uint8_t ours;
        std::uint64_t end;  // our timeline's front; 0: not started
        bool want_set;
        std::string want_note;
    };
    // Parting after frame 100 can hold only if nothing past 100 has gone out. A front of 101 means
    // frame 100 was our last input and is accepted; a front of 102 means 101 was sent too, so no
    // parting frame is set.
    const Case cases[] = {
        {"inputs sent past the next frame", 0, 102,  false,
         "parting after frame 100, our inputs sent to 101 already: the others wait for the drop past it"},
        {"inputs up to the frame", 0, 101, true, ""},
        {"no inputs yet", 0, 0, true, ""},
        {"no seat", 255, 0, true, ""},
    };
    for (const Case& c : cases) {
        Room r(3, 0);
        r.run_game();
        // Must come before our_seat is changed below, because queue_ours uses our_seat to choose
        // the timeline.
        if (c.end) r.queue_ours(0, c.end);
        r.m.our_seat = c.ours;
        r.m.part_after(100);
        EXPECT_EQ(r.m.room.parting, c.want_set) << c.what;
        if (c.want_set) EXPECT_EQ(r.m.room.parting_frame, 100u) << c.what;
        EXPECT_EQ(r.notes, c.want_note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.want_note})
            << c.what;
        // Our seat is marked as parted even when the frame could not be set, so `parted` and
        // `parting` are separate facts. With no seat of our own, nobody is marked.
        for (std::uint8_t s = 0; s < 4; ++s)
            EXPECT_EQ(r.m.room.seats[s].parted, c.ours == 0 && s == 0) << c.what << ", seat " << int(s);
        // Message 16 carries the frame and then one byte saying whether it was set, 1 or 0. It
        // goes to both other seats in each of the four cases, the refused one included.
        Bytes want{16};
        const Bytes f = le64(100);
        want.insert(want.end(), f.begin(), f.end());
        want.push_back(c.want_set ? 1 : 0);
        EXPECT_EQ(r.queued(1), (std::vector<Bytes>{want})) << c.what;
        EXPECT_EQ(r.queued(2), (std::vector<Bytes>{want})) << c.what;
    }
}

TEST(PartAfter, InputsPastThePartingFrameAreDropped) {
    Room r(2, 0);
    r.run_game();
    r.m.part_after(2);
    // Six inputs are given, frames 0 to 5. Those for 0, 1 and 2 are taken, the parting frame
    // itself among them, and the front stops at 3.
    for (std::uint64_t f = 0; f < 6; ++f) r.m.give_input(f, static_cast<std::uint32_t>(f));
    EXPECT_EQ(r.m.room.timelines[0].front(), 3u);
}

// ---- The goodbye ----

TEST(Goodbye, TellsEverySeatSixTimesAndOnlyOnce) {
    Room r(3, 0);
    r.run_game();
    // Two messages that nobody acknowledges wait ahead of the goodbye. With the goodbye, message
    // 8, that makes the three unsent pieces of the notice. Seat 2 has just the goodbye waiting,
    // which is not worth a notice.
    r.m.send_reliable(1, Bytes{19, 1});
    r.m.send_reliable(1, Bytes{19, 2});
    r.m.goodbye();
    EXPECT_TRUE(r.m.closed);
    EXPECT_EQ(r.queued(1).back(), (Bytes{8}));
    EXPECT_EQ(r.queued(2), (std::vector<Bytes>{{8}}));
    EXPECT_EQ(r.noted("goodbye to player 2: 3 reliable pieces left unsent (the goodbye goes as datagrams)"), 1);
    EXPECT_EQ(r.noted("goodbye to player 3: 1 reliable pieces left unsent (the goodbye goes as datagrams)"), 0);
    int goodbyes = 0;
    // Kind 7 is the goodbye as a datagram, with an empty body; message 8 is the same goodbye in
    // the reliable queue. The catcher stands for seat 1 alone, so six is the count per seat.
    for (const auto& [kind, body] : r.caught()) {
        EXPECT_EQ(kind, 7);
        EXPECT_TRUE(body.empty());
        ++goodbyes;
    }
    EXPECT_EQ(goodbyes, 6);

    const std::size_t queued = r.m.seats[1].channel.out.size();
    r.m.goodbye();
    EXPECT_TRUE(r.caught(300).empty()) << "a second goodbye sends nothing";
    EXPECT_EQ(r.m.seats[1].channel.out.size(), queued);
}

// A leave that can't wait says goodbye at once and sends the repeats later, from the goodbye the
// session's end calls: six in all still, the first before any repeat.
TEST(Goodbye, SaidAtOnceTheRepeatsComeWithTheLaterGoodbye) {
    Room r(3, 0);
    r.run_game();
    {
        // say_goodbye is called with the session's lock held and goodbye() without it. The inner
        // block releases the lock before goodbye() runs.
        std::lock_guard<std::mutex> hold(r.m.lock);
        EXPECT_TRUE(r.m.say_goodbye());
        EXPECT_FALSE(r.m.say_goodbye()) << "said once";
    }
    EXPECT_TRUE(r.m.closed);
    EXPECT_EQ(r.queued(2), (std::vector<Bytes>{{8}}));
    // One datagram now and five after goodbye() add up to six. closed is already true by then, so
    // the repeats can't depend on the session still being open.
    EXPECT_EQ(r.caught().size(), 1u);
    r.m.goodbye();
    const auto repeats = r.caught();
    EXPECT_EQ(repeats.size(), 5u);
    for (const auto& [kind, body] : repeats) EXPECT_EQ(kind, 7);
    r.m.goodbye();
    EXPECT_TRUE(r.caught(300).empty()) << "the repeats go once";
}

// The seat that will drop us must hear the goodbye after every other seat: its drop reaches them at
// once, and a seat that is already dropped there has its goodbye refused.
TEST(Goodbye, TheSeatThatWillDropUsHearsItLast) {
    struct Case {
        const char* what;
        std::uint8_t ours;
        bool host_idle;
        std::uint8_t first, last;
    };
    // Last comes the seat that would act for the room once we are gone. For a joiner that is the
    // host, seat 0; if the host leaves, it is seat 1, the lowest left; if the host's cabinet is
    // idle, it passes to seat 1 even though the host is still linked.
    const Case cases[] = {
        {"a joiner: the host drops it", 2, false, 1, 0},
        {"the host: the first seat after it takes over", 0, false, 2, 1},
        {"a joiner while the host runs idle: the next seat drops it", 2, true, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Room r(3, c.ours);
        r.run_game();
        r.m.room.idle[0].idle = c.host_idle;
        // Both other seats send to one socket, so what it reads is the order of the sends.
        std::array<std::optional<net::PeerChannel>, 4> openers;
        for (std::uint8_t s = 0; s < 3; ++s) {
            if (s == c.ours) continue;
            r.m.seats[s].address = {kLoopback, r.catcher.port()};
            openers[s] = net::PeerChannel::make(*r.peer_keys[s], r.m.keys.public_key());
        }
        r.m.goodbye();
        std::vector<std::uint8_t> order;
        while (r.catcher.wait(200)) {
            auto d = r.catcher.receive();
            if (!d) break;
            // Both seats' datagrams arrive at one port, so the sender's address says nothing about
            // whom they were for. The one key that opens a datagram identifies its seat.
            for (std::uint8_t s = 0; s < 3; ++s)
                if (openers[s] && openers[s]->open(d->bytes, net::kHeaderBytes)) order.push_back(s);
        }
        std::vector<std::uint8_t> want;
        // The six copies go round by round, not six to one seat and then six to the other. For a
        // joiner at seat 2 the order is 1, 0, 1, 0 and so on, so the last seat comes last within
        // each round too.
        for (int round = 0; round < 6; ++round) want.insert(want.end(), {c.first, c.last});
        EXPECT_EQ(order, want);
    }
}

TEST(Goodbye, AClosedSocketSendsNothing) {
    Room r(2, 0);
    // With no open socket goodbye() does nothing at all: closed stays false and even the reliable
    // message is not queued.
    r.m.socket.close();
    r.m.goodbye();
    EXPECT_FALSE(r.m.closed);
    EXPECT_TRUE(r.queued(1).empty());
}

// ---- The board links' sends ----

TEST(BoardLinks, ABytesDatagramGoesTwiceToEachConnectedSeat) {
    Room r(3, 0);
    r.m.seats[2].linked = false;
    r.m.send_unreliable(42, {});
    r.m.send_unreliable(43, {9, 8});
    // Two sends, two copies each, make the four datagrams. The body is the value in eight bytes, a
    // byte count in four with the lowest first, then the bytes; an empty payload still carries its
    // count of zero. Kind 8 is a datagram kind, numbered apart from the reliable message 8.
    const auto got = r.caught();
    ASSERT_EQ(got.size(), 4u);
    Bytes empty = le64(42);
    empty.insert(empty.end(), {0, 0, 0, 0});
    Bytes two = le64(43);
    two.insert(two.end(), {2, 0, 0, 0, 9, 8});
    const std::vector<std::pair<std::uint8_t, Bytes>> want{{8, empty}, {8, empty}, {8, two}, {8, two}};
    EXPECT_EQ(got, want);
}

TEST(BoardLinks, SideDataGoesReliablyToEachOtherSeatStillHere) {
    Room r(4, 0);
    r.m.seats[2].left = true;
    r.m.seats[3].linked = false;
    r.m.send_side_data(11, Bytes{7, 8, 9});
    // Message 25 has the same layout after its number: the value 11, the length 3, then the three
    // bytes.
    Bytes want{25};
    const Bytes v = le64(11);
    want.insert(want.end(), v.begin(), v.end());
    want.insert(want.end(), {3, 0, 0, 0, 7, 8, 9});
    EXPECT_EQ(r.queued(1), std::vector<Bytes>{want});
    EXPECT_TRUE(r.queued(2).empty()) << "a seat that left";
    EXPECT_TRUE(r.queued(3).empty()) << "a seat not linked";

    // What the receiver's room layer hands on: the seat, the value and the bytes.
    std::vector<std::tuple<std::uint8_t, std::uint64_t, Bytes>> got;
    r.m.callbacks.on_speak_packet = [&](std::uint8_t s, std::uint64_t value, Bytes b) { got.emplace_back(s, value, b); };
    // Our own outgoing message is fed back as if seat 1 had sent it, so the writing and the
    // reading side are held to one format.
    r.m.on_message(1, Bytes(want));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], std::make_tuple(std::uint8_t{1}, std::uint64_t{11}, Bytes{7, 8, 9}));
}

TEST(BoardLinks, AskedStatesAreKeptOnceAndAtMost256) {
    Room r(3, 0);
    r.m.seats[2] = {};
    // Board 0 is ours, 4 lies past the last seat and 2 was just emptied, so there is nobody to ask
    // and nothing may be remembered.
    for (std::uint8_t board : {0, 4, 2}) r.m.ask_board_state(board, 10, false);
    EXPECT_TRUE(r.m.asked_states.empty()) << "our own board, no board, an empty seat";
    r.m.ask_board_state(1, 10, true);
    // Asking again for the same board and frame sends the question a second time but keeps one
    // entry: two messages are queued while asked_states has size 1.
    r.m.ask_board_state(1, 10, true);
    EXPECT_EQ(r.m.asked_states.size(), 1u);
    Bytes ask{14};
    const Bytes f = le64(10);
    ask.insert(ask.end(), f.begin(), f.end());
    ask.push_back(1);
    EXPECT_EQ(r.queued(1), (std::vector<Bytes>{ask, ask}));
    // 256 more frames, 11 to 266, join the entry for frame 10. That would be 257, so the lowest
    // frame goes and 11 becomes the first.
    for (std::uint64_t frame = 11; frame < 11 + 256; ++frame) r.m.ask_board_state(1, frame, false);
    EXPECT_EQ(r.m.asked_states.size(), 256u);
    EXPECT_EQ(r.m.asked_states.begin()->second, 11u) << "the oldest dropped";
}

TEST(BoardLinks, OurCandidatesBeginWithTheLoopbackAddress) {
    Room r(2, 0);
    const auto candidates = r.m.candidate_addresses();
    ASSERT_FALSE(candidates.empty());
    EXPECT_EQ(candidates.front(), (net::Address{kLoopback, r.m.socket.port()}));
}

// ---- Whole sessions ----

// A host and two joiners on loopback: the host starts once both are in, every PC starts with the
// same names, a joiner's inputs reach the host, and a joiner's goodbye is noted as it leaving.
TEST(RoomOnLoopback, StartedPlayedAndLeft) {
    // What one PC's callbacks record. The sessions may call back while the test is polling, so
    // both sides take the lock, and the readers return copies rather than references into guarded
    // data.
    struct Pc {
        std::mutex lock;
        std::vector<std::string> notes;
        std::optional<net::StartInfo> started;
        std::map<std::pair<int, std::uint64_t>, std::uint32_t> inputs;
        Session::Callbacks callbacks() {
            Session::Callbacks c;
            c.on_notice = [this](const std::string& t) {
                std::lock_guard<std::mutex> g(lock);
                notes.push_back(t);
            };
            c.on_start = [this](const net::StartInfo& info) {
                std::lock_guard<std::mutex> g(lock);
                started = info;
            };
            c.on_input = [this](std::uint8_t cabinet, std::uint64_t frame, std::array<std::uint8_t, 4> b) {
                std::lock_guard<std::mutex> g(lock);
                // Puts the four bytes together lowest first: {0x09, 0x01, 0, 0} gives 0x109. The
                // top byte is widened to unsigned before its shift, as a value of 128 or more
                // shifted by 24 would run into an int's sign bit.
                inputs[{cabinet, frame}] = b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t{b[3]} << 24;
            };
            return c;
        }
        bool noted(const std::string& t) {
            std::lock_guard<std::mutex> g(lock);
            return std::find(notes.begin(), notes.end(), t) != notes.end();
        }
        std::string all_notes() {
            std::lock_guard<std::mutex> g(lock);
            std::string out;
            for (const std::string& n : notes) out += "  " + n + "\n";
            return out;
        }
        std::optional<net::StartInfo> start() {
            std::lock_guard<std::mutex> g(lock);
            return started;
        }
        std::optional<std::uint32_t> input(int cabinet, std::uint64_t frame) {
            std::lock_guard<std::mutex> g(lock);
            auto it = inputs.find({cabinet, frame});
            if (it == inputs.end()) return std::nullopt;
            return it->second;
        }
    };
    // The Pcs are declared before the sessions so that they are destroyed after them: the
    // callbacks point into them for as long as a session lives.
    Pc a, b, c;
    Session host(a.callbacks(), kBuild), bo(b.callbacks(), kBuild), cy(c.callbacks(), kBuild);
    ASSERT_TRUE(host.host("Ana", 3));
    net::RoomOffer offer;
    offer.session_id = host.session_id();
    offer.build_id = kBuild;
    offer.host_name = "Ana";
    offer.seat_count = 3;
    offer.host = {kLoopback, host.port()};
    offer.host_key = host.public_key();
    ASSERT_TRUE(bo.join(offer, "Bo"));
    // Cy joins only after Bo has been counted, which makes Bo seat 1 and Cy seat 2. The expected
    // names, the inputs looked up under cabinet 1 and the link numbers below rely on that order.
    ASSERT_TRUE(eventually([&] { return host.seats_filled() == 2; }));
    ASSERT_TRUE(cy.join(offer, "Cy"));
    ASSERT_TRUE(eventually([&] { return host.seats_filled() == 3; }));

    net::StartInfo info;
    info.value = 5;
    host.start_game(info);
    const std::array<std::string, 4> names{"Ana", "Bo", "Cy", ""};
    EXPECT_EQ(info.names, names);
    for (Pc* pc : {&a, &b, &c}) {
        ASSERT_TRUE(eventually([&] { return pc->start().has_value(); }));
        EXPECT_EQ(pc->start()->names, names);
        EXPECT_EQ(pc->start()->cabinets, 3);
    }
    EXPECT_TRUE(bo.game_started());

    // Frame 9 is the last of the ten and carries 0x100 + 9 = 0x109. Waiting for it at both Ana's
    // and Cy's PC shows that Bo's inputs reach the other joiner as well as the host.
    for (std::uint64_t f = 0; f < 10; ++f) bo.give_input(f, 0x100 + static_cast<std::uint32_t>(f));
    EXPECT_TRUE(eventually([&] { return a.input(1, 9) == 0x109u && c.input(1, 9) == 0x109u; }));

    EXPECT_EQ(cy.link_stats(1).refused + bo.link_stats(2).refused, 0u) << "Bo and Cy hear each other";

    bo.goodbye();
    // Cy hears Bo's own goodbye, not only the host's drop of Bo that answers it.
    EXPECT_TRUE(eventually([&] { return a.noted("Bo left") && c.noted("Bo left"); }))
        << "the host's notes:\n" << a.all_notes() << "Cy's:\n" << c.all_notes();
}
