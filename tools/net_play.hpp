// The record of one network game on this PC, between the session, the board threads and the run
// loop: the session's thread leaves requests in it, the board threads and the main loop answer
// them and keep their own marks here. One exists per network game, made when it starts and
// destroyed when it is left. The session's events reach it through the callbacks it hands the
// session (`session_callbacks`); the node check's record is filled when the boards start; the
// backups and the board copies come with their users.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/session/session.hpp"
#include "tools/seat_timing.hpp"

namespace tools {

class InputTable;
class NodeCheck;

class NetPlay {
public:
    using Log = std::function<void(const std::string&)>;
    // A kept every-board state: its frame and packed bytes.
    using KeptState = std::function<void(uint64_t frame, const std::vector<uint8_t>& packed)>;
    // A problem event for the game's history: kind, text, frame.
    using ProblemEvent = std::function<void(const std::string& kind, const std::string& text, uint64_t frame)>;

    NetPlay(InputTable& inputs, uint64_t value, Log log);
    NetPlay(const NetPlay&) = delete;
    NetPlay& operator=(const NetPlay&) = delete;

    // The game's start points both callbacks at the game's history; leaving empties them.
    void set_callbacks(KeptState kept, ProblemEvent problem);
    // Leaving: no more problem events (a call under way ends first).
    void drop_problem_event();
    void keep_state(uint64_t frame, const std::vector<uint8_t>& packed);
    void note_problem(const std::string& kind, const std::string& text, uint64_t frame);
    // With NET_BOARD_TRACE set (read once per process; set but empty counts), "board trace: "
    // and the text go to the log: how boards' states and backups move between the seats.
    void trace_board(const std::string& text) const;

    // The pacing step's last timed frame and its deadline (steady ns); {0, 0}: no mark yet.
    void set_paced_mark(uint64_t frame, int64_t deadline);
    std::pair<uint64_t, int64_t> paced_mark() const;

    // Lateness samples: while sampling, each other seat's input is timed against the moment our
    // paced timeline reached its frame (the pacing mark carried on at the game's rate), in ms
    // within 3 s either way, the newest 3,600 a seat kept. Turning sampling off empties them and
    // the mark, so that a later start times nothing against an old mark.
    static constexpr size_t kLatenessKept = 3600;
    static constexpr int kLatenessClampMs = 3000;
    void set_sampling(bool on);
    bool sampling_on() const { return sampling.load(); }
    // An input of `seat` for `frame` at `now` (steady ns); nothing unless sampling with a mark.
    void record_lateness(uint8_t seat, uint64_t frame, int64_t now);
    // Each other seat's jitter as we see its inputs: p95 - p50 of its samples (at least 0, at most
    // 3,000 ms), -32768 for our own seat and for a seat with fewer than 300 samples. Seat 0 in the
    // lowest 16 bits.
    uint64_t seat_jitter(uint64_t own_seat) const;
    struct LateStats {
        uint32_t n = 0;
        int32_t p5 = 0, p50 = 0, p95 = 0;
        bool operator==(const LateStats&) const = default;
    };
    // A seat's samples' count and percentiles; all 0 with none, or for a seat above 3.
    LateStats late_stats(uint64_t seat) const;
    // A copy of a seat's samples (none for a seat above 3).
    std::vector<int16_t> lateness_of(uint64_t seat) const;
    // The clock the samples are timed by (steady ns); tests set their own.
    std::function<int64_t()> clock;

    // Set when the boards start, for the arcade link's node check: whether a frame is final here
    // (no input of it may still change), and a frame's cycles of the main board's processor.
    using FrameFinal = std::function<bool(uint64_t frame)>;
    void set_timing(FrameFinal frame_final, uint64_t cycles_per_frame);
    std::pair<FrameFinal, uint64_t> timing() const;

    // A seat's lead over the others and the room's frame, from the session's view of the seats
    // (our seat's frame being our board's). Without a session: {0, 0} and no estimate.
    SeatLead seat_lead(uint64_t seat, uint64_t our_frame) const;
    Estimate room_frame_estimate(uint64_t our_seat) const;

    // The session's events, as this record takes them (the session calls them on its network
    // thread under its lock: they only store, queue and wake). The board states to and from
    // seats and the backups are left empty.
    net::Session::Callbacks session_callbacks();

    // The node check's record, filled at every start of the boards (under `node_lock`): the
    // boards run here, our seat (-1: only watching) and whether the boards have started. The
    // check is made at the first start and kept while these stay; its differences are problems
    // of kind "node", our packets go to the other seats as speak packets (final ones as room
    // message 25, provisional ones as datagrams).
    void start_node_check(uint64_t boards, int64_t own_seat, uint64_t cycles_per_frame,
                          std::function<bool(uint64_t frame)> settled);
    // A link packet that passed this PC's ring after the board at `position` (link time in cycles).
    void node_packet(size_t position, uint64_t number, uint64_t cycles, const std::vector<uint8_t>& bytes);
    std::shared_ptr<NodeCheck> node_check() const;
    // The check's summary line; empty before the boards started.
    std::string node_check_text() const;
    struct NodeRecord {
        uint64_t board_count = 0;
        int64_t own_seat = -1;
        uint8_t started = 0;
    };
    NodeRecord node_record() const;

    // What the session's events leave for the frame step and the main loop, under `play_lock`
    // (`play_changed` is notified after a start, an idle drop, a let-go, a step aside).
    struct SeatFrame {
        uint8_t seat = 0;
        uint64_t frame = 0;
        bool operator==(const SeatFrame&) const = default;
    };
    std::mutex play_lock;
    std::condition_variable play_changed;
    std::optional<net::StartInfo> start_info;     // the game's start
    std::optional<net::StartInfo> put_back_info;  // the room's record when we were put back in step
    std::array<uint8_t, 4> let_go{}, idle_held{};
    std::vector<SeatFrame> idle_drops, left_cabinet, steps_aside;
    std::vector<uint8_t> taken_seats, dropped_seats;
    std::map<uint8_t, uint64_t> taken_frames;  // all ones: not known yet
    // Set by the session's thread, taken by the frame step.
    std::atomic<bool> every_board_wanted{false}, put_back{false};
    std::atomic<uint64_t> desyncs{0};

    const uint64_t value;  // the network game's value
    const Log log;

    std::atomic<uint8_t> own_base{0};  // our first backup: 0 none, 1 waiting for our seat's frame, 3 whole as before
    InputTable* const inputs;
    std::mutex requests_lock;
    net::Session* session = nullptr;  // set once the game starts, before the boards run

private:
    mutable std::mutex node_lock;
    NodeRecord node_record_;
    std::shared_ptr<NodeCheck> node_check_;
    std::mutex problem_lock;  // guards both callbacks
    KeptState game_callback;
    ProblemEvent problem_event;
    mutable std::mutex timing_lock;
    FrameFinal timing_callback;
    uint64_t timing_value = 0;
    std::atomic<bool> sampling{false};
    mutable std::mutex pacing_lock;  // the mark and the samples
    uint64_t paced_frame = 0;
    int64_t paced_deadline = 0;
    std::array<std::deque<int16_t>, 4> lateness;
};

}  // namespace tools
