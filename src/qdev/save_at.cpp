// run-game's saves: see save_at.hpp.
#include "qdev/save_at.hpp"

#include "play/game_wiring.hpp"
#include "qdev/args.hpp"
#include "qdev/option_table.hpp"

#include <mutex>

namespace qdev {

// Turns run-game's save and load options into values and passes a due save on to the running game.
// parse_save_at reads one FRAME[:PATH], save_options stores the results in the caller's variables,
// and ask_for_save leaves the request in GameShared.
std::optional<SaveAt> parse_save_at(std::string_view text) {
    // The first colon splits, so "120:a:b" is frame 120 with path "a:b"; "120" leaves the path
    // empty, and "120:" is refused.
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

void save_options(OptionTable& t, std::vector<SaveAt>& saves_at, std::string& load_state, std::string& board_files) {
    t.value("--save-at", "FRAME[:PATH]", "a save at the end of board 0's frame, into PATH (quietly) or its default name",
            [&saves_at](const std::string& v) {
                std::optional<SaveAt> at = parse_save_at(v);
                if (!at) throw refusal("expected FRAME or FRAME:PATH, not {}", v);
                saves_at.push_back(*at);
            })
        .repeated();
    t.value("--load-state", "PATH", "board 0 starts from that save", load_state);
    t.value("--board-files", "DIR", "the boards' memories read from DIR/nvram/ at the start, written back at the end",
            [&board_files](const std::string& v) {
                if (v.empty()) throw refusal("no folder for --board-files{}", "");
                board_files = v.back() == '/' ? v : v + "/";
            });
}

// The name goes in under the lock before save_wanted is raised, so the request never precedes its
// name.
void ask_for_save(GameShared& game, const SaveAt& at) {
    if (!at.path.empty()) {
        std::lock_guard<std::mutex> g(game.lock);
        game.next_save_name = at.path;
    }
    game.save_wanted = true;
}

}  // namespace qdev
