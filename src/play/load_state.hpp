// Loading a state into the running game of one cabinet, with an undo: the file is checked in
// full first (a refused file leaves the game untouched); then the running game is saved quietly
// as the undo state, the boards start again from the checked bytes, and for 5 seconds the Save
// hotkey goes back to the game as it was. Going back checks the undo file as any load does. When
// the menu can't be shown the Load hotkey loads F10's last save itself, after a second press.
#pragma once

#include "play/game_wiring.hpp"
#include "run/start_data.hpp"
#include "saves/save_check.hpp"

#include <cstdint>
#include <functional>
#include <string>

class StateLoader {
public:
    struct Services {
        // check_save_file with the ROM set, the board's settings and this run's fingerprint.
        std::function<saves::CheckedState(const std::string& path)> check;
        // restart_sound_boards: the boards stopped around the action.
        std::function<void(const std::function<void()>& action)> restart;
        std::function<int64_t()> now_ns;         // the steady clock
        std::function<void(int ms)> sleep_ms;     // the wait for the undo save
        std::function<std::string()> save_key;    // the Save hotkey's name in capitals; empty: unbound
        std::function<std::string()> load_key;    // the Load hotkey's
        LinePrinter print;
    };
    StateLoader(GameShared& game, Services services);

    static constexpr int64_t kUndoWindowNs = 5'000'000'000;
    static constexpr int64_t kConfirmNs = 3'000'000'000;

    const std::string& undo_path() const { return game_.undo_path; }

    // A checked state in, with the undo save before it; `title` follows "LOADED ".
    void load_with_undo(saves::CheckedState checked, const std::string& title);
    // The Save hotkey: true when it went back (or tried to) within the undo window, false when it
    // should save.
    bool save_key_goes_back();
    // The Load hotkey when the menu can't be shown.
    void load_key_without_menu();

    int64_t load_undo_until = 0;  // 0: no undo

private:
    void say(const std::string& line);
    void set_load(saves::CheckedState checked);

    GameShared& game_;
    Services s_;
    int64_t confirm_until_ = 0;  // the Load hotkey's second press is awaited until then
};

// "THE STATE FROM FRAME <n>", or "THE LAST SAVE STATE" when the frame isn't known.
std::string load_title(const saves::CheckedState& checked);
