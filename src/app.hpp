// The application shell: the program's start-up in order, and (later) the main loop and shutdown.
#pragma once

// Runs the whole program on the main thread; the result is the process exit code (0 or 1).
int quarrend_main(int argc, char** argv);

#include <atomic>

struct Shared;
// The current game: null until the game is wired. The watchdog's frame count reads it.
extern std::atomic<Shared*> current_game;
