// The player's name: the one to use now (stored, else the system user's after the name rules, else
// "PLAYER"), the Player name page that types it through the code keyboard, and a seat's label.
#pragma once

#include "ui/menu_ui.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tools {
struct Settings;
}

namespace ui {

inline constexpr const char* kPlayerNameLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 -_.";
inline constexpr const char* kPlayerNameFallback = "PLAYER";

// An environment lookup: the variable's value, or null when it is not set.
using EnvironmentLookup = std::function<const char*(const char*)>;

// Never empty. A stored name is used as stored (the settings reader cleaned it already); otherwise
// USERNAME, then USER, each after the name rules. An empty lookup reads the process's environment.
std::string current_player_name(const tools::Settings& settings, const EnvironmentLookup& lookup = {});

// The page's OK: the typed text after the name rules becomes the stored name when it is not empty
// (the settings marked changed); the page closes either way.
void save_player_name(Menu& menu, tools::Settings& settings, bool& settings_changed, const std::string& typed);

// The page, with the current name already typed in; settings and the flag must outlive it.
MenuPage build_player_name_page(Menu& menu, tools::Settings& settings, bool& settings_changed,
                                const EnvironmentLookup& lookup = {});
void open_player_name_page(tools::Settings& settings, bool& settings_changed, Menu& menu);

// "3P" for seat index 2, or the seat's name after the name rules and " (3P)" when it has one.
std::string seat_label(const std::vector<std::string>& seat_names, size_t seat);

}  // namespace ui
