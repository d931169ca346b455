// The network game's input table: every cabinet's input word for every frame, as the session hands
// them over, read by the board threads, the recorder and the rollback. A read gets the real input,
// a held one (the player is gone or idle), a guess (the rollback may run ahead), or waits. A real
// input that contradicts what a reader was given lowers the wrong-from marks, from which the
// rollback runs those frames again.
//
// Input words are the cabinet's four input-port bytes in port order, active low: 0xFFFFFFFF is no
// control pressed. One mutex guards everything; only the waits block, and they release it.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace tools {

// The frame mark "none"; a minimum taken with it leaves the other value.
constexpr uint64_t kNoFrame = ~uint64_t{0};
constexpr uint32_t kNeutralInput = 0xFFFFFFFFu;

struct BoardInputs {
    std::deque<uint32_t> inputs;  // one per frame from `first`
    uint64_t first = 0;
    uint64_t end = 0;  // the next push stores this frame
    bool started = false;
    uint64_t hold_start = 0;
    bool holding = false;
    uint64_t hold_end = 0;  // the hold's cut, valid when `cut`
    bool cut = false;
    uint32_t held = kNeutralInput;  // read from `repeat_end` on
    uint64_t repeat_end = 0;        // hold_start + frames that repeat the last real input
    uint32_t last_input = 0;        // the input of hold_start - 1, valid when `last_known`
    bool last_known = false;
    uint64_t wrong_here = kNoFrame;  // scratch inside push
    uint64_t read_held_to = 0;       // highest frame given a held input since the last hold_from
    std::map<uint64_t, uint32_t> guesses;
    bool quiet = false;
    std::deque<std::pair<uint64_t, uint64_t>> wrong_runs;  // (first, last) frames guessed wrong, oldest first
};

class InputTable {
public:
    std::mutex mutex;
    std::condition_variable changed;
    std::array<BoardInputs, 4> boards;
    bool stopped = false;
    uint64_t wrong_from = kNoFrame;
    uint64_t inputs_wrong_from = kNoFrame;  // never lowered for late shadow states
    uint64_t late_state_from = kNoFrame;
    std::set<uint64_t> open_frames;  // not final yet whatever the inputs say

    // The read rule; the caller holds `mutex`. A held answer raises the row's read_held_to.
    std::optional<uint32_t> input_locked(BoardInputs& row, uint64_t frame);
    // Waits until the read rule answers or the table is stopped.
    std::optional<uint32_t> input(size_t board, uint64_t frame);
    // Waits only while the frame lies `window` (a quiet board: the larger of the two windows) or
    // more past the board's end; then the real or held input, or a guess with `guessed` set.
    // Nothing only when stopped.
    std::optional<uint32_t> input_or_guess(size_t board, uint64_t frame, uint64_t window, bool& guessed,
                                           uint64_t quiet_window);
    // Stores the input for frame row.end. The caller holds `mutex` and notifies `changed` after.
    void push(BoardInputs& row, uint32_t word);
    // From `frame` on the board reads its last real input for `repeat` frames, then `held`.
    void hold_from(size_t board, uint64_t frame, uint32_t held, uint64_t repeat);
    // Frames from `frame` on are real again; kNoFrame makes the hold endless. Does not notify.
    void hold_until(size_t board, uint64_t frame);
    void set_quiet(size_t board, bool quiet);
    // Drops stored inputs older than the frame, always keeping the newest one.
    void forget_before(size_t board, uint64_t frame);
    // Every board below `board_count` but `except` (kNoFrame: none) has a real or held input at the
    // frame and no guess pending at or before it, and the frame is before every open frame.
    bool final_at(uint64_t frame, size_t board_count, size_t except);
    size_t wrong_guesses_since(size_t board, uint64_t frame);
    void stop();
    // Every row fresh, not stopped, the marks none; open_frames kept. Does not notify.
    void reset();

    // Frames of input delay for a one-way latency.
    static uint64_t delay_for_latency(double one_way_ms, bool rollback);

    // The newest long wait's text and when it was written (empty text when none yet).
    static std::pair<std::string, std::chrono::steady_clock::time_point> last_wait();

private:
    enum class Wait { plain, window };
    void wait(std::unique_lock<std::mutex>& lock, size_t board, uint64_t frame, Wait what, uint64_t window);
    bool ready_for_window(BoardInputs& row, uint64_t frame, uint64_t window);
    bool in_hold(const BoardInputs& row, uint64_t frame) const;
    void lower_marks(uint64_t frame);
    size_t index_of(const BoardInputs& row) const;
};

}  // namespace tools
