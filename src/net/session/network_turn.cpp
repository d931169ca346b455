// The network thread's turn, the one send path and the intake. Map of this file:
//   the process-wide counters and switches
//   send_datagram, send_now: seal, count, test switches, the up line, the socket
//   take_datagram: STUN from our server, the header, opening the seal, address and liveness, kinds
//   on_message, send_reliable: reliable messages in and out
//   pace_seat, send_paced: each seat's pace and its pieces
//   network_turn: one pass of the thread
#include "net/session/session_impl.hpp"

#include "net/event_log.hpp"
#include "net/session/pace_rules.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace net {

namespace {

// Shared by every session of the process and atomic, so the totals can be read without a session's
// lock. Both include the IP and UDP overhead of each datagram.
std::atomic<std::uint64_t> g_bytes_sent{0};
std::atomic<std::uint64_t> g_bytes_received{0};

// A variable set to an empty text counts as not set.
bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}
// The environment is read at the first call and the answer kept for the life of the process; a
// later change of the variable has no effect.
bool old_pace() {
    static const bool on = env_set("QUARREND_OLD_PACE");
    return on;
}
bool net_debug() {
    static const bool on = env_set("QUARREND_NET_DEBUG");
    return on;
}
// QUARREND_TEST_RELAY_ONLY: every session datagram through the relay, none taken from elsewhere.
bool relay_only() {
    static const bool on = env_set("QUARREND_TEST_RELAY_ONLY");
    return on;
}
std::atomic<int> g_stun_lines{0};
// QUARREND_TEST_SILENT: "start seconds,length ms" after the session's start, every datagram dropped.
struct Silent {
    double start = 0, length_ms = 0;
};
// "10,500" silences sending from 10.0 s to 10.5 s after the session's start. A text without both
// numbers resets the pair to zero, and a zero length turns the switch off.
const Silent& test_silent() {
    static const Silent s = [] {
        Silent out;
        if (const char* v = std::getenv("QUARREND_TEST_SILENT"))
            if (std::sscanf(v, "%lf,%lf", &out.start, &out.length_ms) != 2) out = {};
        return out;
    }();
    return s;
}

// The kinds whose body travels sealed; beacons and punches stay open (a beacon changes no room).
bool sealed_kind(std::uint8_t kind) {
    switch (static_cast<DatagramKind>(kind)) {
        case DatagramKind::data:
        case DatagramKind::inputs:
        case DatagramKind::refusal:
        case DatagramKind::goodbye:
        case DatagramKind::unreliable_25:
        case DatagramKind::unreliable_copy: return true;
        default: return false;
    }
}

// Messages of these kinds may pass what is already queued for a seat; send_reliable also requires
// them to be at most 1000 bytes and the old pace to be off.
bool urgent_kind(std::uint8_t k) {
    switch (k) {
        case 7: case 11: case 12: case 14: case 16: case 18: case 19: case 32: case 33: case 34: return true;
        default: return false;
    }
}

constexpr std::int64_t kMs = 1'000'000;

}  // namespace

std::uint64_t bytes_sent_total() { return g_bytes_sent.load(); }
std::uint64_t bytes_received_total() { return g_bytes_received.load(); }

// ---- The send path ----

std::size_t Session::Impl::send_datagram(std::span<const Address> to, std::span<const std::uint8_t> datagram,
                                         PeerChannel* seal, bool with_key) {
    // Returns the size as it travels, after sealing, or 0 when the kind must be sealed and there
    // is no channel to do it. The size comes back even if a test switch or the up line held or
    // dropped the datagram.
    std::vector<std::uint8_t> sealed;
    std::span<const std::uint8_t> bytes = datagram;
    if (datagram.size() >= kHeaderBytes && sealed_kind(datagram[3])) {
        // Sealing first, so every count below, the test line and any relay see the real size.
        if (!seal) return 0;
        // The channel is matched to its seat by its address in memory. Until that peer has sent
        // something that opens, our public key goes along in clear, because the peer may not have
        // it yet; take_datagram clears the flag.
        for (const Seat& seat : seats)
            if (seat.key_in_clear && seat.peer && &*seat.peer == seal) with_key = true;
        // The header stays readable, with the key after it when one is carried. The kind byte is
        // marked so the receiver knows to skip the key, and its clear length must equal this one
        // for the seal to open.
        std::vector<std::uint8_t> clear(datagram.begin(), datagram.begin() + kHeaderBytes);
        if (with_key) {
            clear[3] |= kKeyedKind;
            const PublicKey& ours = keys.public_key();
            clear.insert(clear.end(), ours.begin(), ours.end());
        }
        sealed = seal->seal(clear, datagram.subspan(kHeaderBytes));
        bytes = sealed;
    }
    const std::int64_t t = now();
    for (const Address& a : to) {
        if (a.ip == 0 && a.port == 0) continue;  // not known yet
        g_bytes_sent += bytes.size() + kIpUdpBytes;
        if (net_debug()) debug_traffic(bytes, t);
        const Silent& silent = test_silent();
        if (silent.length_ms > 0) {
            const double since = static_cast<double>(t - created_at) / 1e9;
            if (since >= silent.start && since < silent.start + silent.length_ms / 1000) continue;
        }
        if (up_line.active()) {
            // No departure time means the simulated line dropped the datagram. One due later is
            // copied into outbound, since the caller's bytes needn't outlive this call, and
            // network_turn sends it when its time comes.
            const auto due = up_line.departure(bytes.size(), t);
            if (!due) continue;
            if (*due > t) {
                outbound.push_back({*due, a, {bytes.begin(), bytes.end()}});
                continue;
            }
        }
        send_now(a, bytes);
    }
    return bytes.size();
}

// The last step of a send, with no counting or delay of its own. An address marked relayed goes
// through the relay; under the relay-only switch so does everything except STUN, once the relay
// has given us an address.
void Session::Impl::send_now(const Address& to, std::span<const std::uint8_t> bytes) {
    if (relay_in_use && relay &&
        (to.relayed || (relay_only() && relay->relayed_address() && !stun::looks_like_stun(bytes)))) {
        relay->send_to_peer({to.ip, to.port, false}, bytes, turn_send());
        return;
    }
    if (socket.send_to({to.ip, to.port, false}, bytes)) return;
    ++sends_failed;
    const int code = socket.last_send_error();
    // The first failure of each error code is noted and the rest are just counted, so a dead
    // network doesn't flood the log. send_errors_text shows the counts later.
    if (send_errors[code]++ == 0)
        note("a send failed: " + socket_error_text(code) + " (to " +
             (is_private(to.ip) ? "an address on this network" : "an internet address") + ")");
}

// The relay client writes straight to the socket. Through send_now, its own traffic could be
// handed back to the relay when the relay-only switch is on. The function keeps a pointer to this
// session and must not outlive it.
TurnClient::SendFn Session::Impl::turn_send() {
    return [this](const Address& to, std::span<const std::uint8_t> bytes) { socket.send_to(to, bytes); };
}

SendContext Session::Impl::send_context(std::int64_t t) {
    SendContext c;
    c.session_id = session_id;
    // A watcher with a number sends as kFirstSpectatorId plus that number, which take_datagram
    // turns back into a watcher's place. One without a number (255) uses our_seat.
    c.sender = watching && our_spectator_id != 255 ? static_cast<std::uint8_t>(kFirstSpectatorId + our_spectator_id)
                                                   : our_seat;
    c.start_ns = created_at;
    c.now = t;
    c.old_pace = old_pace();
    return c;
}

void Session::Impl::debug_traffic(std::span<const std::uint8_t> bytes, std::int64_t t) {
    // Counted by the kind byte as it travels, so a kind carrying a key has its own entry. Anything
    // shorter than four bytes goes under 255.
    type_bytes[bytes.size() >= 4 ? bytes[3] : 255] += bytes.size() + kIpUdpBytes;
    if (t - traffic_line_at <= 5000 * kMs) return;
    // The first line of a session only starts the count.
    if (traffic_line_at != 0) std::fprintf(stderr, "sent:%s\n", traffic_line().c_str());
    type_bytes.fill(0);
    traffic_line_at = t;
}

std::string Session::Impl::traffic_line() const {
    std::string line;
    char part[200];
    for (unsigned k = 0; k < 256; ++k)
        if (type_bytes[k]) {
            // The counts cover about five seconds, and 5120 is 5 times 1024: 512000 bytes show as
            // 100 KB/s, and a kind with less than 5120 bytes shows as 0.
            std::snprintf(part, sizeof part, " type %u: %llu KB/s;", k, static_cast<unsigned long long>(type_bytes[k] / 5120));
            line += part;
        }
    line += " inputs known:";
    for (unsigned c = 0; c < seat_count && c < 4; ++c) line += " " + std::to_string(room.timelines[c].front());
    line += ";";
    if (room.wants_every_board) {
        line += " ours from " + (room.take_over_known ? std::to_string(room.take_over) : std::string("?")) + ", " +
                std::to_string(room.held_own.size()) + " held";
        if (!room.held_own.empty())
            line += " (" + std::to_string(room.held_own.begin()->first) + "-" + std::to_string(room.held_own.rbegin()->first) + ")";
        line += ";";
    }
    for (std::uint8_t s = 0; s < 4; ++s) {
        const Seat& seat = seats[s];
        if (!seat.present) continue;
        // Datagrams with a bad seal and replayed ones are added together; a seat without a channel
        // shows 0.
        const std::uint64_t refused = seat.peer ? seat.peer->refused().bad_seal + seat.peer->refused().replayed : 0;
        std::snprintf(part, sizeof part, " seat %u: %zu pieces queued, pace %lld KB/s, rtt %d, refused %llu", s + 1u,
                      seat.channel.out.size(), static_cast<long long>(seat.pace.rate / 1024), seat.rtt,
                      static_cast<unsigned long long>(refused));
        line += part;
        if (!seat.channel.out.empty()) {
            std::snprintf(part, sizeof part, ", front %u type %d", seat.channel.seq_of(0), seat.channel.out.front().kind);
            line += part;
        }
        line += ";";
    }
    std::snprintf(part, sizeof part, " uplink %lld KB/s;", static_cast<long long>(uplink.rate / 1024));
    line += part;
    return line;
}

// ---- The intake ----

std::optional<DataTaken> take_data(Reader& in, Channel& channel, PeerTiming& timing, int& rtt,
                                   PaceController* controller, std::int64_t created_at, std::int64_t t) {
    const std::uint32_t cumulative = in.u32();
    const AckBits bits = read_acks(in);
    // The copied reader looks ahead at the peer's clock, leaving the original in place for
    // read_timing, which starts from the same bytes.
    Reader clock_reader = in;
    const std::uint32_t peer_clock = clock_reader.u32();
    const auto sample = read_timing(in, timing, created_at, t);
    if (!in.ok()) return std::nullopt;
    if (sample) {
        const std::int64_t ours = session_clock(t, created_at);
        // Time since our echoed stamp, less the time the peer held it. With our clock at
        // 5,000,000, echo 4,900,000, and the peer's clock at 800,000 against 780,000, that is
        // 100,000 - 20,000 = 80,000 us, or 80 ms. The differences are taken in 32 bits, so a clock
        // that wraps between the two stamps does no harm.
        const std::int64_t rtt_us = static_cast<std::int32_t>(static_cast<std::uint32_t>(ours) - sample->echo) -
                                    static_cast<std::int64_t>(static_cast<std::int32_t>(peer_clock - sample->peer_held));
        // A result below zero or of a minute and more is ignored, and the previous round trip
        // stands.
        if (rtt_us >= 0 && rtt_us < 60'000'000) rtt = static_cast<int>(rtt_us / 1000);
        if (controller) take_echo(*controller, sample->echo, sample->peer_held, t);
    }
    const std::uint8_t has_piece = in.u8();
    if (!in.ok()) return std::nullopt;
    // Acknowledgements are applied once everything up to the piece mark has been read whole. If
    // the piece's own header then turns out short, they still count and no message comes back.
    channel.take_acks(cumulative, bits);
    DataTaken out;
    if (!has_piece) return out;
    const std::uint32_t seq = in.u32();
    const std::uint8_t flags = in.u8();
    if (!in.ok()) return out;
    const auto piece = in.take(in.remaining());
    // Measured before take_piece, which changes what the channel holds. A piece already delivered
    // or already waiting is a duplicate and adds nothing to the count.
    if (seq_diff(seq, channel.next_in) >= 0 && !channel.in.count(seq)) out.new_piece_bytes = piece.size();
    const std::uint64_t dropped_before = channel.oversized_dropped;
    out.messages = channel.take_piece(seq, flags, piece);
    out.oversized = channel.oversized_dropped != dropped_before;
    return out;
}

// Called under the lock, from the socket, from the delayed inbound queue, or by itself for a
// datagram unwrapped from the relay. Cheap checks on address, session and kind come first; a
// seat's address and liveness change after the seal has opened, and whatever was set up to try the
// seal is undone if it fails.
void Session::Impl::take_datagram(const Address& from, std::span<const std::uint8_t> bytes) {
    if (stun::looks_like_stun(bytes)) {
        if (net_debug() && g_stun_lines.fetch_add(1) < 40) {
            const auto parsed = stun::parse(bytes);
            std::fprintf(stderr, "stun in from %s (relay server %s): type %04x, %zu bytes\n", to_string(from).c_str(),
                         relay_in_use && relay ? to_string(relay->server()).c_str() : "none",
                         parsed ? parsed->type : 0u, bytes.size());
        }
        if (relay_in_use && relay && !from.relayed && from.ip == relay->server().ip && from.port == relay->server().port) {
            // A peer's datagram the relay forwarded comes back in as that peer's, marked relayed.
            if (auto peer = relay->on_datagram(from, bytes, turn_send())) {
                // The mark stops the inner datagram from being unwrapped a second time, and lets
                // the seat's address point through the relay so that send_now answers by the same
                // way.
                peer->from.relayed = true;
                take_datagram(peer->from, peer->bytes);
            }
            return;
        }
        // Only our server's answer, to our latest request, gives our address on the internet.
        if (!stun_server || !(from.ip == stun_server->ip && from.port == stun_server->port)) return;
        auto message = stun::parse(bytes);
        // Each request replaces stun_transaction, so a late answer to an earlier request is
        // ignored and a further try is made.
        if (!message || message->type != 0x0101 || message->transaction != stun_transaction) return;
        if (auto mapped = stun::read_xor_address(*message, 0x0020)) {
            const bool first = !internet_address;
            internet_address = *mapped;
            if (first) note("our address on the internet: " + to_string(*mapped));
        }
        return;
    }
    if (relay_only() && !from.relayed) return;
    const auto header = read_header(bytes);
    if (!header) return;
    // A first contact carries its sender's key; only a host sends them, to a joiner.
    const bool keyed = (header->kind & kKeyedKind) != 0;
    const std::uint8_t kind = header->kind & ~kKeyedKind;
    const std::uint8_t s = header->sender;
    std::size_t clear = kHeaderBytes;
    std::optional<PublicKey> sender_key;
    if (keyed) {
        PublicKey key{};
        if (is_host || bytes.size() < kHeaderBytes + key.size()) return;
        std::copy_n(bytes.begin() + kHeaderBytes, key.size(), key.begin());
        sender_key = key;
        clear += key.size();
    }
    if (kind == static_cast<std::uint8_t>(DatagramKind::hello) || kind == static_cast<std::uint8_t>(DatagramKind::punch))
        return;
    // Hello and punch have been let go above; from here on a datagram must belong to this session.
    if (header->session_id != session_id) return;
    if (kind == static_cast<std::uint8_t>(DatagramKind::join_request)) {
        if (keyed) return;
        Reader in(bytes, kHeaderBytes);
        if (is_host) take_join(from, in);
        return;
    }
    if (kind == static_cast<std::uint8_t>(DatagramKind::refusal)) {
        take_refusal(from, s, bytes, sender_key);
        return;
    }
    // The four numbers from kFirstSpectatorId stand for the watchers' places 0 to 3. A PC that is
    // itself watching drops them.
    if (s >= kFirstSpectatorId && s < kFirstSpectatorId + 4 && sealed_kind(kind)) {
        if (!watching) take_watcher_datagram(from, static_cast<std::uint8_t>(s - kFirstSpectatorId), bytes);
        return;
    }
    if (s > 3 || s == our_seat || !sealed_kind(kind)) return;
    if (refuses(s, from)) return;  // a dropped seat, or who left it
    Seat& seat = seats[s];
    // A joiner makes the host's seat from the first datagram that opens under the host's key: the
    // offer's, or, when it brought none, the key of a first contact from the host's addresses.
    const bool pinned_now = !seat.present && keyed && !host_key && from_host_address(from);
    // The key is set before adopt_host_seat runs, so the new seat can be made under it.
    if (pinned_now) host_key = sender_key;
    const bool adopted = !seat.present && adopt_host_seat(s, from);
    // Undoes what this datagram alone set up. A seat or key left behind by one that didn't open
    // would keep the host's real first contact from being taken, as that needs an absent seat and
    // no host key.
    auto forget = [&] {
        if (adopted) seat = Seat{};
        if (pinned_now) host_key.reset();
    };
    if (!seat.present) {
        forget();
        return;
    }
    if (!seat.peer) {
        ++refused_unpinned;
        return;
    }
    // A key in clear must be the one the seat is pinned to; a different one doesn't replace it.
    if (keyed && seat.peer->peer_key() != *sender_key) {
        forget();
        return;
    }
    auto opened = seat.peer->open(bytes, clear);
    if (!opened) {  // counted by the channel
        forget();
        return;
    }
    if (pinned_now) note("the host's key taken from its first contact (" + to_string(from) + ")");
    seat.key_in_clear = false;  // it sealed this under our key: it has it
    const std::int64_t t = now();
    // A replayed or delayed datagram, though genuine, never moves the seat's address back; a
    // direct path, once seen, wins over the relay for a second after each direct datagram.
    if (opened->highest && (!seat.address_confirmed || !from.relayed || t - seat.last_direct > 1000 * kMs))
        seat.address = from;
    // With a direct datagram at 10.0 s, a relayed one at 10.4 s leaves the address alone, while
    // one at 11.2 s moves the seat to the relay if it is the highest so far.
    if (!from.relayed) seat.last_direct = t;
    seat.address_confirmed = true;
    seat.linked = true;
    // A seat that has left stays at the time it had, so stray datagrams can't make it look alive
    // again to gathering_seats_turn.
    if (!seat.left) seat.heard_at = t;

    Reader in(opened->body);
    switch (static_cast<DatagramKind>(kind)) {
        case DatagramKind::data: {
            auto taken = take_data(in, seat.channel, seat.timing, seat.rtt, &seat.controller, created_at, t);
            if (!taken) return;
            seat.piece_bytes_received += taken->new_piece_bytes;
            if (taken->oversized)
                note("a message from seat " + std::to_string(s + 1) + " passed 168 MB: dropped");
            // One piece can complete several messages, handed over in the order the channel gives
            // them. The size is added first because on_message takes the message away.
            for (auto& m : taken->messages) {
                seat.message_bytes_received += m.size();
                on_message(s, std::move(m));
            }
            return;
        }
        case DatagramKind::unreliable_copy: {
            auto message = read_blob(in);
            if (!in.ok() || message.empty()) return;
            switch (message[0]) {
                // Message kinds accepted outside the reliable stream; 4, 5 and 6 are the drop's
                // question, answer and announcement. Other kinds arriving this way are ignored.
                case 4: case 5: case 6: case 14: case 26: case 32: on_message(s, std::move(message)); break;
                default: break;
            }
            return;
        }
        case DatagramKind::unreliable_25: {
            const std::uint64_t value = in.u64();
            auto block = read_blob(in);
            if (in.ok() && callbacks.on_speak_packet) callbacks.on_speak_packet(s, value, std::move(block));
            return;
        }
        case DatagramKind::inputs: take_inputs(s, in); return;
        case DatagramKind::goodbye:
            // A leave is a goodbye as much as message 8: the seat's silence is then no fault.
            if (s < 4) room.seats[s].said_goodbye = true;
            // A goodbye is repeated over several rounds, so the copies after the seat has left
            // must not run seat_left again.
            if (!seat.left) seat_left(s);
            return;
        default: return;
    }
}

void Session::Impl::on_message(std::uint8_t seat, std::vector<std::uint8_t>&& message) {
    // The room reads the message first, because the tap then takes it over.
    handle_room_message(seat, message);
    if (test_message_tap) test_message_tap(seat, std::move(message));
}

void Session::Impl::send_reliable(std::uint8_t s, std::span<const std::uint8_t> message) {
    Seat& seat = seats[s];
    const std::uint8_t kind = message.empty() ? 0 : message[0];
    if (net_debug() && message.size() > 8000)
        std::fprintf(stderr, "reliable to seat %u: message %u, %zu bytes\n", s + 1u, kind, message.size());
    if (!message.empty())
        events::record(events::Kind::sent, s, events::kNoSeat, kind, message.size(),
                       hex_text(message.data(), message.size(), 256));
    if (old_pace() || message.size() > 1000 || !urgent_kind(kind)) {
        seat.channel.queue(message);
        return;
    }
    // An urgent message slips in among numbered pieces and moves those after it, so the transfer's
    // range moves too. For 100 to 140, one piece put in at 105 gives 100 to 141; two put in at 95
    // give 102 to 142. Without this the liveness and pace checks would judge the transfer by the
    // wrong pieces.
    const auto [first, count] = seat.channel.queue_urgent(message);
    if (seat.large.active) {
        if (seq_diff(seat.large.start, first) >= 0) seat.large.start += count;
        if (seq_diff(seat.large.end, first) > 0) seat.large.end += count;
    }
}

// ---- Pacing ----

void Session::Impl::pace_seat(std::uint8_t s, std::int64_t t) {
    if (old_pace()) return old_pace_seat(s, t);
    Seat& seat = seats[s];
    // Set up on the seat's first paced turn, from the address it has then: 8,000,000 on this
    // network, 256,000 elsewhere. A round trip of 100 ms stands in until one is measured.
    if (!seat.controller_built) {
        seat.controller = reset_pace();
        seat.controller.rate = on_this_network(seat.address, up_line.active()) ? 8'000'000 : 256000;
        seat.controller.maximum_rate = kMaxPace;
        seat.controller.rtt_input = 100;
        seat.controller_built = true;
        seat.pace.step_time = t;
        seat.pace.depth = 0.003;
    }
    if (seat.rtt > 0) seat.controller.rtt_input = seat.rtt;
    // The blocked mark from earlier sending is used here and then cleared, so each adjustment
    // judges what happened since the one before.
    adjust_pace(seat.controller, t, seat.pace.blocked);
    seat.pace.blocked = false;
    seat.pace.rate = seat.controller.rate;
    static const char* pace_log = std::getenv("QUARREND_PACE_LOG");
    if (pace_log && *pace_log) {
        // A value starting with 2 logs every 200 ms, any other every second. Here step_time is
        // just the time of the last line; the rate itself is adjusted on each turn.
        const std::int64_t period = pace_log[0] == '2' ? 200 * kMs : 1000 * kMs;
        if (t - seat.pace.step_time >= period && (seat.first_sent || seat.resent || !seat.channel.out.empty())) {
            char line[320];
            std::snprintf(line, sizeof line,
                          "pace to seat %u: %lld KB/s (%s), line %lld KB/s, queue %f ms (noise %f), sent %u, resent %u, "
                          "queued %zu, rtt %d",
                          s + 1u, static_cast<long long>(seat.pace.rate / 1024), pace_phase_name(seat.controller.phase),
                          static_cast<long long>(seat.controller.line_rate / 1024), seat.controller.queue_delay,
                          seat.controller.noise, seat.first_sent, seat.resent, seat.channel.out.size(), seat.rtt);
            note(line);
            seat.pace.step_time = t;
            seat.first_sent = seat.resent = 0;
        }
    } else {
        // With no log to print them in, the interval counters are emptied each turn; send_paced
        // keeps the lasting totals apart.
        seat.first_sent = seat.resent = 0;
    }
}

// The old rule: a rate step once a second from what was sent and resent and whether round trips
// rise.
void Session::Impl::old_pace_seat(std::uint8_t s, std::int64_t t) {
    Seat& seat = seats[s];
    // Zero marks a seat not started. The first call sets the starting rate, which is also the base
    // it can return to, and the judging begins a second later.
    if (seat.pace.step_time == 0) {
        seat.pace.rate = seat.pace.base_rate = on_this_network(seat.address, up_line.active()) ? 8'000'000 : 1'000'000;
        seat.pace.step_time = t;
        return;
    }
    if (t - seat.pace.step_time < 1000 * kMs) return;
    bool own_rising = false;
    unsigned others_rising = 0;
    for (std::uint8_t o = 0; o < seat_count && o < 4; ++o) {
        Seat& other = seats[o];
        if (o == our_seat || !other.present || other.left || other.rtt < 0) continue;
        if (o == s) {
            // A large transfer still unacknowledged fills the path's queue itself.
            const Channel& c = seat.channel;
            if (seat.large.active && !c.out.empty()) {
                const std::uint32_t n = c.seq_of(0);
                const std::uint32_t later = seq_diff(n, seat.large.start) >= 0 ? n : seat.large.start;
                if (seq_diff(n, seat.large.end) < 0 && later != seat.large.end) continue;
            }
            own_rising = note_rtt(seat.least_rtt, seat.rtt);
        } else if (note_rtt(other.least_rtt, other.rtt)) {
            ++others_rising;
        }
    }
    // Our own path to this seat is enough by itself. Among the others two must rise, since one
    // alone may just have trouble at its own end.
    const bool rising = own_rising || others_rising > 1;
    const std::uint64_t sent_bytes = seat.controller.sent.sent_bytes;
    // If the counter is below the saved value the result is 0, where a plain unsigned subtraction
    // would wrap to a huge number.
    const std::uint64_t had = sent_bytes > seat.bytes_at_step ? sent_bytes - seat.bytes_at_step : 0;
    static const char* pace_log = std::getenv("QUARREND_PACE_LOG");
    if (pace_log && *pace_log && (seat.first_sent || seat.resent || !seat.channel.out.empty())) {
        std::string line = "pace to seat " + std::to_string(s + 1) + ": " +
                           std::to_string(static_cast<long long>(seat.pace.rate / 1024)) + " KB/s, sent " +
                           std::to_string(seat.first_sent) + ", resent " + std::to_string(seat.resent) + ", queued " +
                           std::to_string(seat.channel.out.size()) + ", rtt " + std::to_string(seat.rtt) + " (least " +
                           std::to_string(seat.least_rtt) + ")";
        if (own_rising) line += ", its rtt rising";
        if (others_rising) line += ", " + std::to_string(others_rising) + " others' rising";
        line += ", had " + std::to_string(had / 1024) + " KB; uplink " +
                std::to_string(static_cast<long long>(uplink.rate / 1024)) + " KB/s";
        note(line);
    }
    seat.bytes_at_step = sent_bytes;
    // With nothing queued and no sending held back, the pace wasn't the limit, so a lowered rate
    // goes back up to its base: 300,000 becomes 1,000,000, while a rate above the base is kept.
    // Otherwise rate_step decides from what was sent and resent.
    if (!seat.pace.blocked && seat.channel.out.empty())
        seat.pace.rate = std::max(seat.pace.rate, seat.pace.base_rate);
    else
        seat.pace.rate = rate_step(seat.pace.rate, seat.first_sent, seat.resent, rising, had, t - seat.pace.step_time);
    seat.pace.step_time = t;
    seat.pace.blocked = false;
    seat.first_sent = seat.resent = 0;
}

// The uplink: everything this PC sends to the room, one rate for it all (held to only under the
// old rule).
void Session::Impl::pace_uplink(std::int64_t t) {
    const unsigned count = std::min<unsigned>(seat_count, 4);
    // While no other seat is present this returns with step_time still zero, so the start is tried
    // again next turn. One seat outside this network is enough for the lower starting rate.
    if (uplink.step_time == 0) {
        bool any = false, all_here = true;
        for (std::uint8_t s = 0; s < count; ++s) {
            if (s == our_seat || !seats[s].present) continue;
            any = true;
            all_here = all_here && on_this_network(seats[s].address, up_line.active());
        }
        if (!any) return;
        uplink.rate = uplink.base_rate = all_here ? 16'000'000 : 2'000'000;
        uplink.step_time = t;
        return;
    }
    if (t - uplink.step_time <= 999'999'999) return;
    unsigned measured = 0, rising = 0;
    for (std::uint8_t s = 0; s < count; ++s) {
        const Seat& seat = seats[s];
        if (s == our_seat || !seat.present || seat.left || seat.rtt < 0 || seat.least_rtt < 0) continue;
        ++measured;
        // With a least round trip of 30 ms, 70 is still normal and 71 counts as rising.
        if (seat.least_rtt + 40 < seat.rtt) ++rising;
    }
    // When several seats are measured two must rise, as one could be a fault of its own path; a
    // single measured seat decides alone.
    const bool any_rising = rising >= 2 || (measured == 1 && rising == 1);
    std::uint64_t sum = 0;
    bool all_empty = true;
    for (std::uint8_t s = 0; s < 4; ++s) {
        sum += seats[s].controller.sent.sent_bytes;
        if (s != our_seat && seats[s].present && !seats[s].channel.out.empty()) all_empty = false;
    }
    // The sum can fall when a seat is cleared for the next joiner; that step then counts as
    // nothing sent.
    const std::uint64_t had = sum > uplink_bytes_at_step ? sum - uplink_bytes_at_step : 0;
    uplink_bytes_at_step = sum;
    if (all_empty && !uplink.blocked)
        uplink.rate = std::max(uplink.rate, uplink.base_rate);
    else
        uplink.rate = rate_step(uplink.rate, uplink_first_sent, uplink_resent, any_rising, had, t - uplink.step_time);
    uplink.step_time = t;
    uplink.blocked = false;
    uplink_first_sent = uplink_resent = 0;
}

void Session::Impl::send_paced(std::uint8_t s, std::int64_t t) {
    Seat& seat = seats[s];
    SendContext context = send_context(t);
    PeerChannel* seal = seat.peer ? &*seat.peer : nullptr;
    // Each piece passes through send_datagram under this seat's channel, so sealing, counting and
    // the test switches apply to it. The pointer into the seat is used during this call, while the
    // lock keeps the seat in place.
    context.send = [this, seal](std::span<const Address> to, std::span<const std::uint8_t> d) {
        return send_datagram(to, d, seal);
    };
    // The interval counters are emptied by the pace code, so the totals grow by the difference
    // this call made and not by the counters themselves.
    const std::uint32_t first_before = seat.first_sent, resent_before = seat.resent;
    PieceTarget target{seat.channel, seat.timing, seat.rtt, seat.address, seat.address_confirmed,
                       seat.candidates, seat.first_sent, seat.resent, &seat.controller.sent};
    // Left empty, the second pace puts no shared limit on the pieces and the uplink's own counters
    // stay still; the old rule fills it in.
    SecondPace second;
    if (old_pace()) second = {&uplink, &uplink_first_sent, &uplink_resent};
    send_pieces(context, target, &seat.pace, second);
    seat.total_first_sent += seat.first_sent - first_before;
    seat.total_resent += seat.resent - resent_before;
}

// ---- The turn ----

void Session::Impl::network_turn() {
    // The wait comes before the lock is taken, so the game's thread can give its inputs while the
    // network is quiet.
    socket.wait(1);
    turns.fetch_add(1, std::memory_order_relaxed);
    refresh_beacon_targets();
    std::lock_guard<std::mutex> hold(lock);
    const std::int64_t t0 = now();
    unsigned read = 0;
    while (auto d = socket.receive()) {
        ++datagrams_read;
        ++read;
        g_bytes_received += d->bytes.size() + kIpUdpBytes;
        if (down_line.active()) {
            if (auto due = down_line.departure(d->bytes.size(), t0)) inbound.push_back({*due, d->from, std::move(d->bytes)});
        } else {
            take_datagram(d->from, d->bytes);
        }
        // The clock is checked every 32 datagrams, and after 10 ms the reading stops. What remains
        // is read next turn; a flood coming in can't keep our own sending from its place further
        // down.
        if (read % 32 == 0 && now() - t0 > 10 * kMs) break;
    }
    std::int64_t t = now();
    // Looks at the front alone and stops at the first entry not yet due, so entries are taken in
    // the order they were queued.
    while (!inbound.empty() && inbound.front().due <= t) {
        Delayed d = std::move(inbound.front());
        inbound.pop_front();
        take_datagram(d.address, d.bytes);
    }
    while (!outbound.empty() && outbound.front().due <= t) {
        send_now(outbound.front().address, outbound.front().bytes);
        outbound.pop_front();
    }
    // Our address on the internet: at most 10 binding requests, 300 ms apart.
    if (stun_server && !internet_address && stun_tries < 10 && t - stun_last_try > 300 * kMs) {
        ++stun_tries;
        stun_last_try = t;
        stun_transaction = stun::new_transaction_id();
        const auto request = stun::binding_request(stun_transaction);
        send_now(*stun_server, request);
    }
    if (relay_in_use && relay) relay->tick(turn_send());
    join_turn(now());
    beacon_turn(now());
    // A watcher has no seats to pace or to check for loss, so its turn ends here.
    if (watching) {
        spectator_turn(now());
        return;
    }
    if (in_game && !closed) check_seats();
    if (!in_game && is_host) gathering_seats_turn(now());
    if (!in_game) host_silence_turn(now());
    status_turn(now());
    apply_delayed_takings(now());
    // Reported at once when the authority has changed since the last report, and otherwise every 2
    // s until the take-over frame is known.
    if (room.frame_report_wanted && !room.take_over_known && !closed &&
        (authority_seat() != room.reported_to || now() - room.last_report_at > 2'000'000'000))
        report_frame(now());
    t = now();
    // Set before the seats are served, because under the old rule their pieces are held to this
    // rate as well.
    if (!closed) pace_uplink(t);
    if (!closed) missing_chunks_turn(t);
    for (std::uint8_t s = 0; s < 4; ++s) {
        if (s == our_seat || !seats[s].present || seats[s].left || closed) continue;
        // Inputs come ahead of the queued pieces, and pace_seat must run before send_paced, which
        // spends the rate it sets.
        inputs_turn(s, t);
        pace_seat(s, t);
        send_paced(s, t);
    }
    // Players first: the watchers get what the cap leaves.
    if (!closed) {
        if (is_host) serve_watchers(now());
        else pump_watch(now());
    }
}

void Session::Impl::gathering_seats_turn(std::int64_t t) {
    // A room still gathering: a joiner quiet for 3 s has gone without its goodbye coming through (or
    // with it: a seat that left is heard at 0). Its seat is free again for the next joiner.
    bool changed = false;
    for (std::uint8_t s = 0; s < seat_count && s < 4; ++s) {
        Seat& seat = seats[s];
        if (s == our_seat || !seat.present || t - seat.heard_at <= 3'000'000'000) continue;
        if (!seat.left) note(display_name(s) + " left");
        // Both records are cleared: marks such as a goodbye or a loss belong to the player who
        // went and must not pass to the next one in this seat.
        seat = Seat{};
        room.seats[s] = RoomSeat{};
        changed = true;
    }
    // Sent once after the loop, so several seats freed together cost a single message.
    if (changed) send_to_others(encode_seats());
}

void Session::Impl::host_silence_turn(std::int64_t t) {
    // A seated PC waiting for the game: a host quiet for 3 s has most likely closed the room without
    // its goodbye coming through. Said once a session.
    if (is_host || our_seat > 3 || host_silent || host_seat > 3) return;
    const Seat& host = seats[host_seat];
    // After a goodbye or a leave the host's silence is expected and isn't reported as a fault.
    if (!host.present || host.left || room.seats[host_seat].said_goodbye) return;
    const std::int64_t quiet = t - host.heard_at;
    if (quiet <= 3'000'000'000) return;
    host_silent = true;
    room_lost = true;
    note("the host isn't answering: the room is closed (seat " + std::to_string(host_seat + 1) + ", quiet " +
         std::to_string(quiet / kMs) + " ms)");
}

// Lists where others may reach us: local addresses first, then the one on the internet, then the
// relay's. The last two appear once they are known, so a later call can return more than an
// earlier one.
std::vector<Address> Session::Impl::candidate_addresses() {
    // A test switch: each process of a test through a relay lists the relay's port alone, so
    // nothing goes round it.
    static const std::optional<std::vector<Address>> test = []() -> std::optional<std::vector<Address>> {
        // An unset or empty variable leaves the real addresses in use. A text in which no address
        // can be read gives an empty list, which still replaces them.
        const char* v = std::getenv("QUARREND_TEST_CANDIDATES");
        if (!v || !*v) return std::nullopt;
        std::vector<Address> list;
        const std::string text = v;
        std::size_t at = 0;
        // For a text of three characters with its comma at 1, the items are taken at 0 and at 2;
        // the search then finds no comma, the end is held to 3, and the next start of 4 ends the
        // loop.
        while (at <= text.size()) {
            const std::size_t comma = std::min(text.find(',', at), text.size());
            if (auto a = parse_address(text.substr(at, comma - at))) list.push_back(*a);
            at = comma + 1;
        }
        return list;
    }();
    std::vector<Address> out;
    if (test) {
        // The list is shared by the process, but each session notes it once, however often it
        // asks.
        if (!test_candidates_noted) {
            test_candidates_noted = true;
            std::string text;
            for (const Address& a : *test) text += (text.empty() ? "" : ", ") + to_string(a);
            note("QUARREND_TEST_CANDIDATES in place of our addresses: " + (text.empty() ? std::string("none") : text));
        }
        return *test;
    }
    if (!relay_only()) {
        for (std::uint32_t ip : local_addresses()) out.push_back({ip, socket.port()});
        if (internet_address) out.push_back(*internet_address);
    }
    if (relay_in_use && relay && relay->relayed_address()) out.push_back(*relay->relayed_address());
    return out;
}

}  // namespace net
