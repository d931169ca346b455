// The room's decisions applied to this PC: the game starts, a seat leaves.
#include "net/session/session_impl.hpp"

#include "net/event_log.hpp"

namespace net {

void Session::Impl::start_game(const StartInfo& info) {
    room.start = info;
    in_game = true;
    events::record(events::Kind::started, our_seat, our_seat, info.cabinets, info.joined_at.value_or(0));
    if (owner) owner->game_started_.store(true);
    note("the game starts: " + std::to_string(info.cabinets) + " cabinets" +
         (info.joined_at ? " (joined in progress)" : ""));
    if (callbacks.on_start) callbacks.on_start(info);
}

void Session::Impl::seat_left(std::uint8_t s) {
    if (s > 3) return;
    seats[s].heard_at = watching ? now() : 0;
    if (watching && s == host_seat && in_game) watch_release(0);
    seats[s].left = true;
    note(display_name(s) + " left");
    if (!in_game && !room.wants_every_board && !is_host && s == host_seat && !room.closed_noticed) {
        room.closed_noticed = true;
        note("the host closed the room");
    }
}

}  // namespace net
