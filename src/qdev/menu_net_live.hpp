// menu-pages --net live: the network pages over the program's own wiring (the real finders on
// ports 47326 and 47327, sessions, direct rooms and the lobby client named by the test switches),
// on the steady clock. A step runs the main loop's network work at least once; "wait MS" holds
// the step that long and "until TEXT" until a row of the page on top holds TEXT (or the bound).
// No ROM set is translated here: the game and link identities are both qdev direct-room's fixed
// one, so its rooms and the pages meet.
#pragma once

#include "play/network_wiring.hpp"
#include "run/shared.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace qdev {

inline constexpr int64_t kUntilBoundMs = 30000;  // how long "until" waits before it says so

struct LiveNetDesk {
    LiveNetDesk(ui::Menu& menu, tools::Settings& settings, bool& changed, ui::NoticeBoard& notices,
                const std::string& program_version, uint64_t identity, std::function<ui::MenuPage()> top_page);
    ui::Menu& menu;
    Shared shared;  // no boards run: the room flows read no memories from them
    NetworkWiring wiring;
    int64_t hold_ms = 0;  // the step's "wait"
    bool room_started_seen = false;

    // The main loop's network work once: the wiring's pass, the lobby's news, the pages' refresh,
    // and the menu closed when the arcade link's room starts its game.
    void pass();
    // A step's end: passes for the step's hold (at least one); the lines are what it did.
    std::vector<std::string> after_step();
    // "until TEXT": passes until a row on top holds the text; false at the bound.
    bool until(const std::string& text);
};

}  // namespace qdev
