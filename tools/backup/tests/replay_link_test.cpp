// The replay link's deliveries by due link time from a board's packet history, and the history's
// own rule against a python3 model of it.
#include "tools/backup/replay_link.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "m3/link/link_ring.hpp"
#include "m3/state/state.hpp"
#include "platform/tests/support/build_paths.hpp"
#include "platform/tests/support/run_program.hpp"
#include "tools/backup/packet_history.hpp"

namespace {

using tools::backup::PacketHistory;
using tools::backup::ReplayLink;
using Bytes = std::vector<uint8_t>;

std::string held(const PacketHistory& h) {
    std::string s;
    for (const auto& e : h.entries) s += (s.empty() ? "" : " ") + std::to_string(e.number) + "@" + std::to_string(e.stamp);
    return s;
}

TEST(PacketHistory, KeepsConsecutiveNumbersAsThePythonModelDoes) {
    PacketHistory h;
    for (uint64_t n : {5, 6, 7, 6}) h.put(n, n, {uint8_t(n)});
    EXPECT_EQ(held(h), "5@5 6@6");
    h.put(9, 9, {});
    EXPECT_EQ(held(h), "9@9");

    // Seeded runs with repeats, cuts back, gaps and numbers below the first.
    const std::string folder = testsupport::fresh_folder("packet_history");
    std::mt19937 rng(150);
    std::ostringstream ops, ours;
    PacketHistory model;
    uint64_t last = 100;
    for (int i = 0; i < 400; ++i) {
        const unsigned r = rng() % 10;
        uint64_t n = last + 1;
        if (r == 0) n = last + 2 + rng() % 3;        // a gap
        else if (r == 1) n = last - rng() % 6;        // numbered again, maybe below the first
        const uint64_t stamp = rng() % 100000;
        ops << n << " " << stamp << "\n";
        model.put(n, stamp, {uint8_t(n)});
        ours << held(model) << "\n";
        last = n;
    }
    std::ofstream(folder + "ops") << ops.str();
    const auto r = testsupport::run_program(
        {"/usr/bin/python3", testsupport::source_dir() + "/tools/backup/tests/packet_history_model.py", folder + "ops"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output, ours.str());
    for (const auto& e : model.entries) EXPECT_EQ(e.bytes, Bytes{uint8_t(e.number)});
}

// A history of packets 10..14, packet n due at link time n * 100.
struct Fixture {
    PacketHistory history;
    Fixture() {
        for (uint64_t n = 10; n < 15; ++n) history.put(n, n * 100, {uint8_t(n), 0xAB});
    }
};

TEST(ReplayLink, DeliversByDueTime) {
    Fixture f;
    ReplayLink link(&f.history, 11);
    const struct {
        uint64_t time;
        int delivered;  // the packet's number, or -1 for none
    } steps[] = {
        {0, -1},     // 11 not due yet
        {1099, -1},  //
        {1100, 11},  // due at its stamp
        {1100, -1},  // 12 isn't
        {5000, 12},  // late: one a receive all the same
        {5000, 13},
        {5000, 14},
        {5000, -1},  // past the history's end: nothing, and nothing fails
    };
    for (const auto& s : steps) {
        link.set_time(s.time);
        const Bytes* peeked = link.peek();
        const uint64_t before = link.next;
        const Bytes got = link.receive();
        if (s.delivered < 0) {
            EXPECT_EQ(peeked, nullptr) << s.time;
            EXPECT_TRUE(got.empty()) << s.time;
            EXPECT_EQ(link.next, before);
        } else {
            EXPECT_EQ(got, (Bytes{uint8_t(s.delivered), 0xAB})) << s.time;
            EXPECT_EQ(link.next, uint64_t(s.delivered) + 1);
        }
    }
    // One that arrives later is delivered then.
    f.history.put(15, 100, {15});
    EXPECT_EQ(link.receive(), Bytes{15});
}

TEST(ReplayLink, APacketTrimmedAwayIsNotDelivered) {
    Fixture f;
    ReplayLink link(&f.history, 8);  // the copy's next packet is gone already
    link.set_time(~uint64_t(0));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(link.peek(), nullptr);
        EXPECT_TRUE(link.receive().empty());
    }
    EXPECT_EQ(link.next, 8u);
    // Its writer numbers the stream again from it: the link goes on from there.
    f.history.put(8, 0, {8});
    EXPECT_EQ(link.receive(), Bytes{8});
    // A packet looked up is the link's own: trimming the history after doesn't take it away.
    f.history.put(9, 0, {9});
    ASSERT_NE(link.peek(), nullptr);
    f.history.trim_below(100);
    EXPECT_EQ(link.receive(), Bytes{9});
    EXPECT_TRUE(link.receive().empty());
}

TEST(ReplayLink, SendsAreCountedOnly) {
    Fixture f;
    ReplayLink link(&f.history, 10);
    const uint8_t b[3] = {1, 2, 3};
    for (int i = 0; i < 3; ++i) link.send(b, sizeof b);
    EXPECT_EQ(link.sent_count, 3u);
    EXPECT_EQ(f.history.entries.size(), 5u);
    EXPECT_FALSE(link.alone());
}

TEST(ReplayLink, ItsStateIsARingPortsTag) {
    Fixture f;
    ReplayLink link(&f.history, 10);
    m3::State saving;
    link.transfer_state(saving);
    EXPECT_EQ(saving.out, (Bytes{'r', 'i', 'n', 'g', ' ', 'p', 'o', 'r', 't', 0}));

    // A ring port's saved part loads here, and this one on a ring port.
    m3::LinkRing ring(2);
    auto port = ring.make_port(0);
    m3::State from_port;
    port->transfer_state(from_port);
    m3::State load(from_port.out.data(), from_port.out.size());
    link.transfer_state(load);
    EXPECT_EQ(load.pos, load.in_size);
    m3::State back(saving.out.data(), saving.out.size());
    port->transfer_state(back);
    EXPECT_EQ(back.pos, back.in_size);

    const Bytes other{'l', 'o', 'o', 'p', 'b', 'a', 'c', 'k', 0};
    m3::State wrong(other.data(), other.size());
    try {
        link.transfer_state(wrong);
        ADD_FAILURE() << "a wrong tag loaded";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "save state: expected ring port");
    }
}

}  // namespace

// Packets the ring has passed to a board but the board has not taken yet when its backup is made
// are already in its history from the backup's `taken` on: a replay of the copy takes them as the
// real board goes on to, at the same link times, so the ring's queue is left as it is.
TEST(ReplayLink, PacketsQueuedAtABackupAreTakenAsTheBoardTakesThem) {
    m3::LinkRing ring(2);
    ring.state->delay = 50;
    PacketHistory history;
    ring.state->on_passed = [&](uint64_t receiver, uint64_t seq, uint64_t due, const Bytes& bytes) {
        if (receiver == 1) history.put(seq, due, bytes);
    };
    auto sender = ring.make_port(0), board = ring.make_port(1);
    for (uint8_t i = 0; i < 4; ++i) {
        sender->set_time(uint64_t(i) * 10);
        const uint8_t b[2] = {i, 0xCD};
        sender->send(b, sizeof b);
    }
    board->set_time(55);  // the first is due at 50, the rest at 60, 70, 80
    ASSERT_EQ(board->receive(), (Bytes{0, 0xCD}));
    ASSERT_EQ(ring.state->inbox[1].size(), 3u);

    // The backup at this moment: its count of packets taken is the ring's.
    ReplayLink replay(&history, ring.state->taken[1]);
    for (const uint64_t t : {55, 69, 70, 79, 200, 200}) {
        board->set_time(t);
        replay.set_time(t);
        EXPECT_EQ(replay.receive(), board->receive()) << "at link time " << t;
        EXPECT_EQ(replay.next, ring.state->taken[1]) << "at link time " << t;
    }
    EXPECT_TRUE(ring.state->inbox[1].empty());
}
