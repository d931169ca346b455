// The synchroniser of the board threads of one PC. In turn mode one board runs at a time and hands
// the turn on at each meeting point; in together mode all boards run and wait at each meeting for
// every board still in the game, the last to arrive running the meeting's action. Either mode can
// be aborted with a reason, which every waiting and later-arriving board receives as Aborted.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tools {

class Turns {
public:
    // Thrown from every wait once the turns are aborted; carries the first abort's reason.
    struct Aborted : std::exception {
        explicit Aborted(std::string text) : reason(std::move(text)) {}
        const char* what() const noexcept override { return reason.c_str(); }
        std::string reason;
    };

    // The spin time when none is given: QUARREND_BARRIER_SPIN_US (read once), else 30 when the
    // machine runs at least `boards` threads at once, else 0.
    static int64_t default_spin_us(size_t boards);
    // The same rule for a given variable value (null: not set) and hardware thread count.
    static int64_t spin_us_from(const char* value, unsigned hardware_threads, size_t boards);

    // `boards` bits in both vectors, all clear; the turn starts at board 0.
    Turns(size_t boards, bool together, std::function<void()> on_meeting = {});
    Turns(size_t boards, bool together, std::function<void()> on_meeting, int64_t spin_us);

    // A board's meeting point: returns when the board may go on. In together mode with `spin` a
    // board that must wait spins up to spin_us before it blocks; in turn mode it blocks.
    void pass(size_t board, bool spin);
    // Waits for the board's first turn (at once in together mode).
    void wait_turn(size_t board);
    // The board's run ended: it is skipped from now on. A meeting waiting only for it completes;
    // a turn it held passes on.
    void leave(size_t board);
    // Aborts every wait with the reason; the first abort wins.
    void abort(std::string reason);

    // Whether the board is still in the rotation (it hasn't left), and how many boards are.
    bool in_rotation(size_t board);
    size_t boards_left();

    bool together_mode() const { return together_; }
    size_t boards() const { return done_.size(); }
    int64_t spin_us() const { return spin_us_; }
    bool is_aborted();
    // Turn mode: the board whose turn it is.
    uint64_t current();
    uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
    // Together mode: boards blocked (past their spin) at the current meeting.
    uint64_t blocked();

private:
    void pass_turn(size_t board);
    void wake_turns();  // every board's turn wait, to look again
    void pass_together(size_t board, bool spin);
    size_t boards_in() const;                   // boards not done; under lock_
    void next_turn_after(size_t board);         // under lock_
    void complete_meeting();                    // under lock_
    [[noreturn]] void throw_aborted() const;    // under lock_
    void lock_spinning(std::unique_lock<std::mutex>& g);

    std::mutex lock_;
    std::condition_variable changed_;
    std::atomic<uint64_t> current_{0};  // written under lock_; read without it while spinning
    std::vector<bool> done_;
    std::vector<bool> arrived_;
    const bool together_;
    std::atomic<bool> aborted_{false};  // written under lock_; read without it after a spin
    std::string reason_;
    std::function<void()> on_meeting_;
    uint64_t arrivals_ = 0;
    std::atomic<uint64_t> generation_{0};
    uint64_t waiters_ = 0;
    const int64_t spin_us_;
    // Turn mode: one per board, so that a hand-off wakes only the board whose turn it is.
    std::unique_ptr<std::condition_variable[]> turn_changed_;
};

}  // namespace tools
