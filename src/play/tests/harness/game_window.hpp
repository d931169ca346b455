// The game in a window as start-up makes it, for the window tests and the main loop's benchmark:
// SDL, the window (Vulkan unless "--no-gpu"), the GPU device with the presenter and the menu, or
// SDL's 2D renderer; the ROM set read and its game translated; then play_game. It prints the
// window's place and, after each pass, every change of board 0's input word, so that a test can
// drive the window and watch. The data folder is $HARNESS_DATA (else the working folder).
#pragma once

#include <functional>
#include <string>
#include <vector>

class MainLoop;
namespace tools {
struct Settings;
}

// args: the ROM set and quarrend's options. adjust: changes the settings before the run.
int run_game_in_window(const std::vector<std::string>& args, const std::function<void(tools::Settings&)>& adjust = {},
                       std::function<void(const MainLoop&)> after_pass = {});
