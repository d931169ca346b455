// Seat liveness while the game runs: late seats (150 ms unheard), lost ones (3 s, or 15 s while a
// large transfer to them is unacknowledged), and the drop the authority seat drives: it asks every
// live seat how far it knows the lost seat's inputs, waits for the answers and those inputs, and
// announces the last frame. Kinds 4, 5 and 6 come only from seats of the room, as the intake opens
// them under the seat's pinned key.
#include "net/session/session_impl.hpp"

namespace net {

namespace {

constexpr std::int64_t kLateNs = 150'000'000;
constexpr std::int64_t kLostNs = 3'000'000'000;
constexpr std::int64_t kLostInTransferNs = 15'000'000'000;
constexpr std::int64_t kMs = 1'000'000;

}  // namespace

// The front is one past the newest frame known: part_after reports front() - 1 as the last input
// sent. A number past the four seats gives 0 instead of reading outside the timelines.
std::uint64_t Session::Impl::our_front_of(std::uint8_t c) const { return c < 4 ? room.timelines[c].front() : 0; }

// Joins the failures as "text x3, text x1", one entry per error code. It is empty when no send has
// failed, and check_seats then leaves out its "system errors" part.
std::string Session::Impl::send_errors_text() const {
    std::string out;
    for (const auto& [code, count] : send_errors) {
        if (!out.empty()) out += ", ";
        out += socket_error_text(code) + " x" + std::to_string(count);
    }
    return out;
}

// Runs under the session's lock from network_turn, in a game not yet closed. Its three passes
// build on each other: lateness for display, then loss, then the drops, so a seat found lost here
// can have its drop started in the same call.
void Session::Impl::check_seats() {
    const std::uint8_t n = std::min<std::uint8_t>(seat_count, 4);
    if (n == 0) return;
    const std::int64_t t = now();
    const std::uint8_t a = authority_seat();
    auto quiet_for = [&](std::uint8_t s) { return t - seats[s].heard_at; };
    const bool silent = a < n && a != our_seat && seats[a].present && !room.seats[a].dropped && quiet_for(a) > kLateNs;

    for (std::uint8_t k = 0; k < n; ++k) {
        bool late = false;
        // A cabinet with no present seat gets its inputs from the authority, so it counts as late
        // when it is idle and the authority has gone quiet.
        if (k == our_seat) late = false;
        else if (seats[k].present) late = !room.seats[k].dropped && quiet_for(k) > kLateNs;
        else late = silent && room.idle[k].idle;
        // The callback runs on a change of state, not on each turn a seat stays late.
        if (late != room.seats[k].late) {
            room.seats[k].late = late;
            if (callbacks.on_quiet) callbacks.on_quiet(k, late);
        }
    }

    for (std::uint8_t j = 0; j < n; ++j) {
        RoomSeat& r = room.seats[j];
        if (j == our_seat || !seats[j].present || r.dropped || r.lost_at != 0 || r.lost) continue;
        const Channel& ch = seats[j].channel;
        const auto& large = seats[j].large;
        std::int64_t wait = kLostNs;
        // The longer wait holds while the oldest unacknowledged piece lies before the transfer's
        // end. With a transfer from 100 to 140, an oldest piece of 90 or 120 gives 15 s; at 140
        // the transfer is through and 3 s applies again.
        if (large.active && !ch.out.empty()) {
            const std::uint32_t oldest = ch.seq_of(0);
            const std::uint32_t later = seq_diff(oldest, large.start) > 0 ? oldest : large.start;
            if (seq_diff(oldest, large.end) < 0 && large.end != later) wait = kLostInTransferNs;
        }
        if (quiet_for(j) <= wait) continue;
        r.lost = true;
        r.lost_at = t;
        if (r.said_goodbye) {
            note(display_name(j) + " said goodbye: its cabinet let go");
        } else {
            const std::string errors = send_errors_text();
            note(display_name(j) + " isn't answering (heard " + std::to_string(quiet_for(j) / kMs) +
                 " ms ago; our inputs to it " + std::to_string((t - r.inputs_sent_at) / kMs) + " ms ago, " +
                 std::to_string(ch.out.size()) + " reliable pieces waiting; " + std::to_string(datagrams_read) +
                 " datagrams in, " + std::to_string(sends_failed) + " sends failed, in all" +
                 (errors.empty() ? "" : ": system errors " + errors) + ")");
        }
    }

    if (a != our_seat) return;
    // A seat that is itself lost is not waited for; otherwise two seats lost together would hold
    // up each other's drop.
    auto live = [&](std::uint8_t q) { return seats[q].present && !room.seats[q].dropped && !room.seats[q].lost; };
    for (std::uint8_t lost = 0; lost < n; ++lost) {
        RoomSeat& r = room.seats[lost];
        if (lost == our_seat || !seats[lost].present || !r.lost || r.drop_done) continue;
        const std::uint8_t question[] = {4, lost};
        // When the drive passes to us, answers gathered before are discarded and the question goes
        // out afresh.
        if (r.driving_authority != our_seat) {
            r.driving_authority = our_seat;
            r.answers.clear();
            r.asked.clear();
            for (std::uint8_t q = 0; q < 4; ++q)
                if (q != lost && seats[q].present) r.asked.insert(q);
            for (std::uint8_t q = 0; q < 4; ++q)
                if (q != our_seat && q != lost && seats[q].present && seats[q].linked) send_urgent(q, question);
        }
        // With our front at 500 and answers of 512 and 498, furthest is 512: the drop waits until
        // our own timeline reaches 512 too, and 512 is what everyone is told.
        std::uint64_t furthest = our_front_of(lost);
        std::vector<std::uint8_t> waited;
        for (std::uint8_t q = 0; q < n; ++q) {
            if (q == our_seat || q == lost || !live(q)) continue;
            auto answer = r.answers.find(q);
            if (answer != r.answers.end()) furthest = std::max(furthest, answer->second);
            else waited.push_back(q);
        }
        // The insert succeeds once per seat, so this asks a seat that wasn't there at the start
        // without asking again each turn.
        for (std::uint8_t q : waited)
            if (r.asked.insert(q).second) send_urgent(q, question);
        if (waited.empty() && our_front_of(lost) >= furthest) {
            r.drop_done = true;
            std::vector<std::uint8_t> dropped{6, lost};
            put_u64(dropped, furthest);
            for (std::uint8_t q = 0; q < 4; ++q)
                if (q != our_seat && q != lost && seats[q].present && seats[q].linked) send_urgent(q, dropped);
            drop_seat(lost, furthest);
            continue;
        }
        // Once a second the question is repeated to whoever still owes an answer, along with the
        // note.
        if (t - r.last_wait_line <= 999'999'999) continue;
        r.last_wait_line = t;
        std::string list;
        for (std::uint8_t q : waited) {
            send_urgent(q, question);
            list += " seat " + std::to_string(q + 1);
        }
        note("seat " + std::to_string(lost + 1) + "'s drop waits: " +
             (waited.empty() ? "its frames to " + std::to_string(furthest) + " (here to " +
                                   std::to_string(our_front_of(lost)) + ")"
                             : "no answer yet from" + list));
    }
}

void Session::Impl::take_front_question(std::uint8_t s, Reader& in) {
    const std::uint8_t h = in.u8();
    if (!in.ok() || h >= seat_count || h > 3 || h == our_seat) return;
    RoomSeat& r = room.seats[h];
    // The asker's word is enough to mark the seat lost here, before our own timer runs out. If the
    // authority then passes to us, check_seats finds the mark and carries on the drop.
    if (!r.lost) {
        r.lost = true;
        r.lost_at = now();
    }
    std::vector<std::uint8_t> answer{5, h};
    put_u64(answer, our_front_of(h));
    send_urgent(s, answer);
}

void Session::Impl::take_front_answer(std::uint8_t s, Reader& in) {
    const std::uint8_t about = in.u8();
    const std::uint64_t front = in.u64();
    if (!in.ok() || about >= seat_count || about > 3) return;
    // A later answer from the same seat replaces its earlier one.
    room.seats[about].answers[s] = front;
}

void Session::Impl::take_seat_dropped(std::uint8_t, Reader& in) {
    const std::uint8_t s = in.u8();
    const std::uint64_t last = in.u64();
    if (!in.ok() || s >= seat_count || s > 3 || s == our_seat) return;
    drop_seat(s, last);
}

}  // namespace net
