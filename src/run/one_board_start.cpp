// The run loop's side of one-board mode: see one_board_start.hpp.
#include "run/one_board_start.hpp"

#include <cstdio>

#include "run/one_board/game.hpp"
#include "run/shared.hpp"

double OneBoardRun::waiting_seconds() {
    std::lock_guard lock(game_.mutex);
    return game_.held_wait_seconds;
}

bool OneBoardRun::all_others_shadows() { return game_.all_others_shadows(); }

bool OneBoardRun::hand_back(size_t board, tools::Turns& turns, uint32_t count, std::string& status) {
    if (board >= game_.boards.size() || !game_.boards[board] || board == game_.settings.own) {
        status = "handed back by a board not of the one-board game";
        return false;
    }
    std::string note;
    if (game_.hand_back(*game_.boards[board], turns, count, note)) return true;
    status = note;
    return false;
}

bool OneBoardRun::pending_hand_back() {
    std::lock_guard lock(game_.mutex);
    return !game_.pending_hand_back.empty();
}

void OneBoardRun::frame_ended(uint64_t frame) { game_.progress(frame); }

void OneBoardRun::staying_board_ended() { game_.stop_fetchers(); }

uint64_t start_one_board(Shared& shared, OneBoardRun& run, const std::function<uint64_t()>& start,
                         const std::function<void(const std::string&)>& print) {
    shared.one_board_on = false;
    const uint64_t from = start();
    shared.one_board_from = from;
    shared.one_board = &run;
    char line[200];
    std::snprintf(line, sizeof line,
                  "quarrend: one board here from frame %llu: the other cabinet held whole until the game is calm, "
                  "then made from its player's buttons\n",
                  static_cast<unsigned long long>(from));
    if (print) {
        print(line);
    } else {
        std::fputs(line, stdout);
        std::fflush(stdout);
    }
    return from;
}
