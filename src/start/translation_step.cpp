// The translation step: see translation_step.hpp.
#include "start/translation_step.hpp"

#include "jit/game_hooks.hpp"
#include "jit/prepare.hpp"
#include "jit/tier_one.hpp"
#include "m3/rom/game_spec.hpp"
#include "platform/thread.hpp"
#include "tools/watchdog.hpp"

#include <SDL.h>

#include <chrono>
#include <stdexcept>
#include <thread>

// The main thread reads these atomics while they change, and the three values aren't stored as one
// unit. It can see stage 3 while parts is still 0, a state progress_line has to accept.
void on_translation_progress(TranslationProgress& progress, tools::problems::Watchdog& watchdog,
                             const jit::Progress& report) {
    watchdog.progress.fetch_add(1, std::memory_order_relaxed);
    progress.stage.store(report.stage);
    if (report.stage == 3) {
        progress.parts.store(report.parts);
        progress.part.store(report.part);
    }
}

ProgressLine progress_line(int stage, unsigned part, unsigned parts) {
    switch (stage) {
    case 3: {
        ProgressLine line;
        // Stage 3 fills the bar from 0.1 to 0.98, where stage 4 goes on: part 5 of 10 gives 5 *
        // 0.88 / 10 + 0.1 = 0.54. With parts still 0 the bar stays empty instead of dividing by
        // zero.
        line.fraction = parts > 0 ? float(part) * 0.88f / float(parts) + 0.1f : 0.0f;
        line.text = "Part " + std::to_string(part) + " of " + std::to_string(parts);
        return line;
    }
    case 4: return {0.98f, "Starting..."};
    case 2: return {0.05f, "Reading the game's code..."};
    default: return {0.0f, "Reading the game's code..."};
    }
}

std::filesystem::path translation_cache_folder(const std::string& setting, const std::string& env_cache,
                                               const std::string& data_folder) {
    // The setting's bytes are taken as UTF-8, whatever the platform's own narrow encoding is.
    if (!setting.empty()) return std::filesystem::path(std::u8string(setting.begin(), setting.end()));
    if (!env_cache.empty()) return {};
    return std::filesystem::path(data_folder) / "jit-cache";
}

TranslationOutcome run_translation_step(const TranslationStep& step) {
    static const char* const kStep = "translating the game from the ROM set (the JIT)";
    tools::start_step(*step.watchdog, kStep);
    step.watchdog->set_step(kStep, 120);

    TranslationProgress progress;
    std::atomic<bool> stop{false}, done{false};
    jit::Options options;
    options.stop = &stop;
    options.cache_folder = step.cache_folder;
    options.threads = 0;
    options.opt_level = -1;
    options.use_cache = options.log = options.clean_old = true;
    options.boards = step.boards;
    options.switch_when_ready = true;
    std::atomic<bool> failed_once{false};
    // Captures this function's locals by reference, so they must outlive the translator: the join
    // below comes before the return. The exchange lets one report throw, even if several threads
    // report at once.
    options.progress = [&, slow = step.slow_ms, fail = step.fail](const jit::Progress& report) {
        on_translation_progress(progress, *step.watchdog, report);
        if (fail && !failed_once.exchange(true)) throw std::runtime_error("jit: a test failure (QUARREND_TEST_JIT_FAIL)");
        if (slow > 0) std::this_thread::sleep_for(std::chrono::milliseconds(slow));
    };

    TranslationOutcome out;
    const auto started = std::chrono::steady_clock::now();
    // While the thread runs, it writes out's cache_folder, tier_one and error, and the main thread
    // writes only drew. The main thread reads the thread's members after the join, so out needs no
    // lock.
    std::thread translator([&] {
        platform::name_this_thread("jit", "the game's translation (the JIT)");
        try {
            jit::Options mine = options;
            jit::PrepareResult result = jit::prepare(m3::game_spec(), *step.rom, mine, recomp::game_hook_addresses);
            out.cache_folder = std::move(result.cache_folder);
            out.tier_one = std::move(result.tier_one);
        } catch (const jit::Cancelled&) {
        } catch (const std::exception& e) {
            out.error = e.what();
            // An empty error means success further down, so a failure without a message needs a
            // text here or it would count as done.
            if (out.error.empty()) out.error = "an unknown failure";
        }
        done.store(true);
    });

    bool cancelled = false;
    while (!done.load()) {
        SDL_Event e;
        // Events are drained after a cancel too, since the loop runs until the translator has
        // noticed the stop request and set done.
        while (SDL_PollEvent(&e))
            if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) {
                stop.store(true);
                cancelled = true;
            }
        if (!cancelled && std::chrono::steady_clock::now() - started > std::chrono::milliseconds(300)) {
            ProgressLine line = progress_line(progress.stage.load(), progress.part.load(), progress.parts.load());
            show_translation_progress(*step.screen, line.fraction, line.text);
            out.drew = true;
        }
        SDL_Delay(16);
    }
    translator.join();
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // A cancel wins over an error, and over a translation that finished before it saw the stop
    // request.
    if (cancelled) out.kind = TranslationOutcome::cancelled;
    else if (!out.error.empty()) out.kind = TranslationOutcome::failed;
    return out;
}
