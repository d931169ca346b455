#include "jit/tier_one.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "jit/cache.hpp"
#include "jit/loader.hpp"
#include "jit/translation_work.hpp"
#include "platform/thread.hpp"
#include "ppc/code_image.hpp"

namespace jit {

unsigned tier_one_workers(unsigned hardware_threads, unsigned boards, unsigned limit) {
    unsigned n = hardware_threads < 4 ? 1 : hardware_threads > boards + 1 ? hardware_threads - boards - 1 : 1;
    if (limit > 0) n = std::min(n, limit);
    return std::max(n, 1u);
}

TierOnePlan::TierOnePlan(llvm::orc::JITTargetMachineBuilder b) : builder(std::move(b)) {}
TierOnePlan::~TierOnePlan() = default;
TierOnePlan::TierOnePlan(TierOnePlan&&) noexcept = default;

TierOne::TierOne(TierOnePlan plan) : plan_(std::make_unique<TierOnePlan>(std::move(plan))) {
    thread_ = std::thread([this] { run(); });
}

TierOne::~TierOne() {
    stop();
    if (thread_.joinable()) thread_.join();
}

TierOne::Outcome TierOne::outcome() const {
    std::lock_guard guard(lock_);
    return outcome_;
}

TierOne::Outcome TierOne::wait() {
    if (thread_.joinable()) thread_.join();
    return outcome();
}

void TierOne::run() {
    platform::name_this_thread("jit tier 1", "the full-speed tier's translation, behind the game");
    TierOnePlan& p = *plan_;
    const char* priority = p.foreground ? "normal priority" : platform::lower_this_thread_priority();
    {
        std::lock_guard guard(lock_);
        outcome_.priority = priority;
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
    Outcome end;
    end.priority = priority;
    try {
        Options o;
        o.stop = &stop_;
        o.log = false;
        o.threads = static_cast<std::int32_t>(p.workers);
        if (!p.analysed) p.analysed = analyse(std::move(p.image), p.hooks, p.layout, p.builder, p.piece_words, o, nullptr, nullptr);
        CompiledParts compiled = compile_analysed(*p.analysed, p.builder, p.level, o, p.workers, !p.foreground);
        p.analysed.reset();
        if (stop_.load()) throw Cancelled();
        if (!write_cache(p.folder, compiled.objects)) {
            end.kind = Outcome::failed;
            end.error = "couldn't write the cache in " + p.folder.string();
        } else {
            end.kind = Outcome::done;
            end.cache_folder = p.folder;
            // The fast tier's entry is never loaded once the full-speed one is complete.
            if (!p.fast_folder.empty()) drop_cache_folder(p.fast_folder);
            if (p.clean_old) remove_old_folders(p.cache_root, p.folder);
        }
        if (p.load && !stop_.load()) {
            // Linked on this thread alone, at its priority; the game's code stays until every
            // board has left it.
            const auto link_start = std::chrono::steady_clock::now();
            std::shared_ptr<const LoadedCode> code = load_code(p.builder, object_buffers(std::move(compiled.objects)), 1, true);
            make_current(std::move(code));
            end.loaded = true;
            std::snprintf(line, sizeof line, "jit: tier 1 loaded in %.2f s; each board switches to it at its next frame end\n",
                          std::chrono::duration<double>(std::chrono::steady_clock::now() - link_start).count());
            say(line);
        }
    } catch (const Cancelled&) {
        end.kind = Outcome::stopped;
    } catch (const std::exception& e) {
        end.kind = Outcome::failed;
        end.error = e.what();
    }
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
        line[0] = 0;
    }
    say(line);
    std::lock_guard guard(lock_);
    outcome_ = std::move(end);
}

}  // namespace jit
