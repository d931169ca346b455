// The account a board prints when its run has ended: the other cabinets' side runs, the rollback
// and time sync, and (once per PC, by the shown board) the speed of the whole run, the network
// node check and the faults of all boards.
#pragma once

#include "run/side_runs.hpp"

#include <cstdint>
#include <string>

namespace m3 {
class FaultRecord;
}
class StutterLog;

// What a network game adds (null in single play).
struct NetRunReport {
    std::string rollback_summary;  // empty: no rollback
    bool has_rollback = false;
    uint64_t slowed = 0, sooner = 0, unpaced = 0;
    std::string node_check;
};

struct RunReportInput {
    bool shown = false;                      // the board is the shown board at the end of its run
    const SideRunReport* side_runs = nullptr;
    const NetRunReport* net = nullptr;
    const StutterLog* pace = nullptr;        // the pacer's record of the run
    const m3::FaultRecord* faults = nullptr;
};

// The lines, in order, as they are printed.
std::string end_of_run_text(const RunReportInput& in);

// The end of a board's run: first its side runs' waits and workers are stopped (the input table's
// waits, the shadow workers, and this board's own workers), then the account, with the side runs'
// part when they give one.
std::string end_of_run(size_t board, SideRuns* side_runs, RunReportInput in);
