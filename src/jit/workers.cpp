/*
 * Turns each part into object code on a set of threads that live only for one call. compile_parts
 * sizes the result vectors, sorts the part indexes and starts the workers, which draw positions in
 * that order from a shared atomic counter until it runs past the end. Each worker makes the part's
 * module if need be, optimises it, emits it and frees it. A failure or a stop request ends the
 * workers early, and only after all are joined does compile_parts throw or hand the results over.
 */
#include "jit/workers.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <cstdio>
#include <mutex>
#include <numeric>
#include <thread>

#include <llvm/IR/Verifier.h>
#include <llvm/Support/FileSystem.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/Target/TargetMachine.h>

#include "jit/compile.hpp"
#include "jit/target.hpp"
#include "platform/thread.hpp"

namespace jit {

namespace {

// One call's state, living on compile_parts' stack. The lock guards error, unmade and failed while
// workers run. The result vectors need no lock, as they are never resized then and each index is
// written by the one worker that drew it.
struct Shared {
    const llvm::orc::JITTargetMachineBuilder& builder;
    std::vector<TranslatedPart>& parts;
    const Options& options;
    const CompileSettings& settings;
    std::vector<std::vector<char>> objects;
    std::vector<double> seconds, cpu_seconds;
    std::vector<std::size_t> order;  // heaviest first, so that no large part starts last; those made after the others last
    std::atomic<std::uint64_t> next{0};
    std::atomic<std::uint32_t> finished{0};
    std::atomic<bool> dump_failed{false};
    std::mutex lock;
    std::string error;
    // Parts made by a worker that are not made yet, which a part made after the others waits for.
    std::size_t unmade = 0;
    bool failed = false;
    std::condition_variable made;
};

// Counts the calling thread alone, so a difference means something only between two calls on the
// same thread. 2 s and 500,000,000 ns give 2.5.
double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// False when a failure or a stop request came first. The stop flag is polled, as nothing signals it.
bool wait_for_the_others(Shared& s) {
    std::unique_lock guard(s.lock);
    while (s.unmade != 0 && !s.failed && !s.options.stopped()) s.made.wait_for(guard, std::chrono::milliseconds(50));
    // Checked again because any of the three conditions can end the loop; a stop gives false even
    // when all parts are made.
    return s.unmade == 0 && !s.failed && !s.options.stopped();
}

void one_made(Shared& s) {
    {
        // The count changes under the lock so that a waiter can't miss the change between testing
        // it and going to sleep.
        std::lock_guard guard(s.lock);
        --s.unmade;
    }
    s.made.notify_all();
}

// A dump that can't be written is reported once and otherwise ignored: it must not touch the
// translation.
void dump(Shared& s, std::size_t index, const char* suffix, const llvm::Module& module) {
    std::string path = s.settings.dump_folder + "/part" + std::to_string(index) + suffix + ".ll";
    std::error_code error;
    llvm::raw_fd_ostream out(path, error, llvm::sys::fs::OF_Text);
    if (!error) {
        module.print(out, nullptr);
        out.close();
        if (!out.has_error()) return;
        // An error still set when the stream is destroyed would make LLVM end the process.
        out.clear_error();
    }
    // exchange gives the old value, so of several workers failing at once just one prints.
    if (!s.dump_failed.exchange(true))
        std::fprintf(stderr, "jit: can't write the IR dump %s; dumping goes on where it can\n", path.c_str());
}

void work(Shared& s) {
    // Named, with a signal stack of its own, like every thread the program starts, so that a crash
    // while compiling still leaves its text.
    if (s.settings.background) {
        platform::name_this_thread("jit tier 1", "a compile worker of the full-speed tier, behind the game");
        platform::lower_this_thread_priority();
    } else {
        platform::name_this_thread("jit compile", "a translation's compile worker");
    }
    try {
        // One machine per worker, so no code generator state is shared between threads.
        auto machine = make_target_machine(s.builder);
        std::size_t count = s.parts.size();
        for (;;) {
            std::uint64_t taken = s.next.fetch_add(1);
            // The counter runs on past the count, as each worker that finds nothing left has still
            // added one.
            if (taken >= count) break;
            if (s.options.stopped()) break;
            std::size_t i = s.order[taken];
            if (s.options.part_taken) s.options.part_taken();
            auto start = std::chrono::steady_clock::now();
            const double cpu_start = thread_cpu_seconds();
            TranslatedPart& part = s.parts[i];
            if (part.make) {
                // Read before the maker runs, since the maker may overwrite the whole part, this
                // flag included.
                const bool after_others = part.after_others;
                // Can't deadlock, even with one worker: these parts sort last, so every part
                // waited for has already been taken. They don't wait for one another.
                if (after_others && !wait_for_the_others(s)) break;
                // Called from a copy of its own, so that a maker may fill in the whole part, its
                // maker included.
                std::function<void(TranslatedPart&)> make = std::move(part.make);
                part.make = nullptr;
                make(part);
                // Must match the parts counted into unmade by compile_parts, or the count would
                // never reach zero or would wrap below it.
                if (!after_others) one_made(s);
            }
            // verifyModule returns true for a broken module; the throw is caught below and ends
            // the whole compile.
            if (s.settings.verify && llvm::verifyModule(*part.module, &llvm::errs()))
                throw std::runtime_error("jit: part " + std::to_string(i) + " doesn't verify");
            if (!s.settings.dump_folder.empty()) dump(s, i, "", *part.module);
            if (s.settings.pipeline) optimise_module(*machine, *part.module, *s.settings.pipeline);
            else optimise_module(*machine, *part.module, s.options.opt_level);
            if (!s.settings.dump_folder.empty()) dump(s, i, "-opt", *part.module);
            s.objects[i] = emit_object(*machine, *part.module);
            // The module goes before the context it refers to. Freeing both here keeps memory down
            // while other parts compile.
            part.module.reset();
            part.context.reset();
            // Includes making the part, any wait for the others and the dumps; the CPU time leaves
            // out the time spent asleep.
            s.seconds[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            s.cpu_seconds[i] = thread_cpu_seconds() - cpu_start;
            std::uint32_t done = s.finished.fetch_add(1) + 1;
            // Called on the worker's thread, so calls can overlap and a higher count may arrive
            // before a lower one.
            if (s.options.progress) s.options.progress({3, done, static_cast<std::uint32_t>(count)});
        }
    } catch (const std::exception& e) {
        {
            std::lock_guard guard(s.lock);
            // If several workers fail, the last message stays.
            s.error = e.what();
            s.failed = true;
        }
        s.made.notify_all();
        // Makes every later draw land past the end, so the other workers stop after the part they
        // are on.
        s.next = s.parts.size();
    }
}

}  // namespace

std::vector<std::vector<char>> compile_parts(const llvm::orc::JITTargetMachineBuilder& builder,
                                             std::vector<TranslatedPart>& parts, const Options& options,
                                             const CompileSettings& settings, std::vector<double>* seconds,
                                             std::vector<double>* cpu_seconds) {
    Shared s{builder, parts, options, settings, {}, {}, {}, {}, {}, {}, {}, {}, {}};
    s.objects.resize(parts.size());
    s.seconds.resize(parts.size());
    s.cpu_seconds.resize(parts.size());
    // Adds 0 or 1 per part; parts that arrive with their module ready need no waiting for.
    for (const TranslatedPart& p : parts) s.unmade += p.make && !p.after_others;
    s.order.resize(parts.size());
    std::iota(s.order.begin(), s.order.end(), std::size_t{0});
    std::stable_sort(s.order.begin(), s.order.end(), [&](std::size_t a, std::size_t b) {
        // When just one of the two is a late part, the other goes first whatever the weights.
        if (parts[a].after_others != parts[b].after_others) return parts[b].after_others;
        return parts[a].weight > parts[b].weight;
    });
    // At least one worker, but no more than parts: 0 asked for 5 parts gives 1, 8 for 3 gives 3,
    // and no parts start no thread.
    std::size_t workers = std::min<std::size_t>(std::max(1u, settings.workers), parts.size());
    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) threads.emplace_back(work, std::ref(s));
    for (std::thread& t : threads) t.join();
    // A failure wins over a stop request that came as well.
    if (!s.error.empty()) throw std::runtime_error(s.error);
    // Workers that stopped early leave empty objects behind, so nothing is returned, even if the
    // stop came after the last part.
    if (options.stopped()) throw Cancelled();
    if (seconds) *seconds = std::move(s.seconds);
    if (cpu_seconds) *cpu_seconds = std::move(s.cpu_seconds);
    return std::move(s.objects);
}

}  // namespace jit
