// The menu pages that the game's run rebuilds or opens from outside the menu (the hotkeys, the
// main loop's refreshes, network play), each made once at start-up as a callable over what
// start-up made. An empty one: that page isn't wired into the run yet.
#pragma once

#include "ui/menu_ui.hpp"

#include <cstdint>
#include <functional>

struct PageBuilders {
    std::function<ui::MenuPage()> display;
    std::function<ui::MenuPage()> filters;
    std::function<ui::MenuPage(int32_t number)> report_number;  // "Report #" and its number
    std::function<ui::MenuPage()> report_problem;               // "Report a problem"
    std::function<ui::MenuPage()> saves;
    std::function<ui::MenuPage()> update;                       // "Update to " and the version
    std::function<ui::MenuPage()> join_a_game;
    std::function<ui::MenuPage()> link_room;                    // "Arcade link room"
    std::function<ui::MenuPage()> your_room;                    // the room's Network game page
};
