// Joining a room. The host side: a join datagram is read, the joiner seated on the lowest free seat
// (a running game only on a cabinet its player left) or refused, and the new seat told its seat,
// the room's seat list and, when the game runs, the start it missed. The joiner side: the join
// requests, the host's refusal, and the host's seat record made from the host's first datagram.
//
// Keys: the join carries the joiner's public key after its watch byte, and the host pins it to the
// seat it gives; a second join of that instance with another key is dropped, and a join that the
// lobby announced with a key must carry that key. The joiner pins the host's key from its offer, or,
// when the offer brought none, from the key that the host's first contact carries in its clear part
// (the join asks for it), and makes the host's seat record only from a datagram that opens under it
// and comes from the host's address or one of its listed addresses.
#include "net/session/session_impl.hpp"

#include "net/event_log.hpp"

namespace net {

namespace {

constexpr std::int64_t kJoinEveryNs = 400'000'000;

PublicKey read_public_key(Reader& in) {
    PublicKey key{};
    const auto bytes = in.take(key.size());
    if (bytes.size() == key.size()) std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

}  // namespace

// ---- The host's side ----

void Session::Impl::take_join(const Address& from, Reader& in) {
    const std::uint64_t identity = in.u64();
    const std::uint64_t instance = in.u64();
    std::string name = read_short_text(in);
    std::vector<Address> listed = read_addresses(in);
    if (!in.ok()) return;
    const bool watch = in.remaining() > 0 && in.u8() == 1;
    const PublicKey key = read_public_key(in);
    const bool needs_key = in.remaining() > 0 && in.u8() == 1;  // it came without our key

    // The lobby's record of the joiner: its country, and its key when the lobby gave one.
    std::string joiner_country;
    std::optional<PublicKey> lobby_key;
    for (const Expected& e : expected_joiners)
        for (const Address& a : e.addresses) {
            const bool match = same_place(a, from) ||
                               std::any_of(listed.begin(), listed.end(), [&](const Address& l) { return same_place(a, l); });
            if (!match) continue;
            joiner_country = e.country;
            lobby_key = e.key;
            break;
        }
    if (lobby_key && *lobby_key != key) return;

    for (std::uint8_t s = 0; s < 4; ++s)
        if (s != our_seat && seats[s].present && room.seats[s].instance_id == instance) return;

    auto channel = PeerChannel::make(keys, key);
    if (!channel) return;  // no key to seal our answer under
    if (identity != build_id) {
        refuse(from, *channel, "a different game or build", needs_key);
        return;
    }
    if (watch) {
        admit_watcher(from, instance, name, joiner_country, std::move(listed), std::move(*channel), needs_key);
        return;
    }

    std::uint8_t chosen = 255;
    for (std::uint8_t s = 0; s < seat_count && s < 4 && chosen == 255; ++s) {
        if (s == our_seat || seats[s].present) continue;
        if (in_game && !(room.idle[s].idle && !room.idle[s].hand_back_known)) continue;
        chosen = s;
    }
    if (chosen == 255) {
        refuse(from, *channel, "the game is full", needs_key);
        return;
    }

    const std::int64_t t = now();
    Seat& seat = seats[chosen];
    seat = Seat{};
    seat.present = true;
    seat.linked = true;
    seat.address = from;
    seat.name = name;
    seat.country = joiner_country;
    seat.heard_at = t;
    seat.address_confirmed = true;
    seat.last_direct = from.relayed ? 0 : t;
    seat.candidates = std::move(listed);
    seat.peer = std::move(*channel);
    seat.key_in_clear = needs_key;
    room.seats[chosen] = RoomSeat{};
    room.seats[chosen].instance_id = instance;
    room.dropped_occupants[chosen].name.clear();
    room.dropped_occupants[chosen].country.clear();
    {
        // The relay lets the joiner through at each of its addresses.
        std::vector<Address> at{from};
        at.insert(at.end(), seat.candidates.begin(), seat.candidates.end());
        permit_at_relay(at);
    }

    note(name + " joined, seat " + std::to_string(chosen + 1) + (in_game ? " (the game in progress)" : ""));
    const std::uint8_t welcome[] = {1, chosen, seat_count, static_cast<std::uint8_t>(in_game ? 1 : 0)};
    send_reliable(chosen, welcome);
    const std::vector<std::uint8_t> list = encode_seats();
    for (std::uint8_t s = 0; s < 4; ++s)
        if (s != our_seat && seats[s].present && seats[s].linked) send_reliable(s, list);
    if (in_game && room.start) {
        room.start->names[chosen] = name;
        send_reliable(chosen, encode_start(*room.start));
        room.seats[chosen].start_sent = true;
        if (callbacks.on_seats_changed) callbacks.on_seats_changed();
        // It plays from every board's state, which the game takes at a frame soon.
        seat.wants_state = true;
        if (callbacks.on_every_board_wanted) callbacks.on_every_board_wanted();
    }
}

void Session::Impl::refuse(const Address& to, PeerChannel& channel, const std::string& reason, bool with_key) {
    std::vector<std::uint8_t> d = datagram_header(static_cast<std::uint8_t>(DatagramKind::refusal), session_id, our_seat);
    write_short_text(d, reason);
    const Address target[] = {to};
    send_datagram(target, d, &channel, with_key);
}

std::vector<std::uint8_t> Session::Impl::encode_seats() const {
    std::vector<std::uint8_t> out{2, seat_count};
    for (std::uint8_t j = 0; j < seat_count && j < 4; ++j) {
        const Seat& seat = seats[j];
        const bool own = j == our_seat;
        put_u8(out, own || seat.present ? 1 : 0);
        write_short_text(out, own ? player_name : seat.present ? seat.name : std::string());
        write_short_text(out, own ? country : seat.present ? seat.country : std::string());
        std::vector<Address> at;
        if (!own && seat.present) {
            at.push_back(seat.address);
            for (const Address& a : seat.candidates)
                if (!same_place(a, seat.address)) at.push_back(a);
        }
        write_addresses(out, at);
        // Each seat's key after its addresses: the only place the other seats pin it from.
        PublicKey key{};
        if (own) key = keys.public_key();
        else if (seat.present && seat.peer) key = seat.peer->peer_key();
        out.insert(out.end(), key.begin(), key.end());
    }
    return out;
}

std::vector<std::uint8_t> Session::Impl::encode_start(const StartInfo& info) const {
    std::vector<std::uint8_t> out{3, info.cabinets};
    put_u64(out, info.value);
    const unsigned n = std::min<unsigned>(info.cabinets, 4);
    for (unsigned i = 0; i < n; ++i) {
        write_short_text(out, info.names[i]);
        write_blob(out, info.blocks[i][0]);
        write_blob(out, info.blocks[i][1]);
    }
    for (unsigned i = 0; i < n; ++i) {
        put_u8(out, room.idle[i].idle ? 1 : 0);
        put_u64(out, room.idle[i].first_idle);
    }
    put_u8(out, info.final);
    return out;
}

// ---- The joiner's side ----

bool Session::Impl::from_host_address(const Address& from) const {
    if (same_place(from, host_address)) return true;
    return std::any_of(candidates.begin(), candidates.end(), [&](const Address& a) { return same_place(a, from); });
}

bool Session::Impl::adopt_host_seat(std::uint8_t s, const Address& from) {
    if (is_host || our_seat != 255 || !host_key || !from_host_address(from)) return false;
    auto channel = PeerChannel::make(keys, *host_key);
    if (!channel) return false;
    Seat& seat = seats[s];
    seat = Seat{};
    seat.present = true;
    seat.linked = true;
    seat.address = from;
    seat.candidates = candidates;
    seat.heard_at = now();
    seat.peer = std::move(*channel);
    return true;
}

void Session::Impl::take_refusal(const Address& from, std::uint8_t s, std::span<const std::uint8_t> bytes,
                                 const std::optional<PublicKey>& sender_key) {
    if (is_host || our_seat != 255 || s > 3 || !from_host_address(from)) return;
    if (host_key && sender_key && *sender_key != *host_key) return;
    const std::optional<PublicKey> key = host_key ? host_key : sender_key;
    if (!key) return;
    auto channel = PeerChannel::make(keys, *key);
    if (!channel) return;
    auto opened = channel->open(bytes, sender_key ? kHeaderBytes + key->size() : kHeaderBytes);
    if (!opened) return;
    Reader in(opened->body);
    const std::string reason = read_short_text(in);
    if (!in.ok()) return;
    note("the host refused: " + reason);
    closed = true;
}

void Session::Impl::join_turn(std::int64_t t) {
    if (!joining || is_host || our_seat != 255 || our_spectator_id != 255 || closed) return;
    if (room.last_join_at != 0 && t - room.last_join_at <= kJoinEveryNs) return;
    room.last_join_at = t;
    std::vector<std::uint8_t> d = datagram_header(static_cast<std::uint8_t>(DatagramKind::join_request), session_id,
                                                  kNoSender);
    put_u64(d, build_id);
    put_u64(d, instance_id);
    write_short_text(d, player_name);
    write_addresses(d, candidate_addresses());
    put_u8(d, watching ? 1 : 0);
    const PublicKey ours = keys.public_key();
    d.insert(d.end(), ours.begin(), ours.end());
    put_u8(d, host_key ? 0 : 1);  // without the host's key: its first contact brings it
    std::vector<Address> to{host_address};
    for (const Address& a : candidates)
        if (!same_place(a, host_address)) to.push_back(a);
    send_datagram(to, d, nullptr);
}

}  // namespace net
