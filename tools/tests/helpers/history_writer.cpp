// A game history that rewrites its record file as fast as it can, until it is killed: the record
// test kills it at random moments and reads what it left.
#include "tools/reports/history.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    tools::history::HistoryClock clock;
    clock.period = std::chrono::milliseconds(0);
    static tools::history::History history(clock);
    history.start(argv[1], {});
    tools::history::Status status;
    history.begin(0x0f3c9a2b5d7e1184, status, history.now());
    // The test's cue: its kill comes at a random moment from here on.
    std::fputs("writing\n", stdout);
    std::fflush(stdout);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        history.add_note("a note that lengthens nothing on disk");
    }
}
