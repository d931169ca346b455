// The room's timing on the main loop's clock: the delay moves a frame a second at most, towards the
// plan when there is one and else towards what the furthest player's distance needs, never with a
// fixed delay or on a spectator; and what our seat status then tells the room, read back by
// python3's struct module.
#include "play/room_timing.hpp"

#include "net/session/seat_status.hpp"
#include "play/our_status.hpp"
#include "run/shared.hpp"
#include "support/run_program.hpp"
#include "tools/input_table.hpp"
#include "tools/net_play.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

constexpr int64_t kMs = 1'000'000;

// Two seats: we are seat 0, the other 400 ms away there and back (200 one way: 12 frames of delay
// by the distance); no plan unless the test gives one.
struct OneRoom final : tools::net_frame::PlanRoom {
    std::optional<net::TimingPlan> plan;
    bool our_cabinet_ours() override { return true; }
    bool stepping_aside() override { return false; }
    bool we_lead() override { return false; }
    std::optional<net::TimingPlan> timing_plan() override { return plan; }
    void set_timing_plan(const std::array<uint8_t, 4>&, const std::array<uint8_t, 4>&) override {}
    std::array<int32_t, 4> round_trips() override { return {0, 400, -1, -1}; }
    std::array<net::SeatView, 4> room_seats() override { return {}; }
};

struct Timing {
    Shared shared;
    tools::InputTable table;
    tools::NetPlay play{table, 1, {}};
    OneRoom room;
    std::vector<std::string> lines;
    std::optional<RoomTiming> timing;

    explicit Timing(bool automatic = true, bool spectator = false) {
        shared.seats = 2;
        shared.own_board = 0;
        shared.spectator = spectator;
        shared.input_delay = 0;
        RoomTimingInputs in{shared, play, room};
        in.automatic_delay = automatic;
        in.log = [this](const std::string& l) { lines.push_back(l); };
        in.catch_ups = [] { return std::pair<uint64_t, uint64_t>{5, 2}; };
        timing.emplace(std::move(in));
        timing->pass(0);  // the first pass: the second counts from here
    }
};

}  // namespace

TEST(RoomTiming, ADelayMovesAFrameASecond) {
    Timing t;
    t.timing->pass(999 * kMs);
    EXPECT_EQ(t.shared.input_delay, 0u) << "999 ms: not yet";
    t.timing->pass(1000 * kMs);
    EXPECT_EQ(t.shared.input_delay, 1u) << "from 0 only to 1";
    ASSERT_EQ(t.lines.size(), 1u);
    EXPECT_EQ(t.lines[0], "quarrend: input delay 1 (the furthest player 200 ms away one way, 2 of 5 catch-ups late)\n");
    t.timing->pass(1999 * kMs);
    EXPECT_EQ(t.shared.input_delay, 1u);
    t.timing->pass(2000 * kMs);
    EXPECT_EQ(t.shared.input_delay, 2u);
    // A plan for our seat wins over the distance: down a frame a second to it.
    t.room.plan = net::TimingPlan{1, {1, 0, 0, 0}, {}};
    t.timing->pass(3000 * kMs);
    EXPECT_EQ(t.shared.input_delay, 1u);
    t.timing->pass(4000 * kMs);
    EXPECT_EQ(t.shared.input_delay, 1u);
    EXPECT_EQ(t.lines.size(), 3u) << "no line when it stays";
}

TEST(RoomTiming, AFixedDelayAndASpectatorNeverMove) {
    for (const bool spectator : {false, true}) {
        Timing t(spectator, spectator);  // a fixed delay as a player; automatic as a spectator
        t.shared.input_delay = 4;
        for (int s = 1; s <= 5; ++s) t.timing->pass(s * 1000 * kMs);
        EXPECT_EQ(t.shared.input_delay, 4u) << spectator;
        EXPECT_TRUE(t.lines.empty()) << spectator;
    }
}

constexpr char kReader[] = R"(import struct, sys
m = open(sys.argv[1], 'rb').read()
assert m[0] == 19
kind, boards, inputs, delay, d, pct, watching, room, floor, n = struct.unpack_from('<BBBHBBBBBB', m, 1)
trips = struct.unpack_from('<%dH' % n, m, 12)
k = m[12 + 2 * n]
jitter = struct.unpack_from('<%dh' % k, m, 13 + 2 * n)
print(delay, d, room - 1 if room else 255, floor, *jitter)
)";

TEST(RoomTiming, OurStatusCarriesTheDelayAndThePlannersFigures) {
    Timing t;
    t.timing->pass(1000 * kMs);  // sampling starts
    t.play.set_paced_mark(10, 0);
    for (int n = 0; n < 300; ++n) t.play.record_lateness(1, 10, int64_t(n % 20) * kMs);
    t.shared.rollback_asked = 12;
    t.timing->pass(2000 * kMs);
    OurStatus ours;
    ours.rollback = true;
    ours.input_delay = int(t.shared.input_delay);
    ours.automatic_delay = true;
    const net::PlayerStatus st = our_status(ours, t.timing->status_rest());
    const std::vector<uint8_t> message = net::encode_status(st, {0, 400, 65535, 65535});
    const std::string folder = testsupport::fresh_folder("room_timing");
    std::ofstream(folder + "message", std::ios::binary)
        .write(reinterpret_cast<const char*>(message.data()), std::streamsize(message.size()));
    std::ofstream(folder + "reader.py") << kReader;
    const auto r = testsupport::run_program({"/usr/bin/python3", folder + "reader.py", folder + "message"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // Delay 2, automatic, room 12, floor 1 (the first second with a room), seat 1's jitter
    // p95 - p50 of 0..19 ms: 19 - 10; ours and the absent seats unknown.
    EXPECT_EQ(r.output, "2 1 12 1 -32768 9 -32768 -32768\n");
}
