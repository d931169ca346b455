// The record of one network game on this PC, between the session, the board threads and the run
// loop: the session's thread leaves requests in it, the board threads and the main loop answer
// them and keep their own marks here. One exists per network game, made when it starts and
// destroyed when it is left. The session's events reach it through the callbacks it hands the
// session (`session_callbacks`); the node check's record is filled when the boards start; the
// backups and the board copies come with their users.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/session/session.hpp"
#include "tools/backup/copies.hpp"
#include "tools/backup/maker.hpp"
#include "tools/seat_timing.hpp"

namespace tools {

class InputTable;
class NodeCheck;

class NetPlay {
public:
    using Log = std::function<void(const std::string&)>;
    // Makes a backup message, on the backup sender's thread.
    using MakeBackup = std::function<std::vector<uint8_t>()>;
    // A kept every-board state: its frame and packed bytes.
    using KeptState = std::function<void(uint64_t frame, const std::vector<uint8_t>& packed)>;
    // A problem event for the game's history: kind, text, frame.
    using ProblemEvent = std::function<void(const std::string& kind, const std::string& text, uint64_t frame)>;

    NetPlay(InputTable& inputs, uint64_t value, Log log);
    // Stops the backup sender first: a job under way ends, those queued are dropped.
    ~NetPlay();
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
    // thread under its lock: they only store, queue and wake).
    net::Session::Callbacks session_callbacks();

    // Seats' requests for this board's state, under `requests_lock`. A request for a frame still
    // ahead waits for it; one for a frame passed that may still run again (at or after the re-run
    // frame) waits until that frame is final here, at most 256 frames; any other is gone by and
    // answered with the frame we are at. Each list keeps at most 64 requests a seat, so that a
    // seat asking every frame can't grow it without end.
    struct StateAsk {
        uint8_t seat = 0;
        uint64_t frame = 0;
        bool operator==(const StateAsk&) const = default;
    };
    static constexpr uint64_t kRerunReach = 256;
    static constexpr size_t kAsksKept = 64;
    // Slot 9: a seat asks for this board's state at a frame (`whole`: it holds no copy of it).
    void on_state_asked(uint8_t seat, uint64_t frame, bool whole);
    // Once a frame, at the frame end: records `now`, asks the seats queued for a whole board of
    // theirs, sorts the requests by what the frame now makes of them and returns the seats due
    // this board's state now, in the order asked (requests for `now` first). `seats`: the seats
    // whose inputs make a frame final; 0: none can be told final.
    std::vector<uint8_t> due_state_requests(uint64_t now, uint64_t seats);
    // Tells each gone-by request's seat the frame we are at (the 8-byte answer).
    void answer_gone_requests(uint64_t now);

    // Requests held until their frame is final here (rollback may still run it again): the seats
    // by their backup and the whole ones, and for these the board's state saved at the frame. At
    // most 4 held frames keep a saved state (each is a whole board); whole requests past them
    // wait among the deferred ones. A frame not final 900 frames on is asked again.
    static constexpr size_t kSavedHeld = 4;
    static constexpr uint64_t kFinalWithin = 900;
    using SaveState = std::function<void(std::vector<uint8_t>&)>;
    struct Held {
        std::vector<uint8_t> whole_seats, backup_seats;
        std::vector<uint8_t> saved;
        std::pair<uint64_t, uint64_t> counts{0, 0};
    };
    std::map<uint64_t, Held> held_states;  // by frame, under requests_lock
    // The seats to send the state by their backup and those to send it whole: a free seat, one
    // the session says wants it whole and one marked whole-next-time (which leaves the mark).
    std::pair<std::vector<uint8_t>, std::vector<uint8_t>> split_seats(const std::vector<uint8_t>& seats);
    // `by_backup`: the board has a backup maker, so seats holding a copy take its backup.
    void hold_until_final(uint64_t frame, const std::vector<uint8_t>& seats, std::pair<uint64_t, uint64_t> counts,
                          const SaveState& save, bool by_backup);
    // Once a frame: each held frame below `now` that `is_final` says is final goes (its backup
    // seats through the job `backup_job` makes, else asked again; its whole ones the saved state,
    // packed once). Without `is_final` nothing is final.
    using BackupJobFor = std::function<MakeBackup(uint64_t frame, const std::vector<uint8_t>& seats)>;
    void send_final_states(uint64_t now, const std::function<bool(uint64_t)>& is_final, const BackupJobFor& backup_job);
    // This board's state at `frame` now, saved and packed once, to each seat whole (the times
    // each step took logged a seat, so that slow sends show).
    void send_whole_state(uint64_t frame, const std::vector<uint8_t>& seats, std::pair<uint64_t, uint64_t> counts,
                          const SaveState& save);
    // A board state's body: the ring's two counts, then the saved state packed.
    static std::vector<uint8_t> state_body(std::pair<uint64_t, uint64_t> counts, const std::vector<uint8_t>& saved);
    // Where a board state body goes; the session's send unless a test sets its own.
    std::function<void(uint8_t seat, uint64_t frame, const std::vector<uint8_t>& body)> state_out;
    // The smallest frame a rollback re-run may start from, when rollback runs (set before the
    // boards start).
    std::function<uint64_t()> rerun_from;
    std::atomic<uint64_t> due_frame{0};  // the frame the last due pass ran at
    std::vector<StateAsk> pending_requests, deferred_requests, gone_by_requests;
    std::set<uint8_t> whole_next_time;  // seats to get the whole state next time, not a backup
    std::set<uint8_t> whole_backup_next;  // seats that asked for our whole board: a whole backup, once
    std::vector<uint8_t> whole_asked;   // seats asked for their whole board at the next frame end
    std::map<uint8_t, uint64_t> gone_by_frames;  // the highest frame a seat told us our ask had gone by at

    // The boards start (again, from a state): the states held until final refer to frames no longer
    // kept, so their seats are told gone by (they ask again); the ring's counts at frame ends go,
    // and the frame the last due pass ran at is none yet.
    void boards_start_again();

    // The link ring's two counters at a board's frame ends (taken, sent), under `requests_lock`,
    // the newest 16 frames a board: a base or a copy made at one of them carries them.
    static constexpr size_t kCountsKept = 16;
    void note_board_frame(size_t board, uint64_t frame, uint64_t taken, uint64_t sent);
    void record_ring_counters(size_t board, uint64_t frame, uint64_t taken, uint64_t sent) {
        note_board_frame(board, frame, taken, sent);
    }
    std::optional<std::pair<uint64_t, uint64_t>> counts_at(size_t board, uint64_t frame);

    // The other seats' boards as their backups make them, and their inputs after.
    backup::Copies copies;
    // Our copy of the board is of no use: dropped with its expected whole, and its seat asked for
    // the whole board at the next frame end.
    void ask_board_whole(size_t board);
    // Slot 13: a seat's packed backup of its board. Refused (or not from a seat): the seat is asked
    // for its whole board. NET_BACKUPS_IN logs each.
    void on_backup_came(uint8_t seat, uint64_t frame, const std::vector<uint8_t>& packed);

    // The boards' states seats sent us, by (seat, frame): one body a frame, the newest 4 frames a
    // seat (the oldest frame goes). A body of 8 bytes is the frame the seat is at, our ask having
    // gone by there; 16 bytes the board's counts, the state to come from its backup; longer, the
    // counts and the packed state.
    static constexpr size_t kMailboxKept = 4;
    std::mutex mailbox_lock;
    std::condition_variable mailbox_changed;
    std::map<std::pair<uint8_t, uint64_t>, std::vector<uint8_t>> mailbox;
    // Slot 10 (the session's expected board state).
    void on_board_state(uint8_t seat, uint64_t frame, std::vector<uint8_t> body);

    // One-board mode's use of the mailbox, all under `mailbox_lock`. A seat whose player left has
    // its gone flag set, which ends a wait for its state at once. The frame-heard table holds the
    // frame each board was last heard at (a bound on the frame its state is asked for); the
    // state-frame table the frame from which a board's seat is taken again (open before it).
    std::array<bool, 4> seat_gone_flags{};
    std::map<uint64_t, uint64_t> frame_heard;   // board -> frame
    std::map<uint64_t, uint64_t> state_frames;  // board -> frame
    // Sets or clears a board's gone flag and wakes the waits on the mailbox.
    void set_seat_gone(uint64_t board, bool gone);
    // Raises a board's frame in the frame-heard table (it never goes back).
    void note_frame_heard(uint64_t board, uint64_t frame);
    // Takes out the body the session put in the mailbox for exactly (board, frame), waiting for
    // it at most `wait` on the steady clock alone (a wall clock set back must not hold a board
    // thread), and no longer once the board's gone flag is set. Nothing when it didn't come.
    static constexpr std::chrono::milliseconds kFetchWait{30000};
    std::optional<std::vector<uint8_t>> take_board_state(uint64_t board, uint64_t frame,
                                                         std::chrono::milliseconds wait = kFetchWait);
    // Whether the body for (board, frame) is in, waiting at most `wait` on the steady clock.
    bool board_state_in(uint64_t board, uint64_t frame, std::chrono::milliseconds wait);

    // A seat's state of only the head (16 bytes) is its backup at that frame: the copy here of the
    // seat's board at that very frame is kept for it as it comes, by (seat, frame), under
    // `mailbox_lock`; a seat's entries 600 frames older than its newest go.
    static constexpr uint64_t kKeptBackupSpan = 600;
    std::map<std::pair<uint8_t, uint64_t>, backup::Copy> kept_backups;
    // The copy of the seat's board at exactly `frame`: the one kept as the state came, else the
    // seat's current copy once it reaches the frame (waiting up to 5 s while the seat's whole copy
    // is on its way). Nothing when no copy here is of that frame.
    static constexpr std::chrono::milliseconds kKeptBackupWait{5000};
    std::optional<backup::Copy> take_kept_backup(uint64_t seat, uint64_t frame);

    // One-board mode keeps three copies of each other board, so that a board gone can run on from
    // a copy at or before the frame it is asked at (under the copies' mutex).
    static constexpr uint64_t kOneBoardCopiesKept = 3;
    void keep_one_board_copies();
    // This PC steps aside after `frame` (too slow for the room): its seat's inputs idle from the
    // frame after in the game's table and in the copies' (as the other PCs' tables hold it), and
    // the node check compares none of its packets past the frame.
    void step_aside_holds(uint64_t seat, uint64_t frame);

    // The hooks one-board mode's set-up fills in for network play and the node check (empty
    // outside one-board mode; tested before a call). The smallest frame a whole state is awaited
    // for (+1; all ones: none), this board's frame, a run again from a frame the node check found
    // wrong, whether a frame may be let go (no hand-back waits at or after it), a frame held open
    // and let go, and a board's input at a frame (24 bits active high, bit 32 set: present).
    std::function<uint64_t()> needed_frame;
    std::function<uint64_t()> own_frame;
    std::function<void(uint64_t frame)> run_again_node;
    std::function<bool(uint64_t frame)> frame_free;
    std::function<void(uint64_t frame)> hold_frame;
    std::function<void(uint64_t frame)> release_frame;
    std::function<std::optional<uint64_t>(uint64_t board, uint64_t frame)> board_input;

    // Backups of this board to seats, packed (zstd, level 3) and handed to the session on a
    // thread of their own, in order. A seat's count of backups queued and not yet handed over
    // grows before the job is visible and drops only once the session has it: a seat at 0 has had
    // every backup queued for it. The first job starts the sender.
    void backup_queue(uint64_t frame, std::vector<uint8_t> seats, std::vector<uint8_t> message);
    // The same with the message made on the sender thread.
    void backup_queue(uint64_t frame, std::vector<uint8_t> seats, MakeBackup make);
    void start_backup_sender();
    // Asks the sender to stop and waits for it (from the sender itself: only asks); a job under
    // way ends, those queued are dropped, and later ones too: the session may be going.
    void stop_backup_sender();
    // Jobs handed to the session so far.
    uint64_t backup_jobs_sent() const;
    int32_t backups_waiting(uint8_t seat) const;
    // Nothing queued and nothing under way.
    bool backups_idle() const;
    // Where a packed backup goes; the session's send unless a test sets its own.
    std::function<void(uint8_t seat, uint64_t frame, const std::vector<uint8_t>& packed)> backup_out;

    // Whether this board's backup may be taken at the end of `frame`: the maker idle and 120
    // frames past its last one, our seat ours and caught up, our first backup not awaited, and with
    // rollback the frame final here (every input in, none wrong at or before it). With BACKUP_LOG
    // set, every 300th frame says why backups are held up.
    static constexpr uint64_t kBackupEvery = 120;
    // Whether `frame` is final here: always without rollback, else every input of it in (the first
    // `seats` seats') and none wrong at or before it.
    bool final_here(bool rollback, uint64_t seats, uint64_t frame);
    bool backup_may_be_taken(const backup::Maker& maker, bool rollback, uint64_t seats, uint64_t frame);
    // This board as the backup step sees it.
    struct BackupBoard {
        size_t own_board = 0;
        uint64_t seats = 0;     // boards in the game
        m3::BoardStateFn walk;  // the board without its sound
        std::function<std::pair<uint64_t, uint64_t>()> ring_counts;  // taken, sent; null: no ring
        std::function<void()> ring_backed_up;  // drops the ring's log of the packets the board took
    };
    // At the board's snapshot point after a frame `backup_may_be_taken` allowed (the caller set the
    // maker busy when it asked): the maker takes the board and every other seat and one-board
    // spectator is served. Seats
    // holding our last backup share one changes message (a seat held meanwhile gets its own, every
    // page since); those with a backup still queued or a full channel are held; those holding an
    // older one get the changes since it; the rest share one whole message. `settled`: the state
    // the maker kept at `frame` (now final) is taken instead of the board's.
    void backup_step(backup::Maker& maker, const BackupBoard& board, uint64_t frame, bool settled = false);
    // The one-board spectators served with the seats (16 + slot); the session's unless a test sets
    // its own.
    std::function<std::vector<uint8_t>()> one_board_watchers;
    // The backup jobs of requests held until final: the state kept for the frame goes into the
    // maker and one message serves the seats (the changes since the backup they all hold, else the
    // whole); none when the maker can't be brought to that frame.
    BackupJobFor backup_job_factory(backup::Maker& maker, const BackupBoard& board);
    // The frame of the last backup of this board each seat was given or made itself, under
    // requests_lock.
    std::map<uint8_t, uint64_t> seat_backup_frames;
    // Our first backup, made at our seat's frame: each other seat waiting for its base makes its
    // own copy there, so from it on it is served changes.
    void first_backup_made(uint64_t frame, uint64_t seats, size_t own_board);

    // The node check's record, filled at every start of the boards (under `node_lock`): the
    // boards run here, our seat (-1: only watching) and whether the boards have started. The
    // check is made at the first start and kept while these stay; its differences are problems
    // of kind "node", our packets go to the other seats as speak packets (final ones as room
    // message 25, provisional ones as datagrams).
    void start_node_check(uint64_t boards, int64_t own_seat, uint64_t cycles_per_frame,
                          std::function<bool(uint64_t frame)> settled);
    // A link packet the ring passed to board `receiver` (`due`: its link time): kept in that board's
    // packet history, so that a run on from its copy takes it too. Our own board has no copy here.
    // A board keeps at most its newest kPacketsKept (some ten seconds of the link at 53 packets a
    // frame, five backups' worth): the copies trim it as backups come, but a board with no copy yet,
    // or whose seat sends no more, would grow without end.
    static constexpr size_t kPacketsKept = 32768;
    void ring_packet(size_t receiver, uint64_t seq, uint64_t due, const std::vector<uint8_t>& bytes);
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

    // Our first backup: none, waiting for our seat's frame, made here, or given up (the whole
    // board sent as before).
    enum OwnBase : uint8_t { kNoBase = 0, kBaseWaiting = 1, kBaseMade = 2, kBaseGivenUp = 3 };
    std::atomic<uint8_t> own_base{kNoBase};
    // Join bases: the last taking frame acted on, and the seats whose view is free or idle (ours
    // too while our cabinet is ours), one bit a seat.
    std::atomic<uint64_t> heard_taking_frame{0};
    void set_base_seats(uint8_t seats);
    uint8_t base_seats() const;
    // The frame a cabinet is taken at: ours when we join (`ours` set), else the newest known of a
    // seat's (0: none); and the one known for `seat` (0: none).
    uint64_t taking_frame(bool* ours = nullptr);
    // Our taking frame when we join; the session's catch-up frame unless a test sets its own.
    std::function<uint64_t()> own_taking_frame;
    uint64_t taken_at(uint8_t seat);
    InputTable* const inputs;
    std::mutex requests_lock;
    net::Session* session = nullptr;  // set once the game starts, before the boards run

private:
    mutable std::mutex base_seats_lock;
    uint8_t base_seats_ = 0;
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
    std::map<size_t, std::map<uint64_t, std::pair<uint64_t, uint64_t>>> board_counts;  // under requests_lock
    std::set<uint8_t> told_dropped;  // seats whose dropped requests were logged, under requests_lock
    // Under requests_lock: adds the request, the seat's oldest in the list dropped past kAsksKept.
    void keep_ask(std::vector<StateAsk>& list, StateAsk ask, const char* what);
    uint64_t rerun_frame();
    void send_state(uint8_t seat, uint64_t frame, const std::vector<uint8_t>& body);

    struct BackupJob {
        uint64_t frame = 0;
        std::vector<uint8_t> seats;
        std::vector<uint8_t> message;
        MakeBackup make;
    };
    void queue_job(BackupJob job);
    void run_backup_sender(std::stop_token stop);
    mutable std::mutex backup_lock;  // the jobs, the counts and the thread's start
    std::condition_variable_any backup_wake;
    std::deque<BackupJob> backup_jobs;
    std::map<uint8_t, int32_t> waiting_backups;
    int32_t jobs_under_way = 0;
    uint64_t backup_jobs_sent_ = 0;
    bool sender_closed_ = false;
    std::jthread backup_sender;  // last: it stops before the members it uses go
};

}  // namespace tools
