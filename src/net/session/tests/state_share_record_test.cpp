// A sharing player's side of every board's state, on a session record driven directly: whom it
// takes the parts request and the plan from, its share sent once whether the plan or its chunks
// come first, a chunk of its own that differs from the plan named in kind 29 instead, and chunks
// asked again sent from what it kept.
#include "net/session/session_impl.hpp"

#include "support/board_states.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t kLoopback = 0x7F000001u;

// We sit at seat 1 of three; seat 0 hosts, seat 2 joins.
struct Sharer {
    // Declared before m because the notice callback given to m writes here. In the same way state
    // must stand before chunks, which is cut from it. The state cuts into three chunks: 0 is the
    // 300-byte lead, 1 the first board, and 2 the second board, packed against 1.
    std::vector<std::string> notes;
    net::Session::Impl m;
    Bytes state = sessiontest::joined({Bytes(300, 0x5a), sessiontest::board(5000, 1), sessiontest::board(5000, 2)});
    std::vector<net::StateChunk> chunks = net::cut_state(state);

    Sharer() : m(nullptr, callbacks(), 1) {
        m.seat_count = 3;
        m.our_seat = 1;
        m.host_seat = 0;
        for (std::uint8_t s : {0, 2}) {
            m.seats[s].present = true;
            m.seats[s].linked = true;
            m.seats[s].address = {kLoopback, static_cast<std::uint16_t>(9 + s)};
            // The private half of each generated key is dropped at once. Nothing here plays the
            // other end, so tests look at the queued pieces rather than at anything sent.
            m.seats[s].peer = net::PeerChannel::make(m.keys, net::KeyPair::generate().public_key());
        }
    }
    net::Session::Callbacks callbacks() {
        net::Session::Callbacks c;
        // The callback holds this object's address, so a Sharer has to stay where it was built and
        // not be copied or moved.
        c.on_notice = [this](const std::string& text) { notes.push_back(text); };
        return c;
    }
    void message(std::uint8_t from, const Bytes& bytes) { m.handle_room_message(from, bytes); }
    // Deals the chunks out in turn: 0 and 2 to seat 0, and 1 to seat 1, which is us. So chunk 1 is
    // the only one we should send to the joiner. The default wrong_check of 99 is past the last
    // chunk and alters nothing; a real number flips one bit of that chunk's check, as if the
    // host's state differed there.
    Bytes plan(std::uint64_t frame, std::uint32_t wrong_check = 99) const {
        net::ChunkPlan p{frame, static_cast<std::uint32_t>(state.size()), {}, {2}};
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            p.entries.push_back(net::plan_entry(chunks[i], static_cast<std::uint8_t>(i % 2)));
            if (i == wrong_check) p.entries.back().check ^= 1;
        }
        return net::write_chunk_plan(p);
    }
    // Whole messages queued to a seat (their pieces joined).
    std::vector<Bytes> queued(std::uint8_t s) const {
        // A piece with flag 2 ends a message, and the exchange empties the buffer for the next
        // one. The queue itself is only read, so each call returns everything queued since the
        // start, and a message without its last piece is left out.
        std::vector<Bytes> out;
        Bytes at;
        for (const net::Piece& p : m.seats[s].channel.out) {
            at.insert(at.end(), p.bytes.begin(), p.bytes.end());
            if (p.flags & 2) out.push_back(std::exchange(at, {}));
        }
        return out;
    }
    // Kind 28 carries a chunk: the kind byte, the frame as 8 bytes, the chunk's number as 4, then
    // the packed bytes as a blob. The frame is fixed at 600, which all the transfers here use.
    Bytes chunk_message(std::uint32_t n) const {
        Bytes b{28};
        net::put_u64(b, 600);
        net::put_u32(b, n);
        net::write_blob(b, chunks[n].packed);
        return b;
    }
};

// The kind byte and the frame, 9 bytes in all. That is a whole parts request (26); for kind 30 the
// count and the numbers are added after it.
Bytes frame_message(std::uint8_t kind, std::uint64_t frame) {
    Bytes b{kind};
    net::put_u64(b, frame);
    return b;
}

TEST(StateShareRecord, ThePartsRequestAndThePlanComeOnlyFromTheHost) {
    Sharer s;
    ASSERT_EQ(s.chunks.size(), 3u);
    s.message(2, frame_message(26, 600));
    EXPECT_EQ(s.m.share_frame, 0u) << "from a seat that neither hosts nor leads";
    s.message(0, frame_message(26, 600));
    EXPECT_EQ(s.m.share_frame, 600u);
    EXPECT_TRUE(s.m.share_pending);
    // A request for an earlier frame must not replace the one already under way, or the plan for
    // 600 further down would find no match.
    s.message(0, frame_message(26, 500));
    EXPECT_EQ(s.m.share_frame, 600u) << "only a later frame";
    s.m.offer_chunks(600, s.chunks);
    // Each of these two is wrong in one respect only: the first has the right frame but the wrong
    // sender, the second the right sender but frame 601. The chunks are already offered, so
    // accepting either would queue something at once.
    s.message(2, s.plan(600));
    s.message(0, s.plan(601));
    EXPECT_TRUE(s.queued(2).empty()) << "a plan from the joiner, and one for another frame";
    s.message(0, s.plan(600));
    // The plan names us for chunk 1 alone, so that is all that goes out, although we hold all
    // three chunks.
    EXPECT_EQ(s.queued(2), std::vector<Bytes>{s.chunk_message(1)});
}

TEST(StateShareRecord, OurShareGoesOutOnceWhicheverComesFirst) {
    struct Case {
        const char* what;
        bool plan_first;
        std::uint32_t wrong_check;
        std::vector<Bytes> want;
        std::string line;
    };
    // Used only to build the expected messages. They can be compared byte for byte with another
    // Sharer's because both build and cut the same state.
    Sharer ref;
    // Kind 29 names chunks its sender won't send: the frame, a count of 1, then number 1.
    Bytes missing{29};
    net::put_u64(missing, 600);
    net::put_u32(missing, 1);
    net::put_u32(missing, 1);
    // A wrong_check of 1 falls on our own chunk, so we must name it instead of sending bytes that
    // don't match the plan. A wrong_check of 2 falls on seat 0's chunk: ours still goes out and
    // nothing is named.
    const Case cases[] = {
        {"plan first", true, 99, {ref.chunk_message(1)}, "every board's state at frame 600: 1 chunks of it sent to the joiner, 0 left to the host (ours differ)"},
        {"chunks first", false, 99, {ref.chunk_message(1)}, "every board's state at frame 600: 1 chunks of it sent to the joiner, 0 left to the host (ours differ)"},
        {"ours differs from the plan", true, 1, {missing}, "every board's state at frame 600: 0 chunks of it sent to the joiner, 1 left to the host (ours differ)"},
        {"another's chunk differs: not ours to name", true, 2, {ref.chunk_message(1)}, "every board's state at frame 600: 1 chunks of it sent to the joiner, 0 left to the host (ours differ)"},
    };
    for (const Case& c : cases) {
        Sharer s;
        s.message(0, frame_message(26, 600));
        if (c.plan_first) s.message(0, s.plan(600, c.wrong_check));
        s.m.offer_chunks(600, s.chunks);
        if (!c.plan_first) s.message(0, s.plan(600, c.wrong_check));
        // By now both the plan and the chunks have come, in one order or the other. Giving each a
        // second time must queue nothing more and add no second notice, which the exact
        // comparisons below would show.
        s.m.offer_chunks(600, s.chunks);
        s.message(0, s.plan(600, c.wrong_check));
        EXPECT_EQ(s.queued(2), c.want) << c.what;
        EXPECT_EQ(s.notes, std::vector<std::string>{c.line}) << c.what;
        // The differing chunk is named to the joiner, not to the host. It is the joiner that then
        // asks the host for it.
        EXPECT_TRUE(s.queued(0).empty()) << c.what;
    }
}

TEST(StateShareRecord, ChunksAskedAgainGoFromWhatWeKept) {
    Sharer s;
    s.message(0, frame_message(26, 600));
    // No plan ever comes in this test. Offering the chunks sends nothing by itself, but they are
    // kept, and that is enough to answer a later request.
    s.m.offer_chunks(600, s.chunks);
    auto resend = [](std::uint64_t frame, std::vector<std::uint32_t> numbers) {
        Bytes b = frame_message(30, frame);
        net::put_u32(b, static_cast<std::uint32_t>(numbers.size()));
        for (std::uint32_t n : numbers) net::put_u32(b, n);
        return b;
    };
    s.message(2, resend(599, {0}));
    s.message(2, resend(600, {}));
    EXPECT_TRUE(s.queued(2).empty()) << "another frame, no numbers";
    // The answer keeps the order asked for, 2 before 0, and number 99 is skipped without losing
    // the 0 after it. The plan's sharing out plays no part: any chunk we hold can be asked of us.
    s.message(2, resend(600, {2, 99, 0}));
    EXPECT_EQ(s.queued(2), (std::vector<Bytes>{s.chunk_message(2), s.chunk_message(0)})) << "the numbers past ours passed over";
}

TEST(StateShareRecord, TheHostAsksOnlyPlayersThatRunEveryBoard) {
    struct Case {
        const char* what;
        std::uint8_t board_mode;
        bool linked, asked_itself;
        std::vector<std::uint8_t> want;
    };
    // Seat 1 is asked only if it is linked, reports board_mode 1, and the joiner at seat 2 has not
    // asked for the state itself. Each case after the first breaks one of these and expects nobody
    // to be asked.
    const Case cases[] = {
        {"a player on every board shares", 1, true, false, {1}},
        {"a player on one board does not", 2, true, false, {}},
        {"nor one never heard", 1, false, false, {}},
        {"a joiner that asked for the state itself gets it from the host alone", 1, true, true, {}},
    };
    for (const Case& c : cases) {
        Sharer s;  // the same room, seen from the host's seat
        // The constructor set the record up as seat 1, so the seats are turned round: seat 0
        // becomes us and is no longer a peer, and seat 1 needs the channel it was never given.
        s.m.our_seat = 0;
        s.m.is_host = true;
        s.m.seats[0].present = false;
        s.m.seats[1].present = true;
        s.m.seats[1].linked = c.linked;
        s.m.seats[1].peer = net::PeerChannel::make(s.m.keys, net::KeyPair::generate().public_key());
        s.m.seats[1].status.board_mode = c.board_mode;
        s.m.seats[2].wants_state = true;
        s.m.checks.asked_boards[2] = c.asked_itself;
        // The returned list is the seats asked. The frame is noted as the joiner's only when
        // somebody was asked; otherwise joiner_frame stays 0 and nothing is queued to seat 1.
        EXPECT_EQ(s.m.ask_for_parts(600), c.want) << c.what;
        EXPECT_EQ(s.m.joiner_frame, c.want.empty() ? 0u : 600u) << c.what;
        EXPECT_EQ(s.queued(1).size(), c.want.size()) << c.what << ": the parts request";
    }
}

TEST(StateShareRecord, TheJoinerKeepsWhatASharerSentBeforeThePlan) {
    Sharer s;  // the same room, seen from the joiner's seat
    s.m.our_seat = 2;
    // Both flags are set by hand to put the record in the middle of joining with every board
    // wanted, without going through the join itself.
    s.m.room.joining_in_progress = s.m.room.wants_every_board = true;
    s.m.seats[2].present = false;
    s.m.seats[1].present = s.m.seats[1].linked = true;
    s.m.seats[1].peer = net::PeerChannel::make(s.m.keys, net::KeyPair::generate().public_key());
    // An optional tells "never called" from "called with an empty state".
    std::optional<Bytes> came;
    s.m.callbacks.on_state_came = [&](std::uint8_t, std::uint64_t, Bytes state) { came = std::move(state); };
    Bytes missing{29};
    net::put_u64(missing, 600);
    net::put_u32(missing, 1);
    net::put_u32(missing, 2);
    // Neither message can be checked yet, since the checks and the senders are in the plan. They
    // have to be held until it comes and then used as though they had just arrived.
    s.message(1, s.chunk_message(1));
    s.message(1, missing);
    s.message(0, s.plan(600));
    EXPECT_TRUE(s.m.intake.received(1)) << "the sharer's chunk that came first";
    Bytes again{30};
    net::put_u64(again, 600);
    net::put_u32(again, 1);
    net::put_u32(again, 2);
    // Only chunk 2 is asked for. Chunk 1 is in already, and chunk 0 is the host's to send by the
    // plan, so it is simply waited for.
    EXPECT_EQ(s.queued(0), std::vector<Bytes>{again}) << "the chunk the sharer could not send, asked of the host";
    s.message(0, s.chunk_message(0));
    s.message(0, s.chunk_message(2));
    ASSERT_TRUE(came.has_value());
    EXPECT_EQ(*came, s.state);
    // What was held back has been used up, so nothing of this transfer is left for a later one.
    EXPECT_TRUE(s.m.early_state.empty());
}

// A joiner at seat 2 of three: chunk i planned from seat i % 2, three boards of 1.5 MiB.
struct Joiner {
    net::Session session{{}, 1};
    net::Session::Impl& m = session.impl_for_tests();
    // Each board of 1.5 MiB cuts into 1 and 0.5 MiB, which makes six chunks: 0, 2 and 4 come from
    // the host, and 1, 3 and 5 from seat 1. Those of the second and third boards pack against
    // chunks 0 and 1.
    Bytes state = sessiontest::joined({sessiontest::board(3 << 19, 1), sessiontest::board(3 << 19, 2),
                                       sessiontest::board(3 << 19, 3)});
    std::vector<net::StateChunk> chunks = net::cut_state(state);
    std::optional<Bytes> came;

    Joiner() {
        m.seat_count = 3;
        m.our_seat = 2;
        m.host_seat = 0;
        m.room.joining_in_progress = m.room.wants_every_board = true;
        for (std::uint8_t s : {0, 1}) {
            m.seats[s].present = m.seats[s].linked = true;
            m.seats[s].address = {kLoopback, static_cast<std::uint16_t>(9 + s)};
            m.seats[s].peer = net::PeerChannel::make(m.keys, net::KeyPair::generate().public_key());
        }
        m.callbacks.on_state_came = [this](std::uint8_t, std::uint64_t, Bytes got) { came = std::move(got); };
    }
    Bytes chunk(std::uint32_t n, bool damaged = false) const {
        Bytes b{28};
        net::put_u64(b, 600);
        net::put_u32(b, n);
        Bytes packed = chunks[n].packed;
        // One bit of a copy is flipped. The length stays the same, so a damaged chunk adds as many
        // bytes to the transfer line as a good one, and chunks keeps the true bytes for sending it
        // again.
        if (damaged) packed.back() ^= 0x40;
        net::write_blob(b, packed);
        return b;
    }
    // The host's plan for frame 600 arrives.
    void plan_comes() {
        net::ChunkPlan plan{600, static_cast<std::uint32_t>(state.size()), {}, {2}};
        for (std::size_t i = 0; i < chunks.size(); ++i)
            plan.entries.push_back(net::plan_entry(chunks[i], static_cast<std::uint8_t>(i % 2)));
        m.handle_room_message(0, net::write_chunk_plan(plan));
    }
};

TEST(StateShareRecord, TheTransferLineAsTheChunksCome) {
    Joiner j;
    net::Session& session = j.session;
    net::Session::Impl& m = j.m;
    const std::vector<net::StateChunk>& chunks = j.chunks;
    // The test speaks of chunks up to number 5 by name.
    ASSERT_GE(chunks.size(), 6u);
    const auto chunk = [&](std::uint32_t n, bool damaged = false) { return j.chunk(n, damaged); };
    EXPECT_EQ(session.transfer_line(), "") << "no transfer yet";
    j.plan_comes();

    const std::string count = " of " + std::to_string(chunks.size()) + " (";
    // Sizes are added before the division, as the line gives one rounded figure per seat. Two
    // chunks of 1536 bytes make 3 KB, where rounding each first would give 2.
    const auto kb = [&](std::initializer_list<std::size_t> sizes) {
        std::size_t sum = 0;
        for (std::size_t z : sizes) sum += z;
        return std::to_string(sum / 1024) + " KB";
    };
    const std::size_t p0 = chunks[0].packed.size(), p1 = chunks[1].packed.size(), p3 = chunks[3].packed.size();
    // The line counts seats from 1, so "seat 1" is the host at index 0 and "seat 2" the helper at
    // index 1.
    EXPECT_EQ(session.transfer_line(), "chunks in 0" + count + "seat 1 0 KB, seat 2 0 KB), asked again 0");
    m.handle_room_message(0, chunk(0));
    m.handle_room_message(1, chunk(1));
    EXPECT_EQ(session.transfer_line(),
              "chunks in 2" + count + "seat 1 " + kb({p0}) + ", seat 2 " + kb({p1}) + "), asked again 0");
    // Seat 2 names chunk 5 as not its to send, and its chunk 3 comes damaged: both asked of the host.
    Bytes missing{29};
    net::put_u64(missing, 600);
    net::put_u32(missing, 1);
    net::put_u32(missing, 5);
    m.handle_room_message(1, missing);
    m.handle_room_message(1, chunk(3, true));
    // The damaged chunk's bytes count as received from seat 2, but it is not among the chunks in,
    // which stay at 2. The two asked again are 5, which was named, and 3, which came bad.
    EXPECT_EQ(session.transfer_line(),
              "chunks in 2" + count + "seat 1 " + kb({p0}) + ", seat 2 " + kb({p1, p3}) + "), asked again 2");
    // The host sends its own even chunks and the two asked of it again. It may deliver 3 and 5
    // although the plan gave them to seat 1.
    for (std::uint32_t n = 2; n < chunks.size(); ++n)
        if (n % 2 == 0 || n == 3 || n == 5) m.handle_room_message(0, chunk(n));
    for (std::uint32_t n = 7; n < chunks.size(); n += 2) m.handle_room_message(1, chunk(n));
    ASSERT_TRUE(j.came.has_value());
    EXPECT_EQ(*j.came, j.state);
    EXPECT_EQ(session.transfer_line(), "") << "the transfer ended";
}


// Chunks that don't come: a helper quiet for 5 s has its chunks asked of the host once; after 15 s
// with no chunk at all every missing one is asked again, then not before another 15 s.
TEST(StateShareRecord, ChunksThatDontComeAreAskedOfTheHost) {
    Joiner j;
    net::Session::Impl& m = j.m;
    const std::vector<net::StateChunk>& chunks = j.chunks;
    ASSERT_GE(chunks.size(), 6u);
    // The clock counts nanoseconds and moves only when the test sets it, so the limits of 5 and 15
    // s are tried without waiting.
    std::int64_t clock = 1'000'000'000'000;
    m.test_clock = [&] { return clock; };
    std::vector<std::string> notes;
    m.callbacks.on_notice = [&](const std::string& text) { notes.push_back(text); };
    const auto chunk = [&](std::uint32_t n) { return j.chunk(n); };
    // The chunk numbers of each "chunks wanted again" (kind 30) queued to the host so far.
    const auto asks = [&] {
        std::vector<std::vector<std::uint32_t>> out;
        Bytes at;
        for (const net::Piece& p : m.seats[0].channel.out) {
            at.insert(at.end(), p.bytes.begin(), p.bytes.end());
            if (!(p.flags & 2)) continue;
            const Bytes msg = std::exchange(at, {});
            if (msg.empty() || msg[0] != 30) continue;
            std::vector<std::uint32_t> numbers;
            // The numbers start at byte 13, after the kind (1), the frame (8) and the count (4),
            // and each is 4 bytes with the lowest first. Messages of other kinds to the host are
            // passed over above.
            for (std::size_t i = 13; i + 4 <= msg.size(); i += 4)
                numbers.push_back(msg[i] | msg[i + 1] << 8 | msg[i + 2] << 16 | std::uint32_t{msg[i + 3]} << 24);
            out.push_back(numbers);
        }
        return out;
    };
    // Sets the time counted from the start of the test; it does not add to the time already
    // reached.
    const auto seconds = [&](double s) { clock = 1'000'000'000'000 + static_cast<std::int64_t>(s * 1e9); };
    j.plan_comes();
    std::vector<std::uint32_t> helpers;
    // The helper's chunks that will stay away: 3 and 5 of the six, as chunk 1 does come at 1 s.
    for (std::uint32_t n = 3; n < chunks.size(); n += 2) helpers.push_back(n);
    seconds(1);
    m.handle_room_message(0, chunk(0));
    m.handle_room_message(1, chunk(1));
    seconds(4.5);
    m.missing_chunks_turn(clock);
    EXPECT_TRUE(asks().empty()) << "the helper was heard 3.5 s ago";
    seconds(5);
    // The host's remaining chunks arrive now, which does two things: only the helper's are left
    // missing, and the 15 s with no chunk from anyone start again at 5 s.
    for (std::uint32_t n = 2; n < chunks.size(); n += 2) m.handle_room_message(0, chunk(n));
    seconds(6.5);
    m.missing_chunks_turn(clock);
    // The helper has been quiet for 5.5 s, but a chunk came from the host 1.5 s ago. So this ask
    // can only come from the limit on a quiet helper.
    ASSERT_EQ(asks().size(), 1u);
    EXPECT_EQ(asks()[0], helpers);
    EXPECT_EQ(notes.back(), "every board's state: " + std::to_string(helpers.size()) +
                                " chunks not come from a quiet helper: asked of the host");
    // The helper stays quiet throughout, yet its chunks are not asked for again on that account.
    // At 19.9 s the last chunk is 14.9 s old, just under the other limit.
    for (double at : {7.5, 9.0, 19.9}) {
        seconds(at);
        m.missing_chunks_turn(clock);
        EXPECT_EQ(asks().size(), 1u) << "at " << at << " s: asked already, and chunks came 15 s ago or less";
    }
    seconds(20.1);
    m.missing_chunks_turn(clock);
    // Now 15.1 s have passed since the chunks at 5 s. The ask at 6.5 s was only 13.6 s ago, so
    // asking for a quiet helper's chunks doesn't restart this longer wait.
    ASSERT_EQ(asks().size(), 2u);
    EXPECT_EQ(asks()[1], helpers);
    EXPECT_EQ(notes.back(), "every board's state: " + std::to_string(helpers.size()) +
                                " chunks not come (nothing for 15 s): asked of the host");
    seconds(34);
    m.missing_chunks_turn(clock);
    // The last chunk is 29 s old by now, but the ask at 20.1 s is only 13.9 s old, and that is
    // what counts here.
    EXPECT_EQ(asks().size(), 2u) << "the 15 s count again from the last ask";
    for (std::uint32_t n : helpers) m.handle_room_message(0, chunk(n));
    ASSERT_TRUE(j.came.has_value());
    EXPECT_EQ(*j.came, j.state);
    // Long past both limits, but with the state complete there is nothing left to ask for.
    seconds(60);
    m.missing_chunks_turn(clock);
    EXPECT_EQ(asks().size(), 2u) << "the transfer ended";
}

}  // namespace
