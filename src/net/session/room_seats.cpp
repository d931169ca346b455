// The room as the menus show it: one view a seat, built under the session's lock from what the
// session knows of the seat, and the seats' names.
#include "net/session/session_impl.hpp"

namespace net {

SeatView Session::Impl::describe_seat(std::uint8_t s) const {
    SeatView v;
    if (s > 3) return v;
    // Our own record in seats is not read: name, country and status come from the session's own
    // fields, and the round trip stays at -1.
    if (s == our_seat) {
        v.kind = 2;
        v.name = player_name;
        v.country = country;
        v.status = status;
        return v;
    }
    const Seat& seat = seats[s];
    const RoomSeat& r = room.seats[s];
    if (seat.present && !seat.left) {
        v.name = seat.name;
        v.country = seat.country;
        v.round_trip_ms = seat.rtt;
        v.status = seat.status;
        // Its cabinet runs idle with no frame to hand it back: the player only watches.
        const IdleRecord& idle = room.idle[s];
        v.kind = idle.idle && !idle.hand_back_known && !r.parted ? 3 : 4;
        if (seat.address_confirmed) {
            if (seat.address.relayed) v.path = 3;
            else if (is_private(seat.address.ip)) v.path = 1;
            else {
                v.path = 2;
                v.same_public_address = internet_address && internet_address->ip == seat.address.ip;
            }
        }
        if (v.kind != 3) return v;
        const Channel& ch = seat.channel;
        // The first piece still queued on the channel; with an empty queue, the next number to be
        // given, so all before it counts as done.
        const std::uint32_t first = ch.out.empty() ? ch.next_seq : ch.seq_of(0);
        // Pieces queued ahead of the large message would otherwise make its progress negative.
        const std::uint32_t from = seq_diff(first, seat.large.start) > 0 ? first : seat.large.start;
        if (seat.large.active && seq_diff(from, seat.large.end) < 0) {
            v.progress_kind = 1;
            const std::int64_t span = seq_diff(seat.large.end, seat.large.start);
            // With start 100, end 150 and piece 120 the first still queued, 20 * 100 / 50 gives
            // 40. `from` lies at or after start and before end, so span is above zero and the
            // result stays within 0 to 99.
            v.progress = static_cast<std::int32_t>(std::int64_t{seq_diff(from, seat.large.start)} * 100 / span);
        } else if (seat.status.watching) {
            v.progress_kind = 3;
            v.progress = 0;
        } else if (static_cast<std::int8_t>(seat.status.percent) >= 0) {
            // The unknown 255 reads as -1 when signed, so it never gets here.
            v.progress_kind = 2;
            v.progress = seat.status.percent;
        }
        return v;
    }
    const DroppedOccupant& gone = room.dropped_occupants[s];
    if (!gone.name.empty() || r.said_goodbye) {
        v.kind = 5;
        // A dropped seat's record is emptied: who played there is in the keepsakes.
        v.name = r.dropped ? gone.name : seat.name;
        v.country = r.dropped ? gone.country : seat.country;
        v.said_goodbye = r.said_goodbye;
        return v;
    }
    v.kind = 1;
    if (room.start && !room.idle[s].idle) v.name = room.start->names[s];
    return v;
}

std::array<SeatView, 4> Session::Impl::room_seats() const {
    if (watching) return watch_room;
    std::array<SeatView, 4> out{};
    // Entries from seat_count on keep kind 0, a seat beyond the room.
    for (std::uint8_t s = 0; s < seat_count && s < 4; ++s) out[s] = describe_seat(s);
    return out;
}

// A seat with nobody present gets an empty string rather than being skipped, so an index into the
// list is still the seat's number.
std::vector<std::string> Session::Impl::seat_names() const {
    std::vector<std::string> names;
    for (std::uint8_t s = 0; s < seat_count && s < 4; ++s)
        names.push_back(s == our_seat ? player_name : seats[s].present ? seats[s].name : std::string());
    return names;
}

std::array<SeatView, 4> Session::room_seats() const {
    // Impl's method takes no lock itself: std::mutex does not nest, so it is locked once, here.
    std::lock_guard<std::mutex> hold(impl_->lock);
    return impl_->room_seats();
}

std::vector<std::string> Session::seat_names() const {
    std::lock_guard<std::mutex> hold(impl_->lock);
    return impl_->seat_names();
}

}  // namespace net
