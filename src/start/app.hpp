// The application shell: the program's start-up in order, then the game's run with its main loop
// and shutdown (play_game).
#pragma once

// Runs the whole program on the main thread; the result is the process exit code (0 or 1).
int quarrend_main(int argc, char** argv);
