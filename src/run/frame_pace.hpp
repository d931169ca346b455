// The frame pace: one board thread, the pacing board's, holds the game to the arcade's 57.52416
// frames a second on a timeline (an origin time and frame) against the steady clock, and runs
// unpaced while the fast-forward key is held. Lateness up to 250 ms is made up by running the
// next frames without waiting; a longer hiccup starts a new timeline. The stutter log measures
// the gaps between paced frames.
//
// In a network game the pace also runs unpaced while this PC is behind the room (a state asked
// for, a cabinet to reach), keeps level with the other players' PCs with rollback on ("time
// sync": the timeline nudged later while we lead, sooner while we trail), and a spectator's
// timeline slides instead of making up lateness. Over an arcade link's room the timeline moves
// later while the link's exchanges keep waiting for the other PCs. In single play none of them
// applies.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tools::problems {
class Watchdog;
}

// The clock the pace waits on; tests give their own.
class PaceClock {
public:
    virtual ~PaceClock() = default;
    virtual int64_t now_ns() = 0;            // steady clock
    virtual void sleep_until_ns(int64_t t) = 0;
    virtual void yield() = 0;
    virtual int64_t wall_ms() = 0;           // system time, for log lines
};
PaceClock& steady_pace_clock();

inline constexpr double kArcadeRate = 57.52416;

// How long before a deadline a wait stops sleeping and starts yielding: how late the latest of
// this machine's last 256 wake-ups came (about four and a half seconds of frames), plus 100 µs,
// kept between 200 µs and 2 ms. It starts at 2 ms, until enough wake-ups are known.
class WakeMargin {
public:
    static constexpr int64_t kLeast = 200'000, kMost = 2'000'000, kExtra = 100'000;
    static constexpr size_t kSamples = 256, kKnown = 32;

    int64_t margin() const { return margin_; }
    // A sleep asked to end at `asked` ended at `woke`.
    void woke(int64_t asked, int64_t woke);
    // Sleeps until the margin before the deadline, when there is time for it.
    void sleep_before(PaceClock& clock, int64_t deadline);
    // ... and then yields until the deadline.
    void wait_until(PaceClock& clock, int64_t deadline);

private:
    std::array<int64_t, kSamples> late_{};
    size_t count_ = 0, next_ = 0;
    int64_t margin_ = kMost;
};

// A network game's side of the pace: the session's view of the room and the play record. The
// program gives one over the session (net_pace.hpp); tests give their own.
class PaceNet {
public:
    virtual ~PaceNet() = default;
    // Every board's state has been asked of the room and hasn't come yet.
    virtual bool waiting_for_state() = 0;
    // The frame our cabinet is taken from, once a join in progress has it agreed; 0: none.
    virtual uint64_t catch_up_frame() = 0;
    // How far our board at `frame` leads the other seats heard from lately, in frames: the
    // largest lead (ahead) and the smallest (behind, below 0 when we trail); {0, 0}: none heard.
    virtual std::pair<int64_t, int64_t> lead(uint64_t board, uint64_t frame) = 0;
    // The least frame, over the game's seats, up to which a seat's inputs are in; none: no seat.
    virtual std::optional<uint64_t> inputs_in_to() = 0;
    // The frame just timed and its deadline, for the play record.
    virtual void paced(uint64_t frame, int64_t deadline) = 0;
    // A time-sync line of the network event log: the lead's two sides and the counters' growth.
    virtual void sync_event(uint64_t ahead, uint64_t behind, std::string text) = 0;
};

// The network pace's test switches: QUARREND_TEST_HANG "F[:S]" sleeps S seconds, QUARREND_TEST_STALL
// "F[:M]" M milliseconds, on the pacing thread at its first frame at or past F in a network game
// (a joiner's stall at its first one with its cabinet its own);
// QUARREND_SYNC_LOOSE turns the smoothed lead's slow-down off; QUARREND_NET_DEBUG prints the
// long waits.
struct NetPaceSwitches {
    std::optional<std::pair<uint64_t, int64_t>> hang, stall;  // frame, ns
    bool sync_loose = false;
    bool debug = false;
    static NetPaceSwitches from(const char* hang, const char* stall, const char* loose, const char* debug);
    static NetPaceSwitches from_environment();
};

// What the network pace keeps for the whole process, across the threads that take the pace in
// turn and across games: the smoothed lead, the counters at the last sync line, the switches
// (read at the first network frame) and whether each test stop has fired.
struct NetPaceMemory {
    double smooth = 0;
    bool smoothed = false;
    uint64_t slowed_at = 0, sooner_at = 0, unpaced_at = 0;
    std::optional<NetPaceSwitches> switches;
    bool hang_fired = false, stall_fired = false;
    bool joined = false;  // this PC joined its network game in progress
};
NetPaceMemory& process_net_pace();

// What the pace reads and writes of the game's shared record (the record holds these fields).
struct PaceShared {
    std::atomic<bool> fast_forward{false};        // the fast-forward key is held
    std::atomic<bool> joined_in_progress{false};
    std::atomic<bool> catching_up{false};
    std::atomic<uint64_t> frame_now{0};           // the pacing board's frame
    std::atomic<int64_t> frame_deadline{0};       // steady ns of the frame just paced
    bool sleep_pacing = false;                    // "--sleep-pacing": a fixed 2 ms margin
    std::atomic<uint64_t> time_sync_slowed{0}, time_sync_sooner{0}, time_sync_unpaced{0};
    tools::problems::Watchdog* watchdog = nullptr;  // beaten once a paced frame; null: none
    // A network game.
    PaceNet* net_pace = nullptr;           // null: single play
    bool spectator = false;                // this PC watches without a seat
    bool time_sync = false;                // rollback on a player's PC: kept level with the room
    std::atomic<bool> state_asked{false};  // every board's state asked for and not handled yet
};

// Gaps between the ends of paced frames: over one and a half frames is a stutter.
class StutterLog {
public:
    static constexpr double kStutterMs = 26.07600006675456;

    explicit StutterLog(PaceClock& clock = steady_pace_clock());

    std::function<void(double)> on_gap;
    bool print_speed = false;
    double long_gap_ms = 0;
    std::function<void(uint64_t, double)> on_long_gap;
    // Lines go to standard output unless a sink is given.
    std::function<void(const std::string&)> print;
    // QUARREND_STUTTER_LOG and VUZADUR_NET_TIMES, read once per run (at construction).
    bool log_stutters = false;
    bool log_wall_time = false;

    // The end of a frame; `restart`: the time since the previous mark is no gap.
    void mark_frame(uint64_t frame, bool restart);
    // A paced frame whose work ended `ms` past its deadline: logged (with the stutters) over
    // kLateMs.
    static constexpr double kLateMs = 2.0;
    void note_late(uint64_t frame, double ms);

    uint64_t stutters = 0;
    double run_longest_ms = 0;  // the run's longest gap (the end-of-run report)
    double longest_ms = 0;      // ... and the current second's
    bool started = false;
    uint64_t first_frame = 0, latest_frame = 0;
    int64_t first_mark = 0, latest_mark = 0;

private:
    void say(const char* format, ...);

    PaceClock& clock_;
    bool running_ = false;
    int64_t last_mark_ = 0;
    int64_t second_start_ = 0;
    uint64_t second_frame_ = 0;
    uint64_t second_stutters_ = 0;
};

// One board thread's pace record.
class FramePacer {
public:
    FramePacer(PaceShared& shared, StutterLog& log, PaceClock& clock = steady_pace_clock(),
               NetPaceMemory& memory = process_net_pace());
    // Lines go to standard output unless a sink is given.
    std::function<void(const std::string&)> print;

    uint64_t this_board = 0;
    uint64_t pacing_board = 0;  // this PC's own board in a network game, else 0
    bool was_pacing = false;
    bool rebase = false;
    int64_t origin_ns = 0;
    uint64_t origin_frame = 0;
    bool frame_timed = false;  // cleared by the run loop

    // The board thread's frame timing.
    double work_ms = 0;       // this frame's work: since the last pace ended, less excluded_ms
    double excluded_ms = 0;   // time the frame waited for inputs
    double wait_ms = 0;       // QUARREND_FRAME_SPLIT: time spent in the pace
    int64_t last_end = 0;
    bool frame_split = false;

    // Once a frame per board thread after its frame ran: measures the work, paces, notes the end.
    void time_frame(uint64_t frame);
    // The pace itself (frame: the pacing board's frames run).
    void pace_frame(uint64_t frame);

    // An arcade link over a room (unset otherwise): how long this PC's exchanges have waited for
    // the other PCs so far, in ns. Each PC paces its own frames, so the PCs whose frames come
    // first wait for the last one at every exchange; the pace moves their timelines later by a
    // part of what the exchanges keep waiting, until every PC's frames come together.
    std::function<int64_t()> link_waited;
    // ... and the link's own time, which every exchange waits however the frames come: the one-way
    // time and its spread to the farthest PC, in ns (unset: none).
    std::function<int64_t()> link_time;
    struct LinkAlign {
        size_t window = 8;         // frames whose least wait counts (one hiccup moves nothing)
        double gain = 0.25;        // the part of it the timeline moves
        int64_t slack_ns = 200'000;  // a wait this much over the link's time is noise
    } link_align;
    uint64_t link_moves = 0;       // frames whose timeline moved later
    int64_t link_moved_ns = 0;     // ... by this much in all

    // The timeline's deadline for a frame.
    int64_t deadline(uint64_t frame) const;
    // How long before a deadline the pace stops sleeping (without sleep pacing).
    int64_t wake_margin_ns() const { return wake_.margin(); }

private:
    void beat_watchdog();
    void say(const char* format, ...);
    bool behind_session(PaceNet& net, uint64_t frame);
    // The time sync's nudge of the timeline; true: this frame runs at once, unpaced.
    bool time_sync(PaceNet& net, uint64_t frame);
    void align_to_link();

    PaceShared& shared_;
    StutterLog& log_;
    PaceClock& clock_;
    NetPaceMemory& memory_;
    WakeMargin wake_;
    bool link_known_ = false;
    int64_t link_waited_at_ = 0;
    std::vector<int64_t> link_waits_;  // the last frames' waits, a ring of link_align.window
    size_t link_next_ = 0;
};
