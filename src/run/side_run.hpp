// A linked set's boards run whole to a frame, then one of them alone as one-board mode runs it: the
// others' cabinets become remotes taken back from their boards' RAM at that frame (their net boards
// kept on the ring), their counts run as side runs of the own board and their link packets made
// here. What the test tool compares against the whole run (qdev side-run).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace m3 {
struct RomSet;
}

struct SideRunSettings {
    uint64_t boards = 2, own = 0;  // one board alone: no remotes (an unlinked board)
    uint64_t from = 1;    // the last frame every board runs whole
    uint64_t frames = 2;  // the frame the run stops at
    // The input word set before frame + 1 of a board (the same for the whole run and the remotes).
    std::function<uint32_t(uint64_t board, uint64_t frame)> input;
    std::string hashes;  // not empty: the own board's RAM hash record of every frame, into PREFIX-<own>
    int workers = -1;    // the side-run workers; -1: as the side runs choose
    bool sim_net_board = false;  // the boards' net board: the simulated one (run-game --netboard sim)
    // Each packet another board's cabinet sent on the ring after `from`, with the own board's frame
    // then: the remotes' made packets.
    std::function<void(uint64_t board, uint64_t number, uint64_t frame, const std::vector<uint8_t>& bytes)> made;
    // Every 300 frames past `from`: the own board's ms a frame, the workers' waits and hand-outs (ms
    // a frame), the remotes' lost frames so far, and the process's resident growth since the
    // take-over (MB) with the workers made by then.
    std::function<void(uint64_t frame, double ms, double wait_ms, double hand_out_ms, uint64_t lost, double grown_mb,
                       size_t workers)>
        figures;
};

struct SideRunEnd {
    std::vector<std::string> statuses;  // each board's, "quit" when it ran to its end
    std::string error;                  // not empty: the run could not start
    std::string problem;                // the side runs' first problem (a run cut short, a worker stopped)
};

SideRunEnd run_side_run(const m3::RomSet& rom, const SideRunSettings& settings);
