// The application shell: start-up in order, the main loop, shutdown.
#pragma once

// Runs the whole program; the result is the process exit code (0 or 1).
int quarrend_main(int argc, char** argv);
