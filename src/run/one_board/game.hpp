// One-board mode's game: this PC runs only its own cabinet's board (the staying board) at full
// rate; every other cabinet's board follows its real machine here, most of the time re-made by
// side runs (run/remote), and as a shadow (loaded whole from a state of it and run here in step)
// while side runs can't be trusted. The game decides at each of the staying board's counts which
// other board must be a shadow and which may go back to side runs, asks the other machines for
// whole states, and hands shadows back.
//
// The files of this folder: game (the data model, the guest hooks, the set-up and the log
// writer), look (a board's look and least time from its RAM), switches (the switches read once),
// decisions (the shadow and team decisions at the staying board's "count done"),
// hand_back (a shadow handed back, followed and loaded again), fetch (the threads that fetch a gone
// seat's cabinet state, and a cabinet state as it comes from its machine), kept_extras (what
// rollback keeps of the side runs beside each snapshot).
//
// Locks: the game mutex guards the Game's maps and the shadow-state hand-over; each board's mutex
// its records. Two boards' mutexes are only ever taken together by one combined lock; no hook
// here is called holding two of the copies', mailbox, input table, node check, rollback, game
// and board mutexes.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "jit/context.hpp"
#include "run/one_board/look.hpp"
#include "run/one_board/switches.hpp"
#include "run/remote/cabinets.hpp"

namespace m3 {
class Bus;
}

namespace recomp {
class FrameTiming;
}

namespace tools {
class InputTable;
class Turns;
}

namespace tools::one_board {

inline constexpr uint64_t kNone = ~uint64_t{0};

// The guest program counters the game hooks.
namespace pc {
inline constexpr uint32_t link_record = 0x6DA90;
inline constexpr uint32_t count_done = 0x36E94;
inline constexpr uint32_t dispatcher = 0x492AC;
}  // namespace pc

// A board's whole state as fetched from its machine or made from a backup of it.
struct RemoteBoard {
    std::vector<uint8_t> state;
    uint64_t taken = 0, sent = 0;  // the board's link port counters on its machine
    std::vector<std::vector<uint8_t>> buffers;  // from a backup: its buffers, the state stream's regions
    std::vector<uint8_t> extra;
    bool present = false;
};

// Thrown by the shadow hook: the shadow goes back to side runs after `count`.
struct HandedBack {
    uint32_t count = 0;
};

class Game;

// One cabinet's board of the link, as the game sees it.
struct Board {
    struct CountRecord {
        std::vector<uint8_t> camera, own_values, region_image;
        uint32_t count = 0;
    };

    recomp::Context* context = nullptr;
    m3::Bus* bus = nullptr;
    remote::Clock* clock = nullptr;
    recomp::FrameTiming* timing = nullptr;  // the clock's, for the board state stream
    uint64_t index = 0;  // 0: the link's master
    InputTable* inputs = nullptr;
    Game* game = nullptr;
    std::unique_ptr<remote::Cabinets> cabinets;  // the staying board's only

    std::mutex mutex;  // the records and the hook's bookkeeping
    std::map<uint32_t, std::vector<uint8_t>> dispatcher_records;
    std::map<uint32_t, CountRecord> count_records;  // at most 4
    std::atomic<bool> is_shadow{false};  // read by the run loop while the board's thread changes it
    uint64_t partner = 0;
    uint64_t link_record_frame = 0;
    bool check_shadows = false;
    uint64_t coin_window = 60;
    bool table_inputs = false;
    uint64_t take_partner_at = 0;
    uint32_t side_slack = 8;
    std::atomic<uint64_t> calm{0};
    uint64_t mask_changed_at = 0;
    std::atomic<bool> whole{false};            // set by the run loop: every other board wanted whole
    std::atomic<bool> whole_for_state{false};  // every board's state asked for: all whole first
    uint32_t mask = 0;
    std::atomic<uint64_t> shadow_wanted_at{0};  // the decisions'; read by a shadow's thread at its hand-back
    bool state_asked = false;
    std::map<uint32_t, std::vector<uint8_t>> seeds;  // at most 3 after an insert
    bool keep_seeds = false;
    std::atomic<bool> hand_back_near{false};
    std::atomic<bool> hand_back_when_calm{false};
    std::atomic<uint64_t> look{0};
    std::vector<uint8_t> own_bytes;
    std::vector<uint32_t> own_offsets;
    bool state_at_line = false;
};

// A frame range of a log switch ("%llu:%llu" or "%llu-%llu"); a bound that doesn't read is 0.
struct FrameRange {
    uint64_t first = 0, last = 0;
    bool set = false;
    bool holds(uint64_t frame) const { return set && frame >= first && frame <= last; }
};
FrameRange frame_range(const char* text, char separator);

// A board's inputs as the input hook gives them when they aren't read from the table: bytes 0
// and 2 of the cabinet's input word.
struct InputBytes {
    uint8_t b0 = 0xFF, b2 = 0xFF;
    bool valid = false;
};

class Game {
public:
    struct Settings {
        uint64_t own = 0;
        std::vector<uint64_t> others;  // ascending
        uint64_t start_frame = 0;
        bool side_runs = true;
        bool check_shadows = false;
        uint64_t coin_window = 60;
        int master_lead = 0;
        uint64_t initial_shadow_frame = 0;
        uint64_t take_partner_at = 0;
        bool keep_seeds = false;
        uint32_t side_slack = 8;
        bool table_inputs_a = false, table_inputs_b = false;

        std::function<void(uint64_t board, uint64_t frame)> before_wait;
        std::function<InputBytes(uint64_t board, uint64_t frame)> input_at;
        std::shared_ptr<std::map<uint32_t, std::vector<uint8_t>>> wanted_records;
        std::function<void(uint64_t board, uint64_t frame)> ask_whole;
        std::function<uint64_t(uint64_t board, uint64_t earliest)> ask_frame;
        std::function<std::optional<RemoteBoard>(uint64_t board, uint64_t frame)> fetch_remote;
        std::function<void(uint64_t board, const RemoteBoard&)> port_log;
        std::function<std::optional<uint64_t>(uint64_t board)> copy_of;
        using KeepGoing = std::function<bool(uint64_t frame)>;
        std::function<std::optional<RemoteBoard>(uint64_t board, uint64_t frame, const KeepGoing&)> fetch_state;
        std::function<void(uint64_t board, bool active, uint64_t frame)> rollback_note;
        std::function<std::unique_lock<std::mutex>()> lock_game;
        std::function<bool(uint64_t frame)> settled;
        std::function<uint64_t(uint64_t board)> take_restart_frame;
        std::function<void(uint64_t frame)> wait_at;
        uint64_t rollback_reach = 0, rollback_span = 0, rollback_span_less_10 = 0;
        std::function<bool(uint64_t board, uint64_t frame, uint32_t ms)> state_ready;
        std::function<void(uint64_t frame)> run_again_from;
        std::function<void(uint64_t board, remote::LinkArea& area, uint32_t slot_offset)> node_sums;
        std::function<void(uint64_t board, const std::function<void(uint64_t offset, uint8_t byte)>& put)> node_fix;
        std::function<bool(uint64_t frame)> ours_in;
        std::function<bool(uint64_t board, uint64_t frame)> seat_open;
        std::function<uint8_t(uint64_t board)> packets_coming;
        std::function<bool(uint64_t board, bool spoken)> spoken_note;
    };

    struct Arrival {
        uint64_t asked = 0;
        bool came = false;
        uint64_t came_at = 0;
    };
    struct Fetched {
        bool done = false;
        RemoteBoard state;
        bool present = false;
    };

    // Takes the boards and the settings and wires them: the staying board's Cabinets with their
    // input reader and seed sources, and the guest hooks of every board.
    void set_up(std::vector<Board*> boards, Settings settings);
    // The guest hooks: the staying board's, and every other board's (the board as user pointer).
    static uint32_t staying_hook(recomp::Context* context, uint32_t pc, void* board);
    static uint32_t shadow_hook(recomp::Context* context, uint32_t pc, void* board);
    // A seat's inputs at a frame as the side runs read them (0: none).
    uint32_t held_input(Board& staying, uint64_t seat, uint64_t frame);
    // The seed of `board`'s remote for `count` (false: none yet).
    bool seed_for(Board& staying, Board& board, uint32_t count, remote::Seed& seed, uint64_t from_frame);
    // A shadow whose side runs want it back.
    bool hand_back_requested();
    // Every other board held here as a shadow (its remote a shadow and the board one), so that
    // the every-board mode can take over; true without other boards. Takes the staying board's
    // mutex: not for its hooks.
    bool all_others_shadows() const;

    Game() = default;
    // Stops and joins every fetch thread first.
    ~Game();
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;

    std::vector<Board*> boards;  // by board index, not owned
    Settings settings;
    DecisionSwitches switches = DecisionSwitches::from_environment();

    mutable std::mutex mutex;  // the maps below and the shadow-state hand-over
    std::vector<uint8_t> shadow_state;
    uint32_t shadow_state_count = 0;
    uint64_t shadow_state_frame = kNone;
    uint64_t shadow_state_cycle = 0;
    std::map<uint64_t, uint64_t> asked_whole;  // board -> the frame its whole state was asked for
    std::map<uint64_t, uint64_t> calm_of;
    std::map<uint64_t, uint64_t> out_since;  // 0: in its team
    std::map<uint64_t, uint64_t> coin_seen;
    std::map<uint64_t, uint64_t> pending_hand_back;  // kNone: waiting for a settled frame
    uint64_t held_waits = 0;
    double held_wait_seconds = 0;
    std::map<uint64_t, Arrival> arrivals;
    std::map<uint64_t, uint64_t> loading;
    std::mutex load_mutex;
    std::set<uint64_t> gone_with_backup, gone_without_backup;
    std::map<uint64_t, Fetched> states;
    mutable std::condition_variable states_changed;
    std::condition_variable_any progress_changed;
    uint64_t progress_frame = 0;
    bool stopping = false;
    struct MasterShadow {
        std::vector<uint8_t> ram;
        recomp::Registers registers{};
    };
    MasterShadow master_shadow;
    bool master_shadow_ready = false;

    // A problem note for the game's history and reports (empty: none kept).
    std::function<void(const std::string& text)> problem_note;
    // Where the log lines go; standard output (and the network event log) unless a test sets it.
    std::function<void(const std::string& line)> write_line;
    // The one writer of the game's lines: at most 600 characters, to standard output, then as a
    // note "one board: ..." in the network event log.
    void log(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // A seat's player left (fetch.cpp): with a copy of its board here the board runs on from it
    // and is driven whole from `frame`, its state fetched on a thread of its own; without one it
    // is gone without a backup.
    void seat_gone(uint64_t board, uint64_t frame);
    // A fetch thread's wait until this PC's game reaches `frame`: false once the game stops or
    // the thread is asked to.
    bool keep_going(std::stop_token stop, uint64_t frame);
    // The staying board's frame end: the fetches waiting for it go on.
    void progress(uint64_t frame);
    // The staying board's end (and the game's): every fetch stopped and joined.
    void stop_fetchers();
    size_t fetch_threads() const;

    // The decisions at the staying board's "count done" (decisions.cpp).
    void shadow_check(Board& staying);
    bool team_check(Board& staying);
    bool wait_shadows() const;
    bool hand_back_may_go(uint64_t board, uint64_t frame) const;

    // A shadow handed back and followed until a new shadow state is loaded (hand_back.cpp).
    bool hand_back(Board& shadow, Turns& turns, uint32_t count, std::string& note);
    bool follow_shadow(Board& board, Turns& turns, uint32_t line_step);
    bool load_remote_shadow(Board& board, uint64_t frame);
    bool load_master_shadow(Board& board);
    void put_inputs(Board& board);
    void keep_seed(Board& board);
    bool shadow_state_ready(uint64_t board, uint64_t frame, uint64_t now, uint32_t wait_ms) const;
    bool shadow_states_ready(uint64_t frame, uint64_t now, uint32_t wait_ms) const;

private:
    uint32_t on_staying(Board& board, uint32_t pc);
    uint32_t on_shadow(Board& board, uint32_t pc);
    void take_shadow_state(Board& board, uint64_t asked_at);
    void merge_shadow(Board& shadow, Board& staying, const remote::ShadowState& state, uint64_t lead);
    Board& staying_of(Board& board) { return *boards.at(board.partner); }
    void fetch_body(std::stop_token stop, uint64_t board, uint64_t frame);

    mutable std::mutex fetchers_lock;  // the threads below; never taken by a fetch thread
    std::map<uint64_t, std::jthread> fetchers;  // one a board: a new fetch stops the old first
};

}  // namespace tools::one_board
