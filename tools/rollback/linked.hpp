// Rollback of the linked boards of a network game in which every PC runs every cabinet. A board
// may run a frame on a guessed input; the input table later names the first frame guessed wrong.
// `Linked` keeps a snapshot of every board for the frames that may have to be run again, with the
// link ring's state beside them, and between two frames puts every board and the ring back to the
// newest kept frame before the first wrong one, so that the boards run those frames again with the
// inputs now known. It also counts and times all of it for the end-of-game line.
//
// Threads: `save`, `running_again` and the rewound flag are each board thread's own board's;
// `needs_snapshot` is asked by every board thread for the same frame, and the first asker's answer
// is everybody's; `between` runs at the boards' meeting while every board thread waits, so it
// touches the boards without a lock. Lock order: decision_mutex, then the input table's mutex
// (released again), then kept_mutex; between takes the input table's mutex, then catch_up_mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "m3/state/snapshots.hpp"
#include "tools/input_table.hpp"
#include "tools/rewound.hpp"
#include "tools/rollback/crew.hpp"

namespace m3 {
class FaultRecord;
class LinkRing;
}  // namespace m3

namespace tools::rollback {

// The arcade frame time of the catch-up thresholds (1000 / 57.524 Hz), and two of them.
inline constexpr double kFrameMs = 17.38404839719074;
inline constexpr double kTwoFramesMs = 34.76809679438148;

// How far back each board's store reaches, and the rollback window that leaves.
struct History {
    uint64_t history = 0;
    uint64_t window = 0;
};
// For `window` frames asked (0: rollback off) over `boards` boards with `memory` bytes free (0:
// unknown): about a third of it for the stores, 450 KiB a frame and board above 32 MiB each.
// A network game hears of a history below 210 frames on `out`.
History size_history(uint64_t window, size_t boards, uint64_t memory, bool network_game, FILE* out = stdout);
// The memory figure: ROLLBACK_FREE_MB (MiB, any base) when set, else the memory available.
uint64_t rollback_memory();

class Linked {
public:
    struct Board {
        m3::BoardStateFn walk;  // the board's state stream; set by its thread before the first save
        std::unique_ptr<m3::Snapshots> snapshots;
        uint64_t saved = 0;
        uint64_t again_until = 0;
        uint64_t saves = 0;
        bool rewound = false;
        bool active = true;
        bool fresh = false;
        uint64_t since = 0;
        uint64_t back_to = 0;
        std::function<std::shared_ptr<const void>()> keep_extra;
        std::function<void(const void*)> put_back_extra;
        std::map<uint64_t, std::shared_ptr<const void>> extras;
        double save_ms = 0;
        uint64_t most_bytes = 0;
        uint64_t frames_kept = 0;
        uint64_t kept_frames_passed = 0;
    };

    // `ring` null: boards that share no ring (a single board); nothing of a ring is kept.
    Linked(uint64_t history, m3::LinkRing* ring, InputTable& inputs, size_t board_count);
    ~Linked();
    Linked(const Linked&) = delete;
    Linked& operator=(const Linked&) = delete;

    double save(size_t board, uint64_t frame);
    bool needs_snapshot(uint64_t frame);
    // The frame gone back to, or 0. Throws what a board's restore threw; the boards restored
    // before it stay restored.
    uint64_t between(std::vector<unsigned char>* ring_copy = nullptr);
    bool running_again(size_t board, uint64_t frame);
    bool settled(uint64_t frame);
    std::string summary();
    void print_state(FILE* file, uint64_t back, size_t first_board);
    std::pair<uint64_t, uint64_t> catch_ups_since_last();
    void keep_frame(uint64_t frame);
    void switch_board(size_t board, bool active, uint64_t frame);
    // Frames run again so far, under the lock the going back counts them under.
    uint64_t frames_again_count();
    // The board's rewound flag, taken and cleared (its thread then throws Rewound).
    bool take_rewound(size_t board);

    uint64_t history;
    m3::LinkRing* ring;
    InputTable& inputs;
    std::vector<Board> boards;
    std::map<uint64_t, std::vector<uint8_t>> ring_states;
    std::mutex kept_mutex;
    std::mutex game_mutex;
    std::vector<uint64_t> kept_frames;
    bool mismatch_reported = false;
    std::mutex decision_mutex;
    std::map<uint64_t, bool> decisions;
    std::vector<bool> certain_boards;
    uint64_t frames_with_snapshot = 0;
    uint64_t frames_without_snapshot = 0;
    uint64_t times_back = 0;
    uint64_t frames_again = 0;
    std::unique_ptr<Crew> crew;
    double back_ms = 0;
    std::mutex catch_up_mutex;
    std::atomic<bool> back_pending{false};
    int64_t back_started = 0;
    uint64_t back_at = 0;
    uint64_t back_to = 0;
    uint64_t catch_ups = 0;
    uint64_t catch_ups_over_one = 0;
    uint64_t catch_ups_over_two = 0;
    uint64_t catch_ups_reported = 0;
    uint64_t over_one_reported = 0;
    double catch_up_ms = 0;
    double catch_up_max_ms = 0;

    // Where the problems go: tests give their own.
    std::function<int64_t()> now_ns;    // null: the steady clock
    m3::FaultRecord* faults = nullptr;  // null: the board code's record
    FILE* problems = stderr;
    FILE* log = stdout;

private:
    std::unique_ptr<m3::Snapshots> make_store() const;
    int64_t now() const;
    void fault(const std::string& text);
    void marks_to_none();
    void restore_boards(uint64_t frame);
    bool every_frame_ = false;  // ROLLBACK_EVERY_FRAME, read at construction
};

}  // namespace tools::rollback
