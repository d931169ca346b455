// The other cabinets of one-board mode. This PC runs only its own cabinet's board whole; every other
// cabinet of the room is a remote: the few bytes of game state that are its own (its camera, own
// variables, region image, link copy), from which its game-loop counts are run on the side, on
// this board with every write undone or on a worker's board, so that its link packets are made
// here.
//
// Game RAM here is the main board's 8 MB, big-endian, as the guest sees it. Addresses that come
// from RAM or a remote's state are read and written through the bus's checked paths, so a damaged
// state never reaches host memory outside the 8 MB.
//
// The files of this folder: cabinets (the data model and the guest hook), remote (one remote
// cabinet's record and the game's RAM layout), clock (the frame clock),
// frozen_net_board (a worker's copy of the net board), kept_records (own variables, kept records,
// slot making, shadow states), link_run (a remote's link packet made here), side_check (the
// workers' results against inline runs), worker and workers (the side-run workers' boards and
// threads, their hand-out and the snapshot of this board's RAM they start from), world_image (a
// cabinet's region image taken and written over RAM).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "jit/context.hpp"
#include "m3/bus/bus.hpp"
#include "run/remote/clock.hpp"
#include "run/remote/remote.hpp"
#include "tools/seat_timing.hpp"

namespace jit {
class LoadedCode;
}

namespace tools::remote {

// A RAM patch of a shadow state: a 16- or 32-bit value to write.
struct RamPatch {
    uint32_t address = 0;
    uint32_t width = 0;
    uint32_t value = 0;
    bool operator==(const RamPatch&) const = default;
};

// Everything that turns this board into a remote's board after a count.
struct ShadowState {
    std::vector<uint8_t> own_values, camera, region_image, link_copy, switches;
    std::vector<uint8_t> slot;  // 512 bytes, guest order
    std::vector<RamPatch> patches;
};

// The side runs' account.
struct SideStatistics {
    struct Routine {
        uint64_t calls = 0;
        double before_s = 0, call_s = 0, after_s = 0;
    };
    uint64_t link_runs = 0;
    uint64_t side_runs = 0;
    double side_seconds = 0;
    uint64_t undone_entries = 0;
    uint64_t long_world_steps = 0;
    uint64_t first_long_frame = 0;
    double wait_seconds = 0, hand_out_seconds = 0, net_board_seconds = 0;
    std::map<uint32_t, Routine> routine_times;
};

class Cabinets {
public:
    using Remote = remote::Remote;
    using Inputs = std::function<uint32_t(uint64_t board, uint64_t frame)>;

    class FrozenNetBoard;
    struct Worker;  // worker.hpp

    // What a side run executes on: the own board's context and bus, or a worker's.
    struct Runner {
        Cabinets* cabinets = nullptr;
        recomp::Context* context = nullptr;
        m3::Bus* bus = nullptr;
        SideStatistics* statistics = nullptr;
        bool active = false;
        bool tasks = false;
        bool drawing = false;
        bool worker = false;
        m3::Bus* worker_bus = nullptr;  // null on the own runner, whose writes are journaled
        uint32_t input = 0, previous_input = 0;
        uint64_t job_frame = 0, now = 0;
        Remote* remote = nullptr;
        std::vector<m3::Bus::LoggedByte> undo;
        // A worker's own record of what its passes found (the own runner's go to the Cabinets).
        struct LostCount {
            uint32_t n = 0, count = 0;
            Remote* remote = nullptr;
        };
        std::vector<LostCount> lost_counts;
        std::vector<uint32_t> record;
        std::string problem;

        // The side run's guest hook.
        void hook(uint32_t pc);
        // The input interrupt of a side run's frame: the input words as the game's interrupt
        // leaves them, then the game's interrupt routine called on `registers`.
        void interrupt(uint32_t inputs, const recomp::Registers& registers);
    };

    // One remote's counts for a worker: found on the game thread, so that workers never ask the
    // clock or the inputs.
    struct Job {
        Remote* remote = nullptr;
        uint32_t count = 0;  // the last count to run
        uint32_t n = 0;      // how many, 1 to 8
        uint64_t frame = 0;
        uint32_t input = 0;
        uint32_t previous_input = 0;
        uint64_t now = 0;
    };

    // A job's result as the inline run of the side check left it.
    struct SideCopy {
        Remote* remote = nullptr;
        Remote copy;
        std::vector<uint32_t> record;
        uint32_t count = 0;
    };

    // Per count: the first four player records' fields and the seat mask word.
    struct PlayerFrame {
        struct Record {
            uint32_t first = 0, w44 = 0, h2a = 0, h74 = 0, h76 = 0;
        };
        std::array<Record, 4> records{};
        uint32_t mask = 0xFFFFFFFF;
    };
    struct LinkWords {
        std::array<uint32_t, 36> words{};
        bool complete = false;
    };

    // The state that a rollback of this board keeps with each of its snapshots.
    struct Kept {
        std::vector<Remote> remotes;
        std::map<uint32_t, PlayerFrame> player_frames;
        std::map<uint32_t, LinkWords> link_words;
        std::vector<uint32_t> record;
        std::map<uint32_t, std::vector<recomp::Registers>> register_log;
        std::vector<uint8_t> master_ram;
        recomp::Registers master_registers{};
        uint32_t master_msr = 0;
    };

    Cabinets(recomp::Context& context, m3::Bus& bus, Clock& clock, uint64_t own_board, Inputs inputs,
             uint64_t first_cycle);
    ~Cabinets();
    Cabinets(const Cabinets&) = delete;
    Cabinets& operator=(const Cabinets&) = delete;

    void add_remote(uint64_t board, int lag, std::function<bool(uint64_t, uint32_t, Seed&)> seed_source);
    Remote* find_remote(uint64_t board);

    // Lets the workers finish their batch and takes in what they found (their statistics, lost
    // frames, first problem and the last job's record), then the side check's comparison; every
    // entry point that touches remotes calls it first.
    void wait_workers();
    // Hands a batch of jobs to the workers (made on first use): the snapshot brought up to this
    // board, each worker's devices, net-board copy and context taken from this board's, the jobs
    // dealt round robin and the workers woken, or run here with QUARREND_SIDE_INLINE. Returns the
    // seconds spent handing out so far (0.0 when run here).
    double start_workers(std::vector<Job> jobs);
    // One worker's batch on the calling thread: its RAM brought up to the snapshot, then its jobs.
    void run_jobs_here(Worker& worker);
    // A job's counts run on `runner` for `remote` (the job's, or the side check's copy of it), the
    // whole step on the last, then what follows them.
    void run_job(Runner& runner, Remote& remote, const Job& job);
    // The worker thread's body: a batch each time it is woken, until told to stop.
    void worker_loop(Worker& worker);
    // The batch under way finished, then every worker stopped, joined and freed.
    void stop_workers();
    // The translation the own board runs, for a worker to hold: what `own_board_code` gives, else
    // the loader's current code when it is the own context's.
    std::shared_ptr<const jit::LoadedCode> own_code() const;

    // The byte at `address` as it would be on `remote`: its own value under the mask where the
    // address is an own variable.
    uint8_t own_byte(const Remote& remote, uint32_t address) const;
    // The own-variable index of `address`, or -1.
    int own_index(uint32_t address) const;

    // The own board's guest hook at every hooked address. A result with a non-zero low byte tells
    // the caller that the dispatchers 0x492AC and 0x33A6C were handled here; during a side run or
    // link run it is 1.
    uint32_t hook(uint32_t pc);
    // The side-run scheduler at the task dispatcher of count `count`: hand-back images and runs,
    // seeds, and each remote's counts up to this one (at most 8).
    void schedule(uint32_t count);

    // What the guest hook does at some of its addresses:
    // 0x6DA90: the first four player records' fields and the seat mask for the current count.
    void record_player_frame();
    // The link words of the next count from this board's RAM: at a count's end (complete), or at a
    // frame's step unless that count's end already kept them.
    void keep_link_words(bool complete);
    // 0x36E94, the end of a count: the hand-back's done images, and the next count's link words.
    void count_end();
    // 0x21C88, 0x22750, 0x26070: the game sets a camera mode; each remote's camera follows as
    // that cabinet's game would (without side runs only).
    void camera_mode(uint32_t pc);
    // The own bus's write watch over the camera record: the own camera's writes mirrored into
    // every remote's camera (without side runs only).
    void mirror_write(uint32_t address, uint32_t value, uint32_t size);
    static void mirror_write_watch(void* cabinets, uint32_t address, uint32_t value, uint32_t size) {
        static_cast<Cabinets*>(cabinets)->mirror_write(address, value, size);
    }
    // The side-run scheduler's steps for one remote at the dispatcher of count `count` (the
    // counts' runs come with the side runs):
    // a shadow's hand-back images, taken at the counts the hand-back asks for;
    void take_hand_back_images(Remote& remote, uint32_t count);
    // a remote without a camera seeded from its seed source; false when the seed is refused;
    bool seed_remote(Remote& remote, uint32_t count);
    // the remote's own values, camera and region image kept as its shadow after `last_count`.
    void keep_shadow(Remote& remote);
    // The workers (workers.cpp): how many to start, from QUARREND_SIDE_THREAD ("0..." none),
    // QUARREND_SIDE_WORKERS or the hardware threads less two for the game and its renderer; never
    // more than the remotes.
    static int choose_worker_count(const char* side_thread, const char* side_workers, unsigned hardware_threads,
                                   size_t remotes);
    // What a side run's guest code reads of this board's devices, copied onto a worker's bus at a
    // hand-out: the interrupt, bank, I/O, tile and DMA registers, the clock chip and the Real3D
    // status bit.
    static void copy_device_state(const m3::Bus& from, m3::Bus& to);
    // What follows a job's counts on the thread that ran them: the player's view bits cleared while
    // this board's record of it is empty, the count's view word (with side runs from this board's
    // record word and the remote's view bits, else by a view pass) and heading kept, and both
    // trimmed to the last 16 counts. A worker reads this board's word from the snapshot.
    void after_counts(Runner& runner, Remote& remote, uint32_t count);
    // Notes the n frames lost after `count` among the remote's lost frames.
    void mark_lost(Remote& remote, uint32_t count, uint32_t n);

    // The snapshot brought up to this board's RAM by the pages written since its last refresh,
    // or whole when it has none yet or the pages can't be told (workers.cpp); true when whole.
    bool refresh_snapshot();

    // A copy of the kept state, once the workers are done, and the state put back from one (the
    // remotes copied over element by element, keeping their storage where it is big enough).
    std::shared_ptr<Kept> keep();
    void put_back(const Kept& kept);

    // The remote's own machine speaks for it from now on.
    void mark_spoken(uint64_t board);
    // About how many bytes the remotes and the records hold.
    uint64_t kept_bytes();

    // How far the other seats' boards are ahead of this one, from their reports (heard within the
    // last second) and the room's plan: the largest lead in frames with the frame it puts that seat
    // at, and the furthest any seat has run from its start.
    struct SeatsAhead {
        uint64_t frames = 0, at = 0, floor = 0;
        bool valid = false;
        bool operator==(const SeatsAhead&) const = default;
    };
    static SeatsAhead seats_ahead(const tools::SeatReports& reports, const std::optional<net::TimingPlan>& plan,
                                  uint64_t own_seat, const std::array<uint64_t, 4>& start_frames = {});

    // One side pass of `remote` on `runner` (own_2d_pass.cpp): the remote's camera, own variables,
    // inputs and seat patched into the runner's RAM, the routine at `entry` run and its results
    // taken into the remote, then the runner's RAM and context put back as they were.
    //   0x492AC  the task dispatcher; with `whole` the count's world step (tasks, input interrupt,
    //            camera step, view word) and the outgoing slot and link bytes kept for `count`
    //   0x33A6C  the view word of the player record at `word_address` (0: the runner's r14) into
    //            `result`
    //   0x2C4DC  the camera routine, then the camera step
    //   0x62AF4  the 2D routine over the remote's region image
    // `last` takes the camera back; `whole` (or 0x62AF4) also writes and takes the region image.
    void run_pass(Runner& runner, Remote& remote, uint32_t entry, uint32_t* result, bool last, uint32_t count,
                  uint32_t word_address, bool whole);

    // A shadow handed back to side runs: its state taken from `ram` (the whole RAM of the board
    // that ran that cabinet until now) and the remote seeded from `seed`, with the view words and
    // link bytes of the seed's count from that RAM, so that its next link run can go at once. A
    // remote whose own machine speaks for it now is only marked spoken. A board without a remote
    // or a net board does nothing; a RAM image shorter than the board's throws.
    void take_back(uint64_t board, const Seed& seed, std::span<const uint8_t> ram, uint64_t frame);

    // The link packet `remote` would send at `frame`, made here (link_run.cpp): the remote's link
    // region, own variables and region image patched into this board's RAM, the game's link routine
    // run once as that cabinet on its net board, its results taken into the remote and every write
    // undone. This board's RAM, registers, cycle accounting, write log and net board are left as
    // they were.
    void link_run(Remote& remote, uint64_t frame);
    // The link run of `frame` unless the remote lost that frame, made now when the remote's view
    // of its link count is there, else left pending until it is.
    void link_or_defer(Remote& remote, uint64_t frame);
    // Once a frame of this board, at guest cycle `cycle`: the next count's link words kept, and
    // each linked remote's net board stepped to the frame's start, where that frame's link run is
    // made (or left pending until the remote's view of its link count is there), then on to
    // `cycle`.
    void frame_step(uint64_t frame, uint64_t cycle);
    // A linked remote's own machine reached `count` at `frame`: the link run of that frame made or
    // left pending, and its state kept as a shadow.
    void remote_reached(uint64_t board, uint32_t count, uint64_t frame, uint64_t cycle);

    // Kept records, own variables and shadow states (kept_records.cpp).
    void take_state(uint64_t board, m3::NetBoardDevice* device, std::span<const uint8_t> ram, uint64_t frame);
    void make_slot(Remote& remote, LinkArea& out, const LinkArea& reference, uint32_t count, uint64_t frame,
                   uint32_t previous_slot);
    bool shadow_state(uint64_t board, uint32_t count, ShadowState& out);
    void stop_remote(uint64_t board);
    void mark_take(uint64_t board);

    // The side check (side_check.cpp): each entry of `side_copies` against its live remote, one
    // line printed (and returned) for each that differs; the list is emptied.
    std::vector<std::string> compare_side_copies();
    // A worker's RAM against the snapshot it was brought up to; logs when they differ.
    bool worker_ram_differs(const uint8_t* worker_ram) const;

    std::function<void(uint64_t board, uint32_t count, std::vector<uint8_t>& camera)> kept_hook;
    recomp::Context& context;
    m3::Bus& bus;
    Clock& clock;
    uint64_t own_board;
    Inputs inputs;
    uint64_t first_cycle;
    std::vector<uint32_t> own_addresses;
    std::vector<uint8_t> own_masks;
    std::array<std::array<int, 4>, ram::records> kept_index{};  // +0x3F02, +0x3F22, +0x34A0, +0x34FC
    std::vector<Remote> remotes;
    std::map<uint32_t, PlayerFrame> player_frames;
    std::map<uint32_t, LinkWords> link_words;
    bool world_hold = false;
    bool camera_hold = false;
    bool linking = false;
    std::vector<uint32_t> record;
    bool side_runs = false;
    std::function<void(uint64_t board, LinkArea& area, uint32_t slot_offset)> slot_hook;
    std::function<void(uint64_t board, const std::function<void(uint64_t, uint8_t)>& write)> link_observer;
    std::shared_ptr<const std::vector<uint8_t>> base_image;
    std::map<uint32_t, std::vector<recomp::Registers>> register_log;
    bool master_shadow_running = false;  // the master shadow's count is being run
    recomp::Registers master_registers{};
    std::vector<uint8_t> master_ram;
    uint32_t master_msr = 0;
    SideStatistics statistics;
    std::string problem;
    int worker_count = -1;
    struct WorkerDeleter {
        void operator()(Worker* worker) const;
    };
    std::vector<std::unique_ptr<Worker, WorkerDeleter>> workers;
    // Set by the game's run, which holds the code its board runs; tier 1's swap frees code only
    // when no holder is left.
    std::function<std::shared_ptr<const jit::LoadedCode>()> own_board_code;
    std::vector<uint8_t> snapshot;  // the own RAM as of the last hand-out
    std::vector<uint64_t> snapshot_pages;  // the 4 KB pages it took at its last refresh
    int32_t ram_watcher = -1;              // this board's RAM watched for the snapshot alone
    bool snapshot_valid = false;
    int last_job_worker = -1;
    bool workers_busy = false;
    bool side_check = false;
    std::vector<SideCopy> side_copies;
    Runner own_runner;

    // Sets `problem` unless it already holds the first one.
    void note_problem(const std::string& text) {
        if (problem.empty()) problem = text;
    }
};

// The game-RAM byte addresses that belong to one cabinet, in their fixed order (built once).
const std::vector<uint32_t>& own_variable_addresses();

// The guest hook of a worker's context, with the worker's runner as its data.
void side_hook(uint32_t address, Cabinets::Runner& runner);

// The link step's order of the link area's slots: whether slot a's count word (0x1411DC + 512 x
// slot, big-endian) is below slot b's, unsigned. A word past the RAM's end is read through the bus.
bool slot_order(m3::Bus& bus, uint32_t a, uint32_t b);

// Link areas between the game's RAM (big-endian) and their host-order words, and their bytes in
// guest order.
LinkArea read_link_area(m3::Bus& bus);
LinkArea read_link_area(std::span<const uint8_t> ram);
inline uint8_t area_byte(const LinkArea& a, uint32_t offset) {
    return uint8_t(a[offset / 4 % ram::link_area_words] >> (24 - 8 * (offset % 4)));
}
inline void set_area_byte(LinkArea& a, uint32_t offset, uint8_t v) {
    uint32_t& w = a[offset / 4 % ram::link_area_words];
    const uint32_t shift = 24 - 8 * (offset % 4);
    w = (w & ~(0xFFu << shift)) | uint32_t(v) << shift;
}
inline uint32_t area_word(const LinkArea& a, uint32_t offset) { return a[offset / 4 % ram::link_area_words]; }
inline void set_area_word(LinkArea& a, uint32_t offset, uint32_t v) { a[offset / 4 % ram::link_area_words] = v; }

}  // namespace tools::remote
