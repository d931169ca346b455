// Small actions of other pages: see game_choice.hpp.
#include "ui/pages/game_choice.hpp"

#include <filesystem>

namespace ui {

namespace {

template <class Game>
void choose(const Game& game, const JoinOrWatchOpener& open, std::function<void(const Game&, bool)> act) {
    JoinOrWatch c;
    c.title = game.name;
    c.join = game.taken < game.seats;
    c.watch = game.watchers < kMostWatchers;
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
    uint64_t bytes = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        if (!it->is_regular_file(e) || e) continue;
        const uint64_t size = it->file_size(e);
        if (!e) bytes += size;
    }
    return std::to_string((bytes + 500000) / 1000000) + " MB";
}

}  // namespace ui
