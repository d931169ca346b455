// The side-run workers: their boards and threads, the hand-out of a batch of jobs, the batch on a
// worker and the merge of what the workers found; and the snapshot of this board's RAM that the
// workers bring their boards up to, kept current by the pages this board wrote since the last
// hand-out.
#include "run/remote/worker.hpp"

#include "jit/game_hooks.hpp"
#include "m3/state/tracked_memory.hpp"
#include "platform/thread.hpp"
#include "run/remote/side_call.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace tools::remote {

namespace {

// A page into the snapshot with streaming stores: the snapshot's lines are not read before they
// are written, and the copy leaves the cache to the game.
void copy_page(uint8_t* to, const uint8_t* from, size_t length) {
    // The streaming store faults on a target that isn't 16-byte aligned, and the loop moves 64
    // bytes a turn, so a length such as 100 would run 28 bytes past the end. Either case takes the
    // plain copy. The source may lie anywhere, as it is read with unaligned loads.
    if (length % 64 != 0 || reinterpret_cast<uintptr_t>(to) % 16 != 0) {
        std::memcpy(to, from, length);
        return;
    }
    for (size_t i = 0; i < length; i += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 48), d);
    }
}

// A view of the rows, not a copy: they must outlive the board that uses them, which is why a
// worker holds on to its translation.
std::span<const jit::EntryRow> functions_of(const recomp::Context& c) { return {c.function_rows, c.function_row_count}; }
std::span<const jit::EntryRow> blocks_of(const recomp::Context& c) { return {c.block_rows, c.block_row_count}; }

// The side runs' hook, then the game's own, as on this board.
uint32_t worker_hook(recomp::Context* context, uint32_t address, void* runner) {
    // The side runs' hook sees the address first, but what translated code gets back is the game
    // hook's answer alone.
    side_hook(address, *static_cast<Cabinets::Runner*>(runner));
    return recomp::game_hook(context, address, nullptr);
}

recomp::BoardSettings worker_settings() {
    recomp::BoardSettings settings;
    settings.game_hook = false;
    settings.netboard_real = false;
    return settings;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// The board keeps pointers to this object's `dirty` and `runner`, and the runner one to
// `statistics`, so a worker must stay where it was made. `code` is declared before `board` and
// therefore outlives it on destruction. The runner's `cabinets` is not set here: start_workers
// does it before the thread starts.
Cabinets::Worker::Worker(const m3::Bus& own_bus, const recomp::Context& own_context,
                         std::shared_ptr<const jit::LoadedCode> code_)
    : code(std::move(code_)), board(*own_bus.roms, functions_of(own_context), blocks_of(own_context), worker_settings()) {
    m3::Bus& b = board.bus();
    std::memcpy(b.inputs, own_bus.inputs, sizeof b.inputs);
    b.serial_direct = own_bus.serial_direct;
    b.dma_timed = own_bus.dma_timed;
    auto frozen = std::make_unique<FrozenNetBoard>();
    net_board = frozen.get();
    b.net_board = std::move(frozen);
    b.dirty_pages = dirty.data();
    recomp::Context& c = board.context();
    c.hook = worker_hook;
    c.hook_data = &runner;
    runner.context = &c;
    runner.bus = &b;
    runner.worker_bus = &b;
    runner.worker = true;
    runner.statistics = &statistics;
}

// `dirty` is declared after `board` and destroyed before it, so the bus must let go of the array
// first.
Cabinets::Worker::~Worker() { board.bus().dirty_pages = nullptr; }

void Cabinets::WorkerDeleter::operator()(Worker* worker) const { delete worker; }

// Waits for the batch under way and merges it, then ends the threads one by one. Each is joined
// before the list is cleared, since destroying a std::thread that is still joinable terminates the
// program.
void Cabinets::stop_workers() {
    wait_workers();
    for (const auto& w : workers) {
        {
            std::lock_guard lock(w->mutex);
            // Set under the mutex: otherwise the worker could test its condition, miss the change
            // and go to sleep after the notify.
            w->stop = true;
        }
        w->work.notify_one();
        if (w->thread.joinable()) w->thread.join();
    }
    workers.clear();
}

// The current translation counts only if its function rows are the very ones this board's context
// runs. Otherwise the result is null, as holding that translation would not keep the rows in use
// alive.
std::shared_ptr<const jit::LoadedCode> Cabinets::own_code() const {
    if (own_board_code) return own_board_code();
    std::shared_ptr<const jit::LoadedCode> code = jit::current_code();
    return code && code->functions().data() == context.function_rows ? code : nullptr;
}

// Returns at once when no batch is out. Otherwise it first waits for all workers and only then
// merges, so statistics, problems and lost counts are read while the worker threads sleep. Taking
// each mutex after `busy` went false is what makes their writes visible here.
void Cabinets::wait_workers() {
    if (!workers_busy) return;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& w : workers) {
        std::unique_lock lock(w->mutex);
        w->done.wait(lock, [&] { return !w->busy; });
    }
    workers_busy = false;
    statistics.wait_seconds += seconds_since(start);
    for (const auto& w : workers) {
        SideStatistics& s = w->statistics;
        statistics.side_seconds += s.side_seconds;
        statistics.side_runs += s.side_runs;
        for (const auto& [entry, t] : s.routine_times) {
            SideStatistics::Routine& into = statistics.routine_times[entry];
            into.calls += t.calls;
            into.before_s += t.before_s;
            into.call_s += t.call_s;
            into.after_s += t.after_s;
        }
        if (s.long_world_steps) {
            // The earliest frame wins, and a total of zero means none is noted yet. With 2 long
            // steps from frame 900 on one worker and 1 from frame 850 on another, the sum is 3 and
            // the frame 850.
            if (statistics.long_world_steps == 0 || s.first_long_frame < statistics.first_long_frame)
                statistics.first_long_frame = s.first_long_frame;
            statistics.long_world_steps += s.long_world_steps;
        }
        for (const Runner::LostCount& lost : w->runner.lost_counts) mark_lost(*lost.remote, lost.count, lost.n);
        w->runner.lost_counts.clear();
        // The first problem found is kept: an earlier one stands, and a worker's own message goes
        // before its count of stray reads.
        if (problem.empty()) {
            if (!w->runner.problem.empty())
                problem = w->runner.problem;
            else if (w->net_board->stray_reads)
                problem = "a side run on a worker read the network board outside its copy (" +
                          std::to_string(w->net_board->stray_reads) + " reads)";
        }
        // Cleared after the merge, or the next wait would add this batch's figures a second time.
        s = {};
        w->runner.problem.clear();
    }
    // The record comes from the worker that had the batch's last job, as it would be left had the
    // jobs run one after another. The index is -1 when there was no job or they ran on this
    // thread.
    if (last_job_worker >= 0 && size_t(last_job_worker) < workers.size()) record = workers[size_t(last_job_worker)]->runner.record;
    if (!side_copies.empty()) compare_side_copies();
}

// Runs the `n` counts that end at `job.count`, oldest first: count 100 with n 3 gives 98, 99 and
// 100. Only the last is passed as the final one, and after_counts follows once for the whole job.
void Cabinets::run_job(Runner& runner, Remote& r, const Job& job) {
    runner.input = job.input;
    runner.previous_input = job.previous_input;
    runner.job_frame = job.frame;
    runner.now = job.now;
    for (uint32_t i = 0; i < job.n; ++i) {
        const bool final_count = i + 1 == job.n;
        run_pass(runner, r, 0x492AC, nullptr, final_count, job.count - job.n + 1 + i, 0, final_count);
    }
    after_counts(runner, r, job.count);
}

// Brings the worker's RAM up to the snapshot, then runs its jobs. After the first whole copy only
// the pages of the latest refresh are copied, which relies on two things: the runs put back what
// they wrote, and each worker takes part in each batch, even with no jobs. A worker passed over
// once would miss that batch's pages for good.
void Cabinets::run_jobs_here(Worker& w) {
    m3::Bus& b = w.board.bus();
    if (snapshot.size() == m3::Bus::ram_size) {
        if (!w.ram_copied) {
            std::memcpy(b.ram, snapshot.data(), m3::Bus::ram_size);
        } else {
            for (const uint64_t p : snapshot_pages) {
                const uint64_t at = p * m3::tracked_page_size;
                if (at < m3::Bus::ram_size)
                    std::memcpy(b.ram + at, snapshot.data() + at, std::min<uint64_t>(m3::tracked_page_size, m3::Bus::ram_size - at));
            }
        }
        w.ram_copied = true;
    }
    worker_ram_differs(b.ram);

    recomp::Context& c = w.board.context();
    const SavedContext handed_out(c);
    bool stopped = false;
    for (const Job& job : w.jobs) {
        // An exception that left the thread's function would terminate the program, so it becomes
        // a problem text that wait_workers hands on.
        try {
            run_job(w.runner, *job.remote, job);
        } catch (...) {
            // A pass left by something it doesn't catch: the board put back as the pass would
            // have, so that the batch's other jobs start where theirs should.
            restore_written_pages(b, snapshot);
            if (b.quiet) b.leave_quiet();
            handed_out.restore(c);
            w.runner.active = w.runner.tasks = w.runner.drawing = false;
            w.runner.remote = nullptr;
            w.runner.undo.clear();
            // Only the first failure of a batch is reported, and not over a problem the runner
            // already noted; the later jobs still run.
            if (!stopped && w.runner.problem.empty())
                w.runner.problem = "seat " + std::to_string(job.remote->board + 1) + ": a side-run worker stopped";
            stopped = true;
        }
    }
}

// Sleeps until there is a batch or the stop. The mutex is held only around the flags, not during
// the runs, so the game thread can block on it just briefly; `busy` goes false after the last
// job's results are in place.
void Cabinets::worker_loop(Worker& w) {
    platform::name_this_thread("side-run worker", "a side-run worker of one-board mode");
    for (;;) {
        {
            std::unique_lock lock(w.mutex);
            w.work.wait(lock, [&] { return w.busy || w.stop; });
            if (w.stop) return;
        }
        w.retired_code.reset();
        run_jobs_here(w);
        {
            std::lock_guard lock(w.mutex);
            w.busy = false;
        }
        w.done.notify_all();
    }
}

// Hands a batch to the workers, making them on first use, and returns the running total of
// hand-out time. It must first wait for the batch before: from there on it writes the workers'
// boards and job lists without a lock.
double Cabinets::start_workers(std::vector<Job> jobs) {
    wait_workers();
    const auto start = std::chrono::steady_clock::now();
    if (workers.empty() && worker_count > 0) {
        const std::shared_ptr<const jit::LoadedCode> code = own_code();
        // Only a worker whose thread runs is kept: the waits count on every one of them.
        workers.reserve(size_t(worker_count));
        for (int i = 0; i < worker_count; ++i) {
            std::unique_ptr<Worker, WorkerDeleter> w(new Worker(bus, context, code));
            w->runner.cabinets = this;
            w->thread = std::thread([this, p = w.get()] { worker_loop(*p); });
            // The space was reserved beforehand, so this can't reallocate and throw once the
            // thread is running.
            workers.push_back(std::move(w));
        }
    }
    // `workers_busy` stays false on this path, so the next wait_workers finds nothing to merge.
    if (workers.empty()) {
        // Nobody to hand them to: the counts run here, as without workers.
        last_job_worker = -1;
        for (const Job& job : jobs) run_job(own_runner, *job.remote, job);
        return statistics.hand_out_seconds;
    }
    // A snapshot taken whole comes with an empty page list, so each worker has to copy all of it
    // again.
    if (refresh_snapshot())
        for (const auto& w : workers) w->ram_copied = false;
    m3::NetBoardDevice* const net = bus.net_board_override ? bus.net_board_override : bus.net_board.get();
    // The network board is first run up to the present cycle; the frozen copies below would
    // otherwise hold an older state.
    if (net) net->run_until(bus.cycle());
    const size_t count = workers.size();
    // Jobs are dealt out in turn. With 5 jobs and 2 workers, worker 0 gets jobs 0, 2 and 4, worker
    // 1 gets 1 and 3, and the last job's worker is 4 % 2 = 0.
    last_job_worker = jobs.empty() ? -1 : int((jobs.size() - 1) % count);
    for (size_t i = 0; i < count; ++i) {
        Worker& w = *workers[i];
        copy_device_state(bus, w.board.bus());
        if (net) w.net_board->fill_from(*net);
        recomp::Context& c = w.board.context();
        // The own board has moved to another tier: the worker follows, between two batches.
        if (c.function_rows != context.function_rows || c.block_rows != context.block_rows) {
            try {
                w.board.switch_code(functions_of(context), blocks_of(context));
                // Exchanged only after the switch went through: if switch_code throws, `code`
                // still holds the translation the worker's board runs.
                w.retired_code = std::exchange(w.code, own_code());
            } catch (const std::logic_error& e) {
                note_problem(std::string("a side-run worker can't follow this board's code: ") + e.what());
            }
        }
        c.take_state_of(context);
        // The own board's frame timing is the game thread's: a worker's guest time stands still
        // but for the cycles its runs count.
        c.scheduler = nullptr;
        // Has to follow take_state_of, so that nothing of the own board's timing is left in the
        // worker. The largest 64-bit value stands for a due time that isn't reached.
        c.scheduler_due = ~0ull;
        w.jobs.clear();
        for (size_t j = i; j < jobs.size(); j += count) w.jobs.push_back(jobs[j]);
    }
    workers_busy = true;
    // With this variable set the batches run on the calling thread, one worker after another.
    // `busy` stays false, so the later wait passes at once but still merges the results.
    if (std::getenv("QUARREND_SIDE_INLINE")) {
        for (const auto& w : workers) run_jobs_here(*w);
        return 0.0;
    }
    for (const auto& w : workers) {
        {
            std::lock_guard lock(w->mutex);
            // Setting the flag under the mutex also publishes what was written to the worker
            // above: its thread reads the jobs and board state only after taking the same mutex.
            w->busy = true;
        }
        w->work.notify_one();
    }
    statistics.hand_out_seconds += seconds_since(start);
    return statistics.hand_out_seconds;
}

// A side_thread text starting with 0 turns workers off; then a given number counts, else the
// hardware threads less two. The result is capped at the remotes: 8 threads and 3 remotes give
// min(6, 3) = 3, 4 threads give 2. Text that doesn't start with a digit gives 0, which also keeps
// "-1" from wrapping to a huge count in strtoul. An unknown thread count of 0 is caught before the
// subtraction.
int Cabinets::choose_worker_count(const char* side_thread, const char* side_workers, unsigned hardware_threads,
                                  size_t remotes) {
    if (side_thread && side_thread[0] == '0') return 0;
    unsigned long count;
    if (side_workers)
        count = side_workers[0] >= '0' && side_workers[0] <= '9' ? std::strtoul(side_workers, nullptr, 10) : 0;
    else if (hardware_threads <= 1)
        count = 0;
    else if (hardware_threads == 2)
        count = 1;
    else
        count = hardware_threads - 2;
    return int(std::min<unsigned long>(count, remotes));
}

// Copies the device registers only. RAM reaches a worker through the snapshot, and the network
// board through its frozen copy.
void Cabinets::copy_device_state(const m3::Bus& from, m3::Bus& to) {
    to.pending = from.pending;
    to.enabled = from.enabled;
    to.crom_bank = from.crom_bank;
    to.bank_register = from.bank_register;
    to.io_control = from.io_control;
    std::memcpy(to.tile_regs, from.tile_regs, sizeof to.tile_regs);
    to.dma_source = from.dma_source;
    to.dma_dest = from.dma_dest;
    to.dma_data = from.dma_data;
    to.dma_status = from.dma_status;
    to.dma_control = from.dma_control;
    to.dma_busy = from.dma_busy;
    to.dma_done_at = from.dma_done_at;
    to.rtc = from.rtc;
    to.real3d_status_bit = from.real3d_status_bit;
}

// Notes what a remote's counts left behind: its view of its own player's record and its heading at
// `count`. A worker reads the record from the snapshot, because the game thread goes on writing
// this board's RAM meanwhile.
void Cabinets::after_counts(Runner& runner, Remote& r, uint32_t count) {
    const uint32_t record_address = ram::player_record(r.board);
    uint32_t here = 0;
    if (!runner.worker)
        here = bus.read32(record_address);
    else if (snapshot.size() == m3::Bus::ram_size && record_address <= m3::Bus::ram_size - 4)
        here = m3::Bus::load_be32(snapshot.data() + record_address);
    const int bits = own_index(record_address + 3);
    const bool has_bits = bits >= 0 && size_t(bits) < r.own_values.size();
    // An empty record has no player, so the remote's own bits in its low byte are dropped with it.
    if (here == 0 && has_bits) r.own_values[size_t(bits)] &= uint8_t(~own_masks[size_t(bits)]);
    if (count != r.tested_count) {
        uint32_t view = 0;
        // With side runs the view is put together without a pass: the record's word with its low
        // byte replaced by the remote's own bits 0x18. A word of 0x12345678 and own bits 0xFF give
        // 0x12345618.
        if (side_runs)
            view = here == 0 ? 0 : (here & ~0xFFu) | (has_bits ? r.own_values[size_t(bits)] & 0x18u : 0u);
        else
            run_pass(runner, r, 0x33A6C, &view, false, 0, record_address, false);
        r.views[{count, record_address}] = view;
    }
    // The heading is big-endian in the camera bytes: 0x12 followed by 0x34 is 0x1234.
    if (r.camera.size() == ram::camera_size) r.headings[count] = uint16_t(r.camera[ram::heading] << 8 | r.camera[ram::heading + 1]);

    // Parsed once, on first use; the language makes that initialisation safe when several workers
    // arrive together. Both ends are inclusive, and "300" alone leaves the end at 0, so nothing is
    // logged.
    static const std::pair<uint32_t, uint32_t> logged = [] {
        unsigned first = 0, last = 0;
        if (const char* text = std::getenv("ONEBOARD_OWN_LOG")) std::sscanf(text, "%u-%u", &first, &last);
        return std::pair<uint32_t, uint32_t>(first, last);
    }();
    if (std::getenv("ONEBOARD_OWN_LOG") && count >= logged.first && count <= logged.second) {
        const auto view = r.views.find({count, record_address});
        auto camera = [&](size_t i) { return i < r.camera.size() ? unsigned(r.camera[i]) : 0u; };
        std::printf("own: seat %zu count %u: heading %02x%02x, follows %02x%02x%02x%02x, its player's view bits %02x, its "
                    "word here %08x, view %08x (%s)\n",
                    size_t(r.board + 1), count, camera(42), camera(43), camera(74), camera(75), camera(76), camera(77),
                    has_bits ? unsigned(r.own_values[size_t(bits)]) : 0xFFFFFFFFu, here,
                    view != r.views.end() ? view->second : 0xFFFFFFFFu, count == r.tested_count ? "tested in its tasks" : "kept");
    }
    // Keeps the last 16 counts before this one: at count 100, entries below 84 go. The sum is made
    // in 64 bits, so a count near the top of 32 bits doesn't wrap and look old.
    std::erase_if(r.headings, [&](const auto& e) { return uint64_t(e.first) + 16 < count; });
    std::erase_if(r.views, [&](const auto& e) { return uint64_t(e.first.first) + 16 < count; });
}

// Adds the `n` frames after the base, skipping those already listed: base 500 with n 3 gives 501,
// 502 and 503. An overlapping loss therefore leaves no duplicates.
void Cabinets::mark_lost(Remote& r, uint32_t count, uint32_t n) {
    static const bool log = std::getenv("ONEBOARD_LOST_LOG") != nullptr;
    auto lost = [&](uint64_t f) { return std::find(r.lost_frames.begin(), r.lost_frames.end(), f) != r.lost_frames.end(); };
    // The frames after the one the remote reached `count` at.
    const uint64_t base = clock.frame_of(r, count);
    for (uint32_t i = 1; i <= n; ++i) {
        const uint64_t f = base + i;
        if (!lost(f)) r.lost_frames.push_back(f);
        if (log) std::printf("seat %zu: count %u: its frame %llu lost\n", size_t(r.board), count, (unsigned long long)f);
    }
}

// Returns true when the snapshot was taken whole and false when only the written pages were
// renewed; `snapshot_pages` then lists them for the workers. The whole copy is taken the first
// time, or when pages_written gives no usable answer.
bool Cabinets::refresh_snapshot() {
    constexpr uint64_t page = m3::tracked_page_size;
    if (snapshot_valid && snapshot.size() == m3::Bus::ram_size &&
        m3::pages_written(ram_watcher, bus.ram, m3::Bus::ram_size, snapshot_pages)) {
        for (uint64_t p : snapshot_pages) {
            const uint64_t at = p * page;
            if (at >= m3::Bus::ram_size) continue;
            copy_page(snapshot.data() + at, bus.ram + at, std::min<uint64_t>(page, m3::Bus::ram_size - at));
        }
        // Streaming stores are weakly ordered; without the fence a worker could be woken and still
        // read old bytes.
        _mm_sfence();  // the workers read the snapshot on other threads
        return false;
    }
    // The watch starts before the copy, so a write that comes after it counts as new and is not
    // lost between the two.
    m3::watch_pages(ram_watcher, bus.ram, m3::Bus::ram_size);
    snapshot.assign(bus.ram, bus.ram + m3::Bus::ram_size);
    snapshot_pages.clear();
    snapshot_valid = true;
    return true;
}

}  // namespace tools::remote
