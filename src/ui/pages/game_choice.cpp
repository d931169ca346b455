// Small actions of other pages: see game_choice.hpp.
#include "ui/pages/game_choice.hpp"

#include "platform/files.hpp"

namespace ui {

namespace {

// One body for both kinds of game, which share the field names used here. With 4 of 4 seats taken
// and 3 watchers, join is false and watch is true.
template <class Game>
void choose(const Game& game, const JoinOrWatchOpener& open, std::function<void(const Game&, bool)> act) {
    JoinOrWatch c;
    c.title = game.name;
    c.join = game.taken < game.seats;
    c.watch = game.watchers < kMostWatchers;
    // Both actions hold copies of the game and of act, so the choice can outlive the list it was
    // picked from.
    c.on_join = [game, act] { act(game, false); };
    c.on_watch = [game, act] { act(game, true); };
    if (open) open(std::move(c));
}

}  // namespace

void choose_listed_game(const ListedGame& game, const JoinOrWatchOpener& open,
                        std::function<void(const ListedGame&, bool watch)> act) {
    choose(game, open, std::move(act));
}

void choose_nearby_game(const NearbyGame& game, const JoinOrWatchOpener& open,
                        std::function<void(const NearbyGame&, bool watch)> act) {
    choose(game, open, std::move(act));
}

std::string translated_game_size(const std::optional<std::string>& page_text, const std::string& folder) {
    if (page_text) return *page_text;
    if (folder.empty()) return "Not kept";
    const uint64_t bytes = platform::regular_files_size(folder);
    // Adding half a megabyte before the whole division rounds to nearest: 1,499,999 bytes give 1
    // MB, 1,500,000 give 2 MB, and under 500,000 give 0 MB.
    return std::to_string((bytes + 500000) / 1000000) + " MB";
}

}  // namespace ui
