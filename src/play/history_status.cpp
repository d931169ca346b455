// The game history's status: see history_status.hpp.
#include "play/history_status.hpp"

#include "net/session/session.hpp"
#include "tools/input_table.hpp"
#include "tools/net_play.hpp"
#include "tools/rollback/linked.hpp"

#include <SDL.h>

int32_t waited_seat(tools::InputTable& inputs, uint64_t seats, int64_t own_seat, uint64_t frame) {
    int32_t seat = -1;
    uint64_t first_end = 0;
    // Held over the whole scan, so the ends compared belong to one moment.
    std::lock_guard<std::mutex> g(inputs.mutex);
    for (uint64_t s = 0; s < seats && s < inputs.boards.size(); ++s) {
        const tools::BoardInputs& row = inputs.boards[s];
        if (int64_t(s) == own_seat || row.holding) continue;
        // A seat that hasn't started counts as ending at 0, which makes it the first one waited
        // for.
        const uint64_t end = row.started ? row.end : 0;
        // At frame 100 an end of 101 holds us back and 102 doesn't. Of 99 and 101 the seat with 99
        // wins; equal ends keep the lower seat.
        if (end <= frame + 1 && (seat < 0 || end < first_end)) {
            seat = int32_t(s);
            first_end = end;
        }
    }
    return seat;
}

tools::history::Status build_history_status(Shared& sh, const tools::NetPlay* play, int32_t battery) {
    tools::history::Status s;
    s.frames = sh.frame_now.load();
    // The rollback is made and dropped on this thread, with the boards stopped.
    s.rerun_frames = sh.rollback ? sh.rollback->frames_again_count() : 0;
    s.bytes_sent = net::bytes_sent_total();
    s.bytes_got = net::bytes_received_total();
    s.one_board = sh.one_board != nullptr;
    s.catching_up = sh.catching_up.load();
    s.spectator = sh.spectator;
    // Either kind of watching counts, but a spectator is told by its own flag alone.
    s.watching = (sh.watching.load() || sh.catch_up_watching.load()) && !s.spectator;
    s.frame_skip = sh.frame_skip_on.load();
    s.input_delay = int32_t(sh.input_delay);
    if (play && play->session) s.ping = play->session->round_trips();
    // A spectator passes -1, which matches no seat, so any seat may be the one waited for.
    if (sh.inputs)
        s.waited_seat = waited_seat(*sh.inputs, sh.seats, s.spectator ? -1 : int64_t(sh.own_board), s.frames);
    s.battery = battery;
    return s;
}

int32_t battery_percent() {
    int percent = -1;
    // SDL leaves the percentage at -1 when it can't tell the charge, so an unknown charge on
    // battery reads the same as mains power.
    return SDL_GetPowerInfo(nullptr, &percent) == SDL_POWERSTATE_ON_BATTERY && percent >= 0 ? percent : -1;
}
