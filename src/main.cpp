// The program's entry: everything runs in quarrend_main, on the main thread.
#include "start/app.hpp"

int main(int argc, char** argv) { return quarrend_main(argc, argv); }
