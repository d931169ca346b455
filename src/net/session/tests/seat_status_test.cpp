// Seat status and the room's timing plan: message 19 read back in every shorter form it may take,
// the status sent with its round trips, plans kept only from the authority and numbered by it, our
// cabinet's frame move asked once, and the seats as the menus see them. python3's struct reads the
// messages as they go out.
#include "net/session/seat_status.hpp"

#include "net/session/session_impl.hpp"
#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::int64_t kT0 = 50'000'000'000;

// A room of `count` seats seen from `ours`, every other seat present and heard from, seat 0 hosting,
// on an injected clock; the notes kept.
struct Room {
    std::vector<std::string> notes;
    std::int64_t clock = kT0;
    net::Session::Impl m;

    explicit Room(std::uint8_t ours = 1, std::uint8_t count = 3)
        : m(nullptr, {}, 1) {
        m.callbacks.on_notice = [this](const std::string& t) { notes.push_back(t); };
        m.test_clock = [this] { return clock; };
        m.seat_count = count;
        m.our_seat = ours;
        m.host_seat = 0;
        m.is_host = ours == 0;
        m.in_game = true;
        for (std::uint8_t s = 0; s < count; ++s) {
            if (s == ours) continue;
            m.seats[s].present = true;
            m.seats[s].linked = true;
            m.seats[s].name = "p" + std::to_string(s);
        }
    }
    std::vector<Bytes> queued(std::uint8_t seat) const {
        std::vector<Bytes> out;
        for (const net::Piece& p : m.seats[seat].channel.out) out.push_back(p.bytes);
        return out;
    }
    void take(std::uint8_t from, Bytes message) { m.handle_room_message(from, message); }
};

// A full status message as a newer PC sends it.
Bytes full_status() {
    net::PlayerStatus st;
    st.kind = 1;
    st.board_mode = 1;
    st.input_mode = 2;
    st.input_delay = 0x0203;
    st.flag_d = 1;
    st.percent = 40;
    st.watching = 1;
    st.rollback_room = 7;
    st.delay_floor = 2;
    st.jitter = {-5, 6, -32768, 300};
    return net::encode_status(st, {0, 12, 65535, 30000});
}

TEST(SeatStatus, ShorterFormsReadWithTheirDefaultsAndBrokenOnesAreIgnored) {
    const Bytes whole = full_status();
    // Offsets in the message: flag d ends at 7, percent 8, watching 9, rollback room 10, floor 11,
    // the round-trip list 20, the jitter list 29.
    ASSERT_EQ(whole.size(), 29u);
    struct Case {
        std::size_t length;
        bool read;
        std::uint8_t percent, watching, rollback, floor;
        std::uint16_t second_round_trip;
        std::int16_t first_jitter;
    } cases[] = {
        {6, false, 0, 0, 0, 0, 0, 0},              // flag d missing
        {7, true, 255, 0, 255, 0, 65535, -32768},  // ends after flag d
        {8, true, 40, 0, 255, 0, 65535, -32768},   // after the percent
        {9, true, 40, 1, 255, 0, 65535, -32768},   // after watching
        {10, false, 0, 0, 0, 0, 0, 0},             // after the rollback room
        {11, false, 0, 0, 0, 0, 0, 0},             // after the delay floor
        {12, false, 0, 0, 0, 0, 0, 0},             // the round-trip list announced, none there
        {19, false, 0, 0, 0, 0, 0, 0},             // the list cut short
        {20, true, 40, 1, 7, 2, 12, -32768},       // after the round trips: jitter unknown
        {28, false, 0, 0, 0, 0, 0, 0},             // the jitter list cut short
        {29, true, 40, 1, 7, 2, 12, -5},
    };
    for (const Case& c : cases) {
        const auto st = net::read_status(std::span(whole).subspan(1, c.length - 1));
        ASSERT_EQ(st.has_value(), c.read) << c.length;
        if (!st) continue;
        EXPECT_EQ(st->kind, 1) << c.length;
        EXPECT_EQ(st->input_mode, 2) << c.length;
        EXPECT_EQ(st->input_delay, 0x0203) << c.length;
        EXPECT_EQ(st->flag_d, 1) << c.length;
        EXPECT_EQ(st->percent, c.percent) << c.length;
        EXPECT_EQ(st->watching, c.watching) << c.length;
        EXPECT_EQ(st->rollback_room, c.rollback) << c.length;
        EXPECT_EQ(st->delay_floor, c.floor) << c.length;
        EXPECT_EQ(st->round_trips[1], c.second_round_trip) << c.length;
        EXPECT_EQ(st->jitter[0], c.first_jitter) << c.length;
    }
}

TEST(SeatStatus, FieldsAreBoundedAndLongListsCut) {
    struct Case {
        Bytes body;  // after the kind byte
        std::uint8_t kind, board, input, flag, percent, watching, rollback;
    } cases[] = {
        {{9, 7, 3, 1, 0, 5, 0, 7, 0}, 4, 2, 2, 1, 255, 1, 255},  // percent byte 0: unknown
        {{4, 2, 2, 1, 0, 0, 1, 0, 1}, 4, 2, 2, 0, 0, 0, 0},      // 1: none done
        {{0, 0, 0, 0, 0, 0, 101, 0}, 0, 0, 0, 0, 100, 0, 255},   // 101
        {{1, 1, 1, 0, 0, 0, 200, 0}, 1, 1, 1, 0, 100, 0, 255},   // 200 read as 101
        {{1, 1, 1, 0, 0, 0, 255, 0}, 1, 1, 1, 0, 100, 0, 255},
    };
    for (const Case& c : cases) {
        Bytes body = c.body;
        if (body.size() == 9) body.insert(body.end(), {0, 0});  // the floor and an empty round-trip list
        const auto st = net::read_status(body);
        ASSERT_TRUE(st);
        EXPECT_EQ(st->kind, c.kind);
        EXPECT_EQ(st->board_mode, c.board);
        EXPECT_EQ(st->input_mode, c.input);
        EXPECT_EQ(st->flag_d, c.flag);
        EXPECT_EQ(st->percent, c.percent);
        EXPECT_EQ(st->watching, c.watching);
        EXPECT_EQ(st->rollback_room, c.rollback);
    }
    // Six round trips and six jitters: the first four kept, the rest read past.
    Bytes body{1, 1, 1, 0, 0, 0, 0, 0, 13, 3, 6};
    for (std::uint16_t v : {10, 20, 30, 40, 50, 60}) net::put_u16(body, v);
    body.push_back(6);
    for (std::uint16_t v : {1, 2, 3, 4, 5, 6}) net::put_u16(body, static_cast<std::uint16_t>(-v));
    const auto st = net::read_status(body);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->rollback_room, 12);
    EXPECT_EQ(st->delay_floor, 3);
    EXPECT_EQ(st->round_trips, (std::array<std::uint16_t, 4>{10, 20, 30, 40}));
    EXPECT_EQ(st->jitter, (std::array<std::int16_t, 4>{-1, -2, -3, -4}));
}

TEST(SeatStatus, OursGoesToTheSeatsHeardFromWithItsRoundTrips) {
    Room r(1, 4);
    r.m.seats[0].rtt = 45000;  // past the field's top
    r.m.seats[2].rtt = 18;
    r.m.seats[3].linked = false;  // not heard from yet: nothing to it
    net::PlayerStatus st;
    st.kind = 1;
    st.percent = 255;
    st.rollback_room = 255;
    r.m.set_status(st);
    const auto to_host = r.queued(0);
    ASSERT_EQ(to_host.size(), 1u);
    EXPECT_EQ(r.queued(2), to_host);
    EXPECT_TRUE(r.queued(3).empty());
    const auto back = net::read_status(std::span(to_host[0]).subspan(1));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->round_trips, (std::array<std::uint16_t, 4>{30000, 0, 18, 65535}));
    EXPECT_EQ(back->percent, 255);  // unknown, sent as 0
    EXPECT_EQ(to_host[0][7], 0);
    EXPECT_EQ(back->rollback_room, 255);

    // The same again sends nothing; the network turn sends it again once 2 s passed.
    r.m.set_status(st);
    EXPECT_EQ(r.queued(0).size(), 1u);
    r.clock += 2'000'000'000;
    r.m.status_turn(r.clock);
    EXPECT_EQ(r.queued(0).size(), 1u);
    r.clock += 1;
    r.m.status_turn(r.clock);
    EXPECT_EQ(r.queued(0).size(), 2u);
    // Without a seat, nothing goes.
    Room seatless(1, 2);
    seatless.m.our_seat = 255;
    seatless.m.set_status(st);
    seatless.m.status_turn(kT0 + 10'000'000'000);
    EXPECT_TRUE(seatless.queued(0).empty());
}

TEST(SeatStatus, AStatusTakenReplacesTheSeatsAndNotesWatching) {
    Room r(0, 2);
    const Bytes whole = full_status();
    r.take(1, whole);
    EXPECT_EQ(r.m.seats[1].status, *net::read_status(std::span(whole).subspan(1)));
    EXPECT_EQ(r.notes, std::vector<std::string>{"p1 is watching until their PC keeps up (the seat kept, the room plays on)"});
    // A shorter one replaces every field: the lists back to unknown, watching cleared.
    Bytes shorter(whole.begin(), whole.begin() + 9);
    shorter[8] = 0;
    r.take(1, shorter);
    EXPECT_EQ(r.m.seats[1].status.round_trips[1], 65535);
    EXPECT_EQ(r.m.seats[1].status.rollback_room, 255);
    EXPECT_EQ(r.notes.back(), "p1 stopped watching");
    // A sender beyond the room's seats is not stored.
    r.take(3, full_status());
    EXPECT_EQ(r.m.seats[3].status, net::PlayerStatus{});
    EXPECT_EQ(r.notes.size(), 2u);
}

net::TimingPlan plan(std::uint32_t number, std::uint8_t first_delay = 2) {
    return {number, {first_delay, 3, 4, 5}, {0, 1, 0, 2}};
}

TEST(TimingPlan, KeptOnlyFromTheAuthorityAndNewerFromTheSameSeat) {
    struct Step {
        std::uint8_t from;
        Bytes message;
        bool lose_host;     // the host stops counting: seat 1 becomes the authority
        bool taken;
        std::uint32_t held;  // the held plan's number after it
    };
    const Bytes seven = net::encode_timing_plan(plan(7));
    const Step steps[] = {
        {1, seven, false, false, 0},                        // not the authority
        {0, Bytes(seven.begin(), seven.end() - 1), false, false, 0},  // seven of its eight bytes
        {0, seven, false, true, 7},
        {0, net::encode_timing_plan(plan(7, 9)), false, false, 7},  // the same number again
        {0, net::encode_timing_plan(plan(5)), false, false, 7},     // lower
        {3, net::encode_timing_plan(plan(9)), false, false, 7},     // beyond the seats
        {0, net::encode_timing_plan(plan(8, 21)), false, false, 7},  // a delay past 20
        {0, net::encode_timing_plan({8, {2, 3, 4, 5}, {0, 13, 0, 0}}), false, false, 7},   // an ahead past 12
        {0, net::encode_timing_plan({8, {2, 3, 4, 5}, {0, 243, 0, 0}}), false, false, 7},  // -13
        {0, net::encode_timing_plan(plan(8)), false, true, 8},
        {0, net::encode_timing_plan({9, {2, 20, 4, 255}, {0, 244, 12, 0}}), false, true, 9},  // -12, -1: in range
        {0, net::encode_timing_plan(plan(9)), true, false, 9},  // the host while seat 1 is the authority
        {1, net::encode_timing_plan(plan(3)), true, true, 3},   // a new authority: whatever its number
    };
    Room r(2, 3);
    for (const Step& s : steps) {
        if (s.lose_host) r.m.room.seats[0].lost = true;
        const std::size_t notes = r.notes.size();
        r.take(s.from, s.message);
        EXPECT_EQ(r.notes.size(), notes + (s.taken ? 1 : 0)) << int(s.from) << " " << s.message.size();
        EXPECT_EQ(r.m.plan.number, s.held);
    }
    EXPECT_EQ(r.m.plan_seat, 1);
    EXPECT_EQ(r.m.plan_counter, 9u);  // the highest seen
    EXPECT_EQ(r.notes.back(), "the room's timing plan 3 from seat 2: seat 1 delay 2 ahead 0, seat 2 delay 3 ahead 1, "
                              "seat 3 delay 4 ahead 0");
    EXPECT_EQ(net::describe_timing_plan(plan(1), 0), "");
    EXPECT_EQ(net::describe_timing_plan(plan(1), 9), "seat 1 delay 2 ahead 0, seat 2 delay 3 ahead 1, "
                                                      "seat 3 delay 4 ahead 0, seat 4 delay 5 ahead 2");
}

TEST(TimingPlan, TheAuthorityNumbersItsPlansAboveEverySeen) {
    Room r(0, 2);
    const std::array<std::uint8_t, 4> delays{2, 2, 0, 0}, aheads{0, 1, 0, 0};
    r.m.set_timing_plan(delays, aheads);
    r.m.set_timing_plan(delays, aheads);
    auto sent = r.queued(1);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], sent[1]);  // sent twice under one number, noted once
    EXPECT_EQ(sent[0], net::encode_timing_plan({1, delays, aheads}));
    EXPECT_EQ(r.notes, std::vector<std::string>{"the room's timing plan 1 (ours, the authority's): seat 1 delay 2 ahead 0, "
                                                "seat 2 delay 2 ahead 1"});
    r.m.set_timing_plan(delays, {0, 2, 0, 0});  // one lead changed: the next number
    EXPECT_EQ(net::read_timing_plan(std::span(r.queued(1).back()).subspan(1))->number, 2u);

    // A seat that becomes the authority numbers above every plan it saw.
    Room other(1, 2);
    other.take(0, net::encode_timing_plan(plan(40)));
    other.m.set_timing_plan(delays, aheads);  // not the authority: nothing, the counter stays
    EXPECT_TRUE(other.queued(0).empty());
    EXPECT_EQ(other.m.plan_counter, 40u);
    other.m.room.seats[0].lost = true;
    other.m.set_timing_plan(delays, aheads);
    ASSERT_EQ(other.queued(0).size(), 1u);
    EXPECT_EQ(net::read_timing_plan(std::span(other.queued(0)[0]).subspan(1))->number, 41u);
    // Watching, or before the game runs: nothing.
    Room watching(0, 2);
    watching.m.watching = true;
    watching.m.set_timing_plan(delays, aheads);
    Room waiting(0, 2);
    waiting.m.in_game = false;
    waiting.m.set_timing_plan(delays, aheads);
    EXPECT_TRUE(watching.queued(1).empty());
    EXPECT_TRUE(waiting.queued(1).empty());
}

TEST(FrameMove, AskedOnceOfTheAuthorityWithItsSpeed) {
    struct Case {
        double speed;
        std::uint32_t sent;
    } cases[] = {{-3.5, 0}, {57.52, 57520}, {0.0009, 0}, {1e12, 0xFFFFFFFFu}, {std::nan(""), 0}};
    for (const Case& c : cases) {
        const Bytes m = net::encode_frame_move(1, 2, 3, c.speed);
        ASSERT_EQ(m.size(), 29u);
        net::Reader in(m, 25);
        EXPECT_EQ(in.u32(), c.sent) << c.speed;
    }

    Room r(2, 3);
    EXPECT_FALSE(r.m.move_taking_frame(900, 700, 58));  // not joined in progress
    r.m.room.joining_in_progress = true;
    EXPECT_FALSE(r.m.move_taking_frame(900, 700, 58));  // no taking frame yet
    r.m.room.take_over = 800;
    r.m.room.take_over_known = true;
    EXPECT_TRUE(r.m.move_taking_frame(0, 700, 57.52));
    const auto sent = r.queued(0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], net::encode_frame_move(800, 0, 700, 57.52));
    EXPECT_TRUE(r.queued(1).empty());
    EXPECT_EQ(r.notes.back(), "our cabinet's frame 800 out of reach: asked to move it (not gaining: not taken after all)");
    EXPECT_FALSE(r.m.move_taking_frame(900, 710, 58));  // once
    EXPECT_EQ(r.queued(0).size(), 1u);

    Room authority(0, 2);
    authority.m.room.joining_in_progress = true;
    authority.m.room.take_over_known = true;
    EXPECT_FALSE(authority.m.move_taking_frame(900, 700, 58));
    Room mover(1, 2);
    mover.m.room.joining_in_progress = true;
    mover.m.room.take_over = 640;
    mover.m.room.take_over_known = true;
    EXPECT_TRUE(mover.m.move_taking_frame(960, 600, 60));
    EXPECT_EQ(mover.notes.back(), "our cabinet's frame 640 out of reach: asked to move it to 960");
}

TEST(RoomSeats, BuiltViewsForTheRoomAndTheHostsOnASpectator) {
    Room r(0, 2);
    r.m.player_name = "ann";
    r.m.seats[1].name = "bo";
    r.m.seats[1].rtt = 31;
    r.m.seats[1].address = {0x0A000002, 9};
    r.m.seats[1].address_confirmed = true;
    const auto views = r.m.room_seats();
    EXPECT_EQ(views[0].kind, 2);
    EXPECT_EQ(views[0].name, "ann");
    EXPECT_EQ(views[1].kind, 4);
    EXPECT_EQ(views[1].round_trip_ms, 31);
    EXPECT_EQ(views[1].path, 1);  // a private address: this network
    EXPECT_EQ(views[2], net::SeatView{});
    EXPECT_EQ(views[3], net::SeatView{});
    EXPECT_EQ(r.m.seat_names(), (std::vector<std::string>{"ann", "bo"}));

    // A player watching until its PC keeps up shows its percentage; one who left and said goodbye,
    // and a free seat named after the start's record.
    Room big(0, 4);
    big.m.room.idle[1].idle = true;
    big.m.seats[1].status.percent = 64;
    big.m.seats[1].address = {0x5DB8D822, 9};
    big.m.seats[1].address_confirmed = true;
    big.m.internet_address = net::Address{0x5DB8D822, 40000};
    big.m.seats[2].left = true;
    big.m.room.seats[2].said_goodbye = true;
    big.m.seats[3].present = false;
    big.m.room.start = net::StartInfo{};
    big.m.room.start->names[3] = "cy";
    const auto b = big.m.room_seats();
    EXPECT_EQ(b[1].kind, 3);
    EXPECT_EQ(b[1].progress_kind, 2);
    EXPECT_EQ(b[1].progress, 64);
    EXPECT_EQ(b[1].path, 2);
    EXPECT_TRUE(b[1].same_public_address);
    EXPECT_EQ(b[2].kind, 5);
    EXPECT_EQ(b[2].name, "p2");
    EXPECT_TRUE(b[2].said_goodbye);
    EXPECT_EQ(b[3].kind, 1);
    EXPECT_EQ(b[3].name, "cy");
    EXPECT_EQ(big.m.seat_names(), (std::vector<std::string>{"", "p1", "p2", ""}));

    // A spectator: the host's views as they came, beyond the host's seat count too.
    Room watcher(255, 2);
    watcher.m.watching = true;
    watcher.m.watch_room[3].kind = 4;
    watcher.m.watch_room[3].name = "far";
    const auto w = watcher.m.room_seats();
    EXPECT_EQ(w[3].name, "far");
    EXPECT_EQ(w[0], net::SeatView{});
}

// A dropped seat is free for a joiner, while its view keeps who played there: the name, the country
// and whether they said goodbye first.
TEST(RoomSeats, ADroppedSeatKeepsItsPlayersNameCountryAndGoodbye) {
    struct Case {
        const char* what;
        const char* name;
        bool goodbye;
        std::uint8_t kind;
    } cases[] = {
        {"gone quiet", "Cy", false, 5},
        {"said goodbye first", "Cy", true, 5},
        {"nameless, gone quiet", "", false, 1},
        {"nameless, said goodbye first", "", true, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Room r(0, 3);
        r.m.seats[2].name = c.name;
        r.m.seats[2].country = "de";
        if (c.goodbye) {
            r.m.room.seats[2].said_goodbye = true;
            r.m.seat_left(2);
        }
        r.m.drop_seat(2, 401);
        const net::SeatView v = r.m.room_seats()[2];
        EXPECT_EQ(v.kind, c.kind);
        EXPECT_EQ(v.name, c.kind == 5 ? c.name : "");
        EXPECT_EQ(v.country, c.kind == 5 ? "de" : "");
        EXPECT_EQ(v.said_goodbye, c.goodbye);
        EXPECT_EQ(r.m.seat_names()[2], "");
    }
}

constexpr char kReader[] = R"(import struct, sys
b = open(sys.argv[1], 'rb').read()
at = 0
while at < len(b):
    n, = struct.unpack_from('<H', b, at)
    m = b[at + 2:at + 2 + n]
    at += 2 + n
    if m[0] == 19:
        kind, board, inputs, delay, d, pct, watching, room, floor, rn = struct.unpack_from('<BBBHBBBBBB', m, 1)
        rts = struct.unpack_from('<%dH' % rn, m, 12)
        jn = m[12 + 2 * rn]
        jit = struct.unpack_from('<%dh' % jn, m, 13 + 2 * rn)
        assert len(m) == 13 + 2 * rn + 2 * jn
        print(19, kind, board, inputs, delay, d, pct - 1 if pct else 255, watching, room - 1 if room else 255, floor,
              *rts, *jit)
    elif m[0] == 33:
        assert len(m) == 13
        print(33, *struct.unpack_from('<I8B', m, 1))
    elif m[0] == 34:
        assert len(m) == 29
        print(34, *struct.unpack_from('<QQQI', m, 1))
)";

TEST(SeatStatus, TheMessagesReadTheSameInPython) {
    net::PlayerStatus unknown;
    const std::vector<Bytes> messages{full_status(), net::encode_status(unknown, {0, 65535, 65535, 65535}),
                                      net::encode_timing_plan(plan(0x01020304)),
                                      net::encode_frame_move(1ull << 40, 77, 5, 60.25)};
    const std::string folder = testsupport::fresh_folder("seat_status");
    {
        std::ofstream out(folder + "messages", std::ios::binary);
        for (const Bytes& m : messages) {
            const char n[2] = {char(m.size() & 0xFF), char(m.size() >> 8)};
            out.write(n, 2);
            out.write(reinterpret_cast<const char*>(m.data()), std::streamsize(m.size()));
        }
    }
    std::ofstream(folder + "reader.py") << kReader;
    const auto r = testsupport::run_program({"/usr/bin/python3", folder + "reader.py", folder + "messages"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output,
              "19 1 1 2 515 1 40 1 7 2 0 12 65535 30000 -5 6 -32768 300\n"
              "19 0 0 0 65535 0 255 0 255 0 0 65535 65535 65535 -32768 -32768 -32768 -32768\n"
              "33 16909060 2 0 3 1 4 0 5 2\n"
              "34 1099511627776 77 5 60250\n");
}

}  // namespace
