// The room's messages about who plays a cabinet, as another PC sends them: a seat steps aside (32)
// or parts (16), a seat asks the authority for its cabinet (12), and the authority hands a cabinet
// over from a frame (13). Sending them is leaving.cpp's and seat_events.cpp's; applying a taking to
// the seat is seat_taken's.
#include "net/session/session_impl.hpp"

#include "net/event_log.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace net {

namespace {

constexpr double kGameSpeed = 57.52;
constexpr double kGainsAt = 2.876;  // 5 % of the game's speed, frames a second
constexpr std::uint64_t kFurthest = 3608;  // frames past a seat's front a hand-over may lie

// A rate as the notes show it: rate / 57.52 cut to four characters (1.0434 shows as 1.04).
std::string speed_text(double fps) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", fps / kGameSpeed);
    return std::string(text).substr(0, 4);
}

// QUARREND_TEST_SEAT_FRAME "SEAT:FRAME": the hand-over of that seat (from 1) no earlier than FRAME.
struct SeatFrame {
    unsigned seat = 0;
    unsigned long long frame = 0;
};
const std::optional<SeatFrame>& test_seat_frame() {
    static const std::optional<SeatFrame> value = []() -> std::optional<SeatFrame> {
        const char* v = std::getenv("QUARREND_TEST_SEAT_FRAME");
        SeatFrame f;
        if (!v || std::sscanf(v, "%u:%llu", &f.seat, &f.frame) != 2) return std::nullopt;
        return f;
    }();
    return value;
}

}  // namespace

void Session::Impl::take_cabinet_message(std::uint8_t s, std::span<const std::uint8_t> message) {
    if (s > 3 || s >= seat_count) return;
    Reader in(message, 1);
    switch (message[0]) {
        case 32: {  // steps aside after frame F
            const std::uint64_t frame = in.u64();
            if (!in.ok() || !seats[s].present) return;
            IdleRecord& idle = room.idle[s];
            if (idle.idle && !idle.hand_back_known && idle.first_idle == frame + 1) return;
            idle = IdleRecord{true, frame + 1, 0, false, false};
            events::record(events::Kind::idle, events::kNoSeat, s, frame + 1, 0);
            note(display_name(s) + " steps aside after frame " + std::to_string(frame) +
                 ": too slow for the room, watching until their PC keeps up (the seat kept, idle)");
            expect_board_state(s, frame);
            if (callbacks.on_steps_aside) callbacks.on_steps_aside(s, frame);
            fill_idle_ahead();
            return;
        }
        case 16: {  // parts after frame F, its cabinet let go when the flag is 1
            const std::uint64_t frame = in.u64();
            if (!in.ok()) return;
            const bool let_go = in.remaining() > 0 && in.u8() == 1;
            expect_board_state(s, frame);
            room.seats[s].parted = true;
            room.seats[s].let_go = let_go;
            if (callbacks.on_let_go) callbacks.on_let_go(s, frame, let_go);
            if (let_go && !room.idle[s].idle) {
                room.idle[s] = IdleRecord{true, frame + 1, 0, false, false};
                fill_idle_ahead();
            }
            return;
        }
        case 12: take_cabinet_wanted(s, in, message.size()); return;
        case 13: take_cabinet_handed(s, in); return;  // the authority hands a cabinet over from a frame
        default: return;
    }
}

void Session::Impl::take_cabinet_wanted(std::uint8_t s, Reader& in, std::size_t length) {
    if (authority_seat() != our_seat || s == our_seat) return;
    const IdleRecord& idle = room.idle[s];
    const std::string seat = "seat " + std::to_string(s + 1);
    if (idle.hand_back_known) {
        std::vector<std::uint8_t> again{13, s};
        put_u64(again, idle.hand_back);
        send_reliable(s, again);
        return;
    }
    if (!idle.idle) return;
    const std::uint64_t base = our_front_of(s);
    const std::uint64_t ours = our_seat < 4 ? our_front_of(our_seat) : 0;
    std::uint64_t target = base + 8;
    const std::uint64_t wanted = length >= 9 ? in.u64() : 0;
    if (wanted != 0) {
        std::uint64_t chosen = wanted;
        if (in.remaining() >= 12) {
            const std::uint64_t at = in.u64();
            const double theirs = in.u32() / 1000.0, here = frame_rate();
            std::uint64_t meet;
            if (at >= ours) meet = wanted;
            else if (theirs - here >= kGainsAt)
                meet = ours + static_cast<std::uint64_t>(
                                  (static_cast<double>(ours - at) / (theirs - here) * 1.5 + 1) * here);
            else meet = base + kFurthest;
            chosen = std::max(wanted, meet);
            note(seat + " asks for its cabinet from frame " + std::to_string(wanted) + ", at frame " +
                 std::to_string(at) + ", " + speed_text(theirs) + "x; we're at " + std::to_string(ours) + ", " +
                 speed_text(here) + "x: from " + std::to_string(chosen));
            if (base + kFurthest < chosen) {
                note(seat + "'s meeting too far off yet: not handed over");
                return;
            }
        } else {
            note(seat + " asks for its cabinet from frame " + std::to_string(wanted) + ", we're at " +
                 std::to_string(ours));
        }
        if (target < chosen) target = std::min(chosen, base + kFurthest);
    }
    std::uint64_t frame = (target + 31) / 32 * 32;
    if (const auto& t = test_seat_frame(); t && t->seat == s + 1u) frame = std::max<std::uint64_t>(frame, t->frame);
    std::vector<std::uint8_t> handed{13, s};
    put_u64(handed, frame);
    send_to_others(handed);
    seat_taken(s, frame);
}

}  // namespace net
