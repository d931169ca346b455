// The state of the last update, kept in the update folder's "state.txt": which version replaced
// which, what it moved in and kept, and how far the new version has come in its first starts.
// docs/updating.md describes the file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "update/program_folders.hpp"

namespace net::install {

struct UpdateState {
    std::string from;
    std::string to;
    std::vector<std::string> files;  // installed names, the program's first
    std::vector<std::string> had;    // those whose older entry is in "previous"
    int starts = 0;                  // starts without a first picture
    bool alive = false;              // the new version opened its window
    bool ok = false;                 // proven: no longer on trial
};

inline constexpr const char* kStateHeader = "# The last in-game update (docs/updating.md)";

std::string update_state_text(const UpdateState& state);
// None unless "to" is set and there is a "file" line; a file or had name that isn't one plain
// component also reads as none, since going back would move what it names.
std::optional<UpdateState> parse_update_state(const std::string& text);

std::optional<UpdateState> read_update_state(const ProgramFolders& folders);
// Through "state.txt.new", flushed and renamed over: a reader finds the old or the new whole.
bool write_update_state(const ProgramFolders& folders, const UpdateState& state);

}  // namespace net::install
