// Inputs: every cabinet's timeline as the seats' inputs datagrams fill it, our own inputs entering
// ours, the inputs datagram we send each seat, the idle cabinets the room's authority fills, the
// spectator's release two seconds behind, and urgent messages. Map of this file:
//   take_inputs: an inputs datagram from a seat
//   store_run, watch_release, hold_idle_cabinets
//   add_own_input, release_own_inputs, frame_rate
//   send_inputs and its run ends, inputs_turn: when a seat is due
//   send_urgent
#include "net/session/session_impl.hpp"

#include "net/event_log.hpp"
#include "net/session/pace_rules.hpp"

#include <algorithm>

namespace net {

namespace {

constexpr std::int64_t kMs = 1'000'000;
// A frame of the own-input hold counts as 1/60 s.
constexpr std::int64_t kHeldFrameNs = 16'667'000;

}  // namespace

// The word travels as four bytes, lowest first: 0x04030201 reaches the callback as 1, 2, 3, 4.
// Without a callback the word is still kept, since callers append it to the timeline themselves.
void Session::Impl::hand_input(std::uint8_t cabinet, std::uint64_t frame, std::uint32_t word) {
    if (!callbacks.on_input) return;
    callbacks.on_input(cabinet, frame,
                       {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                        static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)});
}

// ---- Taking an inputs datagram ----

void Session::Impl::take_inputs(std::uint8_t s, Reader& in) {
    Seat& seat = seats[s];
    RoomSeat& rs = room.seats[s];
    const std::uint32_t sender_time = in.u32();
    const std::uint32_t echoed = in.u32();
    const std::uint16_t held = in.u16();
    const std::int64_t t = now();
    const auto sample = read_timing(in, seat.timing, created_at, t);
    // The seat's clocks, acks and times are touched only past this point, so a datagram cut short
    // in its head leaves them as they were.
    if (!in.ok() || in.remaining() == 0) return;
    const std::uint8_t cabinets = in.u8();
    if (sample) take_echo(seat.controller, sample->echo, sample->peer_held, t);
    rs.last_sender_time = sender_time;
    rs.last_inputs_at = t;
    // An echo of 0 means the sender had taken no time stamp from us yet, so there is nothing to
    // measure.
    if (echoed != 0) {
        const auto ours = static_cast<std::uint32_t>((t - created_at) / kMs);
        // Our clock now, less our echoed stamp, less the time the peer held it: 5000 - 4900 - 30
        // gives 70 ms. The unsigned subtraction stays right when the millisecond counter wraps.
        seat.rtt = static_cast<std::int32_t>(ours - echoed - held);
    }
    for (unsigned c = 0; c < cabinets && c < 4; ++c) {
        const std::uint64_t ack = in.u64();
        // An ack is the next frame the seat needs for that cabinet. One cut off is stored as 0,
        // which makes later sends start from the timeline's first frame.
        rs.acks[c] = in.ok() ? ack : 0;
        if (!in.ok()) break;
    }
    // Counts as a report only when the acks were read whole and reach the sender's own cabinet.
    if (in.ok() && cabinets > s) rs.reported_at = t;
    if (in.remaining() > 0) {
        const std::uint8_t runs = in.u8();
        for (unsigned r = 0; r < runs; ++r) {
            // A run's head is 10 bytes: cabinet, 8 bytes of first frame, count. A short or
            // impossible run ends the reading, but runs stored before it stay.
            if (in.remaining() < 10) break;
            const std::uint8_t c = in.u8();
            const std::uint64_t first = in.u64();
            const std::uint8_t n = in.u8();
            if (in.remaining() < 4u * n || c >= seat_count || c >= 4) break;
            std::vector<std::uint32_t> words(n);
            for (auto& w : words) w = in.u32();
            events::record(events::Kind::in, s, c, first, n);
            // A spectator's words are stored silently. They reach the game later through
            // watch_release, which keeps the cabinets in step.
            if (watching) {
                store_run(c, first, words, false);
                continue;
            }
            if (!in_game) continue;
            // Our own cabinet comes from the room while it runs idle (we stepped aside, or joined).
            if (room.wants_every_board ? !room.joined_state_applied : c == our_seat && !room.idle[c].idle) continue;
            if (c == s && room.seats[s].lost) continue;  // its player's own inputs no longer count
            store_run(c, first, words, true);
        }
    }
    if (!watching) {
        const InputTimeline& ours = room.timelines[our_seat < 4 ? our_seat : 0];
        // Idle cabinets are filled up to 7 frames past the next frame we need, so they don't hold
        // the game up: with our front at 300 they get words through frame 307.
        if (our_seat < 4 && ours.started && ours.front() != 0) hold_idle_cabinets(ours.front() + 7);
        // Taking a datagram makes an answer due to each present seat, as our acks or words may
        // have moved. inputs_turn still spaces the sends.
        for (std::uint8_t k = 0; k < 4; ++k)
            if (seats[k].present) room.seats[k].inputs_due = true;
    } else if (in_game) {
        watch_release(120);
    }
}

// Appends the part of a run that continues cabinet c's timeline. Frames are never stored out of
// order, so a word's index is its frame minus `first`.
void Session::Impl::store_run(std::uint8_t c, std::uint64_t first, std::span<const std::uint32_t> words,
                              bool callback) {
    InputTimeline& line = room.timelines[c];
    if (!line.started) {
        line.started = true;
        line.first = first;
    }
    const bool ours = c == our_seat;
    for (std::size_t j = 0; j < words.size(); ++j) {
        const std::uint64_t frame = first + j;
        // From the take-over frame on, our cabinet's words come from our own player, and the
        // room's words for those frames must not fill them first.
        if (ours && room.take_over_known && frame >= room.take_over) break;
        // Skips frames we already have and frames past a gap. With front 100, a run of 97 to 101
        // adds 100 and 101; a run from 103 adds nothing. The gap heals because our ack stays at
        // 100 and the sender starts there again.
        if (frame != line.front()) continue;
        line.words.push_back(words[j]);
        if (callback) hand_input(c, frame, words[j]);
    }
    IdleRecord& idle = room.idle[c];
    // The front at the hand-back means every idle frame is in, and the player's own words come
    // next.
    if (idle.idle && idle.hand_back_known && line.front() >= idle.hand_back) idle.idle = false;
    // The words just stored may have brought our front to the frame where our held inputs can
    // follow.
    if (ours) release_own_inputs();
}

void Session::Impl::watch_release(std::uint64_t margin) {
    const unsigned n = std::min<unsigned>(seat_count, 4);
    if (n == 0) return;
    // `lo` becomes the latest first frame and `hi` the earliest front, so the frames between them
    // are known for every cabinet. One cabinet that has not started holds back the whole release.
    std::uint64_t lo = 0, hi = kNoFrame;
    for (unsigned c = 0; c < n; ++c) {
        const InputTimeline& line = room.timelines[c];
        if (!line.started) return;
        lo = std::max(lo, line.first);
        hi = std::min(hi, line.front());
    }
    // The starting frame is fixed once; later calls go on from where the last one stopped.
    if (!room.release_started) {
        room.release_next = lo;
        room.release_started = true;
    }
    // Compared without a sum: a peer's frame numbers near the top of the range would wrap it and
    // release frames past the timelines' ends.
    while (room.release_next < hi && hi - room.release_next > margin) {
        // One frame goes out for all cabinets before the next. With hi 500 and margin 120, frame
        // 379 is the last released and 380 waits.
        for (unsigned c = 0; c < n; ++c) {
            const InputTimeline& line = room.timelines[c];
            if (line.first <= room.release_next)
                hand_input(static_cast<std::uint8_t>(c), room.release_next, line.words[room.release_next - line.first]);
        }
        ++room.release_next;
    }
}

void Session::Impl::hold_idle_cabinets(std::uint64_t limit) {
    // Only the authority makes up idle words. The other seats get them as ordinary runs, so the
    // cabinet has one source.
    if (our_seat > 3 || authority_seat() != our_seat) return;
    const InputTimeline& ours = room.timelines[our_seat];
    for (std::uint8_t c = 0; c < std::min<std::uint8_t>(seat_count, 4); ++c) {
        IdleRecord& idle = room.idle[c];
        if (c == our_seat || !idle.idle) continue;
        InputTimeline& line = room.timelines[c];
        if (!line.started) {
            // A timeline can be opened here only when the cabinet was idle from frame 0. Otherwise
            // it has earlier words from its player, which can't be made up. It begins at our own
            // first frame.
            if (idle.first_idle != 0 || !ours.started) continue;
            line.started = true;
            line.first = ours.first;
        }
        give_idle(c, limit);
    }
}

// An idle cabinet's words from its front to `limit`, or to the frame before its hand-back.
void Session::Impl::give_idle(std::uint8_t c, std::uint64_t limit) {
    IdleRecord& idle = room.idle[c];
    InputTimeline& line = room.timelines[c];
    // `until` is the last frame to fill, itself included, hence the minus one.
    const std::uint64_t until = idle.hand_back_known ? std::min(limit, idle.hand_back - 1) : limit;
    // Does nothing while the front is short of first_idle: those frames belong to the player and
    // must arrive in runs. Each pass appends one word, so the front moves and the loop ends.
    for (std::uint64_t e = line.front(); e >= idle.first_idle && e <= until; e = line.front()) {
        // Matters when hand_back is 0: the minus one above wraps to the largest value, `until`
        // becomes `limit`, and this test stops the fill.
        if (idle.hand_back_known && e >= idle.hand_back) {
            idle.idle = false;
            break;
        }
        // With repeat_last the first 8 idle frames repeat the last word and the rest get kNoInput:
        // idle from 200, frames 200 to 207 repeat and 208 is the first without input.
        const std::uint32_t word = idle.repeat_last && e < idle.first_idle + 8 ? line.last_or_none() : kNoInput;
        line.words.push_back(word);
        hand_input(c, e, word);
    }
    if (idle.hand_back_known && line.front() >= idle.hand_back) idle.idle = false;
}

std::uint8_t Session::Impl::authority_seat() const { return authority_among(true); }

// The seat that would hold the authority if we were not in the room; 255 when nobody else
// qualifies.
std::uint8_t Session::Impl::authority_after_us() const { return authority_among(false); }

// The host has the role while it qualifies, then the lowest qualifying seat. A seat that parted,
// runs idle, is lost or has no link does not qualify. Counting ourselves, the fallback is our own
// seat, so the caller gets 255 only when we have none.
std::uint8_t Session::Impl::authority_among(bool with_us) const {
    const std::uint8_t h = is_host ? our_seat : host_seat;
    const std::uint8_t n = seat_count;
    const std::uint8_t none = with_us ? our_seat : 255;
    auto qualifies = [&](std::uint8_t i) {
        if (i > 3 || room.seats[i].parted || room.idle[i].idle) return false;
        if (i == our_seat) return with_us;
        return seats[i].present && seats[i].linked && !room.seats[i].lost;
    };
    if (h < n && qualifies(h)) return h;
    if (n == 0) return none;
    for (std::uint8_t i = 0; i < n && i < 4; ++i)
        if (qualifies(i)) return i;
    return none;
}

// ---- Our own inputs ----

void Session::add_input(std::uint64_t frame, std::uint32_t word) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    Impl& m = *impl_;
    m.seating = false;
    // A joiner without its seat yet can't append, as the frames before its own are still to come.
    // Its inputs wait by frame, a later word for the same frame replacing the earlier, until
    // release_own_inputs takes them.
    if (m.room.wants_every_board && !m.room.seat_taken)
        m.room.held_own[frame] = word;
    else
        m.add_own_input(frame, word);
}

double Session::frame_rate() const {
    std::lock_guard<std::mutex> hold(impl_->lock);
    return impl_->frame_rate();
}


void Session::Impl::add_own_input(std::uint64_t frame, std::uint32_t word) {
    if (our_seat > 3) return;
    InputTimeline& line = room.timelines[our_seat];
    if (!line.started) {
        line.started = true;
        line.first = frame;
    }
    // A frame once filled keeps its word: the game has been handed it and other seats may hold it
    // too.
    if (frame < line.front()) return;
    append_own(frame, word);
}

// Steps 3 to 8 of an own input at or past our front.
void Session::Impl::append_own(std::uint64_t frame, std::uint32_t word) {
    // The caller must have checked that `frame` is not before the front; an older one would be
    // stored under the front's frame number.
    InputTimeline& line = room.timelines[our_seat];
    // Skipped frames repeat the last word, so the timeline has no holes: front 50 and frame 53
    // fill 50 to 52 first.
    while (line.front() < frame) {
        const std::uint64_t filled = line.front();
        line.words.push_back(line.last_or_none());
        hand_input(our_seat, filled, line.words.back());
    }
    line.words.push_back(word);
    const std::int64_t t = now();
    // Keeps one time per word, at the same index. Words added since the last own input, fills
    // included, all get the present time.
    if (hold_inputs != 0) room.append_times.resize(line.words.size(), t);
    auto& samples = room.rate_samples;
    // One sample a second at most, and the last four kept, so frame_rate measures over the latest
    // few seconds.
    if (samples.empty() || t - samples.back().first > 999'999'999) samples.emplace_back(t, frame);
    while (samples.size() > 4) samples.pop_front();
    hand_input(our_seat, frame, word);
    IdleRecord& idle = room.idle[our_seat];
    if (idle.idle && idle.hand_back_known && line.front() >= idle.hand_back) idle.idle = false;
}

void Session::Impl::release_own_inputs() {
    if (our_seat > 3) return;
    InputTimeline& line = room.timelines[our_seat];
    while (!room.held_own.empty() && room.seat_taken && !room.parting) {
        // Held inputs wait until the room's words reach the frame where we take the cabinet over;
        // appending sooner would fill that stretch with repeats.
        if (!line.started || line.front() < room.taking_frame) return;
        // A copy, so both values outlive the erase on the next line.
        const auto [frame, word] = *room.held_own.begin();
        room.held_own.erase(room.held_own.begin());
        // A held input for a frame the room has already filled is dropped.
        if (frame >= line.front()) append_own(frame, word);
    }
}

double Session::Impl::frame_rate() const {
    const auto& samples = room.rate_samples;
    // Too few samples, or under 2 s between first and last, give the fixed rate. Otherwise it is
    // frames over seconds: 180 frames in 3 s give 60.
    if (samples.size() <= 1) return 57.52;
    const double t = static_cast<double>(samples.back().first - samples.front().first) / 1e9;
    if (t < 2.0) return 57.52;
    return static_cast<double>(samples.back().second - samples.front().second) / t;
}

// ---- The inputs datagram ----

std::uint64_t Session::Impl::own_end_held(std::uint64_t end, std::int64_t t) const {
    if (hold_inputs == 0 || our_seat > 3) return end;
    const InputTimeline& line = room.timelines[our_seat];
    // Words that came from the room have no time until our next own input, so the end is cut to
    // the timed ones. The loop below would otherwise read past append_times.
    end = std::min<std::uint64_t>(end, line.first + room.append_times.size());
    // Words younger than the hold are left out: a hold of 3 keeps back those of the last 50 ms or
    // so.
    const std::int64_t hold_ns = static_cast<std::int64_t>(hold_inputs) * kHeldFrameNs;
    while (end > line.first && room.append_times[end - 1 - line.first] > t - hold_ns) --end;
    return end;
}

// Where the inputs sent to seat d end for cabinet j; nothing when j has no run for d.
std::optional<std::uint64_t> Session::Impl::run_end(std::uint8_t d, std::uint8_t j, std::int64_t t) const {
    const InputTimeline& line = room.timelines[j];
    if (!line.started) return std::nullopt;
    if (j == d) {
        const IdleRecord& idle = room.idle[d];
        // Tested before `idle`, which may already be cleared here while d still lacks frames
        // before its hand-back. From the hand-back on, d makes its own words.
        if (idle.hand_back_known) return std::min(idle.hand_back, line.front());
        // A seat playing its own cabinet is the source of those words and is not sent them back.
        if (!idle.idle) return std::nullopt;
    }
    return j == our_seat ? own_end_held(line.front(), t) : line.front();
}

bool Session::Impl::lacks_inputs(std::uint8_t d, std::int64_t t) const {
    for (std::uint8_t j = 0; j < std::min<std::uint8_t>(seat_count, 4); ++j) {
        const auto end = run_end(d, j, t);
        // The same start and end as in send_inputs, so a seat is said to lack inputs exactly when
        // a run would be written for it.
        if (end && std::max(room.timelines[j].first, room.seats[d].acks[j]) < *end) return true;
    }
    return false;
}

void Session::Impl::send_inputs(std::uint8_t d) {
    Seat& seat = seats[d];
    RoomSeat& rs = room.seats[d];
    const std::int64_t t = now();
    std::vector<std::uint8_t> datagram = datagram_header(static_cast<std::uint8_t>(DatagramKind::inputs), session_id,
                                                         send_context(t).sender);
    put_u32(datagram, static_cast<std::uint32_t>((t - created_at) / kMs));
    put_u32(datagram, rs.last_sender_time);
    // How long we have held the peer's stamp; the peer takes it off its round trip. It is capped
    // to fit 16 bits, and is 0 before the first datagram.
    const std::int64_t since = rs.last_inputs_at ? (t - rs.last_inputs_at) / kMs : 0;
    put_u16(datagram, static_cast<std::uint16_t>(std::clamp<std::int64_t>(since, 0, 65535)));
    const std::uint32_t stamp = write_timing(datagram, seat.timing, created_at, t);
    const std::uint8_t n = std::min<std::uint8_t>(seat_count, 4);
    put_u8(datagram, n);
    const bool unjoined = room.wants_every_board && !watching && !room.joined_state_applied;
    for (std::uint8_t i = 0; i < n; ++i) {
        const InputTimeline& line = room.timelines[i];
        // These fronts are our acks. Before a joiner has applied the room's state, an unstarted
        // cabinet reports kNoFrame rather than 0, so that seats don't send it runs from the start.
        std::uint64_t front = line.started ? line.front() : unjoined ? kNoFrame : 0;
        // Our own front is reported as held too, so it agrees with where our run ends.
        if (i == our_seat && line.started) front = own_end_held(front, t);
        put_u64(datagram, front);
    }
    // The number of runs is known only after the loop, so its byte is written as 0 here and
    // counted up in place.
    const std::size_t count_at = datagram.size();
    put_u8(datagram, 0);
    for (std::uint8_t j = 0; j < n; ++j) {
        const auto end = run_end(d, j, t);
        if (!end) continue;
        const InputTimeline& line = room.timelines[j];
        // Starts at the seat's ack, not at what was last sent, so lost words go again until
        // acknowledged. With ack 100 and end 110 the run holds frames 100 to 109; past
        // kMaxRunInputs the rest waits for the ack to move.
        const std::uint64_t k = std::max(line.first, rs.acks[j]);
        if (k >= *end) continue;
        const auto count = static_cast<std::uint8_t>(std::min<std::uint64_t>(*end - k, kMaxRunInputs));
        put_u8(datagram, j);
        put_u64(datagram, k);
        put_u8(datagram, count);
        for (std::uint64_t f = k; f < k + count; ++f) put_u32(datagram, line.words[f - line.first]);
        ++datagram[count_at];
    }
    PeerChannel* seal = seat.peer ? &*seat.peer : nullptr;
    const std::size_t sent = send_datagram(seat_addresses(d), datagram, seal);
    rs.bytes_sent += sent + kIpUdpBytes;
    rs.pacing_log.emplace_back(stamp, rs.bytes_sent);
    while (rs.pacing_log.size() > kPacingLogEntries) rs.pacing_log.pop_front();
    rs.inputs_due = false;
    rs.inputs_sent_at = t;
}

// A seat's addresses: its primary one, and while that is not confirmed every listed one besides.
std::vector<Address> Session::Impl::seat_addresses(std::uint8_t d) const {
    const Seat& seat = seats[d];
    std::vector<Address> to{seat.address};
    // Both IP and port are compared, so the primary address is not sent to twice but another port
    // at the same IP still is.
    if (!seat.address_confirmed)
        for (const Address& a : seat.candidates)
            if (a.ip != seat.address.ip || a.port != seat.address.port) to.push_back(a);
    return to;
}

void Session::Impl::inputs_turn(std::uint8_t d, std::int64_t t) {
    if (room.seats[d].dropped) return;
    const std::int64_t since = t - room.seats[d].inputs_sent_at;
    const bool due = room.seats[d].inputs_due || lacks_inputs(d, t);
    // With something to tell, a seat gets a datagram at most every 4 ms; with nothing new, one
    // about every 100 ms still carries acks and timing.
    if (due ? since > 3'999'999 : since > 99'999'999) send_inputs(d);
}

// ---- Urgent messages ----

void Session::Impl::send_urgent(std::uint8_t s, std::span<const std::uint8_t> message) {
    // The reliable send makes sure of delivery, and the three plain copies give the message more
    // chances to arrive without waiting for a resend.
    send_reliable(s, message);
    const std::int64_t t = now();
    std::vector<std::uint8_t> datagram = datagram_header(static_cast<std::uint8_t>(DatagramKind::unreliable_copy),
                                                         session_id, send_context(t).sender);
    write_blob(datagram, message);
    PeerChannel* seal = seats[s].peer ? &*seats[s].peer : nullptr;
    const std::vector<Address> to = seat_addresses(s);
    for (int copy = 0; copy < 3; ++copy) send_datagram(to, datagram, seal);
}

}  // namespace net
