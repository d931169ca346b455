// run-game's saves: see save_at.hpp.
#include "qdev/save_at.hpp"

#include "play/game_wiring.hpp"
#include "qdev/args.hpp"

#include <mutex>

namespace qdev {

std::optional<SaveAt> parse_save_at(std::string_view text) {
    const size_t colon = text.find(':');
    std::optional<std::uint64_t> frame = parse_count(text.substr(0, colon));
    if (!frame || *frame == 0) return std::nullopt;
    SaveAt at{*frame, {}};
    if (colon != std::string_view::npos) {
        if (colon + 1 >= text.size()) return std::nullopt;
        at.path = std::string(text.substr(colon + 1));
    }
    return at;
}

void ask_for_save(GameShared& game, const SaveAt& at) {
    if (!at.path.empty()) {
        std::lock_guard<std::mutex> g(game.lock);
        game.next_save_name = at.path;
    }
    game.save_wanted = true;
}

}  // namespace qdev
