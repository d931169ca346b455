// The network game's work of a pass: see room_pass.hpp.
#include "play/room_pass.hpp"

#include "net/lobby/lobby_messages.hpp"
#include "run/shared.hpp"
#include "ui/pages/stage_area.hpp"

#include <cstdio>

// Does the network game's main-loop work one pass at a time, mostly by comparing the game with
// what earlier passes remembered and acting on a difference. A pass clears that memory when the
// game was replaced, then stops if the room has ended. The joiner's wait, the take-over and the
// host's announcements follow in that order, so a PC made host in a pass already tells its session
// the listing in that pass. Apart from this, a helper releases the watched seat's controls while a
// menu is open.
void hold_watched_seat_while_menu_open(Shared& shared, bool game_started, bool menu_open) {
    if (!game_started || !menu_open) return;
    const uint64_t seat = shared.show_board.load();
    // show_board may hold a number that is no seat; without this check it would index past the
    // slots.
    if (seat >= kBoardSlots) return;
    std::lock_guard<std::mutex> g(shared.lock);
    shared.boards[seat].window.input_word = 0xFFFFFF;
}

RoomPass::RoomPass(std::unique_ptr<ui::NetGame>& game, ui::LobbyFlowSettings lobby, LinePrinter print)
    : game_(game), lobby_(std::move(lobby)), print_(std::move(print)) {}

void RoomPass::say(const std::string& line) const {
    print_line(print_, line);
}

void RoomPass::pass(int64_t now, const RoomListing& listing, const std::string& player, bool spectator) {
    ui::NetGame* game = game_.get();
    // Games are told apart by address alone. seen_ is only compared and never followed, because
    // the game it points to may be gone.
    if (game != seen_) {
        seen_ = game;
        wait_start_ = last_line_ = 0;
        ended_ = false;
        told_ = {};
    }
    // The callback inside room_ended may destroy the game, so nothing may touch it after a true
    // result.
    if (!game || room_ended(*game, spectator)) return;
    wait_for_host(*game, now);
    take_over(*game, player);
    if (game->hosting) tell_session(*game, listing);
    // The lobby's side of a hosted game: its joiners, then its listing.
    if (game->hosting && game->through_lobby && game->in_room && game->lobby_side) {
        // Joiners are taken before the seats are counted, so the listing needn't lag a pass behind
        // them.
        net::lobby_take_joiners(game->lobby, *game->lobby_side, lobby_.limits);
        update_listing(*game, listing);
    }
}

bool RoomPass::room_ended(ui::NetGame& game, bool spectator) {
    // Once the end was handed on, later passes stop here until another game is seen.
    if (ended_) return true;
    // A player of a started game plays on without the host; it may host the room itself.
    if ((game.started && !spectator) || game.hosting || !on_room_ended) return false;
    const bool lost = room_lost ? room_lost(game) : game.session && game.session->room_lost();
    if (!lost) return false;
    // Set before the callback runs, so the end is handed on once. The banner is chosen first too,
    // as the game may not be there afterwards.
    ended_ = true;
    const char* banner = spectator       ? "THE GAME YOU WATCHED ENDED"
                         : game.watching ? "COULDN'T WATCH: THE HOST STOPPED ANSWERING"
                                         : "THE HOST CLOSED THE ROOM";
    on_room_ended(banner);
    return true;
}

void RoomPass::wait_for_host(ui::NetGame& game, int64_t now) {
    if (game.hosting || game.started || !game.in_room || game.failed) return;
    // An answer clears the wait, so if the session later drops out of the room before the start, a
    // full new wait begins.
    if (game.session && game.session->in_room()) {
        wait_start_ = 0;
        return;
    }
    // 0 means no wait has begun: this pass only notes the time, and the next ones measure from it.
    if (wait_start_ == 0) {
        wait_start_ = last_line_ = now;
        return;
    }
    // Times are in nanoseconds and the seconds are cut, not rounded. Each line counts from the one
    // before: a line at 15.2 s puts the next at 30.2 s or later. From 45 s on the give-up below is
    // taken instead of a third waiting line.
    const int64_t waited = now - wait_start_;
    const long long seconds = waited / 1'000'000'000;
    if (waited < kGiveUpAfter) {
        if (now - last_line_ >= kLineEvery) {
            say("net: still waiting for the host's answer after " + std::to_string(seconds) + " s\n");
            last_line_ = now;
        }
        return;
    }
    say("net: no answer from the host's computer in " + std::to_string(seconds) + " s: given up\n");
    game.fail(std::string("No answer from the host's computer (") + (game.watching ? "watching" : "joining") +
              "): its network may block players from outside, or it has just closed the game.");
}

void RoomPass::take_over(ui::NetGame& game, const std::string& player) {
    // The session made this PC the room's host once the host left the started game.
    if (!game.started || game.hosting || !game.lobby_side || !game.lobby_side->hosting()) return;
    // Also keeps the take-over to one run, since the check above turns a hosting game away.
    game.hosting = true;
    game.show("The host left: you host the room now");
    if (!game.through_lobby) return;
    // With in_room down, pass takes no joiners and sends no listing while the worker talks to the
    // lobby.
    game.in_room = false;
    if (game.worker.joinable()) game.worker.join();
    // The thread gets copies of the name and settings but only a pointer to the game, so the game
    // must not go before its worker is joined.
    ui::NetGame* g = &game;
    game.worker = std::thread([g, player, lobby = lobby_] { ui::take_over_room(*g, player, lobby); });
}

void RoomPass::tell_session(ui::NetGame& game, const RoomListing& listing) {
    if (!give_session && !game.session) return;
    // Before the start the game on the screen isn't the room's: no place yet.
    RoomListing now = listing;
    if (!game.started) now.stage = now.area = 0;
    // Place and difficulty are compared apart because the session takes them in separate calls.
    // Before the start, stage 2 area 3 counts as 0 and 0, so the first pass after it sees a new
    // place and tells it.
    const bool place = now.stage != told_.stage || now.area != told_.area;
    const bool difficulty = now.difficulty != told_.difficulty;
    if (!place && !difficulty) return;
    told_ = now;
    if (give_session)
        give_session(game, now);
    else if (place)
        game.session->set_announcement(uint8_t(now.stage), uint8_t(now.area));
    if (!give_session && difficulty) game.session->set_announcement3(uint8_t(now.difficulty));
    if (place)
        say("net: the room's listing: " + ui::stage_area_text(unsigned(now.stage), unsigned(now.area)) + " (area " +
            std::to_string(now.area - 1) + ")\n");
    if (difficulty) {
        const std::string name = ui::difficulty_name(unsigned(now.difficulty));
        say("net: the room's difficulty: " + (name.empty() ? std::string("not known") : name) + "\n");
    }
}

void RoomPass::update_listing(ui::NetGame& game, const RoomListing& listing) {
    uint32_t taken = 0;
    // Counts the seats with a name: "A", "" and "B" give 2.
    for (const std::string& name : game.lobby_side->seat_names()) taken += !name.empty();
    const int stage = game.started ? listing.stage : 0, area = game.started ? listing.area : 0;
    // The last values sent are kept in the game itself, so they go with it. A difference in one of
    // the four sends the whole update again.
    if (taken == game.last_taken && stage == game.last_stage && area == game.last_area &&
        listing.difficulty == game.last_difficulty)
        return;
    game.last_taken = taken;
    game.last_stage = stage;
    game.last_area = area;
    game.last_difficulty = listing.difficulty;
    net::LobbyUpdate update;
    update.taken = int(taken);
    update.started = game.started;
    update.with_game = true;
    update.stage = stage;
    update.area = area;
    update.difficulty = listing.difficulty;
    if (send_update)
        send_update(game, net::update_message(update));
    else
        game.lobby.send(net::update_message(update));
}
