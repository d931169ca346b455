// The boards' memories between runs: their files in the data folder into the boards' slots before
// the boards start, and the slots (as the boards left them) back into the files at the end.
#pragma once

#include "run/shared.hpp"
#include "saves/board_files.hpp"

#include <cstddef>
#include <string>

void load_board_memories(const std::string& data_folder, Shared& shared, size_t boards);
void write_board_memories(const std::string& data_folder, Shared& shared, size_t boards,
                          const saves::BoardFilePrinter& print = {});

// Inside a restart (no board runs): the menu's arcade settings into every board's own settings
// block in its slot (a board without a valid block is left as it is), then, when the memories are
// kept, the files.
void write_arcade_settings_task(Shared& shared, size_t boards, const saves::ArcadeSettings& settings,
                                const std::string& data_folder, bool keep_files);
