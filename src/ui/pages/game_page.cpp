// The Game page: see game_page.hpp.
#include "ui/pages/game_page.hpp"

#include "ui/pages/shared_rows.hpp"

#include <SDL.h>

#include <chrono>
#include <cstdio>

namespace ui {

namespace {

// 50 ms is nearly three frames at the arcade's 57.5 a second.
constexpr int64_t kButtonHoldNs = 50'000'000;  // long enough for the game to see a press

// Nanoseconds from the caller's clock, or from the steady clock without one. The hold times made
// from it only mean something to a reader of the same clock.
int64_t now_or_steady(const std::function<int64_t()>& now) {
    if (now) return now();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The version to go back to, or empty when the row has no place: nothing kept, no program path,
// a network game, or installs switched off.
std::string go_back_version(const GamePageInputs& in) {
    // The null test comes first because the lines below use the pointer. Without a network_game
    // callback the game counts as not in a network.
    if (!in.update || in.installs_off || (in.network_game && in.network_game())) return "";
    if (!in.update->previous_version_kept() || in.update->program_path().empty()) return "";
    const LastUpdate last = in.update->read_last_update();
    // An unreadable record and an empty version both end as an empty text, which leaves the row
    // out.
    return last.valid ? last.previous_version : "";
}

}  // namespace

void reset_game(Menu& menu, GameRestart& restart) {
    // The menu is closed first, so the restarted game isn't left behind an open menu.
    menu.close();
    restart.restart();
}

void open_data_folder(const std::string& path, const std::function<void(const std::string&)>& print) {
    // A failure to open is only printed, with SDL's reason; the menu stays as it was.
    if (!open_file_url(path)) say(print, "quarrend: can't open " + file_url(path) + ": " + SDL_GetError() + "\n");
}

MenuPage build_game_page(const GamePageInputs& in) {
    Menu* menu = &in.menu;
    std::vector<MenuItem> rows;
    rows.emplace_back("Reset game", "Restarts the game, as switching the arcade off and on.", nullptr, nullptr,
                      [menu, r = &in.restart] { reset_game(*menu, *r); });
    rows.emplace_back("Arcade settings",
                      "The arcade's own settings: difficulty, region, free play and the demo's sound. A change "
                      "restarts the game when the menu closes.",
                      nullptr, nullptr, [a = in.arcade] { open_arcade_settings_page(a); });
    // Each closes the menu and has the main loop hold its button a moment.
    auto press = [menu, now = in.now_ns](int64_t& until) {
        // The address is that of the caller's variable, not of the reference parameter, so it
        // stays good after press returns, for as long as the page's inputs' target lives.
        return [menu, now, held = &until] {
            menu->close();
            *held = now_or_steady(now) + kButtonHoldNs;
        };
    };
    // This row and the next differ only in the time they set: the test button's here, the service
    // button's below.
    rows.emplace_back("Arcade test menu",
                      "Opens the arcade's own test menu: its settings, the network link, the tests. In it, the service "
                      "button (F1) moves and the test button (F2) chooses.",
                      nullptr, nullptr, press(in.test_hold_until));
    rows.emplace_back("Service credit", "Adds a credit as the arcade's service button does.", nullptr, nullptr,
                      press(in.service_hold_until));
    // Present only when the inputs carry something for it, as with the report row further down.
    if (in.rom_set)
        rows.emplace_back("ROM set", "The game's ROM set, tolvenix.zip: which one is used.", nullptr, nullptr,
                          [r = in.rom_set] { open_rom_set_page(*r); });
    tools::Settings* s = &in.settings;
    bool* changed = &in.settings_changed;
    rows.emplace_back("Check for updates",
                      "At each start, asks GitHub whether a newer version is out, and says so in this menu, where it "
                      "can be installed. This is version " +
                          in.version + ".",
                      [s] { return on_off_text(s->check_updates); },
                      [s, changed](int) {
                          // Only the setting changes here; no check is started from this row.
                          s->check_updates = !s->check_updates;
                          *changed = true;
                      });
    // Worked out once per build, so the label keeps its version while the page is open, and the
    // row is missing when the text is empty.
    if (const std::string v = go_back_version(in); !v.empty())
        rows.emplace_back("Go back to version " + v,
                          "The version before the last update, kept beside the game. The game closes and starts again "
                          "as it; version " +
                              in.version + " is deleted (the menu offers it again).",
                          nullptr, nullptr, [menu, request = &in.restart_request, running = &in.running] {
                              *request = 2;
                              // The request is already written when the menu closes and running
                              // turns false, so code that sees the stop also finds what was asked
                              // for. Setting running first could let the loop end without it.
                              menu->close();
                              running->store(false);
                          });
    if (in.report)
        rows.emplace_back("Report a problem",
                          "A bug report: what happened, the game's log and settings, this computer's details. Sent to "
                          "the project's GitHub page, or saved as a zip.",
                          nullptr, nullptr, [r = in.report] { open_report_page(*r); });
    std::string shown = in.data_folder;
    // Only the shown text loses its last slash, so that the full stop follows the folder's name; a
    // lone "/" is kept. The row opens the path as it was given.
    if (shown.size() > 1 && shown.back() == '/') shown.pop_back();
    rows.emplace_back("Game folder",
                      "Your settings, save states (saves), screenshots (screenshots), the logs, reports and the "
                      "translated game are kept in " +
                          shown + ". Enter: open it.",
                      nullptr, nullptr, [path = in.data_folder, print = in.print] { open_data_folder(path, print); });
    // Needs a single cabinet and a way to build the page. The hotkey names in the help are those
    // at build time, while the saves page itself is built on Enter, so its list is made anew at
    // each opening.
    if (in.cabinets == 1 && in.saves_page)
        rows.emplace_back("Saves",
                          "Your save states (" + hotkey_text(0, in.settings, in.pads) + " saves one, " +
                              hotkey_text(1, in.settings, in.pads) + " opens this list): load or delete one.",
                          nullptr, nullptr, [menu, build = in.saves_page] { menu->push(build()); });
    // Takes the setting and the changed flag directly, so this shared row marks the settings for
    // writing just as the rows above do.
    rows.push_back(make_send_reports_item(in.settings.send_reports, in.settings_changed));
    rows.push_back(make_back_item(in.menu));
    return MenuPage("Game", "", std::move(rows));
}

void open_game_page(const GamePageInputs& in) { in.menu.push(build_game_page(in)); }

}  // namespace ui
