// The main loop's look at the game history during a network game: once a second the game's
// status goes to the history, and a PC that falls back to watching (and still watches 30 s later)
// becomes a "watching" ("watching-stuck") problem with the recent speed in words; without
// rollback, a minute run under 90 % of the arcade's rate becomes a "slow" problem.
#pragma once

#include "run/shared.hpp"
#include "run/start_data.hpp"
#include "tools/reports/history.hpp"

#include <cstdint>
#include <functional>

namespace tools {
class NetPlay;
}

// The arcade's rate, and 90 % of it: a minute under that is slow.
inline constexpr double kArcadeFramesASecond = 57.52416;
inline constexpr double kSlowFramesASecond = 51.771744;

struct HistoryPassInputs {
    Shared& shared;
    tools::history::History* history = nullptr;  // null: the process's
    LinePrinter print;                           // null: standard output
    // The status handed to the history; null: build_history_status.
    std::function<tools::history::Status()> status;
};

class HistoryPass {
public:
    explicit HistoryPass(HistoryPassInputs in) : in_(std::move(in)) {}

    // Once a main-loop pass (steady ns); `started`: a network game's game runs here.
    void pass(int64_t now, bool started, const tools::NetPlay* play);

private:
    void report(const char* kind, const std::string& text);

    HistoryPassInputs in_;
    int64_t last_tick_ = 0;
    bool ticked_ = false;
    // The slow game's minute: its start, the frame then, and the network start it belongs to.
    bool minute_on_ = false;
    int64_t minute_start_ = 0;
    uint64_t minute_frame_ = 0;
    uint64_t minute_game_ = 0;
};
