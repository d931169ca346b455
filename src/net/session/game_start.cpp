// The game's start on the host: the start record completed from the seats (a seat without a ready
// player gets an idle cabinet for the whole game), kept, sent to the room with the seat list, and
// the game started here.
#include "net/session/session_impl.hpp"

namespace net {

void Session::Impl::send_to_others(std::span<const std::uint8_t> message) {
    for (std::uint8_t s = 0; s < 4; ++s)
        if (s != our_seat && seats[s].present && seats[s].linked) send_reliable(s, message);
}

void Session::start_game(StartInfo& info) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    Impl& m = *impl_;
    if (!m.is_host || m.in_game) return;
    info.cabinets = m.seat_count;
    info.our_seat = m.our_seat;
    info.joined_at.reset();
    info.names = {};
    info.blocks = {};
    for (std::uint8_t s = 0; s < m.seat_count && s < 4; ++s) {
        Impl::Seat& seat = m.seats[s];
        if (s == m.our_seat) {
            m.room.idle[s] = IdleRecord{};
            info.names[s] = m.player_name;
            info.blocks[s] = {m.join_blobs[0], m.join_blobs[1]};
        } else if (seat.present && seat.introduced) {
            m.room.idle[s] = IdleRecord{};
            info.names[s] = seat.name;
            info.blocks[s] = {seat.blobs[0], seat.blobs[1]};
        } else {
            // Nobody ready here: the cabinet runs idle from the first frame to the last.
            seat = Impl::Seat{};
            m.room.seats[s] = RoomSeat{};
            m.room.idle[s] = IdleRecord{true, 0, 0, false, false};
        }
    }
    m.send_to_others(m.encode_seats());
    m.send_to_others(m.encode_start(info));
    m.start_game(info);
}

}  // namespace net
