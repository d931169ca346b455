// The update state file: see update_state.hpp.
#include "update/update_state.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <system_error>

#include "update/file_steps.hpp"

namespace net::install {

// Writes one key=value line per item, repeating "file" and "had" for each name in order. The
// header line has no equals sign, which is how parse_update_state comes to skip it.
std::string update_state_text(const UpdateState& state) {
    std::string text = std::string(kStateHeader) + "\n";
    text += "from=" + state.from + "\n";
    text += "to=" + state.to + "\n";
    for (const auto& name : state.files) text += "file=" + name + "\n";
    for (const auto& name : state.had) text += "had=" + name + "\n";
    text += "starts=" + std::to_string(state.starts) + "\n";
    text += std::string("alive=") + (state.alive ? "1" : "0") + "\n";
    text += std::string("ok=") + (state.ok ? "1" : "0") + "\n";
    return text;
}

// Lines may come in any order. Unknown keys are ignored, missing ones keep their defaults, and a
// repeated single value takes the last one.
std::optional<UpdateState> parse_update_state(const std::string& text) {
    UpdateState state;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        // Without this, a file saved with Windows line ends would give "1" plus a carriage return,
        // and alive and ok would read as false.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        // Splits at the first equals sign only, so a value may contain more of them.
        const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        if (key == "from") {
            state.from = value;
        } else if (key == "to") {
            state.to = value;
        } else if (key == "file" || key == "had") {
            if (!is_plain_name(value)) return std::nullopt;
            (key == "file" ? state.files : state.had).push_back(value);
        } else if (key == "starts") {
            // Text that isn't a number gives 0. strtol stops at long's limits and the clamp at
            // int's, so "10000000000" becomes INT_MAX instead of wrapping.
            const long starts = std::strtol(value.c_str(), nullptr, 10);
            state.starts = int(std::clamp<long>(starts, INT_MIN, INT_MAX));
        } else if (key == "alive") {
            state.alive = value == "1";
        } else if (key == "ok") {
            state.ok = value == "1";
        }
    }
    if (state.to.empty() || state.files.empty()) return std::nullopt;
    return state;
}

std::optional<UpdateState> read_update_state(const ProgramFolders& folders) {
    const auto path = folders.update_folder / "state.txt";
    std::error_code error;
    // The error_code form makes a missing file or an unreachable folder read as no state, without
    // a throw.
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    return parse_update_state(read_whole_file(path));
}

bool write_update_state(const ProgramFolders& folders, const UpdateState& state) {
    std::error_code error;
    // A failure here isn't looked at; the result rests on write_durably, whose empty text counts
    // as success.
    std::filesystem::create_directories(folders.update_folder, error);
    return write_durably(folders.update_folder / "state.txt", update_state_text(state)).empty();
}

}  // namespace net::install
