// Who plays a cabinet, on a session record driven directly: another seat stepping aside (32) and
// parting (16) and the board state each leads us to expect (15), the authority's answer to a
// cabinet wanted (12) and the hand-over (13) on every PC, our idle cabinet fed by the room while we
// stand aside, our inputs on the way back, and the flags a join of a running game sets on both ends.
#include "net/session/session_impl.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using net::Session;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes with_frame(std::uint8_t kind, std::uint64_t frame) {
    Bytes b{kind};
    net::put_u64(b, frame);
    return b;
}

// Seat 0 hosts a room of three; we sit at `ours`; the other seats are present and linked.
struct Seats {
    std::vector<std::string> notes;
    std::vector<std::pair<std::uint8_t, std::uint64_t>> asides, taken;
    std::vector<std::tuple<std::uint8_t, std::uint64_t, bool>> let_go;
    int wanted = 0;
    Session::Impl m;

    explicit Seats(std::uint8_t ours) : m(nullptr, callbacks(), 7) {
        m.seat_count = 3;
        m.our_seat = ours;
        m.host_seat = 0;
        m.is_host = ours == 0;
        m.in_game = true;
        for (std::uint8_t s = 0; s < 3; ++s) {
            if (s == ours) continue;
            m.seats[s].present = m.seats[s].linked = true;
            m.seats[s].peer = net::PeerChannel::make(m.keys, net::KeyPair::generate().public_key());
        }
    }
    Session::Callbacks callbacks() {
        Session::Callbacks c;
        c.on_notice = [this](const std::string& t) { notes.push_back(t); };
        c.on_steps_aside = [this](std::uint8_t s, std::uint64_t f) { asides.emplace_back(s, f); };
        c.on_taken = [this](std::uint8_t s, std::uint64_t f) { taken.emplace_back(s, f); };
        c.on_let_go = [this](std::uint8_t s, std::uint64_t f, bool go) { let_go.emplace_back(s, f, go); };
        c.on_every_board_wanted = [this] { ++wanted; };
        return c;
    }
    void line(std::uint8_t c, std::uint64_t first, std::uint64_t end) {
        net::InputTimeline& t = m.room.timelines[c];
        t.started = true;
        t.first = first;
        t.words.assign(end - first, 0x44);
    }
    std::vector<Bytes> queued(std::uint8_t s) const {
        std::vector<Bytes> out;
        for (const net::Piece& p : m.seats[s].channel.out) out.push_back(p.bytes);
        return out;
    }
    int noted(const std::string& part) const {
        return static_cast<int>(std::count_if(notes.begin(), notes.end(),
                                              [&](const std::string& n) { return n.find(part) != std::string::npos; }));
    }
};

Bytes board_state(std::uint64_t frame, const Bytes& block) {
    Bytes b = with_frame(15, frame);
    net::put_u32(b, static_cast<std::uint32_t>(block.size()));
    b.insert(b.end(), block.begin(), block.end());
    return b;
}

Bytes handed(std::uint8_t seat, std::uint64_t frame) {
    Bytes b{13, seat};
    net::put_u64(b, frame);
    return b;
}

}  // namespace

TEST(CabinetMessages, AnotherSeatSteppingAsideRunsItsCabinetIdle) {
    Seats r(0);
    r.line(0, 0, 1010);
    r.line(2, 0, 1001);
    r.m.handle_room_message(2, with_frame(32, 1000));
    r.m.handle_room_message(2, with_frame(32, 1000));
    const net::IdleRecord& idle = r.m.room.idle[2];
    EXPECT_TRUE(idle.idle && idle.first_idle == 1001 && !idle.hand_back_known);
    EXPECT_EQ(r.noted("seat 3 steps aside after frame 1000: too slow for the room, watching until their PC keeps up "
                      "(the seat kept, idle)"),
              1)
        << "the same step aside twice is one";
    EXPECT_EQ(r.asides, (std::vector<std::pair<std::uint8_t, std::uint64_t>>{{2, 1000}}));
    // The authority (us) fills the idle cabinet up to our front + 7.
    EXPECT_EQ(r.m.room.timelines[2].front(), 1018u);
    EXPECT_EQ(r.m.room.timelines[2].words.back(), net::kNoInput);
}

TEST(CabinetMessages, ABoardStateIsTakenOnlyAtAFrameWeExpectItFromThatSeat) {
    Seats r(0);
    std::vector<std::tuple<std::uint8_t, std::uint64_t, Bytes>> came;
    r.m.callbacks.on_board_state = [&](std::uint8_t s, std::uint64_t f, Bytes b) { came.emplace_back(s, f, std::move(b)); };
    r.line(0, 0, 1010);
    r.line(1, 0, 1001);
    const Bytes block{7, 8, 9};
    const std::string not_asked = " not asked for: ignored";
    r.m.handle_room_message(1, board_state(1000, block));
    EXPECT_EQ(r.noted("a board's state from seat 2 at frame 1000" + not_asked), 1);
    r.m.handle_room_message(1, with_frame(32, 1000));  // seat 2 steps aside: its state at 1000 due
    r.m.handle_room_message(2, with_frame(16, 990));   // seat 3 parts: its state at 990 due

    struct Step {
        const char* what;
        std::uint8_t from;
        Bytes message;
        std::size_t delivered;  // board states handed on so far
        int refused;            // not-asked notes so far
    };
    Bytes cut = board_state(990, block);
    cut.pop_back();
    const Step steps[] = {
        {"another seat's frame", 2, board_state(1000, block), 0, 2},
        {"a block shorter than it says", 2, cut, 0, 2},
        {"the stepping-aside seat's", 1, board_state(1000, block), 1, 2},
        {"the same again", 1, board_state(1000, block), 1, 3},
        {"the parting seat's, after its cut copy", 2, board_state(990, Bytes{}), 2, 3},
    };
    for (const Step& k : steps) {
        r.m.handle_room_message(k.from, k.message);
        EXPECT_EQ(came.size(), k.delivered) << k.what;
        EXPECT_EQ(r.noted(not_asked), k.refused) << k.what;
    }
    using Got = std::tuple<std::uint8_t, std::uint64_t, Bytes>;
    EXPECT_EQ(came, (std::vector<Got>{{1, 1000, block}, {2, 990, Bytes{}}}));

    // Without a handler an expected state is dropped, and taken once all the same.
    r.m.callbacks.on_board_state = nullptr;
    r.m.expect_board_state(1, 1200);
    r.m.handle_room_message(1, board_state(1200, block));
    r.m.handle_room_message(1, board_state(1200, block));
    EXPECT_EQ(r.noted("a board's state from seat 2 at frame 1200" + not_asked), 1);

    // Sent: the frame and the block, to another seat of the room only.
    r.m.send_board_state(1, 1000, block);
    EXPECT_EQ(r.queued(1), (std::vector<Bytes>{board_state(1000, block)}));
    r.m.send_board_state(0, 1000, block);
    r.m.send_board_state(3, 1000, block);
    EXPECT_TRUE(r.m.seats[0].channel.out.empty() && r.m.seats[3].channel.out.empty());
}

Bytes state_request(std::uint64_t frame, std::uint8_t whole) {
    Bytes b = with_frame(14, frame);
    b.push_back(whole);
    return b;
}

// A seat that asked for our board whole wants it whole until a state (not a gone-by answer) goes
// to it; our own seat, a seat not in the room and one past the seats never do.
TEST(CabinetMessages, ASeatWantsOurBoardWholeFromItsAskUntilAStateGoesToIt) {
    struct Step {
        const char* what;
        std::uint8_t seat;
        std::function<void(Seats&)> act;
        bool want;
    };
    const Bytes state(40, 0x33);
    const Bytes gone_by(8, 0x11);
    const std::vector<Step> steps = {
        {"never asked", 1, [](Seats&) {}, false},
        {"asked by its backup", 1, [](Seats& r) { r.m.handle_room_message(1, state_request(100, 0)); }, false},
        {"asked whole", 1, [](Seats& r) { r.m.handle_room_message(1, state_request(200, 1)); }, true},
        {"a later ask by backup keeps it", 1, [](Seats& r) { r.m.handle_room_message(1, state_request(300, 0)); },
         true},
        {"told the frame is gone by", 1, [&](Seats& r) { r.m.send_board_state(1, 300, gone_by); }, true},
        {"sent the state", 1, [&](Seats& r) { r.m.send_board_state(1, 300, state); }, false},
        {"another seat's whole ask", 2, [](Seats& r) { r.m.handle_room_message(2, state_request(50, 1)); }, true},
        {"that seat gone from the room", 2, [](Seats& r) { r.m.seats[2].present = false; }, false},
        {"our own seat", 0, [](Seats& r) { r.m.room.seats[0].wants_whole = true; }, false},
        {"past the seats", 4, [](Seats&) {}, false},
    };
    Seats r(0);
    for (const Step& s : steps) {
        s.act(r);
        EXPECT_EQ(r.m.wants_whole(s.seat), s.want) << s.what;
    }
}

TEST(CabinetMessages, PartingLetsTheCabinetGoOnlyWithItsFlag) {
    struct Case {
        const char* what;
        Bytes message;
        bool want_let_go, want_idle;
    };
    Bytes flagged = with_frame(16, 500), zero = with_frame(16, 500);
    flagged.push_back(1);
    zero.push_back(2);
    const Case cases[] = {
        {"no flag byte", with_frame(16, 500), false, false},
        {"flag 1", flagged, true, true},
        {"a flag other than 1", zero, false, false},
    };
    for (const Case& c : cases) {
        Seats r(1);
        r.m.handle_room_message(2, c.message);
        EXPECT_TRUE(r.m.room.seats[2].parted) << c.what;
        EXPECT_EQ(r.m.room.seats[2].let_go, c.want_let_go) << c.what;
        EXPECT_EQ(r.let_go, (std::vector<std::tuple<std::uint8_t, std::uint64_t, bool>>{{2, 500, c.want_let_go}}))
            << c.what;
        EXPECT_EQ(r.m.room.idle[2].idle, c.want_idle) << c.what;
        if (c.want_idle) {
            EXPECT_EQ(r.m.room.idle[2].first_idle, 501u) << c.what;
        }
    }
}

TEST(CabinetMessages, TheAuthorityHandsAnIdleCabinetOverFromAMultipleOf32) {
    struct Case {
        const char* what;
        Bytes body;  // after the kind byte
        bool idle, known;
        std::uint64_t want;  // 0: nothing sent
        bool to_all;
    };
    auto ask = [](std::uint64_t wanted, std::uint64_t at, std::uint32_t rate) {
        Bytes b;
        net::put_u64(b, wanted);
        if (at) {
            net::put_u64(b, at);
            net::put_u32(b, rate);
        }
        return b;
    };
    // Its front 1000 and ours 1010; our pace is the default 57.52.
    const Case cases[] = {
        {"no wanted frame: its front + 8", {}, true, false, 1024, true},
        {"a wanted frame past that", ask(1100, 0, 0), true, false, 1120, true},
        {"behind us, 2 frames a second faster: its front + 3608", ask(1100, 990, 59'520), true, false, 4608, true},
        
        {"behind us, 5.75 faster: the meeting", ask(1100, 990, 63'270), true, false, 1376, true},
        {"its meeting too far off", ask(9000, 990, 59'520), true, false, 0, false},
        {"not idle: nothing", {}, false, false, 0, false},
        {"its hand-back known: sent again to it alone", {}, true, true, 2016, false},
    };
    for (const Case& c : cases) {
        Seats r(0);
        r.line(0, 0, 1010);
        r.line(2, 0, 1000);
        r.m.room.idle[2] = net::IdleRecord{c.idle, 900, c.known ? 2016u : 0u, c.known, false};
        Bytes message{12};
        message.insert(message.end(), c.body.begin(), c.body.end());
        r.m.handle_room_message(2, message);
        const std::vector<Bytes> to_seat = c.want ? std::vector<Bytes>{handed(2, c.want)} : std::vector<Bytes>{};
        EXPECT_EQ(r.queued(2), to_seat) << c.what;
        EXPECT_EQ(r.queued(1), c.to_all ? to_seat : std::vector<Bytes>{}) << c.what;
        if (c.to_all) {
            EXPECT_EQ(r.m.room.idle[2].hand_back, c.want) << c.what;
            EXPECT_EQ(r.taken, (std::vector<std::pair<std::uint8_t, std::uint64_t>>{{2, c.want}})) << c.what;
        }
        EXPECT_EQ(c.want % 32, 0u) << c.what;
    }
    Seats not_authority(1);
    not_authority.m.room.idle[2].idle = true;
    not_authority.m.handle_room_message(2, Bytes{12});
    EXPECT_TRUE(not_authority.queued(2).empty()) << "only the authority answers";
}

// We stepped aside: our idle cabinet comes from the authority's inputs until the frame it hands
// it back from, and ours wait until our front reaches that frame.
TEST(CabinetMessages, OurIdleCabinetIsFedByTheRoomUntilItComesBack) {
    Seats r(1);
    r.line(1, 0, 401);
    ASSERT_TRUE(r.m.step_aside(400));
    r.m.give_input(401, 0x99);  // takes effect: held
    ASSERT_TRUE(r.m.room.stepped_aside);
    auto feed = [&](std::uint64_t first, std::size_t n) {
        Bytes b;
        net::put_u32(b, 1);
        net::put_u32(b, 0);
        net::put_u16(b, 0);
        net::PeerTiming timing;
        net::write_timing(b, timing, 0, 1);
        net::put_u8(b, 3);
        for (int i = 0; i < 3; ++i) net::put_u64(b, 0);
        net::put_u8(b, 1);
        net::put_u8(b, 1);  // our cabinet
        net::put_u64(b, first);
        net::put_u8(b, static_cast<std::uint8_t>(n));
        for (std::size_t i = 0; i < n; ++i) net::put_u32(b, net::kNoInput);
        net::Reader in(b);
        r.m.take_inputs(0, in);
    };
    feed(401, 60);
    EXPECT_EQ(r.m.room.timelines[1].front(), 461u) << "the authority's idle inputs for our cabinet are taken";

    r.m.handle_room_message(0, handed(1, 480));
    EXPECT_EQ(r.m.cabinet_back_frame(), 480u);
    r.m.give_input(470, 0x1);   // before the frame: the room's
    r.m.give_input(480, 0x2);   // held until our front gets there
    r.m.give_input(481, 0x3);
    EXPECT_EQ(r.m.room.timelines[1].front(), 461u);
    feed(461, 40);  // the authority's run stops at the hand-back frame here
    const net::InputTimeline& ours = r.m.room.timelines[1];
    ASSERT_EQ(ours.front(), 482u);
    EXPECT_EQ(ours.words[479 - ours.first], net::kNoInput);
    EXPECT_EQ(ours.words[480 - ours.first], 0x2u);
    EXPECT_EQ(ours.words[481 - ours.first], 0x3u);
    r.m.give_input(482, 0x4);
    EXPECT_EQ(ours.front(), 483u) << "then ours go straight in";
}

TEST(CabinetMessages, TheHostWantsTheStateForAJoinerOfARunningGameAndTheJoinerWaitsForIt) {
    Seats joiner(255);
    joiner.m.in_game = false;
    joiner.m.host_key = joiner.m.seats[0].peer->peer_key();
    joiner.m.handle_room_message(0, Bytes{1, 2, 3, 1});
    EXPECT_EQ(joiner.m.our_seat, 2);
    EXPECT_TRUE(joiner.m.room.joining_in_progress);
    EXPECT_TRUE(joiner.m.room.wants_every_board);

    Seats before(255);
    before.m.in_game = false;
    before.m.host_key = before.m.seats[0].peer->peer_key();
    before.m.handle_room_message(0, Bytes{1, 2, 3, 0});
    EXPECT_FALSE(before.m.room.wants_every_board) << "a game that hasn't started: no state";
}
