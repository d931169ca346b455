// The game's wiring: see game_wiring.hpp.
#include "play/game_wiring.hpp"

#include <SDL.h>

#include <filesystem>

namespace fs = std::filesystem;

std::atomic<GameShared*>& current_game() {
    static std::atomic<GameShared*> game{nullptr};
    return game;
}

// Subfolders and files whose type or time can't be read are passed over one by one; a folder that
// can't be opened gives an empty string.
std::string find_last_save(const std::string& saves_folder) {
    std::error_code ec;
    fs::directory_iterator it(saves_folder, ec);
    if (ec) return {};
    std::string best;
    fs::file_time_type best_time{};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        // The prefix takes 9 characters and the suffix 6, so more than 15 leaves at least one
        // between them; the length test comes first because it keeps the substr start from
        // wrapping below zero.
        if (name.size() <= 15 || name.rfind("quarrend-", 0) != 0 || name.substr(name.size() - 6) != ".state") continue;
        // The first non-digit from index 9 on must be the suffix's dot: "quarrend-120.state" stops
        // at 12 = 18 - 6, while "quarrend-undo.state" stops at 9 instead of 13, so the undo state
        // is never picked.
        if (name.find_first_not_of("0123456789", 9) != name.size() - 6) continue;
        std::error_code e;
        if (!it->is_regular_file(e) || e) continue;
        const fs::file_time_type t = it->last_write_time(e);
        if (e) continue;
        if (best.empty() || t > best_time) {
            best = it->path().string();
            best_time = t;
        }
    }
    return best;
}

std::vector<int> parse_menu_keys(const std::string& value) {
    std::vector<int> keys;
    size_t from = 0;
    // Each turn moves past one comma; for "esc,enter" from goes 0, 4, 10, and 10 > 9 ends the
    // loop.
    while (from <= value.size()) {
        size_t comma = value.find(',', from);
        if (comma == std::string::npos) comma = value.size();
        const std::string piece = value.substr(from, comma - from);
        from = comma + 1;
        if (piece.empty()) continue;
        if (piece == "esc") {
            keys.push_back(SDL_SCANCODE_ESCAPE);
        } else if (piece == "enter") {
            keys.push_back(SDL_SCANCODE_RETURN);
        } else if (SDL_Scancode s = SDL_GetScancodeFromName(piece.c_str()); s != SDL_SCANCODE_UNKNOWN) {
            keys.push_back(s);
        }
    }
    return keys;
}
