// The per-line and per-frame steps of a board: what happens at every scan line (the 2D line is
// drawn, and every eighth line linked boards meet) and at every frame end (the run time, the
// picture handed to the window thread and the pace, the sound commands, the pause, the inputs,
// the save, the recording and the stop), in a fixed order, inside the guest's own loop.
//
// The board, its pictures and the network game reach the steps through small interfaces; the
// program gives the board's own, tests give recording fakes.
#pragma once

#include "audio/audio_output.hpp"
#include "run/frame_skip.hpp"
#include "run/frame_switches.hpp"
#include "run/shared.hpp"
#include "run/side_runs.hpp"
#include "run/start_data.hpp"
#include "tools/turns.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace m3 {
class State;
}

// Run times of the boards of this PC (boards 0 to 3; a higher index is not measured).
struct BoardTimes {
    double wait_ms[4] = {};  // this frame's waits at meetings, each written by its board only
    std::atomic<uint64_t> total_us[4] = {};
    std::atomic<double> last_ms[4] = {};
    double busiest_ms() const;
    // The one-board measure's window (the shown board's thread only): frames counted, the frame
    // the measure began, each board's total_us at the window's start, the busiest board's ms a
    // frame while every board ran whole (0 until measured), and whether the answer is final.
    uint64_t window_frames = 0, window_start = 0;
    uint64_t window_base[4] = {};
    double every_board_ms = 0;
    bool measure_started = false, measure_decided = false;
};

// What the steps need of the board.
class FrameBoard {
public:
    virtual ~FrameBoard() = default;
    virtual uint64_t frames() const = 0;  // frames completed
    virtual std::span<uint8_t> ram() = 0;  // work RAM, guest byte order
    virtual uint8_t* inputs() = 0;         // the four input bytes
    virtual void write8(uint32_t address, uint8_t value) = 0;  // through the bus, marking the page
    // Hands the frame's sound commands to the sound output when `forward`, then empties the list.
    virtual void take_sound_commands(bool forward) = 0;
    virtual void advance_net_board() = 0;  // to the context's cycle count
    virtual void request_save() = 0;       // a snapshot for the save job, at the next safe point
    virtual std::optional<unsigned> arcade_difficulty() { return std::nullopt; }  // 0-4 when valid
    virtual std::span<const uint8_t> tile_memory() { return {}; }
    virtual const char* net_board_name() { return "a net board"; }
    virtual uint64_t cycles_per_frame() const { return 2885744; }
    virtual uint64_t cycles_per_line() const { return 2885744 / 424; }
    // The sound output's music board, when there is sound with a music board.
    virtual std::optional<audio::MusicState> music_state() { return std::nullopt; }
    // `take` at the guest's next safe point, where the board's state is whole (a board without a
    // guest is always whole: at once).
    virtual void at_safe_point(std::function<void(unsigned)> take) { take(0); }
    // The board's state without its sound, saved or loaded as the stream goes.
    virtual void walk_state(m3::State&) {}
    // The link ring's counts of this board's packets: taken, sent (0, 0 without a ring).
    virtual std::pair<uint64_t, uint64_t> ring_counts() const { return {0, 0}; }
};

// The board's pictures: the 2D lines, the GPU picture and the software one.
class BoardPictures {
public:
    virtual ~BoardPictures() = default;
    virtual void start_2d_frame() = 0;
    virtual void draw_2d_line(unsigned line) = 0;
    virtual void build_gpu_picture(GpuPicture& into) = 0;
    // Runs (first row, count) of the texture rows changed since the last call; clears the marks.
    virtual std::vector<std::pair<uint32_t, uint32_t>> take_changed_rows() = 0;
    virtual const uint8_t* texture_sheet() = 0;  // 2048 rows of 4096 bytes
    // Renders the 3D picture and composes it with the 2D planes into pixels.
    virtual void draw_soft_picture(std::vector<uint32_t>& pixels, bool soft_3d) = 0;
    // While paused: when the wanted widths differ from those drawn, redraws the 2D layers with
    // them, rebuilds the GPU picture into `into` and says so.
    virtual bool redraw_for_widths(int side_width, int hud_width, GpuPicture& into) = 0;
};

// The network game's frame work and the rollback, as the steps call them (null in single play).
class NetFrame {
public:
    virtual ~NetFrame() = default;
    // Exchanges the frame's inputs and runs the network frame hooks; leaves the inputs in the bus.
    // Gives the time it waited for the inputs, ms.
    virtual double frame_hooks(uint64_t frame) = 0;
};
class Rollback {
public:
    virtual ~Rollback() = default;
    virtual bool is_rerun(size_t board, uint64_t frame) = 0;
    // The board's rewind mark (set from any thread): taken and cleared.
    virtual bool take_rewind_mark(size_t board) = 0;
    virtual void frame_end(size_t board, uint64_t frame, bool shown) = 0;
    // Whether the run may end after this frame: false while a frame before it ran on a guess
    // that proved wrong, so that it runs again first. May wait for the inputs.
    virtual bool may_end_after(uint64_t) { return true; }
};

// The frame step's switches (the program reads them once from the environment).
struct StepSwitches {
    bool early_inputs = false;  // QUARREND_EARLY_INPUTS
    bool net_debug = false;     // QUARREND_NET_DEBUG
    bool frame_split = false;   // QUARREND_FRAME_SPLIT
    bool no_frame_skip = false; // QUARREND_NO_FRAME_SKIP
    std::string watch_text;     // QUARREND_TEST_WATCH_TEXT
    DrawMsSwitch draw_ms;       // QUARREND_TEST_DRAW_MS
    PlayMsSwitch play_ms;       // QUARREND_TEST_PLAY_MS
    static const StepSwitches& from_environment();
};

class FrameStep {
public:
    struct Links {
        Shared& shared;
        size_t board;
        FrameBoard& bus;
        BoardPictures& pictures;
        tools::Turns& turns;
        BoardTimes& times;
        std::function<void()> pace = {};  // waits for the frame pace
        NetFrame* net = nullptr;
        Rollback* rollback = nullptr;
        BoardRecording* recording = nullptr;
        bool linked = false;
        uint8_t link_role = 1;  // 1 the link's master, 2 another board
        const StepSwitches* switches = nullptr;
        std::function<void(int ms)> sleep_ms = {};  // the pause's hold and a slow PC's; null: the system's
        std::function<int64_t()> now_ns = {};  // null: the steady clock
        std::function<void(const std::string&)> print = {};  // null: standard output
        const double* pace_wait_ms = nullptr;  // QUARREND_FRAME_SPLIT: the pacer's wait sum
        SideRuns* side_runs = nullptr;         // null: no other cabinets run here
        OneBoardGame* one_board = nullptr;     // null: every board runs whole
    };
    explicit FrameStep(Links links);

    void line_step(unsigned line);
    void frame_end_step();
    // A switch to one board while the boards stand gives the staying board its side runs.
    void set_side_runs(SideRuns* side_runs) { l_.side_runs = side_runs; }

    // The state the steps keep between calls (the board thread's).
    uint64_t shown_board = 0;
    bool pictures_wanted = true;
    bool full_upload_wanted = false;
    bool upload_all_rows = true;
    bool skip_drawing = false;
    // Set with the pace step's work time once the pacer has measured a frame (the frame skip and
    // the game history act on it).
    bool measure_due = false;
    double pace_work_ms = 0;
    bool was_paused = false;
    double drawing_ms = 0, run_ms = 0, split_2d_ms = 0;
    // QUARREND_NET_DEBUG's sums over 300 frames, ms.
    double stat_running = 0, stat_frame = 0, stat_end = 0, stat_inputs = 0, meet_run_ms = 0, meet_wait_ms = 0;
    uint64_t picture_seq = 0;
    int64_t publish_lock_ns = 0;  // how long the last GPU picture held the game's lock
    int64_t frame_start = 0;
    GpuPicture built_picture;
    WindowExchange drawn_frame;
    FrameSkip frame_skip;

private:
    bool net_game() const { return l_.net != nullptr; }
    // From the one-board game's first frame on: the other cabinets run on side runs here.
    bool one_board_at(uint64_t F) const;
    // The board's one-board game: its own link's, else the one a meeting switched the boards to.
    OneBoardGame* one_board_game() const { return l_.one_board ? l_.one_board : l_.shared.one_board.load(); }
    int64_t now() const;
    void say(const std::string& text) const;
    void meet(unsigned line);
    void wait_for_shadows();
    void hand_off(uint64_t frame, bool unshown);
    void hold_for_pause(bool shown);
    void watch_the_game(uint64_t frame, bool shown);
    void board_log(uint64_t frame, bool shown);
    void frame_split(uint64_t frame, bool unshown);
    void net_debug_line(uint64_t frame);

    Links l_;
    const StepSwitches& sw_;
    std::optional<WatchText> watch_;
    uint32_t logged_logic_ = 0, debug_logic_ = 0;
    int64_t stat_mark_ = 0;  // stage 8's measuring point
    double side_run_base_ = 0;
    double split_total_ = 0, split_gpu_ = 0, split_pace_base_ = 0;
    int64_t split_mark_ = 0;
};
