// The room messages another PC sends this one, reliable or as urgent copies: who may send each
// kind, how its body reads, and what it changes in the room. A bad message is ignored; nothing is
// ever sent back for one. Kinds that belong to the seats' liveness, hand-overs, every board's state
// and the watchers are dispatched to their own code as it comes.
//
// Keys: the welcome is taken only from the host whose key we pinned, and the seat list, which only
// the host sends, is where every other seat's key comes from.
#include "net/session/session_impl.hpp"

#include "net/event_log.hpp"

namespace net {

namespace {

enum class RoomKind : std::uint8_t {
    welcome = 1,
    seat_list = 2,
    start = 3,
    front_question = 4,
    front_answer = 5,
    seat_dropped = 6,
    frame_check = 7,
    goodbye = 8,
    joiner_identity = 9,
    boards_wanted = 11,
    board_state_request = 14,
    board_state = 15,
    board_backup = 17,
    whole_board_wanted = 18,
    seat_status = 19,
    side_data = 25,
    report_wanted = 31,
    timing_plan = 33,
    // The hand-over frame of a cabinet moved.
    frame_move = 34,
    frame_moved = 35,
    // Spectators.
    let_in = 20,
    watch_room = 21,
    watchers_list = 22,
    // Every board's state to joiners.
    whole_state = 10,
    state_size = 24,
    parts_request = 26,
    chunk_plan = 27,
    chunk = 28,
    chunks_missing = 29,
    chunks_resend = 30,
    // Who plays a cabinet.
    cabinet_wanted = 12,
    cabinet_handed = 13,
    parting = 16,
    steps_aside = 32,
};

// A seat list entry's key: 32 bytes after its address list; all zero when it is missing.
PublicKey read_key(Reader& in) {
    PublicKey key{};
    const auto bytes = in.take(key.size());
    if (bytes.size() == key.size()) std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

}  // namespace

std::string Session::Impl::display_name(std::uint8_t s) const {
    if (s < 4 && !seats[s].name.empty()) return seats[s].name;
    return "seat " + std::to_string(s + 1);
}

bool Session::Impl::from_pinned_host(std::uint8_t s) const {
    return s < 4 && host_key && seats[s].peer && seats[s].peer->peer_key() == *host_key;
}

void Session::Impl::handle_room_message(std::uint8_t s, std::span<const std::uint8_t> message) {
    if (message.empty()) return;
    events::record(events::Kind::msg, s, events::kNoSeat, message[0], message.size(),
                   hex_text(message.data(), message.size(), 256));
    Reader in(message, 1);
    const bool from_seat = s < seat_count && s < 4;
    switch (static_cast<RoomKind>(message[0])) {
        case RoomKind::welcome: take_welcome(s, in); return;
        case RoomKind::seat_list: take_seat_list(s, in); return;
        case RoomKind::start: take_start(s, in); return;
        // Any seat may ask, answer or announce a drop (the authority moves), but only a seat of the room.
        case RoomKind::front_question:
            if (from_seat) take_front_question(s, in);
            return;
        case RoomKind::front_answer:
            if (from_seat) take_front_answer(s, in);
            return;
        case RoomKind::seat_dropped:
            if (from_seat) take_seat_dropped(s, in);
            return;
        case RoomKind::frame_check: take_frame_check(s, in); return;
        case RoomKind::boards_wanted: take_boards_wanted(s); return;
        case RoomKind::goodbye:
            if (s < 4 && !room.seats[s].said_goodbye) {
                room.seats[s].said_goodbye = true;
                seat_left(s);
            }
            return;
        case RoomKind::joiner_identity: {
            if (!is_host || in_game) return;
            auto first = read_blob(in);
            auto second = read_blob(in);
            if (!from_seat || !seats[s].present) return;
            seats[s].blobs[0] = std::move(first);
            seats[s].blobs[1] = std::move(second);
            seats[s].introduced = in.ok();
            return;
        }
        case RoomKind::board_state_request: {
            const std::uint64_t frame = in.u64();
            if (!in.ok() || in.remaining() == 0 || !from_seat) return;
            const bool whole = in.u8() != 0;
            std::uint64_t& highest = room.seats[s].highest_state_asked;
            if (highest != kNoFrame && highest >= frame) return;
            highest = frame;
            if (whole) room.seats[s].wants_whole = true;
            if (callbacks.on_state_asked) callbacks.on_state_asked(s, frame, whole);
            return;
        }
        case RoomKind::board_state:
            if (from_seat) take_board_state(s, in);
            return;
        case RoomKind::board_backup:
        case RoomKind::side_data: {
            const std::uint64_t frame = in.u64();
            auto block = read_blob(in);
            if (!in.ok() || !from_seat) return;
            auto& handler = message[0] == static_cast<std::uint8_t>(RoomKind::board_backup) ? callbacks.on_backup_came : callbacks.on_speak_packet;
            if (handler) handler(s, frame, std::move(block));
            return;
        }
        case RoomKind::whole_board_wanted:
            if (from_seat && callbacks.on_seat_dropped) callbacks.on_seat_dropped(s);
            return;
        case RoomKind::seat_status: take_status(s, message.subspan(1)); return;
        case RoomKind::timing_plan: take_timing_plan(s, message.subspan(1)); return;
        case RoomKind::report_wanted: {
            const std::uint64_t value = in.u64();
            std::string text = read_short_text(in);
            if (in.ok() && callbacks.on_comm_error) callbacks.on_comm_error(s, value, std::move(text));
            return;
        }
        case RoomKind::frame_move:
            if (from_seat) take_frame_move(s, in);
            return;
        case RoomKind::frame_moved:
            if (from_seat) take_frame_moved(s, in);
            return;
        // Spectators (spectators.cpp).
        case RoomKind::let_in: take_let_in(s, in); return;
        case RoomKind::watch_room: take_watch_room(s, in); return;
        case RoomKind::watchers_list: take_watchers(s, in); return;
        // Every board's state to joiners (every_board.cpp).
        case RoomKind::whole_state: case RoomKind::state_size: case RoomKind::parts_request:
        case RoomKind::chunk_plan: case RoomKind::chunk: case RoomKind::chunks_missing: case RoomKind::chunks_resend:
            take_state_message(s, message);
            return;
        // Who plays a cabinet (cabinet_messages.cpp).
        case RoomKind::cabinet_wanted: case RoomKind::cabinet_handed: case RoomKind::parting:
        case RoomKind::steps_aside:
            take_cabinet_message(s, message);
            return;
        default: return;
    }
}

void Session::Impl::take_welcome(std::uint8_t s, Reader& in) {
    if (our_seat != 255 || is_host || !from_pinned_host(s)) return;
    // Each field may be missing; a missing one keeps its default.
    const std::uint8_t seat = in.u8();
    const std::uint8_t count = in.u8();
    const bool in_progress = in.u8() != 0;
    // A room past four seats (no host sends one) would seat us outside the seat table.
    if (seat > 3 || count > 4) return;
    host_seat = s;
    our_seat = seat;
    seat_count = count;
    room.joining_in_progress = in_progress;
    // A player joining a running game starts from every board's state at a frame the room picks.
    if (in_progress && !watching) room.wants_every_board = true;
    note("joined " + room_name + ", seat " + std::to_string(our_seat + 1) +
         (in_progress ? " (the game in progress)" : ""));
    std::vector<std::uint8_t> reply{static_cast<std::uint8_t>(RoomKind::joiner_identity)};
    write_blob(reply, join_blobs[0]);
    write_blob(reply, join_blobs[1]);
    send_reliable(s, reply);
}

void Session::Impl::take_seat_list(std::uint8_t s, Reader& in) {
    if (s != host_seat || is_host || in.remaining() == 0) return;
    const std::uint8_t n = in.u8();
    for (std::uint8_t j = 0; j < n && j < 4; ++j) {
        const bool taken = in.u8() != 0;
        std::string name = read_short_text(in);
        std::string country_code = read_short_text(in);
        std::vector<Address> listed = read_addresses(in);
        const PublicKey key = read_key(in);
        if (!in.ok()) listed.clear();
        apply_seat_entry(j, taken, std::move(name), std::move(country_code), std::move(listed), key);
        if (!in.ok()) break;  // an entry with a failed read still counts; the ones after it don't
    }
}

void Session::Impl::apply_seat_entry(std::uint8_t j, bool taken, std::string name, std::string country_code,
                                     std::vector<Address> listed, const PublicKey& key) {
    if (j == our_seat && j != host_seat) return;
    Seat& seat = seats[j];
    if (j == host_seat) {
        seat.name = std::move(name);
        seat.country = std::move(country_code);
        return;
    }
    bool was_taken = seat.present;
    if (room.seats[j].dropped) {
        if (!(taken && room.idle[j].idle)) return;
        seat = Seat{};
        room.seats[j] = RoomSeat{};
        room.dropped_occupants[j].name.clear();
        room.dropped_occupants[j].country.clear();
        was_taken = false;
    }
    seat.present = taken && !listed.empty();
    seat.name = std::move(name);
    seat.country = std::move(country_code);
    if (seat.present) {
        if (!seat.address_confirmed) seat.address = listed.front();
        // The host vouches for the key; a seat is heard only under the key the host gave.
        if (!seat.peer || seat.peer->peer_key() != key) {
            auto channel = PeerChannel::make(keys, key);
            if (channel) seat.peer = std::move(*channel);
            else seat.peer.reset();
        }
        if (!was_taken) {
            RoomSeat& r = room.seats[j];
            r.said_goodbye = r.parted = r.let_go = false;
            r.leaving_reason.clear();
            if (in_game) {
                seat.linked = true;
                seat.heard_at = now();
            }
        }
    }
    permit_at_relay(listed);
    seat.candidates = std::move(listed);
}

void Session::Impl::take_start(std::uint8_t s, Reader& in) {
    if (s != host_seat || is_host || in_game) return;
    const std::uint8_t n = in.u8();
    // A start past four seats (no host sends one) would name seats the table does not have.
    if (n > 4) return;
    StartInfo info;
    info.cabinets = n;
    info.our_seat = our_seat;
    info.value = in.u64();
    for (std::uint8_t i = 0; i < n; ++i) {
        info.names[i] = read_short_text(in);
        info.blocks[i][0] = read_blob(in);
        info.blocks[i][1] = read_blob(in);
    }
    for (std::uint8_t i = 0; i < n; ++i) {
        const bool idle = in.u8() != 0;
        const std::uint64_t frame = in.u64();
        room.idle[i].idle = in.ok() && idle;
        room.idle[i].first_idle = in.ok() ? frame : 0;
    }
    const std::uint8_t final_flag = in.u8();
    if (!in.ok()) return;
    info.final = final_flag;
    seat_count = n;
    const std::int64_t t = now();
    for (std::uint8_t i = 0; i < n; ++i) {
        if (seats[i].name.empty()) seats[i].name = info.names[i];
        if (i != our_seat && seats[i].present) {
            seats[i].linked = true;
            seats[i].heard_at = t;
        }
    }
    if (room.joining_in_progress)
        room.join_start = std::move(info);
    else
        start_game(info);
}

}  // namespace net
