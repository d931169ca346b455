/*
 * Follows a direct room pass by pass and turns its start, errors and waits into a linked run of
 * this PC's boards, printed lines and notices. A pass copies the room's state once, lets seat 0
 * serve the lobby, and hands the copy to the step. There an error ends the step first, the start
 * links the boards once, and only a linked game reaches the periodic line and the waiting notice.
 * The linked flag spans the time from linking to unlinking, during which the PC's own seat count
 * is kept aside to be put back.
 */
#include "play/linked_game.hpp"

#include "net/lobby/lobby_operations.hpp"
#include "play/game_wiring.hpp"
#include "ui/pages/lobby_flows.hpp"

#include <cctype>
#include <cstdio>

LinkedRoomNow LinkedRoomNow::of(const net::DirectRoom& room) {
    LinkedRoomNow n;
    n.view = room.view();
    n.error = room.error();
    n.stats = room.link_stats();
    n.waiting = room.waiting_for();
    return n;
}

void LinkedGame::say(const std::string& line) const {
    if (in_.print) {
        in_.print(line);
    } else {
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
    }
}

void LinkedGame::pass(ui::LinkMenu* link, std::int64_t now) {
    net::DirectRoom* room = link ? link->room.get() : nullptr;
    if (!room) return;
    const LinkedRoomNow seen = LinkedRoomNow::of(*room);
    if (seen.error.empty() && seen.view.our_seat == 0 && link->lobby && !link->busy && !link->lobby->started)
        net::lobby_serve_link(*link->lobby, *room);
    step(room, seen, now);
}

void LinkedGame::step(net::DirectRoom* room, const LinkedRoomNow& seen, std::int64_t now) {
    if (!room) return;
    if (!seen.error.empty()) {
        // A lost or departed seat: said once; the board runs on in its link error until Leave.
        if (seen.error != error_shown_) {
            error_shown_ = seen.error;
            say("quarrend: direct: " + seen.error + "\n");
            std::string upper = seen.error;
            for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
            ui::post_notice(in_.shared.notices, upper, 8);
        }
        return;
    }
    if (seen.view.started && !linked_) {
        linked_ = true;
        last_line_ = now;
        say("quarrend: direct: the game starts, seat " + std::to_string(seen.view.our_seat + 1u) + " of " +
            std::to_string(unsigned(seen.view.seat_count)) + "\n");
        const bool slave = seen.view.our_seat != 0;
        // The seat count is saved before it is overwritten: with 4 boards own_seats_ becomes 4 and
        // seats 1, and unlink() restores the 4. It runs inside the restart because the boards must
        // be stopped while these fields change.
        const auto link = [this, room, slave] {
            // One board here, this seat's cabinet, whatever "--boards" says; seat 1 is the master.
            own_seats_ = in_.shared.seats;
            in_.shared.seats = 1;
            in_.shared.direct_link = room;
            in_.shared.direct_link_slave = slave ? 1 : 0;
        };
        if (in_.restart_around)
            in_.restart_around(link);
        else
            link();
        if (in_.boards_linked) *in_.boards_linked = true;
        if (in_.close_menu) in_.close_menu();
        return;
    }
    if (!linked_) return;
    if (now - last_line_ >= kLinePeriod) {
        last_line_ = now;
        char line[200];
        std::snprintf(line, sizeof line,
                      "quarrend: direct: %llu exchanged, %llu stalled over 1 ms, %.2f s waited (longest %.1f ms), %llu resent\n",
                      static_cast<unsigned long long>(seen.stats.exchanges),
                      static_cast<unsigned long long>(seen.stats.slow_exchanges), seen.stats.total_wait_s,
                      seen.stats.longest_wait_ms, static_cast<unsigned long long>(seen.stats.resends));
        say(line);
    }
    const auto [seat, ms] = seen.waiting;
    // The default seat 255 fails the bounds, which also guard the index into seats; a wait of
    // exactly 1000 ms isn't shown yet.
    if (seat < seen.view.seat_count && seat < 4 && ms > kWaitShown) {
        std::string name = seen.view.seats[seat].name;
        // Without the cast, a byte above 127 could be negative, which toupper doesn't accept.
        for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
        ui::post_notice(in_.shared.notices, "WAITING FOR " + name, 1);
    }
}

void LinkedGame::unlink() {
    // A call when never linked would otherwise set seats to own_seats_'s initial 1.
    if (!linked_) return;
    linked_ = false;
    // Forgotten so that a later room's identical error is said again.
    error_shown_.clear();
    in_.shared.direct_link = nullptr;
    in_.shared.direct_link_slave = 0;
    in_.shared.seats = own_seats_;
}

void LinkedGame::closed() {
    unlink();
    if (in_.boards_linked) *in_.boards_linked = false;
}
