// The room's decisions applied to this PC: the game starts, a cabinet is taken by its player from a
// frame or its hand-over moves, a seat leaves, our frame reported to the authority while we wait
// for our cabinet, and the chunks of every board's state that never came asked for again.
#include "net/session/session_impl.hpp"

#include "net/event_log.hpp"

namespace net {

void Session::Impl::start_game(const StartInfo& info) {
    room.start = info;
    in_game = true;
    events::record(events::Kind::started, our_seat, our_seat, info.cabinets, info.joined_at.value_or(0));
    if (owner) owner->game_started_.store(true);
    note("the game starts: " + std::to_string(info.cabinets) + " cabinets" +
         (info.joined_at ? " (joined in progress)" : ""));
    if (callbacks.on_start) callbacks.on_start(info);
}

void Session::Impl::seat_left(std::uint8_t s) {
    if (s > 3) return;
    seats[s].heard_at = watching ? now() : 0;
    if (watching && s == host_seat && in_game) watch_release(0);
    seats[s].left = true;
    note(display_name(s) + " left");
    if (!in_game && !room.wants_every_board && !is_host && s == host_seat && !room.closed_noticed) {
        room.closed_noticed = true;
        room_lost = true;
        note("the host closed the room");
    }
}

void Session::Impl::fill_idle_ahead() {
    if (our_seat > 3) return;
    const InputTimeline& ours = room.timelines[our_seat];
    if (ours.started && ours.front() != 0) hold_idle_cabinets(ours.front() + 7);
}

void Session::Impl::seat_taken(std::uint8_t c, std::uint64_t frame) {
    if (c > 3) return;
    IdleRecord& idle = room.idle[c];
    if (idle.hand_back_known) return;  // a cabinet is taken once per hand-over
    idle.hand_back = frame;
    idle.hand_back_known = true;
    events::record(events::Kind::taken, events::kNoSeat, c, frame, 0);
    note("seat " + std::to_string(c + 1) + " taken from frame " + std::to_string(frame));
    if (c == our_seat) {
        if (room.stepped_aside) {  // our kept cabinet given back
            room.cabinet_back = true;
            room.back_frame = frame;
            room.aside_asked = false;
            room.return_asked = false;
        }
        room.take_over = frame;
        room.take_over_known = true;
        // Our inputs from the frame on wait for our front to reach it (release_own_inputs).
        room.seat_taken = true;
        room.taking_frame = frame;
        room.return_asked = false;
        room.stepped_aside = false;
        room.frame_report_wanted = false;
        room.held_own.erase(room.held_own.begin(), room.held_own.lower_bound(frame));
        release_own_inputs();
    }
    fill_idle_ahead();
    if (callbacks.on_taken) callbacks.on_taken(c, frame);
}

void Session::Impl::cabinet_moved(std::uint8_t c, std::uint64_t from, std::uint64_t to) {
    if (c > 3) return;
    IdleRecord& idle = room.idle[c];
    const bool pending = idle.hand_back_known && idle.hand_back == from;
    const bool ours = c == our_seat;
    if (ours) room.frame_move_asked = false;
    const std::string seat = "seat " + std::to_string(c + 1);
    if (to == 0 && pending) {
        idle.hand_back_known = false;
        note(seat + "'s cabinet not taken after all (frame " + std::to_string(from) +
             "): its player not gaining on the room, watching until their PC keeps up (the seat kept)");
        if (ours) {
            room.stepped_aside = true;  // the seat kept for us while we watch
            room.cabinet_back = false;
            room.aside_notice = true;
            room.wants_every_board = true;
            room.take_over_known = false;
            room.frame_report_wanted = false;
            room.hand_over_called_off = true;
        }
        fill_idle_ahead();
        if (callbacks.on_not_taken) callbacks.on_not_taken(c);
        return;
    }
    if (to > from && pending) {
        idle.hand_back = to;
        events::record(events::Kind::taken, events::kNoSeat, c, to, 0);
        note(seat + "'s cabinet moved from frame " + std::to_string(from) + " to " + std::to_string(to) +
             ": its player still catching up (the room plays on)");
        if (ours) {
            if (room.cabinet_back) room.back_frame = to;
            room.take_over = to;
            room.take_over_known = true;
            room.held_own.erase(room.held_own.begin(), room.held_own.lower_bound(to));
            release_own_inputs();
        }
        fill_idle_ahead();
        if (callbacks.on_taken) callbacks.on_taken(c, to);
        return;
    }
    if (!ours) return;
    if (to <= from || to == 0)
        note("our cabinet's frame not moved (the room too near it): ours from frame " + std::to_string(from));
    release_own_inputs();
}

// Our seat is kept for us while `stepped_aside`; the room's answer gives the cabinet back.
bool Session::Impl::our_cabinet_ours() const { return !room.stepped_aside || room.cabinet_back; }

std::uint64_t Session::Impl::cabinet_back_frame() const { return room.cabinet_back ? room.back_frame : 0; }

std::uint64_t Session::Impl::catch_up_frame() const {
    if (room.joining_in_progress && room.take_over_known) return room.take_over;
    return cabinet_back_frame();
}

bool Session::Impl::cabinet_request_pending() const {
    return room.stepped_aside && room.return_asked && !room.cabinet_back;
}

void Session::Impl::ask_for_cabinet(std::uint64_t frame, std::uint64_t target, double speed) {
    // Our kept seat, or the seat we joined a running game on once its state is here.
    const bool kept = room.stepped_aside && !room.cabinet_back;
    const bool joined = room.wants_every_board && room.joined_state_applied && !room.take_over_known;
    if (!(kept || joined) || our_seat == 255 || room.return_asked) return;
    room.return_asked = true;
    // The network turn asks again every 2 s, and of a new authority at once, until the room answers.
    room.frame_report_wanted = true;
    room.wanted_frame = target;
    room.progress = {frame, now(), speed};
    report_frame(now());
}

void Session::Impl::report_frame(std::int64_t t) {
    const std::uint8_t a = authority_seat();
    room.reported_to = a;
    room.last_report_at = t;
    if (a == our_seat || a >= seat_count || a > 3) return;
    std::vector<std::uint8_t> msg{12};
    if (room.wanted_frame != 0) {
        put_u64(msg, room.wanted_frame);
        if (room.progress.frame != 0 && room.progress.rate > 0) {
            const double ahead = static_cast<double>(t - room.progress.at) / 1e9 * room.progress.rate;
            put_u64(msg, room.progress.frame + static_cast<std::uint64_t>(std::max(0.0, ahead)));
            put_u32(msg, static_cast<std::uint32_t>(room.progress.rate * 1000));
        }
    }
    send_reliable(a, msg);
}

void Session::Impl::ask_chunks(const std::vector<std::uint32_t>& numbers) {
    IncomingTransfer& in = room.incoming;
    if (numbers.empty() || in.sender > 3) return;
    std::vector<std::uint8_t> msg{30};
    put_u64(msg, in.frame);
    put_u32(msg, static_cast<std::uint32_t>(numbers.size()));
    for (std::uint32_t n : numbers) {
        put_u32(msg, n);
        if (n < in.asked.size()) in.asked[n] = true;
    }
    send_reliable(in.sender, msg);
    in.last_ask = now();
}

}  // namespace net
