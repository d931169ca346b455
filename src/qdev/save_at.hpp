// run-game's "--save-at FRAME[:PATH]": a save asked for at the end of board 0's frame FRAME, into
// PATH (written quietly, as the undo state is) or under the saves folder's default name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct GameShared;

namespace qdev {

class OptionTable;

struct SaveAt {
    std::uint64_t frame = 0;
    std::string path;  // empty: the default name
};

std::optional<SaveAt> parse_save_at(std::string_view text);
// run-game's rows: --save-at (repeated), --load-state PATH, --board-files DIR (kept ending in "/").
void save_options(OptionTable& table, std::vector<SaveAt>& saves_at, std::string& load_state, std::string& board_files);
void ask_for_save(GameShared& game, const SaveAt& at);

}  // namespace qdev
