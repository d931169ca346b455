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
    impl_->host_start(info);
}

void Session::Impl::host_start(StartInfo& info) {
    if (!is_host || in_game) return;
    info.cabinets = seat_count;
    info.our_seat = our_seat;
    info.joined_at.reset();
    info.names = {};
    info.blocks = {};
    for (std::uint8_t s = 0; s < seat_count && s < 4; ++s) {
        Seat& seat = seats[s];
        if (s == our_seat) {
            room.idle[s] = IdleRecord{};
            info.names[s] = player_name;
            info.blocks[s] = {join_blobs[0], join_blobs[1]};
        } else if (seat.present && seat.introduced) {
            room.idle[s] = IdleRecord{};
            info.names[s] = seat.name;
            info.blocks[s] = {seat.blobs[0], seat.blobs[1]};
        } else {
            // Nobody ready here: the cabinet runs idle from the first frame to the last.
            seat = Seat{};
            room.seats[s] = RoomSeat{};
            room.idle[s] = IdleRecord{true, 0, 0, false, false};
        }
    }
    send_to_others(encode_seats());
    send_to_others(encode_start(info));
    start_game(info);
    start_to_watchers();
}

}  // namespace net
