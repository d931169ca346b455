// The edges of our time in the room: our input of each frame entering it (sent, held while we
// stepped aside, dropped after our parting), stepping aside when this PC is too slow for the room,
// parting after a frame, and the goodbye. Map of this file:
//   give_input
//   step_aside, part_after
//   goodbye and its datagrams
#include "net/session/session_impl.hpp"

#include "net/event_log.hpp"

#include <chrono>
#include <thread>

namespace net {

namespace {

// While stepped aside only the latest inputs are worth keeping for our return.
constexpr std::size_t kHeldWhileAside = 1200;
constexpr int kGoodbyeRounds = 5;
constexpr auto kGoodbyeGap = std::chrono::milliseconds(60);

}  // namespace

// ---- Our input of a frame ----

void Session::give_input(std::uint64_t frame, std::uint32_t input) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    impl_->give_input(frame, input);
}

void Session::Impl::give_input(std::uint64_t frame, std::uint32_t input) {
    RoomState& r = room;
    if (our_seat > 3 || !in_game) return;
    seating = false;
    events::record(events::Kind::local, events::kNoSeat, our_seat, frame, 0);
    if (r.parting && r.parting_frame < frame) return;
    if (r.aside_pending && r.aside_after < frame) {
        r.aside_pending = false;
        r.stepped_aside = true;
        r.cabinet_back = false;
        r.return_asked = false;
        const InputTimeline& ours = r.timelines[our_seat];
        if (!r.aside_start) r.aside_start = ours.started ? ours.first : frame;
        // From here the room feeds our idle cabinet until it is handed back.
        r.take_over_known = false;
        r.seat_taken = false;
        note("stepped aside: watching from here, our cabinet idle and kept for us");
    }
    if (r.stepped_aside && !r.cabinet_back) {
        r.held_own[frame] = input;
        while (r.held_own.size() > kHeldWhileAside) r.held_own.erase(r.held_own.begin());
        lead_own_idle(frame);
        return;
    }
    // A joiner whose seat is not taken yet keeps its inputs until it is.
    if (r.wants_every_board && !r.seat_taken) {
        r.held_own[frame] = input;
        lead_own_idle(frame);
        return;
    }
    // On the way to the frame our cabinet is ours from (given back, or taken by a joiner): the
    // inputs before it are the room's, and those after it wait until our front reaches it.
    const bool back = r.cabinet_back || r.take_over_known;
    const std::uint64_t from = r.cabinet_back ? r.back_frame : r.take_over;
    const InputTimeline& ours = r.timelines[our_seat];
    if (back && (r.frame_move_asked || !ours.started || ours.front() < from)) {
        if (frame >= from) r.held_own[frame] = input;
        lead_own_idle(frame);
        return;
    }
    if (back && frame < from) return;
    add_own_input(frame, input);
    hold_idle_cabinets(frame + 8);
    send_inputs_to_seats();
}

void Session::Impl::send_inputs_to_seats() {
    for (std::uint8_t s = 0; s < 4; ++s)
        if (s != our_seat && seats[s].present && !seats[s].left && !room.seats[s].dropped) send_inputs(s);
}

// The room's authority runs every idle cabinet. When the room leaves that to us while our own
// cabinet is one of them (we stepped aside or are catching up to it, and every other player has
// gone), nobody else would give its inputs and our boards would wait on them for good: we give
// them, by the authority's rule (hold_idle_cabinets), up to the frame our game is at.
void Session::Impl::lead_own_idle(std::uint64_t frame) {
    if (our_seat > 3 || authority_seat() != our_seat) return;
    if (!room.idle[our_seat].idle || !room.timelines[our_seat].started) return;
    give_idle(our_seat, frame);
    release_own_inputs();
    hold_idle_cabinets(frame + 8);
    send_inputs_to_seats();
}

// ---- Stepping aside and parting ----

bool Session::step_aside(std::uint64_t frame) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    return impl_->step_aside(frame);
}

bool Session::Impl::step_aside(std::uint64_t frame) {
    RoomState& r = room;
    if (!in_game || watching || closed || our_seat > 3 || r.aside_pending) return false;
    if (r.stepped_aside && !r.cabinet_back) return false;
    // Only after a frame whose successors hold no input of ours yet.
    const InputTimeline& ours = r.timelines[our_seat];
    if (ours.started && ours.front() > frame + 1) return false;
    r.aside_after = frame;
    r.aside_pending = true;
    r.aside_asked = true;
    r.idle[our_seat] = IdleRecord{true, frame + 1, 0, false, false};
    events::record(events::Kind::idle, events::kNoSeat, our_seat, frame + 1, 0);
    note("stepping aside after frame " + std::to_string(frame) + ": this PC too slow for the room");
    std::vector<std::uint8_t> message{32};
    put_u64(message, frame);
    for (std::uint8_t s = 0; s < 4; ++s)
        if (s != our_seat && seats[s].present && seats[s].linked) send_urgent(s, message);
    return true;
}

void Session::part_after(std::uint64_t frame) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    impl_->part_after(frame);
}

void Session::Impl::part_after(std::uint64_t frame) {
    RoomState& r = room;
    const bool seated = our_seat <= 3;
    const InputTimeline* ours = seated ? &r.timelines[our_seat] : nullptr;
    if (ours && ours->started && ours->front() > frame + 1) {
        // Our inputs past the frame are out already: the others drop us past them instead.
        note("parting after frame " + std::to_string(frame) + ", our inputs sent to " +
               std::to_string(ours->front() - 1) + " already: the others wait for the drop past it");
    } else {
        r.parting_frame = frame;
        r.parting = true;
    }
    if (seated) r.seats[our_seat].parted = true;
    std::vector<std::uint8_t> message{16};
    put_u64(message, frame);
    put_u8(message, r.parting ? 1 : 0);
    send_to_others(message);
}

// ---- The goodbye ----

void Session::Impl::datagram_to_seat(std::uint8_t s, std::span<const std::uint8_t> datagram) {
    PeerChannel* seal = seats[s].peer ? &*seats[s].peer : nullptr;
    send_datagram(seat_addresses(s), datagram, seal);
}

void Session::Impl::send_goodbye_datagrams() {
    const std::vector<std::uint8_t> d =
        datagram_header(static_cast<std::uint8_t>(DatagramKind::goodbye), session_id, our_seat);
    // The seat that will drop us hears us last. Its drop goes on to the others at once, and a
    // dropped seat's datagrams are refused there: sent first, it could overtake our goodbye to
    // them whenever this thread is held up between two sends.
    const std::uint8_t dropper = authority_after_us();
    auto to = [&](std::uint8_t s) { return s != our_seat && seats[s].present && !seats[s].left; };
    for (std::uint8_t s = 0; s < 4; ++s)
        if (s != dropper && to(s)) datagram_to_seat(s, d);
    if (dropper < 4 && to(dropper)) datagram_to_seat(dropper, d);
}

void Session::goodbye() { impl_->goodbye(); }

void Session::say_goodbye() {
    std::lock_guard<std::mutex> hold(impl_->lock);
    impl_->say_goodbye();
}

void Session::Impl::goodbye() {
    {
        std::lock_guard<std::mutex> hold(lock);
        say_goodbye();
    }
    goodbye_repeats();
}

bool Session::Impl::say_goodbye() {
    if (closed || !socket.is_open()) return false;
    closed = true;
    goodbye_repeats_due = true;
    {
        const std::uint8_t leaving[] = {8};
        send_to_others(leaving);
        // A player's seats get datagrams, which need no acknowledgement; a watcher's get its
        // reliable pieces at once.
        if (our_spectator_id == 255) send_goodbye_datagrams();
        for (std::uint8_t s = 0; s < 4; ++s) {
            const Seat& seat = seats[s];
            if (s == our_seat || !seat.present || seat.left) continue;
            if (our_spectator_id != 255) send_unpaced(s);
            if (seat.channel.out.size() <= 1) continue;
            note("goodbye to " + display_name(s) + ": " + std::to_string(seat.channel.out.size()) +
                 " reliable pieces left unsent (the goodbye goes as datagrams)");
        }
        // Our watchers: what is queued for them, "leaving" last, three times over unpaced.
        for (std::uint8_t i = 0; i < 4 && is_host; ++i) {
            if (!watchers[i].taken) continue;
            watchers[i].channel.queue(leaving);
            for (int copy = 0; copy < 3; ++copy) {
                for (Piece& p : watchers[i].channel.out) p.sent = false;
                send_to_spectator(i, nullptr, nullptr);
            }
        }
    }
    return true;
}

void Session::Impl::goodbye_repeats() {
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!goodbye_repeats_due) return;
        goodbye_repeats_due = false;
    }
    for (int round = 0; round < kGoodbyeRounds; ++round) {
        std::this_thread::sleep_for(kGoodbyeGap);
        std::lock_guard<std::mutex> hold(lock);
        if (!socket.is_open()) return;
        if (our_spectator_id == 255) send_goodbye_datagrams();
        const std::int64_t t = now();
        while (!outbound.empty() && outbound.front().due <= t) {
            send_now(outbound.front().address, outbound.front().bytes);
            outbound.pop_front();
        }
    }
    std::lock_guard<std::mutex> hold(lock);
    give_relay_back();
}

}  // namespace net
