// The ROM set chooser: a start page that asks for tolvenix.zip and opens the file dialog. It
// returns only a path that passed the quick check, or nothing when the user leaves.
#pragma once

#include "start/start_screen.hpp"

#include <optional>
#include <string>

// message: why a set is asked for (empty at the first start, else the last set's verdict).
std::optional<std::string> choose_rom_set(StartScreen& screen, const std::string& message);

// The chooser's texts (the page, the message box and the dialog say them alike).
namespace chooser_text {
inline constexpr const char* title = "CHOOSE THE ROM SET";
inline constexpr const char* line1 = "Quarrend needs the arcade's ROM set,";
inline constexpr const char* line2 = "tolvenix.zip, in the layout that arcade emulators use.";
inline constexpr const char* waiting = "Choose it in the window that opened.";
inline constexpr const char* help = "Arrows and Enter, a pad, or the mouse";
inline constexpr const char* choices[2] = {"Choose the zip file", "Quit"};
inline constexpr const char* dialog_title = "Choose the ROM set (tolvenix.zip)";
}  // namespace chooser_text
