// The first-run question about problem reports: "Help improve the game?", asked once over the top
// page when the player has never answered; each answer sets `send_reports` and closes the menu.
#pragma once

#include "ui/menu_ui.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace tools {
struct Settings;
}

namespace ui {

MenuPage build_help_improve_page(Menu& menu, tools::Settings& settings, bool& settings_changed,
                                 const std::function<void(const std::string&)>& print = {});

// Whether the question is due: never answered (below 0, or the old 1), reports can go somewhere,
// not a "--frames" run, and the menu built and closed.
bool reports_question_due(int32_t send_reports, bool have_report_service, bool frames_mode, bool menu_built,
                          bool menu_open);

}  // namespace ui
