// Each seat's status and the room's timing plan: our status to the room (at once when it changed,
// and again every 2 s), the others' read back with every older, shorter form still accepted, the
// plan numbered by the authority and kept from it alone, and our cabinet's taking frame moved.
#include "net/session/seat_status.hpp"

#include "net/session/session_impl.hpp"

#include <algorithm>
#include <cmath>

namespace net {

// The round trips written are the argument's; those inside `st` are not read. Fields may only be
// added at the end, since read_status takes them by position.
std::vector<std::uint8_t> encode_status(const PlayerStatus& st, const std::array<std::uint16_t, 4>& round_trips) {
    std::vector<std::uint8_t> msg{kStatusKind, st.kind, st.board_mode, st.input_mode};
    put_u16(msg, st.input_delay);
    // Percent and rollback room go plus one, so that their "unknown" 255 travels as 0.
    msg.insert(msg.end(), {st.flag_d, static_cast<std::uint8_t>(st.percent + 1), st.watching,
                           static_cast<std::uint8_t>(st.rollback_room + 1), st.delay_floor});
    // Each list carries its count, so a reader can step over entries it has no room for.
    msg.push_back(4);
    for (std::uint16_t r : round_trips) put_u16(msg, r);
    msg.push_back(4);
    for (std::int16_t j : st.jitter) put_u16(msg, static_cast<std::uint16_t>(j));
    return msg;
}

// Fields up to flag_d are required. A body may then end before percent, before watching, before
// the rollback room or before the jitter list, and what it leaves out keeps its "unknown" default.
// Values out of range are clamped, not refused.
std::optional<PlayerStatus> read_status(std::span<const std::uint8_t> body) {
    Reader in(body);
    PlayerStatus st;
    st.kind = std::min<std::uint8_t>(in.u8(), 4);
    st.board_mode = std::min<std::uint8_t>(in.u8(), 2);
    st.input_mode = std::min<std::uint8_t>(in.u8(), 2);
    st.input_delay = in.u16();
    st.flag_d = in.u8() != 0;
    if (!in.ok()) return std::nullopt;
    // Undoes the plus one: 51 gives 50, 0 wraps back to 255, and anything above 101 counts as 100.
    if (in.remaining() > 0) st.percent = static_cast<std::uint8_t>(std::min<std::uint8_t>(in.u8(), 101) - 1);
    if (in.remaining() > 0) st.watching = in.u8() != 0;
    if (in.remaining() == 0) return st;
    // From the rollback room on, the fields come together up to the round trips' count.
    st.rollback_room = static_cast<std::uint8_t>(in.u8() - 1);
    st.delay_floor = in.u8();
    // All `count` entries are read even past the list's four, or the next list would start in the
    // middle of this one. A shorter list leaves the remaining entries at their defaults.
    auto read_list = [&](auto& list) {
        const std::uint8_t count = in.u8();
        for (unsigned i = 0; i < count; ++i) {
            const std::uint16_t v = in.u16();
            if (i < list.size()) list[i] = static_cast<std::remove_reference_t<decltype(list[0])>>(v);
        }
        return in.ok();
    };
    if (!read_list(st.round_trips)) return std::nullopt;
    if (in.remaining() > 0 && !read_list(st.jitter)) return std::nullopt;
    return st;
}

// All four pairs go out whatever the room's size, so the body has one fixed length.
std::vector<std::uint8_t> encode_timing_plan(const TimingPlan& plan) {
    std::vector<std::uint8_t> msg{kTimingPlanKind};
    put_u32(msg, plan.number);
    for (unsigned s = 0; s < 4; ++s) msg.insert(msg.end(), {plan.delay[s], plan.ahead[s]});
    return msg;
}

std::optional<TimingPlan> read_timing_plan(std::span<const std::uint8_t> body) {
    Reader in(body);
    TimingPlan plan;
    plan.number = in.u32();
    for (unsigned s = 0; s < 4; ++s) {
        plan.delay[s] = in.u8();
        plan.ahead[s] = in.u8();
    }
    if (!in.ok()) return std::nullopt;
    // Past the planner's own ranges a plan is as broken as a short one: an ahead of 127 would have
    // time sync pull a PC 127 frames back.
    for (unsigned s = 0; s < 4; ++s) {
        // The bytes are signed: an ahead of 244 is -12 and passes, 243 is -13 and refuses the
        // whole plan.
        const int delay = static_cast<std::int8_t>(plan.delay[s]), ahead = static_cast<std::int8_t>(plan.ahead[s]);
        if (delay > kMaxPlanDelay || ahead < -kMaxPlanAhead || ahead > kMaxPlanAhead) return std::nullopt;
    }
    return plan;
}

std::string describe_timing_plan(const TimingPlan& plan, unsigned seats) {
    std::string text;
    for (unsigned s = 0; s < std::min(seats, 4u); ++s) {
        if (s > 0) text += ", ";
        text += "seat " + std::to_string(s + 1) + " delay " + std::to_string(plan.delay[s]) + " ahead " +
                std::to_string(plan.ahead[s]);
    }
    return text;
}

std::vector<std::uint8_t> encode_frame_move(std::uint64_t cabinet_frame, std::uint64_t target, std::uint64_t frame,
                                            double speed) {
    std::vector<std::uint8_t> msg{kFrameMoveKind};
    put_u64(msg, cabinet_frame);
    put_u64(msg, target);
    put_u64(msg, frame);
    // NaN and negative speeds go as 0; a speed past the field's range as its top.
    const double thousandths = speed > 0 ? std::floor(speed * 1000) : 0;
    // Converting a double beyond the integer's range is undefined in C++, so the top is tested
    // before the cast.
    put_u32(msg, thousandths >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(thousandths));
    return msg;
}

// ---- The session's side ----

void Session::Impl::send_status() {
    // 65535 means unknown and stays for a seat that is absent, has left or has no measurement yet.
    // Measured values are capped at 30000, so a very slow link can't be mistaken for it.
    std::array<std::uint16_t, 4> round_trips{65535, 65535, 65535, 65535};
    for (std::uint8_t s = 0; s < 4; ++s) {
        if (s == our_seat) round_trips[s] = 0;
        else if (seats[s].present && !seats[s].left && seats[s].rtt >= 0)
            round_trips[s] = static_cast<std::uint16_t>(std::min(seats[s].rtt, int{kMaxStatusRoundTrip}));
    }
    const auto msg = encode_status(status, round_trips);
    for (std::uint8_t s = 0; s < 4; ++s)
        if (s != our_seat && seats[s].present && seats[s].linked && !seats[s].left) send_reliable(s, msg);
    // Both are set even when no seat was linked to receive it; status_turn then counts its 2 s
    // from here.
    status_sent_at = now();
    status_sent = true;
}

void Session::Impl::status_turn(std::int64_t t) {
    // A status still at its defaults says nothing, so it is not repeated.
    if (our_seat > 3 || closed || status == PlayerStatus{}) return;
    if (status_sent && t - status_sent_at <= 2'000'000'000) return;
    send_status();
}

// A body that can't be read leaves the seat's last status as it was.
void Session::Impl::take_status(std::uint8_t s, std::span<const std::uint8_t> body) {
    const auto st = read_status(body);
    if (!st || s >= seat_count || s > 3) return;
    PlayerStatus& kept = seats[s].status;
    // Compared before the new status overwrites the kept one, so the note appears on a change and
    // not with each repeat.
    if (st->watching != kept.watching)
        note(display_name(s) + (st->watching ? " is watching until their PC keeps up (the seat kept, the room plays on)"
                                              : " stopped watching"));
    kept = *st;
}

void Session::Impl::take_timing_plan(std::uint8_t s, std::span<const std::uint8_t> body) {
    const auto got = read_timing_plan(body);
    if (!got || s >= seat_count || s > 3 || s != authority_seat()) return;
    // Numbers are compared only between plans of the same seat: a new authority's plan is taken
    // even when its number is lower. An equal number is a repeat and is dropped.
    if (plan_held && plan_seat == s && plan.number >= got->number) return;
    plan = *got;
    plan_held = true;
    plan_seat = s;
    // Should we become the authority, our numbering goes on above what we have seen: after plan 7,
    // ours is 8.
    plan_counter = std::max(plan_counter, got->number);
    note("the room's timing plan " + std::to_string(plan.number) + " from seat " + std::to_string(s + 1) + ": " +
         describe_timing_plan());
}

// The net:: is needed: inside the class the member's own name hides the free function.
std::string Session::Impl::describe_timing_plan() const { return net::describe_timing_plan(plan, seat_count); }

void Session::Impl::set_status(const PlayerStatus& given) {
    if (given == status) return;
    status = given;
    // Without a seat yet the status is only kept; status_turn sends it once we have one.
    if (our_seat != 255 && !closed) send_status();
}

void Session::Impl::set_timing_plan(const std::array<std::uint8_t, 4>& delays, const std::array<std::uint8_t, 4>& aheads) {
    if (!in_game || watching || our_seat > 3 || authority_seat() != our_seat) return;
    // An unchanged plan keeps its number and is still sent below; seats that hold it drop it by
    // that number. A plan taken from another seat never counts as the same, so a new authority
    // gives its own number even to equal values.
    const bool same = plan_held && plan_seat == our_seat && plan.delay == delays && plan.ahead == aheads;
    if (!same) {
        plan = {++plan_counter, delays, aheads};
        plan_held = true;
        note("the room's timing plan " + std::to_string(plan.number) + " (ours, the authority's): " +
             describe_timing_plan());
    }
    plan_seat = our_seat;
    send_to_others(encode_timing_plan(plan));
}

// One request at a time: frame_move_asked blocks further ones until cabinet_moved, called for our
// cabinet, clears it. False means nothing was sent, also when we are the authority ourselves.
bool Session::Impl::move_taking_frame(std::uint64_t target, std::uint64_t frame, double speed) {
    // Our cabinet's frame is the one the room takes it over at.
    if (!room.joining_in_progress || !room.take_over_known) return false;
    const std::uint8_t a = authority_seat();
    if (room.frame_move_asked || our_seat > 3 || a == our_seat || a >= seat_count) return false;
    room.frame_move_asked = true;
    // take_over goes along to name the hand-over meant; cabinet_moved likewise acts on a pending
    // one only if its `from` matches.
    send_reliable(a, encode_frame_move(room.take_over, target, frame, speed));
    note("our cabinet's frame " + std::to_string(room.take_over) + " out of reach: asked to move it" +
         (target != 0 ? " to " + std::to_string(target) : std::string(" (not gaining: not taken after all)")));
    return true;
}

// ---- The public operations: under the lock ----

void Session::set_status(const PlayerStatus& status) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    impl_->set_status(status);
}

PlayerStatus Session::seat_status(std::uint8_t seat) const {
    std::lock_guard<std::mutex> hold(impl_->lock);
    // Our own status lives in `status`, not in the seats' records, so our seat is tested first.
    if (seat == impl_->our_seat) return impl_->status;
    return seat < 4 ? impl_->seats[seat].status : PlayerStatus{};
}

void Session::set_timing_plan(const std::array<std::uint8_t, 4>& delays, const std::array<std::uint8_t, 4>& aheads) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    impl_->set_timing_plan(delays, aheads);
}

std::optional<TimingPlan> Session::timing_plan() const {
    std::lock_guard<std::mutex> hold(impl_->lock);
    // plan has default values before the first one is held, so plan_held decides whether there is
    // anything to return.
    if (!impl_->plan_held) return std::nullopt;
    return impl_->plan;
}

bool Session::move_taking_frame(std::uint64_t target, std::uint64_t frame, double speed) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    return impl_->move_taking_frame(target, frame, speed);
}

}  // namespace net
