// The one-board game's life and its one log writer.
#include "run/one_board/game.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "net/event_log.hpp"

namespace tools::one_board {

namespace {

// With VUZADUR_NET_TIMES set the lines carry the wall clock's seconds within the hour, so that
// several PCs' lines can be laid side by side.
const bool net_times = std::getenv("VUZADUR_NET_TIMES") != nullptr;

}  // namespace

Game::~Game() { stop_fetchers(); }

void Game::log(const char* format, ...) {
    char text[601];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::string line = text;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    std::string shown = line;
    if (net_times) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        char at[48];
        std::snprintf(at, sizeof at, " [at %.3f s]", double(now.tv_sec % 3600) + now.tv_nsec / 1e9);
        shown += at;
    }
    shown += '\n';
    if (write_line) {
        write_line(shown);
    } else {
        std::fputs(shown.c_str(), stdout);
        std::fflush(stdout);
    }
    net::events::record(net::events::Kind::note, net::events::kNoSeat, net::events::kNoSeat, 0, 0, "one board: " + line);
}

}  // namespace tools::one_board
