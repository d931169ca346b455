// Spectators. The host lets up to four watchers in (each pinned to the key its request carried),
// gives a running game's start and a recent copy of every board's state, sends each the inputs it
// lacks, the room as it stands once a second and the players the list of who watches; a new host
// adopts the old host's watchers from that list. A watcher takes the let-in, the room it is shown
// (the seats' addresses and keys, so it can follow the host's role) and keeps the host told of
// the frames it has. Also the room's answers about a cabinet's hand-over frame (kinds 13, 34, 35).
// All under the session's lock, on the network thread.
#include "net/session/session_impl.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace net {

namespace {

// Times are whole nanoseconds, so a test such as since > 3'999'999 further down comes true at
// exactly 4 ms.
constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSecond = 1'000'000'000;
// First byte of each message built here. The receiver picks its reader by it, so both ends must
// agree on the numbers.
constexpr std::uint8_t kLetIn = 20;
constexpr std::uint8_t kWatchRoom = 21;
constexpr std::uint8_t kWatchersList = 22;
constexpr std::uint8_t kGameSize = 24;
constexpr std::uint8_t kCabinetMoved = 35;
// How far ahead of a seat's own front its cabinet may be handed back.
constexpr std::uint64_t kFarthestMeeting = 3608;
// A seat gains on the room only when it runs 5 % faster than 57.52 frames a second.
constexpr double kGaining = 2.876;

// A short read gives back an all-zero key, never a half-filled one. Both callers test in.ok()
// before they use the result.
PublicKey read_key(Reader& in) {
    PublicKey key{};
    const auto bytes = in.take(key.size());
    if (bytes.size() == key.size()) std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

// encode_watch_room writes zeros where it has no key to give for a seat, and take_watch_room uses
// this test to leave that seat's channel alone.
bool zero_key(const PublicKey& key) {
    return std::all_of(key.begin(), key.end(), [](std::uint8_t b) { return b == 0; });
}

// A speed against the game's 57.52 frames a second, as "1.04".
std::string speed_text(double fps) {
    char text[64];
    // The text is cut to four characters, not rounded: 1.049 shows as "1.04".
    std::snprintf(text, sizeof text, "%f", fps / 57.52);
    return std::string(text).substr(0, 4);
}

// The next multiple of 32 at or above the frame: 33 gives 64, 64 stays 64 and 0 stays 0.
std::uint64_t round_up_32(std::uint64_t frame) { return (frame + 31) / 32 * 32; }

// An address and then each listed one that differs from it.
std::vector<Address> address_list(const Address& first, const std::vector<Address>& listed) {
    // The first address leads the list, and readers of the watchers' list count on that: they take
    // front() as the address to use. Repeats among the listed ones are kept.
    std::vector<Address> out{first};
    for (const Address& a : listed)
        if (!same_place(a, first)) out.push_back(a);
    return out;
}

std::int64_t test_taken_late_ms() {
    // The environment is read once, at the first call. Unset, empty or non-numeric text gives 0,
    // which means no delay.
    static const std::int64_t ms = [] {
        const char* v = std::getenv("QUARREND_TEST_TAKEN_LATE_MS");
        return v && *v ? std::atoll(v) : 0;
    }();
    return ms;
}

}  // namespace

// ---- The host: letting a watcher in ----

void Session::Impl::admit_watcher(const Address& from, std::uint64_t id, const std::string& name,
                                  const std::string& country_code, std::vector<Address> listed, PeerChannel channel,
                                  bool needs_key) {
    // A watcher that repeats its request keeps the slot it has. Without this check a retry would
    // take a second slot and start a second stream to the same watcher.
    for (const WatcherSlot& w : watchers)
        if (w.taken && w.watcher_id == id) return;
    std::uint8_t k = 0;
    while (k < 4 && watchers[k].taken) ++k;
    if (k == 4) {
        refuse(from, channel, "4 are watching already", needs_key);
        return;
    }
    const std::int64_t t = now();
    WatcherSlot& w = watchers[k];
    // The slot is reset as a whole before it is filled, so no channel position, held frames or
    // timing of an earlier watcher reach the new one.
    w = WatcherSlot{};
    w.taken = true;
    w.address = from;
    w.candidates = std::move(listed);
    w.name = name;
    w.country = country_code;
    w.watcher_id = id;
    w.heard_at = t;
    w.peer = std::move(channel);
    w.key_in_clear = needs_key;
    permit_at_relay(address_list(from, w.candidates));
    note(name + " is watching" + (in_game ? " (the game in progress)" : ""));
    // The let-in is queued ahead of the start and the state because the channel delivers in order,
    // and the watcher learns its slot, the seat count and whether a game runs from it.
    const std::uint8_t let_in[] = {kLetIn, k, seat_count, static_cast<std::uint8_t>(in_game ? 1 : 0)};
    w.channel.queue(let_in);
    // With no game running the let-in is enough; start_to_watchers queues the start to every taken
    // slot later.
    if (!in_game || !room.start) return;
    w.channel.queue(encode_start(*room.start));
    // A whole state kept for less than 10 s is reused, which spares the boards another capture.
    // The inputs then have to follow on from it: with a state of frame 1000 every cabinet's held
    // front becomes 1001, so the first input sent is that of frame 1001.
    if (!kept.whole_message.empty() && t - kept.whole_at < 10 * kSecond) {
        w.needs_every_board = false;
        w.frames_held.fill(kept.whole_frame + 1);
        std::vector<std::uint8_t> size{kGameSize};
        put_u32(size, static_cast<std::uint32_t>(kept.whole_message.size()));
        w.channel.queue(size);
        w.channel.queue(kept.whole_message);
        w.game_sending = true;
        w.game_end = static_cast<std::int32_t>(w.channel.next_seq);
        w.game_started_at = t;
        w.game_size = kept.whole_message.size();
        note("every board's state (frame " + std::to_string(kept.whole_frame) + ", kept from " +
             std::to_string((t - kept.whole_at) / kMs) + " ms ago) to " + name + ", watching");
        return;
    }
    // With no recent copy the slot waits. While this flag is set no input runs go to the watcher,
    // since it has no state to apply them to, and the layer above is asked for a fresh state.
    w.needs_every_board = true;
    if (callbacks.on_every_board_wanted) callbacks.on_every_board_wanted();
}

void Session::Impl::start_to_watchers() {
    if (!room.start) return;
    const std::vector<std::uint8_t> start = encode_start(*room.start);
    for (WatcherSlot& w : watchers)
        if (w.taken) w.channel.queue(start);
}

// ---- The host: serving its watchers each turn ----

std::vector<Address> Session::Impl::slot_addresses(std::uint8_t slot) const {
    const WatcherSlot& w = watchers[slot];
    // An admitted watcher is reached at the address its request came from. An adopted one starts
    // unconfirmed, so each datagram goes to all its listed addresses until one is confirmed.
    return w.address_confirmed ? std::vector<Address>{w.address} : address_list(w.address, w.candidates);
}

void Session::Impl::serve_watchers(std::int64_t t) {
    const std::uint8_t n = std::min<std::uint8_t>(seat_count, 4);
    for (std::uint8_t i = 0; i < 4; ++i) {
        WatcherSlot& w = watchers[i];
        if (!w.taken) continue;
        // A watcher reports every 50 ms, so 3 s of silence is about sixty reports missed in a row.
        // Clearing the slot also changes the count below, which makes the players hear of it.
        if (t - w.heard_at > 3 * kSecond) {
            note(w.name + " stopped watching (not answering)");
            w = WatcherSlot{};
            continue;
        }
        if (in_game) {
            bool lacking = false;
            // A slot still waiting for its state skips this loop and counts as lacking nothing, so
            // it gets the slow rhythm.
            for (std::uint8_t c = 0; c < n && !w.needs_every_board; ++c) {
                const InputTimeline& line = room.timelines[c];
                if (!line.started) continue;
                // Our own inputs may be held back, so their end comes from own_end_held, just as
                // in send_watcher_inputs. With the plain front here, a slot could look lacking for
                // inputs that the datagram would not carry.
                const std::uint64_t end = c == our_seat ? own_end_held(line.front(), t) : line.front();
                if (std::max(line.first, w.frames_held[c]) < end) lacking = true;
            }
            const std::int64_t since = t - w.inputs_sent_at;
            // Every 4 ms while something is lacking, otherwise every 100 ms. The slow datagrams
            // carry no runs but still bring the fronts and the timing.
            if (lacking ? since > 3'999'999 : since > 99'999'999) send_watcher_inputs(i);
        }
        if (t - w.described_at > 999'999'999) {
            w.channel.queue(encode_watch_room());
            w.described_at = t;
        }
    }
    // The pump comes after the loop so that what was just queued can leave in this same turn.
    pump_watch(t);
    std::uint64_t count = 0;
    for (const WatcherSlot& w : watchers) count += w.taken ? 1 : 0;
    // Repeated every 2 s while anyone watches; a room nobody watches has nothing to tell again.
    if (count != watchers_listed || (count != 0 && t - watchers_listed_at > 2 * kSecond)) {
        // When the last watcher goes, the count differs from the one last announced, so the empty
        // list is sent once and then not repeated.
        send_to_others(encode_watchers_list());
        watchers_listed = count;
        spectators_reported = count;
        watchers_listed_at = t;
    }
}

// These datagrams are not resent by themselves. Each run starts at the front the watcher last
// reported, so a lost one is made good by the next, which starts at the same frame until a report
// moves it on.
void Session::Impl::send_watcher_inputs(std::uint8_t slot) {
    WatcherSlot& w = watchers[slot];
    const std::int64_t t = now();
    std::vector<std::uint8_t> d = datagram_header(static_cast<std::uint8_t>(DatagramKind::inputs), session_id, our_seat);
    put_u32(d, static_cast<std::uint32_t>((t - created_at) / kMs));
    put_u32(d, w.sender_time);
    // How long the echoed time lay here, which the watcher needs to take our delay out of its
    // round trip. It is 0 before the first report and stops at 65535 ms to fit its two bytes.
    const std::int64_t since = w.sender_time_at ? (t - w.sender_time_at) / kMs : 0;
    put_u16(d, static_cast<std::uint16_t>(std::clamp<std::int64_t>(since, 0, 65535)));
    write_timing(d, w.timing, created_at, t);
    const std::uint8_t n = std::min<std::uint8_t>(seat_count, 4);
    put_u8(d, n);
    std::array<std::uint64_t, 4> ends{};
    for (std::uint8_t c = 0; c < n; ++c) {
        const InputTimeline& line = room.timelines[c];
        ends[c] = !line.started ? 0 : c == our_seat ? own_end_held(line.front(), t) : line.front();
        put_u64(d, ends[c]);
    }
    // The number of runs is not known yet: a zero is written here and raised in place for each run
    // added.
    const std::size_t count_at = d.size();
    put_u8(d, 0);
    for (std::uint8_t j = 0; j < n && !w.needs_every_board; ++j) {
        const InputTimeline& line = room.timelines[j];
        if (!line.started) continue;
        // Taking the larger of the two also keeps the index into words below from going under zero
        // when the watcher's front lies before the timeline's first frame.
        const std::uint64_t from = std::max(w.frames_held[j], line.first);
        if (from >= ends[j]) continue;
        // Ends are exclusive: held 500 and end 503 send frames 500, 501 and 502. A longer gap is
        // cut at kMaxRunInputs, and the rest follows once the watcher reports the first part.
        const auto count = static_cast<std::uint8_t>(std::min<std::uint64_t>(ends[j] - from, kMaxRunInputs));
        put_u8(d, j);
        put_u64(d, from);
        put_u8(d, count);
        for (std::uint64_t f = from; f < from + count; ++f) put_u32(d, line.words[f - line.first]);
        ++d[count_at];
    }
    PeerChannel* seal = w.peer ? &*w.peer : nullptr;
    send_datagram(slot_addresses(slot), d, seal, w.key_in_clear);
    w.inputs_sent_at = t;
}

// Message 21: the seats as a watcher sees them, each with its addresses and key so that the
// watcher can follow the host's role to another seat.
std::vector<std::uint8_t> Session::Impl::encode_watch_room() const {
    std::uint8_t taken = 0;
    for (const WatcherSlot& w : watchers) taken += w.taken ? 1 : 0;
    std::vector<std::uint8_t> out{kWatchRoom, seat_count, taken};
    for (std::uint8_t i = 0; i < seat_count && i < 4; ++i) {
        const SeatView view = describe_seat(i);
        const bool own = i == our_seat;
        // The host's own seat is always shown as kind 4 with a round trip of 0, whatever its view
        // says.
        put_u8(out, own ? 4 : view.kind);
        write_short_text(out, view.name);
        write_short_text(out, view.country);
        const std::int32_t rtt = own ? 0 : view.round_trip_ms;
        // Sent one higher so that -1, no measurement yet, fits an unsigned field: -1 travels as 0
        // and 35 as 36. take_watch_room takes the one off again.
        put_u16(out, static_cast<std::uint16_t>(std::clamp<std::int32_t>(rtt + 1, 0, 65535)));
        put_u8(out, view.said_goodbye ? 1 : 0);
        put_u8(out, view.status.kind);
        put_u8(out, view.status.board_mode);
        put_u8(out, view.status.input_mode);
        put_u16(out, view.status.input_delay);
        put_u8(out, view.status.flag_d);
        const Seat& seat = seats[i];
        // Our own seat goes without addresses because the watcher already reaches us. An empty
        // list tells take_watch_room to show the seat but leave its link untouched.
        const bool listed = !own && view.kind != 1 && !room.seats[i].dropped && seat.present;
        write_addresses(out, listed ? address_list(seat.address, seat.candidates) : std::vector<Address>{});
        PublicKey key{};
        if (listed && seat.peer) key = seat.peer->peer_key();
        out.insert(out.end(), key.begin(), key.end());
    }
    return out;
}

// Message 22: who watches, for the players (a new host adopts them from it).
std::vector<std::uint8_t> Session::Impl::encode_watchers_list() const {
    // The second byte counts the taken slots and is raised as they are written. Each record names
    // its slot, because free slots leave gaps and a new host must put the watcher back under the
    // same number.
    std::vector<std::uint8_t> out{kWatchersList, 0};
    for (std::uint8_t i = 0; i < 4; ++i) {
        const WatcherSlot& w = watchers[i];
        if (!w.taken) continue;
        ++out[1];
        put_u8(out, i);
        put_u64(out, w.watcher_id);
        write_short_text(out, w.name);
        write_short_text(out, w.country);
        write_addresses(out, address_list(w.address, w.candidates));
        PublicKey key{};
        if (w.peer) key = w.peer->peer_key();
        out.insert(out.end(), key.begin(), key.end());
        put_u8(out, w.one_board ? 1 : 0);
    }
    return out;
}

// ---- The host: what a watcher sends ----

void Session::Impl::take_slot_message(std::uint8_t slot, std::vector<std::uint8_t>&& m) {
    WatcherSlot& w = watchers[slot];
    // A message may still arrive for a slot that was cleared; it is dropped here, before the kind
    // byte is read.
    if (!w.taken || m.empty()) return;
    // The callbacks know a watcher by an id past the seats' numbers: kFirstSpectatorId plus its
    // slot.
    const auto sender = static_cast<std::uint8_t>(kFirstSpectatorId + slot);
    Reader in(m, 1);
    switch (m[0]) {
        case 8:
            note(w.name + " stopped watching");
            w = WatcherSlot{};
            return;
        case 23: {
            const std::uint8_t byte = in.u8();
            if (!in.ok()) return;
            const bool one = byte != 0;
            if (one != w.one_board)
                note(w.name + (one ? " watches on one board: the backups to it" : " watches on every board again"));
            w.one_board = one;
            watchers_listed_at = 0;  // the players hear of it at the next turn
            return;
        }
        case 18:
            if (callbacks.on_seat_dropped) callbacks.on_seat_dropped(sender);
            return;
        case 31: {
            const std::uint64_t value = in.u64();
            std::string text = read_short_text(in);
            if (in.ok() && callbacks.on_comm_error) callbacks.on_comm_error(sender, value, std::move(text));
            return;
        }
        default: return;
    }
}

// Reads what watch_keep_alive writes, in the same order, and feeds the fronts that decide which
// inputs go out next.
void Session::Impl::take_slot_report(std::uint8_t slot, Reader& in) {
    WatcherSlot& w = watchers[slot];
    const std::uint32_t sender_time = in.u32();
    const std::uint32_t echoed = in.u32();
    const std::uint16_t held = in.u16();
    const std::int64_t t = now();
    read_timing(in, w.timing, created_at, t);
    const std::uint8_t count = in.u8();
    if (!in.ok()) return;
    w.sender_time = sender_time;
    w.sender_time_at = t;
    // Our echoed clock and the watcher's holding time are taken from now: 5000 - 4900 - 20 gives
    // 80 ms. The subtraction is unsigned, so it stays right when the millisecond count wraps. An
    // echo of 0 means the watcher had no time of ours yet.
    if (echoed != 0) w.rtt = static_cast<std::int32_t>(static_cast<std::uint32_t>((t - created_at) / kMs) - echoed - held);
    for (unsigned c = 0; c < count; ++c) {
        const std::uint64_t frame = in.u64();
        if (!in.ok()) break;
        // Entries past the fourth are still read, to keep the reader in step, but not stored.
        if (c >= 4) continue;
        std::uint64_t& have = w.frames_held[c];
        // A front only moves forward, so a report that arrives late cannot bring back inputs
        // already held. The kNoFrame mark of an adopted slot is tested apart, so that the first
        // report replaces it whatever its value.
        if (have == kNoFrame || frame > have) have = frame;
    }
}

// ---- A new host: the old host's watchers ----

void Session::Impl::adopt_watchers() {
    const std::int64_t t = now();
    for (const HandedWatcher& e : handed_watchers) {
        if (e.slot > 3) continue;
        // The channel is made before the slot is touched, so a key that cannot be used leaves the
        // slot as it was.
        auto channel = PeerChannel::make(keys, e.key);
        if (!channel) continue;  // no key the old host vouched for: nothing to seal to
        WatcherSlot& w = watchers[e.slot];
        w = WatcherSlot{};
        // A one-board watcher already hears from us on our link: the slot's stream goes on from
        // it, as the watcher's record of this seat counts its pieces.
        WatchLink& link = watch_links[e.slot];
        if (link.taken && link.id == e.id) {
            w.channel = std::move(link.channel);
            w.timing = link.timing;
        }
        link = WatchLink{};
        w.taken = true;
        w.watcher_id = e.id;
        w.name = e.name;
        w.country = e.country;
        w.address = e.addresses.empty() ? Address{} : e.addresses.front();
        w.candidates = e.addresses;
        // The listed addresses are those the old host used, and which one works from this machine
        // is not known yet. Unconfirmed makes slot_addresses try them all.
        w.address_confirmed = false;
        // Counted as heard now, so the watcher has the full 3 s to find us before serve_watchers
        // drops it.
        w.heard_at = t;
        // We don't know yet how far this watcher has come; its first report fills the fronts in.
        w.frames_held.fill(kNoFrame);
        w.one_board = e.one_board;
        w.peer = std::move(*channel);
        permit_at_relay(w.candidates);
        // The same let-in a new watcher gets. Coming from another seat than the watcher's present
        // host, it is what makes take_let_in change hosts.
        const std::uint8_t let_in[] = {kLetIn, e.slot, seat_count, 1};
        w.channel.queue(let_in);
        note(e.name + " goes on watching, through this machine");
    }
    // Emptied so that a second call cannot reset slots that are already being served.
    handed_watchers.clear();
}

// ---- A watcher's side ----

void Session::Impl::take_let_in(std::uint8_t s, Reader& in) {
    if (!watching || is_host || s > 3) return;
    const std::uint8_t slot = in.u8();
    const std::uint8_t count = in.u8();
    const std::uint8_t in_progress = in.u8();
    if (!in.ok() || slot > 3 || count > 4) return;
    const std::int64_t t = now();
    // The first let-in sets up the watching and, with a game in progress, notes that every board's
    // state is needed. A later one from another seat is a change of host and keeps the game as it
    // stands; a repeat from the same host only refreshes the seat.
    if (our_spectator_id == 255) {
        our_spectator_id = slot;
        host_seat = s;
        seat_count = count;
        room.joining_in_progress = in_progress != 0;
        room.wants_every_board = in_progress != 0;
        watch_began_at = watch_waiting_noted_at = t;
        note("watching " + (room_name.empty() ? display_name(s) + "'s room" : room_name) +
             (in_progress ? " (the game in progress): the host let us in" : ""));
    } else if (s != host_seat) {
        note("the host left: watching through " + display_name(s));
        // The old host's seat is cleared whole, its channel included, so nothing more goes to it.
        if (host_seat < 4) seats[host_seat] = Seat{};
        host_seat = s;
        our_spectator_id = slot;
    }
    seats[s].present = true;
    seats[s].linked = true;
    seats[s].heard_at = t;
    // Makes the next keep-alive due at once, so the host soon learns which frames we have.
    watch_alive_at = 0;
}

void Session::Impl::take_watch_room(std::uint8_t s, Reader& in) {
    if (!watching || s != host_seat) return;
    const std::uint8_t records = in.u8();
    const std::uint8_t spectators = in.u8();
    // The views are gathered aside and replace watch_room only when the whole message was read, so
    // a message cut short never shows a half-filled room.
    std::array<SeatView, 4> views{};
    for (unsigned i = 0; i < records; ++i) {
        SeatView v;
        // Values above the known range are brought down to its top, so later code can count on a
        // kind of at most 5 and modes of at most 2.
        v.kind = std::min<std::uint8_t>(in.u8(), 5);
        v.name = read_short_text(in);
        v.country = read_short_text(in);
        v.round_trip_ms = static_cast<std::int32_t>(in.u16()) - 1;
        v.said_goodbye = in.u8() != 0;
        v.status.kind = std::min<std::uint8_t>(in.u8(), 4);
        v.status.board_mode = std::min<std::uint8_t>(in.u8(), 2);
        v.status.input_mode = std::min<std::uint8_t>(in.u8(), 2);
        v.status.input_delay = in.u16();
        v.status.flag_d = in.u8() != 0 ? 1 : 0;
        std::vector<Address> listed = read_addresses(in);
        const PublicKey key = read_key(in);
        if (!in.ok()) break;
        if (i >= 4) continue;
        views[i] = v;
        // The host's own link is the one this message came over, so it is not altered from the
        // list.
        if (i == host_seat || listed.empty()) continue;
        // The pinned host vouches for each seat's addresses and key.
        Seat& seat = seats[i];
        // A confirmed address stays; the listed one is taken only while none has proved to work.
        if (!seat.present || !seat.address_confirmed) {
            seat.address = listed.front();
            seat.present = true;
        }
        // The room comes once a second, so a channel is made only for a new or changed key. Making
        // it each time would throw away the one in use.
        if (!zero_key(key) && (!seat.peer || seat.peer->peer_key() != key)) {
            auto channel = PeerChannel::make(keys, key);
            if (channel) seat.peer = std::move(*channel);
        }
        seat.candidates = listed;
        permit_at_relay(listed);
    }
    if (!in.ok()) return;
    watch_room = views;
    spectators_reported = spectators;
}

void Session::Impl::take_watchers(std::uint8_t s, Reader& in) {
    if (is_host || watching || s != host_seat) return;
    const std::uint8_t count = in.u8();
    std::vector<HandedWatcher> list;
    for (unsigned i = 0; i < count; ++i) {
        HandedWatcher e;
        e.slot = in.u8();
        e.id = in.u64();
        e.name = read_short_text(in);
        e.country = read_short_text(in);
        e.addresses = read_addresses(in);
        e.key = read_key(in);
        e.one_board = in.u8() != 0;
        // One bad record drops the whole message, and the list and links from before stay in
        // force.
        if (!in.ok()) return;
        if (e.slot <= 3) list.push_back(std::move(e));
    }
    spectators_reported = count;
    const std::int64_t t = now();
    for (std::uint8_t k = 0; k < 4; ++k) {
        WatchLink& link = watch_links[k];
        const auto it = std::find_if(list.begin(), list.end(),
                                     [k](const HandedWatcher& e) { return e.slot == k && e.one_board; });
        // A direct link is kept only for a watcher on one board. When it leaves or goes back to
        // every board, its link is cleared here.
        if (it == list.end()) {
            link = WatchLink{};
            continue;
        }
        // The list is repeated every 2 s; the same watcher in the same slot keeps its link with
        // the channel's progress. A different id in the slot starts afresh.
        if (link.taken && link.id == it->id) continue;
        link = WatchLink{};
        link.taken = true;
        link.id = it->id;
        link.candidates = it->addresses;
        if (!it->addresses.empty()) link.address = it->addresses.front();
        link.heard_at = t;
        if (auto channel = PeerChannel::make(keys, it->key)) link.peer = std::move(*channel);
        permit_at_relay(link.candidates);
    }
    // Moved only now, since the loop above looks its entries up in this list. adopt_watchers works
    // from it if we become the host.
    handed_watchers = std::move(list);
}

void Session::Impl::watch_keep_alive(std::int64_t t) {
    // Before the let-in host_seat is 255 and there is nobody to report to. After it, a report goes
    // out every 50 ms.
    if (host_seat > 3 || t - watch_alive_at <= 49'999'999) return;
    Seat& host = seats[host_seat];
    const RoomSeat& r = room.seats[host_seat];
    std::vector<std::uint8_t> d = datagram_header(static_cast<std::uint8_t>(DatagramKind::inputs), session_id,
                                                  static_cast<std::uint8_t>(kFirstSpectatorId + our_spectator_id));
    put_u32(d, static_cast<std::uint32_t>((t - created_at) / kMs));
    put_u32(d, r.last_sender_time);
    const std::int64_t since = r.last_inputs_at ? (t - r.last_inputs_at) / kMs : 0;
    put_u16(d, static_cast<std::uint16_t>(std::clamp<std::int64_t>(since, 0, 65535)));
    write_timing(d, host.timing, created_at, t);
    const std::uint8_t n = std::min<std::uint8_t>(seat_count, 4);
    put_u8(d, n);
    // Each front is the first frame we don't have yet, so the host can start its next run exactly
    // there.
    for (std::uint8_t c = 0; c < n; ++c) put_u64(d, room.timelines[c].front());
    // The count of runs, in the same place as in the host's datagrams: a watcher has no inputs of
    // its own to send.
    put_u8(d, 0);
    PeerChannel* seal = host.peer ? &*host.peer : nullptr;
    send_datagram(seat_addresses(host_seat), d, seal);
    watch_alive_at = t;
}

// ---- A cabinet's hand-over frame ----

void Session::Impl::take_cabinet_handed(std::uint8_t, Reader& in) {
    const std::uint8_t seat = in.u8();
    const std::uint64_t frame = in.u64();
    if (!in.ok() || seat >= seat_count || seat > 3) return;
    const std::int64_t late = test_taken_late_ms();
    // The test delay leaves our own cabinet out; only the news of other seats is held back.
    if (late >= 1 && seat != our_seat) {
        delayed_takings.push_back({seat, frame, now() + late * kMs});
        return;
    }
    seat_taken(seat, frame);
}

void Session::Impl::apply_delayed_takings(std::int64_t t) {
    // The due entries are taken out first and applied afterwards, in the order they came, so
    // seat_taken never runs while the list is being walked.
    std::vector<DelayedTaking> due;
    std::erase_if(delayed_takings, [&](const DelayedTaking& d) {
        if (d.due > t) return false;
        due.push_back(d);
        return true;
    });
    for (const DelayedTaking& d : due) seat_taken(d.seat, d.frame);
}

void Session::Impl::take_frame_move(std::uint8_t s, Reader& in) {
    const std::uint64_t frame = in.u64();
    const std::uint64_t earliest = in.u64();
    const std::uint64_t at = in.u64();
    const std::uint32_t rate = in.u32();
    if (!in.ok() || s >= seat_count || s > 3) return;
    // Without a seat of our own our front counts as 0.
    const std::uint64_t ours = our_seat < 4 ? room.timelines[our_seat].front() : 0;
    const std::string seat = "seat " + std::to_string(s + 1);
    const IdleRecord& idle = room.idle[s];
    // Only the authority moves a frame, only the one on record for that seat, and only while it is
    // more than 60 frames, about a second, ahead of us.
    if (our_seat == authority_seat() && idle.hand_back_known && idle.hand_back == frame && ours + 60 < frame) {
        const double r = rate / 1000.0, q = frame_rate();
        std::uint64_t moved = 0;
        // It stays 0, not taken after all, if the seat gave no earliest frame, is not behind us or
        // gains less than 5 %: it would never catch up in useful time.
        if (earliest != 0 && r - q >= kGaining && at < ours) {
            // The time to close the gap, half as much again plus a second, turned into frames we
            // play meanwhile. With us at 10000, the seat at 9880, 63.52 against 57.52 frames a
            // second: 120 / 6 is 20 s, made 31 s, or 1783 frames, so they meet at 11783. If the
            // old frame was 10200, rounding up to a multiple of 32 gives 11808.
            const double ahead = (static_cast<double>(ours - at) / (r - q) * 1.5 + 1) * q;
            const std::uint64_t meeting = std::max(earliest, ours + static_cast<std::uint64_t>(ahead));
            // A meeting more than kFarthestMeeting frames past the seat's own front is not
            // offered, and the move stays 0.
            if (room.timelines[s].front() + kFarthestMeeting >= meeting)
                moved = round_up_32(std::max(meeting, frame + 32));
        }
        note(seat + " won't reach its cabinet's frame " + std::to_string(frame) + " (at " + std::to_string(at) + ", " +
             speed_text(r) + "x; we're at " + std::to_string(ours) + "): " +
             (moved ? "from " + std::to_string(moved) : std::string("not taken after all, watching")));
        std::vector<std::uint8_t> msg{kCabinetMoved, s};
        put_u64(msg, frame);
        put_u64(msg, moved);
        send_to_others(msg);
        // The message goes to the others only, so the same change is made here by hand to keep our
        // record equal to theirs.
        cabinet_moved(s, frame, moved);
        return;
    }
    note(seat + " asks its cabinet's frame " + std::to_string(frame) + " moved; we're at " + std::to_string(ours) +
         ": too near, not moved");
    std::vector<std::uint8_t> msg{kCabinetMoved, s};
    put_u64(msg, frame);
    // The same frame twice means it stands. Nothing changed for the rest of the room, so only the
    // seat that asked is told.
    put_u64(msg, frame);
    send_reliable(s, msg);
}

void Session::Impl::take_frame_moved(std::uint8_t, Reader& in) {
    const std::uint8_t seat = in.u8();
    const std::uint64_t from = in.u64();
    const std::uint64_t to = in.u64();
    if (!in.ok() || seat >= seat_count || seat > 3) return;
    // The same call the authority made for itself; a target of 0 arrives as it was sent and means
    // the cabinet is not taken after all.
    cabinet_moved(seat, from, to);
}

}  // namespace net
