/*
 * Answers reads of a board's input at a frame from stored inputs, a hold or a guess, and tracks
 * which answers later prove wrong. push appends words in frame order, and reads go through
 * input_locked, where a hold outranks a stored input. A guess stays in its row until a real input
 * or a hold settles it. Held reads leave their highest frame in read_held_to, so that hold_until
 * can check them when it cuts the hold. A contradiction lowers the wrong-from marks.
 */
#include "tools/input_table.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tools {

namespace {

// The environment is read once, at the first call; later changes to the variable have no effect in
// this process.
bool rollback_log() {
    static const bool on = std::getenv("ROLLBACK_LOG") != nullptr;
    return on;
}

bool hold_old() {
    static const bool on = std::getenv("INPUTS_HOLD_OLD") != nullptr;
    return on;
}

void log_wrong(uint64_t frame, const char* why) {
    if (rollback_log()) std::printf("rollback: frame %llu wrong: %s\n", static_cast<unsigned long long>(frame), why);
}

// The process-wide slot of the newest long wait's text; its lock is never held with another.
struct LastWait {
    std::mutex lock;
    std::string text;
    std::chrono::steady_clock::time_point at{};
};

LastWait& last_wait_slot() {
    static LastWait slot;
    return slot;
}

// The stored range is half-open: `end` is the next frame to arrive, not one that is held.
bool holds_real(const BoardInputs& row, uint64_t frame) {
    return row.started && row.first <= frame && frame < row.end;
}

}  // namespace

// A hold covers every frame from hold_start until it is cut; after that it stops just before
// hold_end. hold_end means nothing while `cut` is false.
bool InputTable::in_hold(const BoardInputs& row, uint64_t frame) const {
    return row.holding && frame >= row.hold_start && !(row.cut && frame >= row.hold_end);
}

void InputTable::lower_marks(uint64_t frame) {
    wrong_from = std::min(wrong_from, frame);
    inputs_wrong_from = std::min(inputs_wrong_from, frame);
}

// Works by pointer difference, so the row must be an element of `boards`, never a copy.
size_t InputTable::index_of(const BoardInputs& row) const {
    return static_cast<size_t>(&row - boards.data());
}

std::optional<uint32_t> InputTable::input_locked(BoardInputs& row, uint64_t frame) {
    if (in_hold(row, frame)) {
        if (frame < row.repeat_end) {
            // The repeat needs the input of hold_start - 1, which may still be on its way; push
            // fills it in when it arrives.
            if (!row.last_known) return std::nullopt;
            row.read_held_to = std::max(row.read_held_to, frame);
            return row.last_input;
        }
        row.read_held_to = std::max(row.read_held_to, frame);
        return row.held;
    }
    if (holds_real(row, frame)) return row.inputs[frame - row.first];
    return std::nullopt;
}

// Tells whether a windowed read may go on, with a real input, a held one or a guess. With end 100
// and window 8, frames up to 107 pass and 108 waits. A board that hasn't started never blocks.
bool InputTable::ready_for_window(BoardInputs& row, uint64_t frame, uint64_t window) {
    if (in_hold(row, frame)) {
        if (frame >= row.repeat_end || row.last_known) {
            // Noted here as in input_locked, so that a later cut of the hold finds this frame.
            row.read_held_to = std::max(row.read_held_to, frame);
            return true;
        }
        if (!row.started) return true;
    } else if (!row.started || holds_real(row, frame)) {
        return true;
    }
    return frame < row.end + window;
}

void InputTable::wait(std::unique_lock<std::mutex>& lock, size_t board, uint64_t frame, Wait what,
                      uint64_t window) {
    using steady = std::chrono::steady_clock;
    using system = std::chrono::system_clock;
    BoardInputs& row = boards[board];
    auto ready = [&] {
        if (what == Wait::plain) return input_locked(row, frame).has_value();
        return ready_for_window(row, frame, window);
    };
    const steady::time_point began = steady::now();
    // Each pass waits until the read can go on or about a second has gone by on both clocks, then
    // writes the wait's text and starts again. The inner loop also absorbs spurious wakeups.
    for (;;) {
        const steady::time_point pass_steady = steady::now();
        const system::time_point pass_system = system::now();
        for (;;) {
            if (stopped || ready()) return;
            changed.wait_until(lock, pass_steady + std::chrono::seconds(1));
            if (steady::now() >= pass_steady + std::chrono::seconds(1) &&
                system::now() >= pass_system + std::chrono::seconds(1))
                break;
        }
        // The state may have changed just as the second ran out; without this second look a
        // finished wait would be reported as a long one.
        if (stopped || input_locked(row, frame)) return;
        if (what == Wait::window && (!row.started || frame < row.end + window)) return;

        const auto waited = steady::now() - began;
        const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(waited).count();
        std::string text = "waited " + std::to_string(seconds) + " s for " +
                           (what == Wait::plain ? "inputs" : "inputs (rollback's window)");
        if (board != kNoFrame) text += ", board " + std::to_string(board + 1);
        text += ", frame " + std::to_string(frame) + "; each board's inputs set up to:";
        for (const BoardInputs& r : boards) {
            text += r.started ? " " + std::to_string(r.end) : std::string(" none");
            if (r.quiet) text += " (quiet)";
        }
        // The text goes to the slot on every pass, but is printed only from five seconds on and at
        // multiples of five: at 5 and 10 s, not at 7.
        if (waited > std::chrono::nanoseconds(4999999999) && seconds % 5 == 0) {
            std::printf("input table: %s\n", text.c_str());
            std::fflush(stdout);
        }
        LastWait& slot = last_wait_slot();
        std::lock_guard<std::mutex> g(slot.lock);
        slot.text = std::move(text);
        slot.at = steady::now();
    }
}

std::optional<uint32_t> InputTable::input(size_t board, uint64_t frame) {
    std::unique_lock<std::mutex> lock(mutex);
    wait(lock, board, frame, Wait::plain, 0);
    return input_locked(boards[board], frame);
}

std::optional<uint32_t> InputTable::input_or_guess(size_t board, uint64_t frame, uint64_t window, bool& guessed,
                                                   uint64_t quiet_window) {
    std::unique_lock<std::mutex> lock(mutex);
    BoardInputs& row = boards[board];
    const uint64_t wide = row.quiet ? std::max(window, quiet_window) : window;
    wait(lock, board, frame, Wait::window, wide);
    guessed = false;
    if (auto real = input_locked(row, frame)) return real;
    if (stopped) return std::nullopt;
    guessed = true;
    // A frame keeps its first guess, so every reader gets the same word and push has one value to
    // compare with the real input.
    auto found = row.guesses.find(frame);
    if (found != row.guesses.end()) return found->second;
    uint32_t guess = kNeutralInput;
    // Repeats the newest input for eight frames past the end, then assumes nothing is pressed:
    // with end 100, frames 100 to 107 repeat frame 99's word and 108 is neutral.
    if (row.started && !row.inputs.empty() && frame < row.end + 8) guess = row.inputs.back();
    row.guesses.emplace(frame, guess);
    return guess;
}

void InputTable::push(BoardInputs& row, uint32_t word) {
    const uint64_t frame = row.end;
    auto guess = row.guesses.find(frame);
    if (guess != row.guesses.end()) {
        // Inside a hold readers get the held word, so a real input that differs from the guess
        // there makes nothing wrong.
        if (!in_hold(row, frame) && guess->second != word) {
            log_wrong(frame, "a guess");
            lower_marks(frame);
            if (rollback_log())
                std::printf("rollback: board %zu's frame %llu guessed wrong, guessed to %llu\n", index_of(row) + 1,
                            static_cast<unsigned long long>(frame),
                            static_cast<unsigned long long>(row.guesses.rbegin()->first));
            // Neighbouring wrong frames join into one run: 50, 51 and 52 are stored as (50, 52).
            // Runs that ended more than 1200 frames ago are dropped, but the newest stays.
            if (!row.wrong_runs.empty() && row.wrong_runs.back().second + 1 == frame)
                row.wrong_runs.back().second = frame;
            else
                row.wrong_runs.emplace_back(frame, frame);
            while (row.wrong_runs.size() > 1 && row.wrong_runs.front().second + 1200 < frame) row.wrong_runs.pop_front();
        }
        row.guesses.erase(guess);
    }
    // The first frame is whatever `end` was before the first push, so a row can begin later than
    // frame 0.
    if (!row.started) {
        row.first = frame;
        row.started = true;
    }
    row.inputs.push_back(word);
    row.end = frame + 1;
    // This word is the last one before the hold, so the repeated frames now have their value.
    // Guesses made for them while it was unknown are settled against it.
    if (row.holding && row.end == row.hold_start && row.hold_start < row.repeat_end) {
        row.last_input = word;
        row.last_known = true;
        auto it = row.guesses.lower_bound(row.hold_start);
        while (it != row.guesses.end() && it->first < row.repeat_end) {
            if (it->second != word) row.wrong_here = std::min(row.wrong_here, it->first);
            it = row.guesses.erase(it);
        }
    }
    const uint64_t wrong = std::exchange(row.wrong_here, kNoFrame);
    if (wrong != kNoFrame) {
        log_wrong(wrong, "a last-held frame (push)");
        lower_marks(wrong);
    }
}

void InputTable::hold_from(size_t board, uint64_t frame, uint32_t held, uint64_t repeat) {
    {
        std::lock_guard<std::mutex> g(mutex);
        BoardInputs& row = boards[board];
        // Before the row's first frame no input of its own will come: nothing to repeat.
        if (frame == 0 || (row.started && frame <= row.first)) repeat = 0;
        row.hold_start = frame;
        row.holding = true;
        row.cut = false;
        row.held = held;
        row.read_held_to = 0;
        row.repeat_end = frame + repeat;
        // Unknown when the frame before the hold hasn't arrived yet; push then completes it.
        row.last_known = repeat != 0 && frame != 0 && holds_real(row, frame - 1);
        row.last_input = row.last_known ? row.inputs[frame - 1 - row.first] : 0;
        auto it = row.guesses.lower_bound(frame);
        while (it != row.guesses.end()) {
            // What this frame will repeat isn't known yet, so its guess must stay for push to
            // settle.
            if (it->first < row.repeat_end && !row.last_known) {
                ++it;
                continue;
            }
            const uint32_t now_given = it->first < row.repeat_end ? row.last_input : row.held;
            if (now_given != it->second) {
                log_wrong(it->first, "a guess held now (hold_from)");
                lower_marks(it->first);
            }
            it = row.guesses.erase(it);
        }
    }
    changed.notify_all();
}

void InputTable::hold_until(size_t board, uint64_t frame) {
    std::lock_guard<std::mutex> g(mutex);
    BoardInputs& row = boards[board];
    if (!row.holding) return;
    row.hold_end = frame;
    row.cut = true;
    if (row.read_held_to >= frame)
        std::printf("inputs: board %zu's hold cut at frame %llu, frames to %llu already read as held\n", board + 1,
                    static_cast<unsigned long long>(frame), static_cast<unsigned long long>(row.read_held_to));
    if (hold_old()) return;
    // Frames already read as held are real again. Those whose input is stored are compared now;
    // the others become guesses for push to check. With a cut at 120 and reads up to 125, an input
    // for 122 that differs from the held word lowers the marks to 122.
    for (uint64_t i = std::max(frame, row.hold_start); i <= row.read_held_to; ++i) {
        uint32_t given;
        if (i < row.repeat_end) {
            if (!row.last_known) continue;
            given = row.last_input;
        } else {
            given = row.held;
        }
        if (row.started && i < row.end) {
            if (i < row.first) continue;
            if (row.inputs[i - row.first] != given) {
                log_wrong(i, "read as held, the hold cut (hold_until)");
                lower_marks(i);
            }
        } else {
            row.guesses.emplace(i, given);  // an existing guess stays
        }
    }
}

void InputTable::set_quiet(size_t board, bool quiet) {
    {
        std::lock_guard<std::mutex> g(mutex);
        boards[board].quiet = quiet;
    }
    changed.notify_all();
}

void InputTable::forget_before(size_t board, uint64_t frame) {
    std::lock_guard<std::mutex> g(mutex);
    BoardInputs& row = boards[board];
    // Keeps the newest input because guesses repeat it: with frames 10 to 14 stored, forgetting
    // before 20 leaves 14.
    while (!row.inputs.empty() && row.first < frame && row.first + 1 < row.end) {
        row.inputs.pop_front();
        ++row.first;
    }
}

bool InputTable::final_at(uint64_t frame, size_t board_count, size_t except) {
    std::lock_guard<std::mutex> g(mutex);
    if (!open_frames.empty() && frame >= *open_frames.begin()) return false;
    for (size_t i = 0; i < std::min<size_t>(board_count, boards.size()); ++i) {
        if (i == except) continue;
        BoardInputs& row = boards[i];
        if (in_hold(row, frame)) {
            if (frame < row.repeat_end && !row.last_known) return false;
            // The caller may rely on this answer as on a read, so a later cut must reach this
            // frame too.
            row.read_held_to = std::max(row.read_held_to, frame);
        } else if (!holds_real(row, frame)) {
            return false;
        }
        // The map is ordered by frame, so its first entry is the oldest pending guess.
        if (!row.guesses.empty() && row.guesses.begin()->first <= frame) return false;
    }
    return true;
}

// Counts runs, not frames: five wrong frames in a row count once, if the run's last frame is at or
// after `frame`.
size_t InputTable::wrong_guesses_since(size_t board, uint64_t frame) {
    if (board >= boards.size()) return 0;
    std::lock_guard<std::mutex> g(mutex);
    size_t count = 0;
    for (const auto& run : boards[board].wrong_runs)
        if (run.second >= frame) ++count;
    return count;
}

void InputTable::stop() {
    {
        std::lock_guard<std::mutex> g(mutex);
        stopped = true;
    }
    changed.notify_all();
}

void InputTable::reset() {
    std::lock_guard<std::mutex> g(mutex);
    for (BoardInputs& row : boards) row = BoardInputs{};
    stopped = false;
    wrong_from = inputs_wrong_from = late_state_from = kNoFrame;
}

// Latency up to 8 ms costs no delay; beyond that, each started frame time of about 17.4 ms adds
// one. 50 ms gives 42 / 17.4, rounded up to 3 frames; rollback halves that to 1 and never goes
// above 2.
uint64_t InputTable::delay_for_latency(double one_way_ms, bool rollback) {
    constexpr double frame_ms = 1000.0 / 57.52416;
    uint64_t frames = one_way_ms <= 8 ? 0 : static_cast<uint64_t>(std::ceil((one_way_ms - 8) / frame_ms));
    if (rollback) frames = std::min<uint64_t>(frames / 2, 2);
    return frames;
}

std::pair<std::string, std::chrono::steady_clock::time_point> InputTable::last_wait() {
    LastWait& slot = last_wait_slot();
    std::lock_guard<std::mutex> g(slot.lock);
    return {slot.text, slot.at};
}

}  // namespace tools
