// The speed decisions' room: see speed_room.hpp.
#include "play/speed_room.hpp"

#include "net/session/session.hpp"
#include "tools/input_table.hpp"
#include "tools/net_play.hpp"

SessionSpeedRoom::SessionSpeedRoom(tools::NetPlay& play, Shared& shared, std::function<void(const std::string&)> notice)
    : play_(play), shared_(shared), room_(play), notice_(std::move(notice)) {}

bool SessionSpeedRoom::join_complete() {
    // A spectator has no seat to step aside from.
    return play_.session && !shared_.spectator && play_.session->our_cabinet_ours() && !shared_.joined_in_progress;
}
bool SessionSpeedRoom::stepping_aside() { return play_.session && play_.session->stepping_aside(); }
uint64_t SessionSpeedRoom::seat_flags() { return play_.session ? play_.session->seat_flags() : 0; }
tools::Estimate SessionSpeedRoom::room_frame(uint64_t seat) { return play_.room_frame_estimate(seat); }

bool SessionSpeedRoom::step_aside(uint64_t last) {
    if (!play_.session || !play_.session->step_aside(last)) return false;
    // Our cabinet idles after `last` here as the others run it, in the copies' table too, and the
    // node check compares none of its packets past it.
    if (play_.inputs && shared_.own_board < 4) play_.step_aside_holds(shared_.own_board, last);
    return true;
}

bool SessionSpeedRoom::catch_up_step(tools::CatchUp& c, uint64_t frame) {
    return tools::catch_up_step(c, room_, shared_.seats, shared_.own_board, shared_.spectator, frame, "quarrend");
}
void SessionSpeedRoom::ask_for_cabinet(uint64_t frame, uint64_t target, double speed) {
    if (play_.session) play_.session->ask_for_cabinet(frame, target, speed);
}
bool SessionSpeedRoom::not_taken(uint64_t) { return room_.take_not_taken(); }
void SessionSpeedRoom::note(const std::string& text) { room_.note(text); }
void SessionSpeedRoom::notice(const std::string& text) {
    if (notice_) notice_(text);
}
