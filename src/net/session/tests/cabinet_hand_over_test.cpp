// Our cabinet's hand-over as the accessors read it: a seat kept for us when the room does not take
// our cabinet after all, one request for it (the kind-12 message to the authority), and the
// cabinet given back from a frame.
#include "net/session/session_impl.hpp"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::int64_t kT0 = 80'000'000'000;

TEST(CabinetHandOver, AKeptSeatAsksOnceAndIsGivenItsCabinetBack) {
    net::Session::Impl m{nullptr, {}, 1};
    std::int64_t clock = kT0;
    m.test_clock = [&] { return clock; };
    m.seat_count = 2;
    m.our_seat = 1;
    m.host_seat = 0;
    m.in_game = true;
    m.seats[0].present = true;
    m.seats[0].linked = true;
    const auto queued = [&] {
        std::vector<Bytes> out;
        for (const net::Piece& p : m.seats[0].channel.out) out.push_back(p.bytes);
        return out;
    };

    // Playing: the cabinet is ours, and there is nothing to ask for.
    EXPECT_TRUE(m.our_cabinet_ours());
    EXPECT_EQ(m.cabinet_back_frame(), 0u);
    m.ask_for_cabinet(500, 700, 57.52);
    EXPECT_TRUE(queued().empty());
    EXPECT_FALSE(m.cabinet_request_pending());

    // Given back from 640, then not taken after all: the seat is kept and we watch.
    m.seat_taken(1, 640);
    m.cabinet_moved(1, 640, 0);
    EXPECT_TRUE(m.room.stepped_aside);  // the seat kept for us
    EXPECT_TRUE(m.room.aside_notice);
    EXPECT_FALSE(m.our_cabinet_ours());
    EXPECT_EQ(m.cabinet_back_frame(), 0u);

    m.ask_for_cabinet(500, 700, 57.52);
    EXPECT_TRUE(m.cabinet_request_pending());
    Bytes want{12};
    net::put_u64(want, 700);
    net::put_u64(want, 500);
    net::put_u32(want, 57520);
    ASSERT_EQ(queued().size(), 1u);
    EXPECT_EQ(queued()[0], want);
    clock += 100'000'000;
    m.ask_for_cabinet(510, 720, 58);  // one request until the room answers
    EXPECT_EQ(queued().size(), 1u);

    m.seat_taken(1, 704);
    EXPECT_TRUE(m.our_cabinet_ours());
    EXPECT_EQ(m.cabinet_back_frame(), 704u);
    EXPECT_FALSE(m.cabinet_request_pending());
}

}  // namespace
