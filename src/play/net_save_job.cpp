// The save of every cabinet: see net_save_job.hpp.
#include "play/net_save_job.hpp"

#include "jit/frame_timing.hpp"
#include "m3/link/link_ring.hpp"
#include "saves/save_writer.hpp"

#include <utility>
#include "m3/state/state.hpp"

#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>

// Gathers one state per board and turns the full set into one linked state. save() runs for each
// board and fills its slot; the call that completes the set makes a Cut of the path, the taker and
// all the boards. In a network game with a ring the Cut waits in cut_ for at_meeting(), otherwise
// finish() runs at once. finish() takes the ring's state and queues the rest on the worker, so the
// file or the taker comes later, off the caller's thread.
NetSaveJob::NetSaveJob(size_t boards, std::function<m3::LinkRing*()> ring, LinePrinter print)
    : boards_(boards), ring_(std::move(ring)), print_(std::move(print)), slots_(boards) {}

// The preparing thread and the queued work both use this object's members, so they have to end
// before the members go.
NetSaveJob::~NetSaveJob() { wait(); }

void NetSaveJob::wait() {
    if (preparing_.joinable()) preparing_.join();
    worker_.drain();
}

void NetSaveJob::prepare_first_saves() {
    // A second call does nothing until wait() has joined the first thread.
    if (preparing_.joinable()) return;
    preparing_ = std::thread([this] {
        for (size_t b = 0; b < boards_; ++b) {
            std::vector<uint8_t> buffer(saves::kSaveReserve);
            std::memset(buffer.data(), 1, buffer.size());  // written to, so that its pages are in
            buffer.clear();
            // Locked only for the push, so a board saving meanwhile doesn't wait while memory is
            // being filled.
            std::lock_guard<std::mutex> g(spare_lock_);
            spare_.push_back(std::move(buffer));
        }
    });
}

void NetSaveJob::say(const std::string& line) {
    print_line(print_, line);
}

void NetSaveJob::at_meeting() {
    // A meeting with no save due costs this one load. The acquire pairs with the release in
    // save().
    if (!cut_due_.load(std::memory_order_acquire)) return;
    std::optional<Cut> cut;
    {
        std::lock_guard<std::mutex> g(cut_lock_);
        cut = std::exchange(cut_, std::nullopt);
        cut_due_.store(false, std::memory_order_relaxed);
    }
    if (!cut) return;
    // Copied first, as the cut is moved away before an error may need its path.
    const std::string path = cut->path;
    try {
        finish(std::move(*cut), ring_ ? ring_() : nullptr);
    } catch (const std::exception& e) {
        say("quarrend: no save state " + path + ": " + e.what() + "\n");
    }
}

void NetSaveJob::finish(Cut cut, m3::LinkRing* ring) {
    saves::LinkedStateParts parts;
    if (ring) {
        m3::State s;
        ring->transfer_state(s);
        // A rollback's snapshots at this same safe point set the same marks, and its cut of the
        // ring at the next meeting reads them: forgotten, that frame could never be gone back to.
        if (!cut.keep_marks)
            for (size_t b = 0; b < boards_; ++b) ring->forget_save(b);
        parts.ring = std::move(s.out);
    }
    parts.boards = std::move(cut.boards);
    worker_.queue(std::move(parts), [this, path = std::move(cut.path), taker = std::move(cut.taker),
                                     n = boards_](std::vector<uint8_t> state) {
        if (!taker) {
            saves::write_linked_state_file(path, state, n, print_);
            return;
        }
        // This runs on the worker, where the handlers around finish() can't catch what a taker
        // throws.
        try {
            taker(path, std::move(state));
        } catch (const std::exception& e) {
            say("quarrend: the save of every cabinet " + path + " wasn't taken: " + e.what() + "\n");
        }
    });
}

void NetSaveJob::save(recomp::Context& context, recomp::FrameTiming& timing, m3::Bus& bus,
                      const m3::StateSection& sound, Shared& shared) {
    std::string path;
    std::function<void(std::string, std::vector<uint8_t>)> taker;
    // boards_ stands for "not found": it stays so when no slot holds this bus, and the save is
    // refused below.
    size_t board = boards_;
    {
        std::lock_guard<std::mutex> g(shared.lock);
        path = shared.save_path;
        taker = shared.on_saved;
        for (size_t b = 0; b < std::min(boards_, kBoardSlots); ++b)
            if (shared.boards[b].bus == &bus) board = b;
    }
    try {
        if (board >= boards_) m3::State::fail("save state: the board isn't one of this game's");
        std::vector<uint8_t> buffer;
        {
            std::lock_guard<std::mutex> g(spare_lock_);
            // A spare is taken if one is ready, else the buffer starts empty; the board never
            // waits for the preparing thread.
            if (!spare_.empty()) {
                buffer = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        // Only the call that completes the set goes on: of three boards, the first two return
        // here.
        if (!slots_.put(board, timing.frames, saves::save_board_state(context, timing, bus, sound, std::move(buffer))))
            return;
        Cut cut{path, taker, slots_.take(), shared.rollback != nullptr};
        m3::LinkRing* ring = ring_ ? ring_() : nullptr;
        // The other boards may still be running, so the ring is left for the meeting. The cut is
        // stored before the flag is raised, so whoever sees the flag finds it.
        if (ring && shared.net) {
            std::lock_guard<std::mutex> g(cut_lock_);
            cut_ = std::move(cut);
            cut_due_.store(true, std::memory_order_release);
            return;
        }
        finish(std::move(cut), ring);
    } catch (const std::exception& e) {
        say("quarrend: no save state " + path + ": " + e.what() + "\n");
    }
}
