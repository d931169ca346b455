/*
 * Runs the full-speed translation on a thread of its own: it analyses the image, compiles the
 * parts, writes the cache entry and, if the plan asks for it, links the code and hands it over.
 * The handle and the thread share one State, with atomics for the stop flag and the part counts
 * and a mutex for the outcome and the phase flags. Changes that someone may wait for are announced
 * through its condition variable. At a quit, leave() waits at most for a cache write and detaches
 * a thread that is still busy. left_running counts such threads, and while it isn't zero the
 * process is ended directly.
 */
#include "jit/tier_one.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "jit/cache.hpp"
#include "jit/loader.hpp"
#include "jit/translation_work.hpp"
#include "platform/process.hpp"
#include "platform/thread.hpp"
#include "ppc/code_image.hpp"

namespace jit {

// Leaves one hardware thread for each board and one more: 8 threads and 2 boards give 5 workers.
// Comparing before subtracting keeps the unsigned difference from wrapping, so 4 threads and 3
// boards give 1. Fewer than 4 threads also give 1. A limit of 0 means no limit.
unsigned tier_one_workers(unsigned hardware_threads, unsigned boards, unsigned limit) {
    unsigned n = hardware_threads < 4 ? 1 : hardware_threads > boards + 1 ? hardware_threads - boards - 1 : 1;
    if (limit > 0) n = std::min(n, limit);
    return std::max(n, 1u);
}

TierOnePlan::TierOnePlan(llvm::orc::JITTargetMachineBuilder b) : builder(std::move(b)) {}
TierOnePlan::~TierOnePlan() = default;
TierOnePlan::TierOnePlan(TierOnePlan&&) noexcept = default;

namespace {

// Threads that leave() left and that are still running.
std::atomic<std::uint32_t> left_running{0};

}  // namespace

// Shared by the handle and the thread, so that a thread left at the quit keeps what it uses.
struct TierOne::State {
    std::unique_ptr<TierOnePlan> plan;
    std::atomic<bool> stop{false};
    // Atomic so that parts() can read them without the lock, as leave() and wait_for_parts() do
    // while they hold it. The difference of taken and done is what the code generator has in hand.
    std::atomic<std::uint32_t> done{0}, taken{0}, total{0};
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    Outcome outcome;        // under lock, as the rest
    bool writing = false;   // the cache entry is being written
    bool written = false;   // ... and is complete
    bool ended = false;
    // Set by leave() when it detaches the thread, and tells the thread to lower left_running at
    // its end.
    bool left = false;
};

TierOne::TierOne(TierOnePlan plan) : state_(std::make_shared<State>()) {
    state_->plan = std::make_unique<TierOnePlan>(std::move(plan));
    // The thread holds its own reference, so the State outlives the handle after a detach. The
    // lambda is mutable because it has to give that reference up itself.
    thread_ = std::thread([s = state_]() mutable {
        run(*s);
        bool was_left;
        {
            // Setting ended and reading left under one lock settles the race with leave(): either
            // leave() came first and this thread lowers the count, or leave() sees ended and
            // joins.
            std::lock_guard guard(s->lock);
            s->ended = true;
            was_left = s->left;
        }
        s->changed.notify_all();
        // Everything it held released first: after the count drops, the process may end the
        // ordinary way.
        s.reset();
        if (was_left) left_running.fetch_sub(1);
    });
}

// Waits for the thread to end unless leave() has detached it, after which it is no longer
// joinable.
TierOne::~TierOne() {
    stop();
    if (thread_.joinable()) thread_.join();
}

void TierOne::stop() { state_->stop.store(true); }

TierOne::Outcome TierOne::outcome() const {
    std::lock_guard guard(state_->lock);
    return state_->outcome;
}

// Sets no stop flag, so the translation runs to its own end. After a detach it returns whatever
// the outcome holds at that moment.
TierOne::Outcome TierOne::wait() {
    if (thread_.joinable()) thread_.join();
    return outcome();
}

TierOne::Parts TierOne::parts() const {
    // Taken is read after done, so that it is never below it.
    const std::uint32_t done = state_->done.load();
    return {done, state_->taken.load(), state_->total.load()};
}

// True once at least `done` parts are finished and another is being compiled. For 2, the counts 2
// done and 3 taken will do, while 3 and 3 keep waiting. A timeout or the thread's end gives false,
// even if the count was reached.
bool TierOne::wait_for_parts(std::uint32_t done, std::chrono::milliseconds bound) const {
    std::unique_lock guard(state_->lock);
    return state_->changed.wait_for(guard, bound, [&] {
        const Parts p = parts();
        return state_->ended || (p.done >= done && p.taken > p.done);
    }) && !state_->ended;
}

// Returns true if the thread is still running on its own, false if it has ended.
bool TierOne::leave() {
    State& s = *state_;
    {
        std::unique_lock guard(s.lock);
        // A second call neither detaches nor counts again, and only tells whether the thread is
        // still going.
        if (s.left) return !s.ended;
        s.stop.store(true);
        // The thread checks stop and sets writing under this same lock. With stop already set, no
        // write can begin once this wait is over.
        s.changed.wait(guard, [&] { return !s.writing; });
        if (!s.ended && thread_.joinable()) {
            s.left = true;
            // Raised before the lock is let go, so the thread can't see left and lower the count
            // first.
            left_running.fetch_add(1);
            const Parts p = parts();
            if (s.plan->log) {
                if (s.written)
                    std::printf("jit: tier 1 left at the quit while its code was linked; it is in the cache for the "
                                "next start\n");
                else if (p.total == 0)
                    std::printf("jit: tier 1 left at the quit before its compile; the next start compiles it again\n");
                else
                    std::printf("jit: tier 1 left at the quit with %u of %u parts compiled (%u in the code generator, "
                                "not waited for); the next start compiles it again\n",
                                p.done, p.total, p.taken - p.done);
                std::fflush(stdout);
            }
            thread_.detach();
            return true;
        }
    }
    if (thread_.joinable()) thread_.join();
    return false;
}

std::uint32_t tier_ones_left_running() { return left_running.load(); }

// Does nothing while no left thread is running. `before` may be null.
void end_now_if_tier_one_left(int code, void (*before)()) {
    if (left_running.load() == 0) return;
    if (before) before();
    platform::end_this_process_now(code);
}

void TierOne::run(State& s) {
    platform::name_this_thread("jit tier 1", "the full-speed tier's translation, behind the game");
    TierOnePlan& p = *s.plan;
    if (p.after_first_frames.count() > 0) wait_for_first_frames(p.after_first_frames, s.stop);
    const char* priority = p.foreground ? "normal priority" : platform::lower_this_thread_priority();
    {
        std::lock_guard guard(s.lock);
        s.outcome.priority = priority;
    }
    auto say = [&](const std::string& line) {
        if (!p.log) return;
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
    };
    char line[512];
    std::snprintf(line, sizeof line, "jit: tier 1 started: the full-speed code on %u worker%s at %s\n", p.workers,
                  p.workers == 1 ? "" : "s", priority);
    say(line);
    const auto start = std::chrono::steady_clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    // Filled in privately and published in one go at the end. That assignment replaces the whole
    // outcome, so the priority is set here again.
    Outcome end;
    end.priority = priority;
    try {
        Options o;
        o.stop = &s.stop;
        o.log = false;
        o.threads = static_cast<std::int32_t>(p.workers);
        // Each change is announced under the lock, so that a waiter between its check and its
        // sleep doesn't miss it.
        auto announce = [&s] {
            { std::lock_guard guard(s.lock); }
            s.changed.notify_all();
        };
        // A stage 3 report for part 0 carries the total, and every other one adds a finished part.
        // Adding, rather than storing the part number, keeps the count from going back when
        // workers' reports overtake each other.
        o.progress = [&s, announce](const Progress& at) {
            if (at.stage != 3) return;
            if (at.part == 0) s.total.store(at.parts);
            else s.done.fetch_add(1);
            announce();
        };
        o.part_taken = [&s, announce] {
            s.taken.fetch_add(1);
            announce();
        };
        if (!p.analysed) p.analysed = analyse(std::move(p.image), p.hooks, p.layout, p.builder, p.piece_words, o, nullptr, nullptr);
        CompiledParts compiled = compile_analysed(*p.analysed, p.builder, p.level, o, p.workers, !p.foreground);
        p.analysed.reset();
        {
            // The entry is written whole or not at all: a quit from here waits for it.
            std::lock_guard guard(s.lock);
            // A stop seen here still cancels the run with no entry begun. After this block the
            // flag isn't looked at until the write is over.
            if (s.stop.load()) throw Cancelled();
            s.writing = true;
        }
        // Clears the flag on every way out of the block, exceptions included. If it stayed set,
        // leave() would wait for ever.
        struct EndOfWriting {
            State& s;
            ~EndOfWriting() {
                {
                    std::lock_guard guard(s.lock);
                    s.writing = false;
                }
                s.changed.notify_all();
            }
        };
        {
            EndOfWriting end_of_writing{s};
            if (!write_cache(p.folder, compiled.objects)) {
                // A failed write doesn't end the run: the compiled objects are still in memory and
                // can be loaded below.
                end.kind = Outcome::failed;
                end.error = "couldn't write the cache in " + p.folder.string();
            } else {
                {
                    std::lock_guard guard(s.lock);
                    s.written = true;
                }
                end.kind = Outcome::done;
                end.cache_folder = p.folder;
                // The fast tier's entry is never loaded once the full-speed one is complete.
                if (!p.fast_folder.empty()) drop_cache_folder(p.fast_folder);
                if (p.clean_old) remove_old_folders(p.cache_root, p.folder);
            }
        }
        if (p.load && !s.stop.load()) {
            // Linked on this thread alone, at its priority; the game's code stays until every
            // board has left it.
            const auto link_start = std::chrono::steady_clock::now();
            std::shared_ptr<const LoadedCode> code = load_code(p.builder, object_buffers(std::move(compiled.objects)), 1, true);
            // Not after a quit: the boards it was for are going.
            std::lock_guard guard(s.lock);
            // Looked at again because linking takes time. leave() sets stop under this lock, so no
            // code is made current after it has returned.
            if (!s.stop.load()) {
                const double link_seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - link_start).count();
                if (const std::uint64_t at = test_swap_frame()) {
                    hold_code(std::move(code));
                    std::snprintf(line, sizeof line,
                                  "jit: tier 1 loaded in %.2f s; held back until the boards' frame %llu "
                                  "(QUARREND_TEST_SWAP_FRAME)\n",
                                  link_seconds, static_cast<unsigned long long>(at));
                } else {
                    make_current(std::move(code));
                    std::snprintf(line, sizeof line,
                                  "jit: tier 1 loaded in %.2f s; each board switches to it at its next frame end\n",
                                  link_seconds);
                }
                end.loaded = true;
                say(line);
            }
        }
    } catch (const Cancelled&) {
        // Reached by a stop during the analysis or compile, or just before the write. One noticed
        // at the load step only skips the load, and the kind stays as the write left it.
        end.kind = Outcome::stopped;
    } catch (const std::exception& e) {
        end.kind = Outcome::failed;
        end.error = e.what();
    }
    // An exception skips the reset after the compile, so both are let go here on every path.
    // Resetting an empty one does no harm.
    p.analysed.reset();
    p.image.reset();
    end.seconds = seconds();
    switch (end.kind) {
    case Outcome::done:
        std::snprintf(line, sizeof line, "jit: tier 1 done in %.2f s, in the cache (%s) for the next start\n",
                      end.seconds, end.cache_folder.string().c_str());
        break;
    case Outcome::stopped: std::snprintf(line, sizeof line, "jit: tier 1 stopped after %.2f s\n", end.seconds); break;
    default:
        // Said even when the log is off: the next start would translate again.
        std::snprintf(line, sizeof line, "jit: tier 1 failed after %.2f s: %s; the next start compiles it again\n",
                      end.seconds, end.error.c_str());
        std::fputs(line, stdout);
        std::fflush(stdout);
        // Empties the line so that say() below doesn't print the message a second time.
        line[0] = 0;
    }
    say(line);
    std::lock_guard guard(s.lock);
    s.outcome = std::move(end);
}

}  // namespace jit
