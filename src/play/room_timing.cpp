// The room's timing on a player's PC: see room_timing.hpp.
#include "play/room_timing.hpp"

#include "net/event_log.hpp"
#include "play/net_start.hpp"
#include "run/shared.hpp"
#include "tools/input_table.hpp"
#include "tools/net_play.hpp"
#include "tools/rollback/linked.hpp"

#include <algorithm>
#include <cstdio>

namespace {

constexpr int64_t kSecond = 1'000'000'000;

}  // namespace

RoomTiming::RoomTiming(RoomTimingInputs in)
    : in_(std::move(in)), planner_([this](const std::string& line) { say(line); }) {}

void RoomTiming::say(const std::string& line) const {
    if (in_.log) {
        in_.log(line);
    } else {
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
    }
}

void RoomTiming::pass(int64_t now) {
    Shared& sh = in_.shared;
    if (sh.spectator) return;
    // The first pass just sets the starting point, so the first measurement covers a full second.
    if (!started_) {
        started_ = true;
        last_ = now;
        return;
    }
    if (now - last_ < kSecond) return;
    // Counts from this pass, not from when the second was due. After a pause of five seconds the
    // work runs once, not five times in a row.
    last_ = now;

    const uint64_t seat = sh.own_board;
    const int far_ms = furthest_one_way(in_.room.round_trips(), unsigned(sh.seats), unsigned(seat));
    std::pair<uint64_t, uint64_t> catch_ups{0, 0};
    if (in_.catch_ups) catch_ups = in_.catch_ups();
    else if (sh.rollback) catch_ups = sh.rollback->catch_ups_since_last();
    const uint64_t delay = sh.input_delay.load();
    // The planner runs with a fixed delay too, because status_rest reports what it measured. Only
    // the late catch-ups go to it; the count of all of them is for the log line.
    const int64_t planned = planner_.each_second(in_.play, in_.room, seat, sh.seats, sh.rollback_asked,
                                                 catch_ups.second, delay, in_.prefix);
    if (!in_.automatic_delay) return;
    // A negative plan means there is none, and the distance rule decides.
    const uint64_t wanted = in_.use_plan && planned >= 0
                                ? uint64_t(planned)
                                : tools::InputTable::delay_for_latency(far_ms, sh.rollback_asked != 0);
    // One frame at most a second: from delay 4, a wanted 7 gives 5 and a wanted 1 gives 3. At
    // delay 0 the lower bound stays 0, since 0 - 1 would wrap to a huge unsigned number.
    const uint64_t next = std::clamp(wanted, delay == 0 ? 0 : delay - 1, delay + 1);
    if (next == delay) return;
    sh.input_delay = next;
    net::events::record(net::events::Kind::delay, net::events::kNoSeat, net::events::kNoSeat, next,
                        sh.frame_now.load());
    char line[200];
    std::snprintf(line, sizeof line, "%s: input delay %llu (the furthest player %d ms away one way, %llu of %llu catch-ups late)\n",
                  in_.prefix.c_str(), static_cast<unsigned long long>(next), far_ms,
                  static_cast<unsigned long long>(catch_ups.second), static_cast<unsigned long long>(catch_ups.first));
    say(line);
}

net::PlayerStatus RoomTiming::status_rest() const {
    net::PlayerStatus rest;
    if (planner_.seconds() == 0) return rest;
    rest.rollback_room = uint8_t(planner_.room());
    rest.delay_floor = uint8_t(planner_.floor());
    const uint64_t jitter = in_.play.seat_jitter(in_.shared.own_board);
    // Four signed 16-bit values packed in one word, seat 0 in the lowest bits. The cast through
    // uint16_t cuts one out before its sign is read, so 0xFFFF gives -1.
    for (size_t s = 0; s < 4; ++s) rest.jitter[s] = int16_t(uint16_t(jitter >> (16 * s)));
    return rest;
}
