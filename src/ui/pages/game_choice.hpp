// Small actions of other pages: the join-or-watch choice for a game picked in the list of games
// (from the lobby, or found on this network), and the "Translated game" item's second text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ui {

// What the choice page offers, and the game's two actions.
struct JoinOrWatch {
    std::string title;  // the game's name
    bool join = false, watch = false;
    std::function<void()> on_join, on_watch;
};
using JoinOrWatchOpener = std::function<void(JoinOrWatch choice)>;

// A game of the lobby's list, known by its code.
struct ListedGame {
    std::string code, name;
    int seats = 0, taken = 0, watchers = 0;
};
// A game found on this network, known by its record (the addresses are the caller's).
struct NearbyGame {
    std::string name;
    int seats = 0, taken = 0, watchers = 0;
};

inline constexpr int kMostWatchers = 4;

// Joining is offered while a seat is free, watching while fewer than four watch; `act` is given
// the game and whether it is to watch.
void choose_listed_game(const ListedGame& game, const JoinOrWatchOpener& open,
                        std::function<void(const ListedGame&, bool watch)> act);
void choose_nearby_game(const NearbyGame& game, const JoinOrWatchOpener& open,
                        std::function<void(const NearbyGame&, bool watch)> act);

// The item's own text when the page has one; "Not kept" without a folder; else the size of the
// regular files directly in the folder, in decimal megabytes rounded to nearest, and " MB".
std::string translated_game_size(const std::optional<std::string>& page_text, const std::string& folder);

}  // namespace ui
