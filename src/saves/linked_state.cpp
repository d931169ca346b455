// Linked save states: see linked_state.hpp.
#include "saves/linked_state.hpp"

#include "jit/frame_timing.hpp"
#include "jit/guest_state.hpp"
#include "m3/state/state.hpp"
#include "platform/files.hpp"
#include "saves/save_writer.hpp"

#include <cstdio>
#include <string_view>

namespace saves {

// Collects one state per linked board and turns each full set into a single stream away from the
// game's threads. save_board_state serializes a board; BoardSlots gathers the results until put
// returns true and take hands them over. LinkedStateWorker then builds the stream with
// write_linked_state and passes it to the job's callback, and write_linked_state_file stores such
// a stream. The slots and the job queue each have their own lock.
std::vector<uint8_t> save_board_state(recomp::Context& context, recomp::FrameTiming& timing, m3::Bus& bus,
                                      const m3::StateSection& sound, std::vector<uint8_t> buffer) {
    m3::State s;
    s.out = std::move(buffer);
    // Clearing keeps the capacity, so a buffer from an earlier save spares the reserve below a new
    // allocation.
    s.out.clear();
    s.out.reserve(kSaveReserve);
    recomp::transfer_board_state(s, context, timing, bus, sound);
    return std::move(s.out);
}

std::vector<uint8_t> save_without_sound(recomp::Context& context, recomp::FrameTiming& timing, m3::Bus& bus) {
    return save_board_state(context, timing, bus, {});
}

bool BoardSlots::put(size_t board, uint64_t generation, std::vector<uint8_t> state) {
    std::lock_guard<std::mutex> g(lock_);
    if (board >= slots_.size()) return false;
    // With two slots, board 0 at generation 5 and then board 0 at 6 drops the first state; put
    // returns true once board 1 also arrives at 6.
    if (filled_ > 0 && generation != generation_) {
        // A save of a later frame: what the earlier one left is dropped.
        for (auto& s : slots_) s.clear();
        filled_ = 0;
    }
    if (filled_ == 0) generation_ = generation;
    // An empty vector marks an unfilled slot, so a refill isn't counted twice and a state passed
    // in must have bytes.
    if (slots_[board].empty()) ++filled_;
    slots_[board] = std::move(state);
    return filled_ == slots_.size();
}

std::vector<std::vector<uint8_t>> BoardSlots::take() {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<std::vector<uint8_t>> out(slots_.size());
    // The swap leaves as many empty slots as before; put relies on that size as the board count.
    out.swap(slots_);
    filled_ = 0;
    return out;
}

size_t BoardSlots::filled() {
    std::lock_guard<std::mutex> g(lock_);
    return filled_;
}

uint64_t BoardSlots::generation() {
    std::lock_guard<std::mutex> g(lock_);
    return generation_;
}

LinkedStateWorker::~LinkedStateWorker() {
    {
        std::lock_guard<std::mutex> g(lock_);
        // Set under the lock so that run can't miss it between testing its condition and going to
        // sleep.
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void LinkedStateWorker::queue(LinkedStateParts parts, Done done) {
    std::lock_guard<std::mutex> g(lock_);
    jobs_.emplace_back(std::move(parts), std::move(done));
    // The new thread blocks on lock_ in run until this call returns, then finds the job already
    // queued.
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    wake_.notify_one();
}

void LinkedStateWorker::drain() {
    std::unique_lock<std::mutex> g(lock_);
    // The queue alone isn't enough: run takes a job out before building it, and busy_ covers that
    // time.
    idle_.wait(g, [&] { return jobs_.empty() && !busy_; });
}

void LinkedStateWorker::run() {
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
        wake_.wait(g, [&] { return stopping_ || !jobs_.empty(); });
        // Tests the queue and not stopping_, so jobs still waiting at destruction are finished
        // first.
        if (jobs_.empty()) return;  // stopping, with nothing left
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        // Unlocked while building and calling back, so queue never waits for a whole assembly. A
        // callback may queue more, but calling drain there would wait for itself, as busy_ is
        // still set.
        g.unlock();
        std::vector<uint8_t> state = write_linked_state(job.first);
        // Frees the boards' separate states before the callback, which then runs with just the
        // assembled copy held.
        job.first = {};
        if (job.second) job.second(std::move(state));
        g.lock();
        busy_ = false;
        idle_.notify_all();
    }
}

bool write_linked_state_file(const std::string& path, std::span<const uint8_t> state, size_t boards,
                             const LinkedPrinter& print) {
    const std::string error =
        platform::replace_file(path, std::string_view(reinterpret_cast<const char*>(state.data()), state.size()));
    std::string line = error.empty() ? "Saved " + path + ": " + std::to_string(boards) + " linked boards, " +
                                           std::to_string(state.size()) + " bytes\n"
                                     : "cannot write " + path + "\n";
    if (print) {
        print(line);
    } else {
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
    }
    return error.empty();
}

}  // namespace saves
