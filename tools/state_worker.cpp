/*
 * Runs one background thread that takes queued jobs, each a frame and its state, in the order
 * handed, and sends each down one of three paths. hand() appends under lock_ and wakes run(),
 * which releases the lock while it works, so a caller waits for the queue but not for packing. The
 * path is chosen when a job is worked, not when it was handed, from what the target answers at
 * that moment. The target and the printer are called on the worker's thread, and the target is
 * held by reference, so it must outlive the worker.
 */
#include "tools/state_worker.hpp"

#include "net/formats/pack.hpp"
#include "platform/files.hpp"
#include "platform/thread.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace tools {

namespace {

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The values pass through C varargs, so each must have exactly the type its conversion expects;
// hence the casts to unsigned long long for %llu.
std::string format(const char* f, auto... values) {
    char line[256];
    std::snprintf(line, sizeof line, f, values...);
    return line;
}

// QUARREND_TEST_SHARE_DAMAGE: our part of a joiner's state differs from the host's in every odd
// chunk (a byte in its middle), as a PC slightly out of step would have it. Read once.
bool test_share_damage() {
    static const bool on = [] {
        const char* v = std::getenv("QUARREND_TEST_SHARE_DAMAGE");
        return v && *v && *v != '0';
    }();
    return on;
}

}  // namespace

// The joiner's frame is tested first, so with both frames at 900 a state of frame 900 goes to the
// plan. A host makes no offer: with share frame 900, another joiner frame and hosting true, frame
// 900 is packed whole.
StatePath choose_state_path(std::uint64_t frame, std::uint64_t joiner_frame, std::uint64_t share_frame, bool hosting) {
    if (frame == joiner_frame) return StatePath::joiners_plan;
    if (frame == share_frame && !hosting) return StatePath::our_offer;
    return StatePath::whole;
}

StateWorker::StateWorker(StateTarget& target, Printer print) : target_(target), print_(std::move(print)) {
    if (const char* dump = std::getenv("QUARREND_SHARE_DUMP"); dump && *dump) {
        dump_folder_ = dump;
        if (dump_folder_.back() != '/') dump_folder_ += '/';
    }
    // Started last, when everything run() uses is built. dump_folder_ is settled before this and
    // not changed afterwards, so the worker reads it without the lock.
    thread_ = std::thread([this] {
        platform::name_this_thread("state worker", "network play's state worker");
        run();
    });
}

StateWorker::~StateWorker() {
    {
        // Set under the lock, so the change can't fall between the worker's test of its condition
        // and its going to sleep, which would lose the wake-up.
        std::lock_guard<std::mutex> g(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    // run() returns only with an empty queue, so this lasts until the remaining jobs are packed
    // and passed to the target.
    thread_.join();
}

void StateWorker::hand(std::uint64_t frame, std::vector<std::uint8_t> state) {
    {
        std::lock_guard<std::mutex> g(lock_);
        jobs_.emplace_back(frame, std::move(state));
    }
    wake_.notify_all();
}

void StateWorker::drain() {
    std::unique_lock<std::mutex> g(lock_);
    // busy_ stands for the job already popped but not finished; with the queue test alone this
    // could return in the middle of it.
    idle_.wait(g, [this] { return jobs_.empty() && !busy_; });
}

void StateWorker::run() {
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
        wake_.wait(g, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopping, and everything handed is done
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        g.unlock();
        work(job.first, std::move(job.second));
        g.lock();
        busy_ = false;
        if (jobs_.empty()) idle_.notify_all();
    }
}

void StateWorker::say(const std::string& line) {
    if (print_) {
        print_(line);
    } else {
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
    }
}

void StateWorker::work(std::uint64_t frame, std::vector<std::uint8_t> state) {
    if (!dump_folder_.empty()) {
        // The running number keeps two dumps of one frame apart: share-900-1.raw, then
        // share-900-2.raw. Only the worker's thread counts it, so it needs no lock.
        const std::string path = format("%sshare-%llu-%llu.raw", dump_folder_.c_str(),
                                        static_cast<unsigned long long>(frame),
                                        static_cast<unsigned long long>(++dumped_));
        const std::string error =
            platform::replace_file(path, {reinterpret_cast<const char*>(state.data()), state.size()});
        if (!error.empty()) say("net: share dump: " + error + "\n");
    }
    const StatePath path = choose_state_path(frame, target_.joiner_frame(), target_.share_frame(), target_.hosting());
    if (path == StatePath::whole) {
        whole(frame, state);
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<net::StateChunk> chunks = net::cut_state(state);
    if (path == StatePath::our_offer && test_share_damage()) {
        // Chunks 1, 3, 5 and so on: one at offset 4096 with size 1000 gets byte 4596 changed. The
        // state is then cut again, because the first chunks were packed from the unchanged bytes.
        for (std::size_t i = 1; i < chunks.size(); i += 2) state[chunks[i].offset + chunks[i].size / 2] ^= 0x5a;
        chunks = net::cut_state(state);
    }
    std::size_t packed = 0;
    for (const net::StateChunk& c : chunks) packed += c.packed.size();
    say(format("net: every board's state at frame %llu in %zu chunks, %zu KB packed, %s (in %.0f ms, off the game "
               "thread)\n",
               static_cast<unsigned long long>(frame), chunks.size(), packed / 1024,
               path == StatePath::joiners_plan ? "the host's plan" : "ours offered", ms_since(start)));
    if (path == StatePath::our_offer) {
        target_.offer_chunks(frame, std::move(chunks));
        return;
    }
    target_.send_every_board(frame, static_cast<std::uint32_t>(state.size()), std::move(chunks));
    // A spectator, or a joiner that asked for the state itself, takes it whole.
    if (target_.anyone_wants_state()) whole(frame, state);
}

void StateWorker::whole(std::uint64_t frame, const std::vector<std::uint8_t>& state) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::uint8_t> packed = net::compress(state, 3);
    say(format("net: every board's state at frame %llu: %zu KB, %zu KB packed (in %.0f ms, off the game thread)\n",
               static_cast<unsigned long long>(frame), state.size() / 1024, packed.size() / 1024, ms_since(start)));
    // An empty result counts as a failed packing: it is logged and nothing is sent for this frame.
    if (packed.empty()) {
        say(format("net: every board's state at frame %llu didn't pack\n", static_cast<unsigned long long>(frame)));
        return;
    }
    target_.send_whole_state(frame, std::move(packed));
}

}  // namespace tools
