// usage: game_window_harness ROMSET [quarrend's options]
#include "game_window.hpp"

int main(int argc, char** argv) { return run_game_in_window(std::vector<std::string>(argv + 1, argv + argc)); }
