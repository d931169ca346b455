// The boards' memories between runs: their files in the data folder into the boards' slots before
// the boards start, and the slots (as the boards left them) back into the files at the end.
#pragma once

#include "run/shared.hpp"
#include "saves/board_files.hpp"

#include <cstddef>
#include <functional>
#include <string>

void load_board_memories(const std::string& data_folder, Shared& shared, size_t boards);
void write_board_memories(const std::string& data_folder, Shared& shared, size_t boards,
                          const saves::BoardFilePrinter& print = {});

// Inside a restart (no board runs): the menu's arcade settings into every board's own settings
// block in its slot (a board without a valid block is left as it is), then, when the memories are
// kept, the files.
void write_arcade_settings_task(Shared& shared, size_t boards, const saves::ArcadeSettings& settings,
                                const std::string& data_folder, bool keep_files);

// After a network game on this computer: the played seat's board becomes board 0 (its slot and
// its files), once ("quarrend: seat N's board kept as this computer's cabinet").
void keep_seat_board(Shared& shared, size_t seat, unsigned region_setting, const std::string& data_folder,
                     bool keep_files, const saves::BoardFilePrinter& print = {});

// The end of a network game's use of the boards, inside a restart: the seat's board kept (unless it
// was, or this computer only watched), the network game's hold released, this computer's own boards
// with their stored memories, and a recording still open closed.
struct LocalPlay {
    size_t seat = 0;
    unsigned region_setting = 0;
    size_t own_boards = 1;
    std::string data_folder;
    bool keep_files = true;
    std::function<void()> release_network_game;  // clears the network game's hold on the boards
    std::function<void()> close_recording;
    // The user said yes to reports (and this isn't a --frames run, unless QUARREND_TEST_REPORTS is
    // set): the game's input recordings go sealed into the outbox.
    bool seal_recordings = false;
};
void back_to_local_play(Shared& shared, const LocalPlay& local, const saves::BoardFilePrinter& print = {});
