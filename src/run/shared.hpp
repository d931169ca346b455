// The record that every board thread and the main thread share (`Shared`, under the game's lock
// and its atomics), the boards' slots in it, and the two services a later part of the program
// hands the threads (the network game, the single-play save). The board threads (board_thread),
// the steps they run (frame_step, game_board) and the main thread (play/) all use it.
#pragma once

#include "m3/bus/board_state.hpp"
#include "run/frame_pace.hpp"
#include "run/gpu_picture.hpp"
#include "run/side_runs.hpp"
#include "run/start_data.hpp"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace audio {
class AudioOutput;
}
namespace net {
class DirectRoom;
}
namespace m3 {
class Bus;
class FaultRecord;
}  // namespace m3
namespace recomp {
class Context;
class FrameTiming;
}  // namespace recomp
namespace tools {
class InputTable;
class NetPlay;
}
namespace tools::problems {
class Saver;
}
namespace tools::rollback {
class Linked;
}
struct Shared;
struct BoardTimes;

inline constexpr size_t kBoardSlots = 4;
inline constexpr int kPictureWidth = 496, kPictureHeight = 384;

// A board's exchange with the window thread: the software picture, the frame it shows, and the
// window's input bytes (bits 0-23) for the board.
struct WindowExchange {
    std::vector<uint32_t> pixels = std::vector<uint32_t>(size_t(kPictureWidth) * kPictureHeight, 0xFF000000u);
    uint64_t frame = 0;
    int input_word = 0;
};

struct BoardSlot {
    WindowExchange window;
    std::string status;               // how the board's last run ended
    std::vector<uint8_t> eeprom;      // 128 bytes when valid, the words in the board's order
    std::vector<uint8_t> backup_ram;  // 131,072 bytes when valid
    m3::Bus* bus = nullptr;           // the live board while its thread runs
};

// The network game's services the board threads call (a later part of the program; null in
// single play).
class NetGame {
public:
    virtual ~NetGame() = default;
    // The input exchange stops: threads waiting for inputs end their wait.
    virtual void stop_inputs() = 0;
};

// The shown board's speed decisions in a network game (speed_decisions.hpp), as the frame step and
// the network frame hooks call them.
class SpeedSteps {
public:
    virtual ~SpeedSteps() = default;
    virtual void one_board_step(uint64_t frame) = 0;
    virtual void too_slow_for_room(uint64_t frame) = 0;
    virtual void watching(uint64_t frame) = 0;
};

// The single-play save (save states bring it): run on board 0's thread at a safe point of its
// guest code, it writes the save from the board's context, frame timing and bus, with the sound
// section when the board has one.
class SaveJob {
public:
    virtual ~SaveJob() = default;
    virtual void save(recomp::Context& context, recomp::FrameTiming& timing, m3::Bus& bus,
                      const m3::StateSection& sound, Shared& shared) = 0;
    // A network game's boards meet here, every board waiting (board_thread's meeting).
    virtual void at_meeting() {}
};

struct Shared : PaceShared {
    std::mutex lock;  // the game's lock: taken before the turns' lock
    std::array<BoardSlot, kBoardSlots> boards;

    // The command line.
    uint64_t seats = 1;          // "--boards", 1 to 4
    uint64_t stop_at_frame = 0;  // "--frames"; 0: never
    std::string record_path;
    uint64_t recordings = 0;
    std::string load_state_path;
    // A save checked during the game, for board 0 to start from when the boards start again:
    // the verified stream (taken by the board), its path and whether another version made it.
    struct CheckedLoad {
        std::string path;
        std::vector<uint8_t> state;
        bool other_version = false;
    };
    CheckedLoad checked_load;  // under lock
    bool net_save_key = false, real_net_board = true, old_link = false, fog_over_nothing = false,
         midi_burst = false, dma_instant = false;
    // The arcade link over a direct room: this PC's one cabinet is linked through the room, the
    // link's master when `direct_link_slave` is 0. Set and cleared with the boards stopped.
    net::DirectRoom* direct_link = nullptr;
    uint8_t direct_link_slave = 0;
    // A log of each board's link packets (qdev run-game --packets), called on the board threads:
    // what a board sent ('S') and took ('R', its piece and the seat it came from), by number, with
    // its stamp (a ring's link time; a direct link's microseconds from the link's start at which
    // the exchange began, for what was sent, and ended, for what was taken). Set with the boards
    // stopped.
    struct LinkPacket {
        size_t board;
        char kind;
        uint8_t piece, seat;
        uint64_t number, stamp;
        const uint8_t* data;
        size_t size;
    };
    std::function<void(const LinkPacket&)> link_packets;

    // The run.
    std::atomic<bool> stop{false};
    std::atomic<bool> paused{false};
    std::atomic<bool> no_pause{false};
    std::atomic<bool> save_wanted{false};
    std::atomic<bool> watching{false}, seat_kept{false};
    // The network game's seat's board became this computer's cabinet (once a game).
    std::atomic<bool> seat_board_kept{false};
    std::atomic<bool> frame_skip_on{false};
    NetGame* net = nullptr;
    tools::NetPlay* net_play = nullptr;  // the network game's record (its node check); null outside one
    uint64_t own_board = 0;
    std::atomic<uint64_t> one_board_from{~0ull};  // one-board mode's first frame; all ones: none
    // Set at a meeting on a board thread, read by the main loop.
    std::atomic<OneBoardGame*> one_board{nullptr};  // null: every board runs whole here
    // Each board's side runs of the other cabinets while a one-board game is set (under `lock`).
    std::array<SideRuns*, kBoardSlots> one_board_records{};
    // A network game's one-board setting (0 automatic, 1 one board from the start, 2 every board
    // always); the switch into one board the next meeting makes, the way back to every board once
    // every other cabinet is whole here, and the board run here in one-board mode (-1: every board).
    uint8_t net_board_mode = 0;
    std::atomic<bool> one_board_on{false}, back_to_every_board{false};
    std::atomic<int64_t> one_board_seat{-1};
    // The speed decisions (speed_decisions.hpp; null: none): one board wanted by them (the main
    // loop starts it) or every board again, the seat a switch goes to (-1: none) and when it began
    // (steady ns), the decisions switched off, and board run-ons from backups under way (the
    // measure of the room's speed waits for them).
    SpeedSteps* speed = nullptr;
    BoardTimes* board_times = nullptr;  // the boards' run times they measure (null: none kept)
    std::atomic<bool> one_board_wanted{false}, every_board_wanted{false}, switching{false};
    std::atomic<int64_t> seat_switch{-1}, switch_started{0};
    bool no_auto_board = false;
    // Some board ran a frame of one-board mode in this run: the other cabinets' memories here are
    // side runs', not written at the close.
    std::atomic<bool> one_board_ran{false};
    std::atomic<int> runs_on_from_backups{0};
    audio::AudioOutput* sound = nullptr;  // null: no sound
    // A network game's start data: the host's clock, each board's EEPROM and backup RAM images
    // from the room, and each board's state from the host (moved out by the board that uses it).
    int64_t host_clock = 0;
    std::vector<std::vector<uint8_t>> room_eeproms, room_backup_rams, host_states;
    // The save-file parser (null: this build reads no save files) and this build's identity
    // (0: the loaded translation's).
    SaveFileParser* save_parser = nullptr;
    uint64_t build_hash = 0;
    SaveJob* save_job = nullptr;  // null: this build writes no save files
    // A save of every cabinet (network play): where it goes, and, when set, what takes it instead
    // of the file (the recording's state writer, a problem's report), given the name and the
    // linked state's bytes. Under lock.
    std::string save_path;
    std::function<void(std::string name, std::vector<uint8_t> state)> on_saved;
    m3::FaultRecord* faults = nullptr;  // null: the program's
    tools::problems::Saver* problems = nullptr;  // null: no problem reports

    // A network game's frame work (net_frame.hpp): the input table every board reads its inputs
    // from, leaving and stepping aside, the saves and the recording it starts, the inputs' wait.
    tools::InputTable* inputs = nullptr;
    // Moved once a second by the main loop's room timing; the frame work reads it once a frame.
    std::atomic<uint64_t> input_delay{2};
    std::atomic<bool> leaving{false}, left{false}, leave_and_stop{false};
    // Leaving in one-board mode: our board's state sent at the leaving frame, and the board thread
    // itself asked to leave.
    std::atomic<bool> state_sent{false}, leave_by_board{false};
    std::atomic<uint64_t> leave_after{0}, step_aside_at{0};
    std::atomic<uint64_t> save_at_frame{0};  // every board saves at the end of it; 0: none
    std::atomic<bool> save_is_net{false}, net_save_wanted{false}, record_wanted{false};
    std::string data_folder;  // ending in '/'
    std::atomic<uint64_t> rollback_from{~0ull};
    // The rollback: the window asked for (frames; 0: none), the history kept and the window in
    // effect (set by start_boards), the record (null: none), and each board's last frame ended and
    // last snapshot asked for, which the boards' meeting reads to go back once a frame.
    uint64_t rollback_asked = 0;
    tools::rollback::Linked* rollback = nullptr;
    uint64_t rollback_depth = 0;
    double rollback_window = 0;
    std::array<std::atomic<uint64_t>, kBoardSlots> frames_ended{}, snapshots_asked{};
    // Frames some board ran on a guessed input, each counted once, and the newest of them.
    std::atomic<uint64_t> guessed_frames{0}, last_guessed_frame{0};
    // While some board waits for a frame's inputs: the first waiter's frame + 1 and its start (ns),
    // and how many boards wait.
    std::atomic<uint64_t> inputs_wait_frame{0}, inputs_wait_since{0};
    std::atomic<int> inputs_waiting{0};
    // The recording (shown board's thread) and the check values it writes (board digests by frame,
    // each board's at its index), under check_lock.
    std::ofstream recording;
    std::string recording_base;
    uint64_t recording_seats = 0, recording_next = 0;
    std::mutex check_lock;
    std::map<uint64_t, std::vector<uint64_t>> check_values;
    std::mutex files_lock;
    std::vector<std::string> recording_files;
    // The game's communication error on the screen: reported once; with a save of every board when
    // one can be taken, filed with the state packed in it (tools::report_comm_error_state), or given
    // to comm_error_saved (text, frame, state; the state may be empty) when that is set.
    std::atomic<bool> comm_error_seen{false};
    bool joined = false;  // this PC joined a game in progress, at joined_at
    uint64_t joined_at = 0;
    // The network game's start (play/net_start): joined in progress or put back in step until
    // caught up, the catch-up's mark (-1 until it begins), and the game running (down while the
    // boards start again around a put-back). Only watching is the pace's `spectator`.
    std::atomic<bool> joined_in_progress{false}, net_running{false};
    std::atomic<int64_t> catch_up_mark{0};
    // While catching up: how far (percent; -1 when not catching up), and whether this PC only
    // watches until it keeps up. The shown board's thread writes them, the main loop tells the room.
    std::atomic<int> catch_up_percent{-1};
    std::atomic<bool> catch_up_watching{false};
    std::function<void(std::string text, uint64_t frame, std::vector<uint8_t> state)> comm_error_saved;

    // Pictures: the window thread waits on pictures_ready; picture, texture_rows, the slots'
    // windows and pictures_made are under lock.
    // Set by the main thread's display set-up while the boards run, read by them at each frame.
    std::atomic<bool> gpu_picture{false};  // the window thread draws with the GPU renderer
    std::atomic<bool> soft_3d_option{false};
    std::atomic<int> side_width{0}, hud_width{0};
    GpuPicture picture;
    std::vector<TextureRowRun> texture_rows;
    uint64_t pictures_made = 0;
    std::condition_variable pictures_ready;
    std::atomic<bool> shown_board_free{false};
    std::atomic<uint64_t> show_board{0};
    // The seat (from 0) a switch of the shown board is on its way to, while the switch takes its
    // time; -1: none.
    std::atomic<int> switching_to{-1};
    std::atomic<bool> link_alive{true};

    // What the game shows, for the room listing (network game).
    std::atomic<uint8_t> listing_stage{0}, listing_area{0}, difficulty{0};
    std::atomic<uint64_t> areas_seen[2] = {};  // 128 bits
    std::atomic<uint32_t> stage_ids_seen{0};
    // The window thread's picture statistics (QUARREND_FRAME_SPLIT takes and resets them).
    std::atomic<uint64_t> pictures_shown{0}, drawn_us{0}, shown_us{0};

    // The end barrier.
    std::mutex end_lock;
    std::condition_variable all_ended;
    uint64_t running_boards = 0;  // under end_lock

    std::atomic<uint64_t> paced_frames{0}, late_frames{0}, longest_frame_ms{0};
    // The network game's start, for its statistics: when (steady ns), its room (the session's id),
    // and the time sync's counters as they stood then.
    std::atomic<int64_t> net_started_at{0};
    std::atomic<uint64_t> room_id{0};
    uint64_t slowed_at_start = 0, sooner_at_start = 0, unpaced_at_start = 0;

    m3::FaultRecord& fault_record();
};

// A network game's pace statistics, for each paced frame's time (ms): the frames, those over one
// and a half frames, and the longest in whole milliseconds.
void note_network_pace(Shared& shared, double ms);
