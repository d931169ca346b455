// Dropping a seat: its cabinet runs idle from a frame, its record is emptied but stays blocked, the
// addresses of the player who left are refused for 10 s, and when the seat was the host's the
// host's role passes to the authority seat. A joiner whose host vanishes before the game came
// asks the new host for every board's state, or gives up.
#include "net/session/session_impl.hpp"

#include "net/event_log.hpp"

#include <algorithm>

namespace net {

namespace {

constexpr std::int64_t kRefuseNs = 10'000'000'000;
constexpr std::int64_t kMs = 1'000'000;

}  // namespace

void Session::Impl::drop_seat(std::uint8_t s, std::uint64_t frame) {
    if (s > 3) return;
    RoomSeat& r = room.seats[s];
    if (r.dropped) return;
    IdleRecord& idle = room.idle[s];
    const bool let_go = r.parted && r.let_go;
    // A player who parted letting its cabinet go already runs idle from its parting.
    if (let_go && idle.idle && !idle.hand_back_known && idle.first_idle < frame) frame = idle.first_idle;
    events::record(events::Kind::idle, events::kNoSeat, s, frame, 0);
    idle = IdleRecord{true, frame, 0, false, !let_go};
    const std::int64_t t = now();
    note(display_name(s) + " dropped: idle from frame " + std::to_string(frame) +
         (r.lost_at ? " (" + std::to_string((t - r.lost_at) / kMs) + " ms after it went quiet here)" : ""));
    if (callbacks.on_idle) callbacks.on_idle(s, frame);

    DroppedOccupant& gone = room.dropped_occupants[s];
    gone.name = seats[s].name;
    gone.country = seats[s].country;
    gone.addresses = seats[s].candidates;
    gone.addresses.push_back(seats[s].address);
    gone.refuse_until = t + kRefuseNs;

    // A fresh record, dropped: its key is forgotten with it. Its goodbye and parting stay until a
    // join takes the seat.
    const bool was_host = s == host_seat;
    seats[s] = Seat{};
    RoomSeat fresh;
    fresh.dropped = true;
    fresh.said_goodbye = r.said_goodbye;
    fresh.parted = r.parted;
    fresh.let_go = r.let_go;
    fresh.leaving_reason = std::move(r.leaving_reason);
    r = std::move(fresh);
    fill_idle_ahead();
    if (!was_host || is_host) return;
    if (in_game) host_gone(true);
    else if (room.wants_every_board && !watching) host_gone(false);
}

void Session::Impl::host_gone(bool game_runs) {
    host_seat = authority_seat();
    if (game_runs) {
        if (host_seat == our_seat) {
            is_host = true;
            beacon_targets_at = 0;  // the next turn lists where the beacon goes
            adopt_watchers();
            note("the host left: this machine hosts the room now (port " + std::to_string(socket.port()) + ")");
        } else {
            note("the host left: " + display_name(host_seat) + " hosts the room now");
        }
        return;
    }
    if (!room.join_start || host_seat == our_seat || host_seat >= seat_count || host_seat > 3) {
        if (room.closed_noticed) return;
        room.closed_noticed = true;
        room_lost = true;
        note("the host left before the game came: can't join this time (the host closed the room)");
        return;
    }
    asked_for_boards = false;
    note("the host left while we joined: asking " + display_name(host_seat) +
         ", the room's host now, for every board's state");
    const std::uint8_t wanted[] = {11};
    send_reliable(host_seat, wanted);
}

bool Session::Impl::refuses(std::uint8_t s, const Address& from) const {
    if (room.seats[s].dropped) return true;
    const DroppedOccupant& gone = room.dropped_occupants[s];
    if (now() >= gone.refuse_until) return false;
    if (seats[s].present && same_place(from, seats[s].address)) return false;
    return std::any_of(gone.addresses.begin(), gone.addresses.end(), [&](const Address& a) { return same_place(a, from); });
}

}  // namespace net
