// The switch of a network game to one-board mode, made while the boards stand: every board ran
// whole until now, so every other board starts as a shadow here, and the staying board's
// Cabinets take the other cabinets over from there.
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "run/one_board/set_up_hooks.hpp"
#include "tools/net_play.hpp"
#include "tools/node_check.hpp"
#include "tools/rollback/linked.hpp"

namespace tools::net_frame {

uint64_t set_up_one_board(one_board::Game& game, const OneBoardSetUp& in) {
    OneBoardSetUp up = in;
    const uint64_t own = up.own_board;
    one_board::Board* staying = own < up.boards.size() ? up.boards[own] : nullptr;
    if (!up.own_frame && staying && staying->clock) up.own_frame = [clock = staying->clock] { return clock->frame(); };
    const uint64_t now = up.own_frame ? up.own_frame() : 0;

    one_board::Game::Settings settings = up.game;
    settings.own = own;
    settings.start_frame = now;
    settings.others.clear();
    for (uint64_t b = 0; b < up.boards.size(); ++b)
        if (b != own) settings.others.push_back(b);
    settings.table_inputs_a = settings.table_inputs_b = true;
    // The first shadow state two frames on: the frame after now is the first rollback keeps.
    if (up.rollback) settings.initial_shadow_frame = now + 2;
    fill_one_board_hooks(game, settings, up);
    game.set_up(up.boards, std::move(settings));

    // Both halves of a shadow: the staying board's remote of it (which the decisions and the way
    // back to every board read) and the board's own flag.
    if (staying && staying->cabinets) {
        std::lock_guard lock(staying->mutex);
        for (uint64_t b : game.settings.others)
            if (remote::Remote* r = staying->cabinets->find_remote(b)) {
                r->shadow = true;
                r->linked = false;
            }
    }
    for (uint64_t b : game.settings.others) {
        one_board::Board* board = game.boards.at(b);
        if (!board) continue;
        std::lock_guard lock(board->mutex);
        board->is_shadow = true;
    }
    if (up.rollback) {
        if (staying && staying->cabinets) install_kept_extras(*up.rollback, own, *staying->cabinets, staying->mutex);
        up.rollback->keep_frame(now + 1);
    }

    static const bool node_correct = [] {
        const char* v = std::getenv("NODE_CORRECT");
        return v && v[0] == '1';
    }();
    const bool wanted = up.node_correct < 0 ? node_correct : up.node_correct != 0;
    // The real packets can be put in only where this PC makes the other cabinets' packets itself.
    const bool safety_net = wanted && up.ring && up.real_packets && !up.arcade_link;
    if (up.play)
        if (auto check = up.play->node_check()) check->set_correct(safety_net);
    if (safety_net) {
        char line[200];
        std::snprintf(line, sizeof line,
                      "%s: one board: the other cabinets' real packets put in as they come (the safety net)\n",
                      up.prefix.c_str());
        if (up.print)
            up.print(line);
        else
            std::fputs(line, stdout);
    }
    return now;
}

}  // namespace tools::net_frame
