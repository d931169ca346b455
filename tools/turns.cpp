// Board turns: see turns.hpp. Every field is guarded by lock_; only generation_ is also read
// without it, by a board spinning at a meeting (it only grows, and changes on every completed
// meeting and on the abort).
#include "tools/turns.hpp"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace tools {

namespace {

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline void spin_hint() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

int64_t Turns::spin_us_from(const char* value, unsigned hardware_threads, size_t boards) {
    if (value) return std::strtol(value, nullptr, 10);
    return hardware_threads >= boards ? 30 : 0;
}

int64_t Turns::default_spin_us(size_t boards) {
    static const char* const value = std::getenv("QUARREND_BARRIER_SPIN_US");
    return spin_us_from(value, std::thread::hardware_concurrency(), boards);
}

Turns::Turns(size_t boards, bool together, std::function<void()> on_meeting)
    : Turns(boards, together, std::move(on_meeting), default_spin_us(boards)) {}

Turns::Turns(size_t boards, bool together, std::function<void()> on_meeting, int64_t spin_us)
    : done_(boards, false),
      arrived_(boards, false),
      together_(together),
      on_meeting_(std::move(on_meeting)),
      spin_us_(spin_us),
      turn_changed_(std::make_unique<std::condition_variable[]>(boards)) {}

size_t Turns::boards_in() const {
    size_t n = 0;
    for (bool d : done_) n += !d;
    return n;
}

bool Turns::in_rotation(size_t board) {
    std::lock_guard<std::mutex> g(lock_);
    return board < done_.size() && !done_[board];
}

size_t Turns::boards_left() {
    std::lock_guard<std::mutex> g(lock_);
    return boards_in();
}

void Turns::next_turn_after(size_t board) {
    const size_t n = done_.size();
    for (size_t i = 1; i <= n; ++i) {
        size_t k = (board + i) % n;
        if (!done_[k]) {
            current_.store(k, std::memory_order_release);
            return;
        }
    }
}

void Turns::complete_meeting() {
    if (on_meeting_) on_meeting_();
    arrived_.assign(arrived_.size(), false);
    arrivals_ = 0;
    generation_.fetch_add(1, std::memory_order_acq_rel);
}

void Turns::throw_aborted() const { throw Aborted(reason_); }

void Turns::pass(size_t board, bool spin) {
    if (together_)
        pass_together(board, spin);
    else
        pass_turn(board);
}

// No spin here: a board waits for every other board's stretch, and spinning through them kept
// every waiting board on a core of its own for as long as the boards ran.
void Turns::pass_turn(size_t board) {
    size_t next;
    {
        std::lock_guard<std::mutex> g(lock_);
        next_turn_after(board);
        next = current_.load(std::memory_order_relaxed);
    }
    if (next != board) turn_changed_[next].notify_one();
    std::unique_lock<std::mutex> g(lock_);
    turn_changed_[board].wait(g, [&] { return current_ == board || aborted_; });
    if (aborted_) throw_aborted();
}

void Turns::lock_spinning(std::unique_lock<std::mutex>& g) {
    // The boards arrive at nearly the same moment and hold the lock for a few instructions: a
    // short spin on it keeps a contended arrival from sleeping in the kernel.
    for (int i = 0; i < 256; ++i) {
        if (g.try_lock()) return;
        spin_hint();
    }
    g.lock();
}

void Turns::pass_together(size_t board, bool spin) {
    std::unique_lock<std::mutex> g(lock_, std::defer_lock);
    if (spin)
        lock_spinning(g);
    else
        g.lock();
    if (aborted_) throw_aborted();
    const uint64_t gen = generation_.load(std::memory_order_relaxed);
    ++arrivals_;
    if (arrivals_ >= boards_in()) {
        complete_meeting();
        const bool wake = waiters_ != 0;
        g.unlock();
        if (wake) changed_.notify_all();
        return;
    }
    arrived_[board] = true;
    g.unlock();

    if (spin) {
        const int64_t deadline = now_ns() + spin_us_ * 1000;
        for (uint64_t round = 0; generation_.load(std::memory_order_acquire) == gen; ++round) {
            spin_hint();
            if ((round & 63) == 63 && now_ns() >= deadline) break;
        }
        // The meeting completed (or the turns were aborted) while this board spun: on without
        // the lock, which every board leaving the meeting would otherwise queue for.
        if (generation_.load(std::memory_order_acquire) != gen) {
            if (aborted_.load(std::memory_order_acquire)) {
                g.lock();
                throw_aborted();
            }
            return;
        }
    }

    g.lock();
    if (generation_.load(std::memory_order_relaxed) == gen) {
        ++waiters_;
        changed_.wait(g, [&] { return generation_.load(std::memory_order_relaxed) != gen; });
        --waiters_;
    }
    if (aborted_) throw_aborted();
}

void Turns::wait_turn(size_t board) {
    std::unique_lock<std::mutex> g(lock_);
    if (!together_) turn_changed_[board].wait(g, [&] { return current_ == board || aborted_; });
    if (aborted_) throw_aborted();
}

void Turns::leave(size_t board) {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (board >= done_.size() || done_[board]) return;
        done_[board] = true;
        arrived_[board] = false;
        if (together_) {
            // Aborted turns hold no more meetings: the action may be what failed, and every
            // waiting board has already been sent on with the abort.
            if (!aborted_ && arrivals_ != 0 && arrivals_ >= boards_in()) complete_meeting();
        } else if (current_ == board) {
            // Only the holder passes the turn on: moving it from a running board would let two
            // boards run at once.
            next_turn_after(board);
        }
    }
    changed_.notify_all();
    if (!together_) wake_turns();
}

void Turns::abort(std::string reason) {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (aborted_) return;
        reason_ = std::move(reason);
        aborted_.store(true, std::memory_order_release);
        generation_.fetch_add(1, std::memory_order_acq_rel);
    }
    changed_.notify_all();
    wake_turns();
}

void Turns::wake_turns() {
    for (size_t b = 0; b < done_.size(); ++b) turn_changed_[b].notify_all();
}

bool Turns::is_aborted() { return aborted_.load(std::memory_order_acquire); }

uint64_t Turns::blocked() {
    std::lock_guard<std::mutex> g(lock_);
    return waiters_;
}

uint64_t Turns::current() {
    std::lock_guard<std::mutex> g(lock_);
    return current_;
}

}  // namespace tools
