// Fuzz targets of the session's wire, one per build (NET_SESSION_TARGET): the intake behind the
// seal (the input is a datagram's header and body, sealed here under the pair's key, so what is
// fuzzed is everything the session reads once a datagram opened), piece sequences into a channel,
// the room's messages, an inputs datagram's body with our inputs datagram composed after it, and
// the room announcements that anyone on the local network may send.
// Each checks what must hold whatever the bytes.
#include "net/session/channel.hpp"
#include "net/session/room_finder.hpp"
#include "net/session/seat_status.hpp"
#include "net/session/session_impl.hpp"
#include "net/session/state_chunks.hpp"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void fuzz_intake(const std::uint8_t* data, std::size_t size) {
    static net::Session::Impl* impl = [] {
        auto* m = new net::Session::Impl(nullptr, {}, 1);
        m->session_id = 0xABC;
        m->our_seat = 0;
        m->seat_count = 2;
        return m;
    }();
    static net::KeyPair peer_keys = net::KeyPair::generate();
    // A fresh channel pair for each input, so every counter is new.
    impl->seats[1] = net::Session::Impl::Seat{};
    impl->seats[1].present = true;
    impl->seats[1].peer = net::PeerChannel::make(impl->keys, peer_keys.public_key());
    auto sealer = *net::PeerChannel::make(peer_keys, impl->keys.public_key());
    std::span<const std::uint8_t> d(data, size);
    // Unsealed as it came, then sealed as a peer would.
    impl->take_datagram({0x7F000001, 9}, d);
    std::vector<std::uint8_t> header = net::datagram_header(size ? data[0] % 10 : 3, 0xABC, 1);
    auto sealed = sealer.seal(header, d.subspan(size ? 1 : 0));
    impl->take_datagram({0x7F000001, 9}, sealed);
    // And as a host's first contact, its key in the clear part.
    header[3] |= net::kKeyedKind;
    header.insert(header.end(), peer_keys.public_key().begin(), peer_keys.public_key().end());
    impl->take_datagram({0x7F000001, 9}, sealer.seal(header, d.subspan(size ? 1 : 0)));
    const net::Channel& c = impl->seats[1].channel;
    check(c.in.size() < net::kAckSpan);
    check(c.assembly.size() <= net::kMaxMessage && c.urgent_assembly.size() <= net::kMaxMessage);
    // The same body as a data datagram of the watcher in slot 0, to us as its host.
    impl->watchers[0] = net::Session::Impl::WatcherSlot{};
    impl->watchers[0].taken = true;
    impl->watchers[0].peer = net::PeerChannel::make(impl->keys, peer_keys.public_key());
    impl->is_host = true;
    const auto from_watcher = sealer.seal(net::datagram_header(3, 0xABC, 16), d);
    impl->take_datagram({0x7F000001, 10}, from_watcher);
    impl->is_host = false;
    const net::Channel& w = impl->watchers[0].channel;
    check(w.in.size() < net::kAckSpan);
    check(w.assembly.size() <= net::kMaxMessage && w.urgent_assembly.size() <= net::kMaxMessage);
}

void fuzz_pieces(const std::uint8_t* data, std::size_t size) {
    // Each record: u16 offset from next_in (signed), u8 flags, u8 length.
    net::Channel c;
    c.next_in = 0xFFFFFF00u;  // across the wrap
    std::uint64_t delivered = 0, taken_bytes = 0;
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        const auto offset = static_cast<std::int16_t>(data[i] | data[i + 1] << 8);
        const std::uint8_t flags = data[i + 2] & 7;
        const std::vector<std::uint8_t> bytes(data[i + 3], static_cast<std::uint8_t>(i));
        const std::uint32_t before = c.next_in;
        auto done = c.take_piece(c.next_in + static_cast<std::uint32_t>(static_cast<std::int32_t>(offset)), flags, bytes);
        check(net::seq_diff(c.next_in, before) >= 0);
        check(c.in.size() < net::kAckSpan);
        for (const auto& m : done) delivered += m.size();
        taken_bytes += bytes.size();
        // Every held piece is acknowledged by exactly one bit.
        std::size_t bits = 0;
        for (std::uint64_t w : c.ack_bits()) bits += static_cast<std::size_t>(__builtin_popcountll(w));
        check(bits == c.in.size());
    }
    (void)delivered;
    (void)taken_bytes;
}

void check_room(const net::Session::Impl& m) {
    check(m.seat_count <= 4);
    check(m.our_seat <= 3 || m.our_seat == 255);
    check(m.host_seat <= 3 || m.host_seat == 255);
    for (const net::InputTimeline& line : m.room.timelines) check(line.started || line.words.empty());
}

// A room of four seats, every other seat pinned under its own key; seat 0 hosts.
net::Session::Impl* fresh_room(std::uint8_t ours) {
    static std::vector<net::KeyPair> keys = [] {
        std::vector<net::KeyPair> k;
        for (int i = 0; i < 4; ++i) k.push_back(net::KeyPair::generate());
        return k;
    }();
    auto* m = new net::Session::Impl(nullptr, {}, 1);
    m->session_id = 0xABC;
    m->seat_count = 4;
    m->our_seat = ours;
    m->host_seat = 0;
    m->is_host = ours == 0;
    m->host_key = keys[0].public_key();
    for (std::uint8_t s = 0; s < 4; ++s) {
        if (s == ours) continue;
        m->seats[s].present = true;
        m->seats[s].peer = net::PeerChannel::make(m->keys, keys[s].public_key());
        m->seats[s].address = {0x7F000001, static_cast<std::uint16_t>(9 + s)};
    }
    return m;
}

// Byte 0: the sender's seat (bits 0-1), whether we host (bit 2), whether we have a seat yet
// (bit 3) and whether the game runs (bit 4); the rest is one room message.
void fuzz_room(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    std::unique_ptr<net::Session::Impl> m(fresh_room(data[0] & 4 ? 0 : 1));
    if (data[0] & 8) m->our_seat = 255;
    m->in_game = data[0] & 16;
    m->handle_room_message(data[0] & 3, {data + 1, size - 1});
    check_room(*m);
}

// Byte 0: the sender's seat (bits 0-1, 0 read as 1), watching (bit 2), the game running (bit 3),
// joining in progress (bit 4); the rest is an inputs datagram's body.
void fuzz_inputs(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    std::unique_ptr<net::Session::Impl> m(fresh_room(0));
    m->watching = data[0] & 4;
    m->in_game = data[0] & 8;
    m->room.wants_every_board = data[0] & 16;
    m->room.idle[2] = {true, 0, 0, false, true};
    const std::uint8_t from = (data[0] & 3) ? data[0] & 3 : 1;
    net::Reader in(data + 1, size - 1);
    m->take_inputs(from, in);
    std::array<std::uint64_t, 4> fronts{};
    for (int c = 0; c < 4; ++c) fronts[c] = m->room.timelines[c].front();
    m->add_own_input(fronts[0] + 3, 7);
    m->send_inputs(from);  // the socket is closed: composed, counted as a failed send
    check_room(*m);
    for (int c = 1; c < 4; ++c) check(m->room.timelines[c].front() >= fronts[c]);
}

// Byte 0: the source (bit 0: loopback or not) and how far the clock moves after it (bits 1-3,
// in seconds); the rest is one datagram, taken twice so that the loopback rule meets a known room.
void fuzz_finder(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    std::int64_t t = 1'000'000'000;
    net::RoomFinder finder([&] { return t; });
    const net::Address from{data[0] & 1 ? 0x7F000001u : 0xC0A80105u, 9};
    const std::span<const std::uint8_t> d(data + 1, size - 1);
    finder.take(from, d);
    finder.take({0xC0A80106u, 10}, d);
    t += static_cast<std::int64_t>((data[0] >> 1) & 7) * 1'000'000'000;
    const auto rooms = finder.room_announcements();
    check(rooms.size() <= 1);
    for (const net::RoomAnnouncement& r : rooms) {
        check(r.name.size() <= 255);
        check(r.address.ip == from.ip || r.address.ip == 0xC0A80106u);
    }
}

// Byte 0: the sender's seat (bits 0-1) and whether the host has stopped counting (bit 2, another seat
// leads); the rest is a seat status body, then taken again as a timing plan's.
void fuzz_status(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    std::unique_ptr<net::Session::Impl> m(fresh_room(3));
    m->in_game = true;
    for (std::uint8_t s = 0; s < 3; ++s) m->seats[s].linked = true;
    m->room.seats[0].lost = data[0] & 4;
    const std::uint8_t from = data[0] & 3;
    const std::span<const std::uint8_t> body(data + 1, size - 1);
    if (const auto st = net::read_status(body)) {
        check(st->kind <= 4 && st->board_mode <= 2 && st->input_mode <= 2 && st->flag_d <= 1 && st->watching <= 1);
        check(st->percent <= 100 || st->percent == 255);
        // What we read goes out and reads back the same.
        const std::vector<std::uint8_t> sent = net::encode_status(*st, st->round_trips);
        const auto again = net::read_status(std::span(sent).subspan(1));
        check(again && *again == *st);
    }
    std::vector<std::uint8_t> message{net::kStatusKind};
    message.insert(message.end(), body.begin(), body.end());
    m->handle_room_message(from, message);
    message[0] = net::kTimingPlanKind;
    m->handle_room_message(from, message);
    m->handle_room_message(from ^ 1, message);
    check(!m->plan_held || (m->plan_seat < 3 && m->plan_counter >= m->plan.number));
    check(m->describe_timing_plan().size() < 200);
    check_room(*m);
}

// Byte 0: who we are (bits 0-1: a watcher of seat 0, a player, the host with a watcher in slot 0
// taking its stream's message, the host taking its report), the game running (bit 2) and the kind
// (bits 3-5: 20, 21, 22, 13, 34, 35 for the first two roles); the rest is the body.
void fuzz_watch(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    static const net::KeyPair watcher_keys = net::KeyPair::generate();
    const unsigned role = data[0] & 3;
    std::unique_ptr<net::Session::Impl> m(fresh_room(role >= 2 ? 0 : role == 0 ? 255 : 1));
    m->in_game = data[0] & 4;
    m->room.start = net::StartInfo{};
    if (role == 0) {
        m->is_host = false;
        m->watching = true;
        m->seats[1].present = m->seats[2].present = m->seats[3].present = false;
    }
    m->watchers[0].taken = true;
    m->watchers[0].name = "w";
    m->watchers[0].peer = net::PeerChannel::make(m->keys, watcher_keys.public_key());
    const std::span<const std::uint8_t> body(data + 1, size - 1);
    if (role < 2) {
        static constexpr std::uint8_t kinds[] = {20, 21, 22, 13, 34, 35, 21, 22};
        std::vector<std::uint8_t> message{kinds[(data[0] >> 3) & 7]};
        message.insert(message.end(), body.begin(), body.end());
        m->handle_room_message(0, message);
    } else if (role == 2) {
        m->take_slot_message(0, std::vector<std::uint8_t>(body.begin(), body.end()));
    } else {
        net::Reader in(body);
        m->take_slot_report(0, in);
    }
    check_room(*m);
    check(m->our_spectator_id <= 3 || m->our_spectator_id == 255);
    for (const net::SeatView& v : m->watch_room)
        check(v.kind <= 5 && v.status.kind <= 4 && v.status.board_mode <= 2 && v.status.input_mode <= 2 && v.status.flag_d <= 1);
    for (const auto& e : m->handed_watchers) check(e.slot <= 3 && e.addresses.size() <= 255);
    for (const net::Session::Impl::Seat& seat : m->seats) check(seat.candidates.size() <= 255);
    // What a host writes of this room and its watchers reads back through the same readers.
    m->is_host = true;
    m->our_seat = 0;
    const std::vector<std::uint8_t> room = m->encode_watch_room(), list = m->encode_watchers_list();
    std::unique_ptr<net::Session::Impl> w(fresh_room(255));
    w->is_host = false;
    w->watching = true;
    w->handle_room_message(0, room);
    check(w->spectators_reported == room[2]);
    std::unique_ptr<net::Session::Impl> p(fresh_room(1));
    p->handle_room_message(0, list);
    check(p->spectators_reported == list[1] && p->handed_watchers.size() == list[1]);
}

// Every board's state coming in, then asked again: byte 0 picks the kind (bits 0-1: 28, 29, 30)
// and whether we join (bit 2: a plan of a real cut state begun) or keep the host's chunks; the rest
// is the body.
void fuzz_transfer(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    static const std::vector<std::uint8_t> state = [] {
        std::vector<std::uint8_t> s(3000, 7);
        const std::string marker("quarrend save state 1\0", 22);
        for (int b = 0; b < 2; ++b) {
            s.insert(s.end(), marker.begin(), marker.end());
            for (int i = 0; i < 5000; ++i) s.push_back(static_cast<std::uint8_t>(i * (b + 3)));
        }
        return s;
    }();
    static const std::vector<net::StateChunk> chunks = net::cut_state(state);
    std::unique_ptr<net::Session::Impl> m(fresh_room(data[0] & 4 ? 2 : 0));
    net::ChunkPlan plan{600, static_cast<std::uint32_t>(state.size()), {}, {2}};
    for (std::size_t i = 0; i < chunks.size(); ++i) plan.entries.push_back(net::plan_entry(chunks[i], 0));
    if (data[0] & 4) {
        m->room.wants_every_board = true;
        m->room.joining_in_progress = true;
        m->handle_room_message(0, net::write_chunk_plan(plan));
        check(m->intake.active());
    } else {
        m->kept.kept_frame = 600;
        m->kept.chunks = chunks;
    }
    static constexpr std::uint8_t kinds[] = {28, 29, 30, 28};
    std::vector<std::uint8_t> message{kinds[data[0] & 3]};
    message.insert(message.end(), data + 1, data + size);
    m->handle_room_message(1, message);
    m->handle_room_message(0, message);
    check_room(*m);
    // The joiner's buffer and the chunks it holds stay within the state and its planned packing.
    check(!m->intake.active() || m->intake.memory() <= state.size() + m->intake.planned_bytes());
    check(m->early_state_bytes <= net::kMaxJoinState);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
#if NET_SESSION_TARGET == 0
    fuzz_intake(data, size);
#elif NET_SESSION_TARGET == 1
    fuzz_pieces(data, size);
#elif NET_SESSION_TARGET == 2
    fuzz_room(data, size);
#elif NET_SESSION_TARGET == 3
    fuzz_inputs(data, size);
#elif NET_SESSION_TARGET == 5
    fuzz_status(data, size);
#elif NET_SESSION_TARGET == 6
    fuzz_watch(data, size);
#elif NET_SESSION_TARGET == 7
    fuzz_transfer(data, size);
#else
    fuzz_finder(data, size);
#endif
    return 0;
}
