// The run loop's side of catching up: see net_catch_up.hpp.
#include "run/net_catch_up.hpp"

namespace {

// The frames a catch-up's end leaves to run on real inputs before guesses may start again.
constexpr uint64_t kGuessesFrom = 3;

}  // namespace

NetCatchUp::NetCatchUp(Shared& shared, tools::CatchUpRoom& room, AskForCabinet ask, LinePrinter print)
    : shared_(shared), room_(room), ask_(std::move(ask)) {
    c_.print = std::move(print);
}

void NetCatchUp::step(uint64_t F) {
    Shared& sh = shared_;
    const bool spectator = sh.spectator;
    if (sh.joined_in_progress) {
        if (sh.catch_up_mark == -1) sh.catch_up_mark = static_cast<int64_t>(F);
        sh.fast_forward = true;  // unpaced until caught up
        const bool caught = tools::catch_up_step(c_, room_, sh.seats, sh.own_board, spectator, F, "net");
        sh.catch_up_percent = caught ? -1 : tools::catch_up_percent(c_);
        sh.catch_up_watching = !caught && c_.watching;
        if (!caught) return;
        sh.joined_in_progress = false;
        sh.fast_forward = false;
        if (sh.rollback_asked != 0) sh.rollback_from = F + kGuessesFrom;
        reaching_ = false;
        if (spectator) return;
        if (c_.ask_frame != 0)
            ask_(c_.ask_at, c_.ask_frame, c_.ask_speed);
        else
            ask_(F, 0, 0);
        reaching_ = true;
        return;
    }
    if (!reaching_) return;
    const uint64_t taking = room_.catch_up_frame();
    if (taking != 0 && F >= taking) {
        reaching_ = false;
        reach_ = {};
        return;
    }
    if (tools::check_seat_reach(reach_, room_, sh.own_board, F, "net")) {
        // Not taken after all: catching up again, watching until this PC keeps up.
        reaching_ = false;
        sh.joined_in_progress = true;
        sh.catch_up_mark = -1;
        sh.rollback_from = ~0ull;
    }
}
