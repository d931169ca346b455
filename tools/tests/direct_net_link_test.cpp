// The net board's link over real direct rooms on loopback: what the link answers of its own, the
// ring channel, every cabinet's piece byte for byte (empty ones too) through three rooms, the
// simulated boards' ring test and frame swaps over it, and a closed room's false that puts the
// board in its link error.
#include "tools/direct_net_link.hpp"

#include "m3/link/sim_net_board.hpp"
#include "m3/state/state.hpp"
#include "net/transport/direct_room.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kLoopback = 0x7F000001u;

bool eventually(const std::function<bool()>& done, double seconds = 10) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

// A host and its joiners, started.
struct Rooms {
    std::vector<std::unique_ptr<net::DirectRoom>> rooms;
    explicit Rooms(int seats) {
        for (int i = 0; i < seats; ++i) rooms.push_back(std::make_unique<net::DirectRoom>(0x64, nullptr));
        EXPECT_TRUE(rooms[0]->host("seat1", static_cast<std::uint8_t>(seats), 0));
        rooms[0]->set_ready(true);
        for (int i = 1; i < seats; ++i) {
            net::DirectRoom& r = *rooms[i];
            EXPECT_TRUE(r.join(net::Address{kLoopback, rooms[0]->port(), false}, "seat" + std::to_string(i + 1)));
            EXPECT_TRUE(eventually([&] { return r.view().our_seat != 255; })) << r.error();
            r.set_ready(true);
        }
        EXPECT_TRUE(eventually([&] { return rooms[0]->can_start(); }));
        EXPECT_TRUE(rooms[0]->start());
        for (auto& r : rooms) EXPECT_TRUE(eventually([&] { return r->started(); }));
    }
};

Bytes piece(std::size_t seat, std::size_t step) {
    const std::size_t sizes[] = {0, 1, 600, 3000};
    Bytes b(sizes[(seat + step) % 4]);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(seat * 71 + step * 13 + i);
    return b;
}

TEST(DirectNetLink, AnswersOfItsOwnAndTheRing) {
    Rooms party(2);
    tools::DirectNetLink a(*party.rooms[0]), b(*party.rooms[1]);
    EXPECT_EQ(a.peek(), nullptr);
    EXPECT_FALSE(a.alone());
    EXPECT_TRUE(a.exchanges_all());

    const Bytes first{1, 2, 3}, second(2000, 0x5A);
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        a.send(first.data(), first.size());
        a.send(second.data(), second.size());
    });
    EXPECT_EQ(b.receive(), first) << "a packet on its way is waited for";
    EXPECT_EQ(b.receive(), second);
    later.join();
    // Seat 2's ring goes on to seat 1.
    b.send(first.data(), first.size());
    EXPECT_EQ(a.receive(), first);
    EXPECT_EQ(a.peek(), nullptr) << "whatever the room holds";

    for (bool saving : {true, false}) {
        const Bytes some(16, 0);
        m3::State s = saving ? m3::State() : m3::State(some.data(), some.size());
        try {
            a.transfer_state(s);
            ADD_FAILURE() << "no refusal";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "save state: not in a direct connect game");
        }
    }
}

TEST(DirectNetLink, EveryCabinetsPieceByteForByte) {
    constexpr int kSeats = 3;
    constexpr std::size_t kSteps = 40;
    Rooms party(kSeats);
    std::vector<std::vector<std::vector<Bytes>>> got(kSeats);
    std::vector<int> ok(kSeats, 1);  // not vector<bool>: its bits share words that the threads write
    std::vector<std::thread> threads;
    for (int s = 0; s < kSeats; ++s)
        threads.emplace_back([&, s] {
            tools::DirectNetLink link(*party.rooms[s]);
            for (std::size_t step = 0; step < kSteps; ++step) {
                const Bytes mine = piece(s, step);
                std::vector<Bytes> replies;
                ok[s] = ok[s] && link.exchange_all(mine.empty() ? nullptr : mine.data(), mine.size(), &replies);
                got[s].push_back(std::move(replies));
            }
        });
    for (auto& t : threads) t.join();
    for (int s = 0; s < kSeats; ++s) {
        EXPECT_TRUE(ok[s]) << s;
        ASSERT_EQ(got[s].size(), kSteps);
        for (std::size_t step = 0; step < kSteps; ++step) {
            ASSERT_EQ(got[s][step].size(), std::size_t(kSeats - 1));
            // The nearest cabinet upstream first.
            for (int k = 1; k < kSeats; ++k)
                EXPECT_EQ(got[s][step][k - 1], piece((s + kSeats - k) % kSeats, step)) << s << " " << step << " " << k;
        }
    }
}

// Uploads the simulated board's set-up words and runs it to its ring test.
void set_up(m3::SimNetBoard& b, bool slave) {
    constexpr uint32_t regs = 0xC0010000, program = 0xC0020000;
    const uint8_t words[] = {0, uint8_t(slave ? 1 : 0), 0x00, 0x08, 0x20, 0x00};
    for (int i = 0; i < 6; ++i) b.write8(program + 2 * (0x400 + i), words[i]);
    b.write32(regs + 2 * 0xC0, 0x00010000);
    b.frame_tick();
    b.write32(regs + 2 * 0x88, 0x00F00000);
    b.frame_tick();
}

TEST(DirectNetLink, SimulatedBoardsTestTheRingAndSwapFramesThenAClosedRoomIsALinkError) {
    Rooms party(2);
    std::vector<std::unique_ptr<m3::SimNetBoard>> boards;
    for (int s = 0; s < 2; ++s) {
        boards.push_back(std::make_unique<m3::SimNetBoard>(std::make_unique<tools::DirectNetLink>(*party.rooms[s])));
        set_up(*boards.back(), s == 1);
    }
    // Each PC ticks its own board at the frame rate; the ring test's packets come as they come.
    std::vector<std::thread> threads;
    for (int s = 0; s < 2; ++s)
        threads.emplace_back([&, s] {
            m3::SimNetBoard& b = *boards[s];
            for (int frame = 0; frame < 600 && b.state == m3::SimNetBoard::testing; ++frame) {
                b.frame_tick();
                std::this_thread::sleep_for(std::chrono::milliseconds(17));
            }
        });
    for (auto& t : threads) t.join();
    ASSERT_EQ(boards[0]->state, m3::SimNetBoard::ready) << boards[0]->describe();
    ASSERT_EQ(boards[1]->state, m3::SimNetBoard::ready) << boards[1]->describe();
    EXPECT_EQ(boards[0]->nodes, 2);
    EXPECT_EQ(boards[0]->status1, 0x2021 + 32);
    EXPECT_EQ(boards[1]->status1, 0x2021 + 1 + 32);

    // Ready: each frame's slot 0 comes back in the other board's slot 1.
    for (int frame = 0; frame < 3; ++frame) {
        for (int s = 0; s < 2; ++s)
            for (int i = 0; i < 0x20; ++i) boards[s]->banks[boards[s]->bank * 0x10000 + 0x100 + i] = uint8_t(s * 100 + frame + i);
        threads.clear();
        for (int s = 0; s < 2; ++s) threads.emplace_back([&, s] { boards[s]->frame_tick(); });
        for (auto& t : threads) t.join();
        for (int s = 0; s < 2; ++s) {
            const uint8_t* seen = boards[s]->banks + (boards[s]->bank ^ 1) * 0x10000;
            for (int i = 0; i < 0x20; ++i) ASSERT_EQ(seen[0x120 + i], uint8_t((1 - s) * 100 + frame + i)) << s << " " << frame;
        }
    }

    // A room that stopped for good: the exchange fails at once and the board shows its link error.
    party.rooms[0]->stop_waiting();
    tools::DirectNetLink closed(*party.rooms[0]);
    std::vector<Bytes> replies;
    const auto t0 = Clock::now();
    EXPECT_FALSE(closed.exchange_all(nullptr, 0, &replies));
    EXPECT_TRUE(closed.receive().empty()) << "no packet is no error";
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1));
    boards[0]->frame_tick();
    EXPECT_EQ(boards[0]->state, m3::SimNetBoard::error);
    EXPECT_EQ(boards[0]->status1, 0x0040);
}

}  // namespace
