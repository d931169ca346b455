// Loading a state with an undo: see load_state.hpp.
#include "play/load_state.hpp"

#include "ui/notices.hpp"

#include <cstdio>
#include <mutex>

StateLoader::StateLoader(GameShared& game, Services services) : game_(game), s_(std::move(services)) {}

std::string load_title(const saves::CheckedState& checked) {
    return checked.frame ? "THE STATE FROM FRAME " + std::to_string(*checked.frame) : "THE LAST SAVE STATE";
}

void StateLoader::say(const std::string& line) {
    print_line(s_.print, line);
}

void StateLoader::set_load(saves::CheckedState checked) {
    // The load is filled in while the boards are stopped, so they start again with path, bytes and
    // version flag all in place; the lock is released as the action ends, before the restart goes
    // on.
    s_.restart([&] {
        std::lock_guard<std::mutex> g(game_.lock);
        game_.checked_load = {std::move(checked.path), std::move(checked.payload), checked.other_version};
    });
}

void StateLoader::load_with_undo(saves::CheckedState checked, const std::string& title) {
    // Copied now, because checked is moved away before the path is needed again.
    const std::string path = checked.path;
    const std::string undo = undo_path();
    // 1-3. The undo save at the end of the running frame; the wait is about a second at most.
    uint64_t before;
    {
        std::lock_guard<std::mutex> g(game_.lock);
        // The count is read before save_wanted is raised; read afterwards, it might already
        // include the undo save, and the loop would wait out its full 200 x 5 ms.
        before = game_.save_count;
        game_.next_save_name = undo;
    }
    game_.save_wanted = true;
    bool ended = false, written = false;
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard<std::mutex> g(game_.lock);
            if (game_.save_count != before) {
                ended = true;
                // Read under the same lock as the count, so the result belongs to a save that has
                // been counted.
                written = game_.quiet_save_written;
                break;
            }
        }
        s_.sleep_ms(5);
    }
    if (!ended) {
        // The save that didn't come in time must not take the next save's name.
        std::lock_guard<std::mutex> g(game_.lock);
        // Cleared only while it is still the undo path, so another name set meanwhile survives.
        if (game_.next_save_name == undo) game_.next_save_name.clear();
    }
    // 5, 6. The boards start again from the checked state.
    set_load(std::move(checked));
    {
        std::lock_guard<std::mutex> g(game_.lock);
        // The Load key's next press then offers the state just loaded.
        game_.last_save = path;
    }
    // 7. Going back is offered only when the game before the load is in its file.
    const std::string key = s_.save_key ? s_.save_key() : std::string();
    if (written) {
        load_undo_until = s_.now_ns() + kUndoWindowNs;
        ui::post_notice(game_.notices, "LOADED " + title + (key.empty() ? "" : "  \u00b7  " + key + " GOES BACK"), 5);
    } else {
        // Zero also ends a window left by an earlier load, so Save can't go back to an undo state
        // that doesn't belong to this load.
        load_undo_until = 0;
        ui::post_notice(game_.notices, "LOADED " + title, 5);
    }
    say("quarrend: loading " + path + (written ? " (the game before it in " + undo + ")" : "") + "\n");
}

bool StateLoader::save_key_goes_back() {
    // The end is exclusive: a load at 10 s lets Save go back until just before 15 s, and from 15 s
    // on it saves as usual.
    if (load_undo_until == 0 || s_.now_ns() >= load_undo_until) {
        load_undo_until = 0;
        return false;
    }
    // The window closes before the check, so an undo file that is refused uses it up: this press
    // still returns true, and the next one saves.
    load_undo_until = 0;
    const std::string undo = undo_path();
    saves::CheckedState checked = s_.check(undo);
    if (!checked) {
        ui::post_notice(game_.notices, "CAN'T LOAD: " + checked.error, 5);
        say("quarrend: can't load " + undo + ": " + checked.error + "\n");
        return true;
    }
    // Loaded directly rather than through load_with_undo(), so no new undo save overwrites the
    // file and last_save stays as it was.
    set_load(std::move(checked));
    ui::post_notice(game_.notices, "BACK TO THE GAME BEFORE THE LOAD", 3);
    say("quarrend: back to the game before the load (" + undo + ")\n");
    return true;
}

void StateLoader::load_key_without_menu() {
    std::string last;
    {
        std::lock_guard<std::mutex> g(game_.lock);
        last = game_.last_save;
    }
    if (last.empty()) {
        const std::string save_key = s_.save_key ? s_.save_key() : std::string();
        ui::post_notice(game_.notices, save_key.empty() ? "NO SAVE STATE YET" : "NO SAVE STATE YET: " + save_key + " SAVES ONE",
                        3);
        return;
    }
    // Checked at both presses, since the file may change between them; the bytes loaded are those
    // of the second check.
    saves::CheckedState checked = s_.check(last);
    if (!checked) {
        ui::post_notice(game_.notices, "CAN'T LOAD: " + checked.error, 5);
        say("quarrend: can't load " + last + ": " + checked.error + "\n");
        confirm_until_ = 0;
        return;
    }
    const int64_t now = s_.now_ns();
    const std::string title = load_title(checked);
    // A first press at 20 s is confirmed by one before 23 s; at 23 s or later the press asks
    // again.
    if (confirm_until_ == 0 || now >= confirm_until_) {
        const std::string key = s_.load_key ? s_.load_key() : std::string();
        ui::post_notice(game_.notices,
                        checked.other_version ? "THIS SAVE IS FROM ANOTHER VERSION: PRESS " + key + " AGAIN TO TRY IT"
                                              : "PRESS " + key + " AGAIN TO LOAD " + title,
                        3);
        confirm_until_ = now + kConfirmNs;
        return;
    }
    confirm_until_ = 0;
    load_with_undo(std::move(checked), title);
}
