// A side-run worker: a whole board of its own on a thread of its own, which runs a batch of the
// remotes' counts from the snapshot of this board's RAM while the game goes on.
#pragma once

#include "jit/board_build.hpp"
#include "jit/loader.hpp"
#include "run/remote/cabinets.hpp"
#include "run/remote/frozen_net_board.hpp"

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tools::remote {

struct Cabinets::Worker {
    // A board on the own board's ROM set and code, with a frozen net board, its runner and the
    // guest hook of the side runs.
    Worker(const m3::Bus& own_bus, const recomp::Context& own_context, std::shared_ptr<const jit::LoadedCode> code);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // The translation the worker's context runs, held so that no tier swap frees it meanwhile.
    std::shared_ptr<const jit::LoadedCode> code;
    // Code switched from, let go on the worker's thread at its next batch: the last holder of a
    // translation frees a whole JIT, which the game thread has no time for.
    std::shared_ptr<const jit::LoadedCode> retired_code;
    recomp::Board board;
    FrozenNetBoard* net_board = nullptr;  // owned by the board's bus
    std::array<uint8_t, m3::Bus::ram_pages> dirty{};
    SideStatistics statistics;
    Runner runner;
    std::vector<Job> jobs;

    // The hand-over: `busy` and `stop` under the mutex, `work` to the worker, `done` back.
    std::mutex mutex;
    std::condition_variable work, done;
    bool busy = false;
    bool stop = false;
    bool ram_copied = false;  // filled from the snapshot since it was last taken whole
    std::thread thread;
};

}  // namespace tools::remote
