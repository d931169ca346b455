/*
 * Gets a game's translated code loaded and made current, from the cache when it can and by
 * analysing and compiling otherwise. Settings are completed from the environment first, then a
 * cache key is built per tier, giving one folder for full-speed code and one for fast code. The
 * full-speed folder is tried first, then with two tiers the fast one, and last comes a fresh
 * translation. Every route ends in the same load step, and routes that load fast code then start
 * tier 1 behind it. The local lambdas share the result and the code image by reference, so the
 * order of their calls matters.
 */
#include "jit/prepare.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <llvm/Config/llvm-config.h>
#include <llvm/Target/TargetMachine.h>

#include "jit/cache.hpp"
#include "jit/context.hpp"
#include "jit/guest_errors.hpp"
#include "jit/loader.hpp"
#include "jit/target.hpp"
#include "jit/tier_one.hpp"
#include "jit/translation_work.hpp"
#include "m3/rom/game_spec.hpp"
#include "m3/rom/rom_set.hpp"
#include "ppc/analysis.hpp"
#include "ppc/code_image.hpp"

namespace jit {

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

const char* env(const char* name) { return std::getenv(name); }

// Flushes after each text, so that it shows at once even where stdout is buffered, as in a pipe or
// a file.
void say(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

// The arguments go to snprintf as they are, so a std::string has to be passed as its c_str(). Text
// beyond 511 characters is cut off.
template <class... A>
std::string format(const char* f, A... args) {
    char text[512];
    std::snprintf(text, sizeof text, f, args...);
    return text;
}

void report(const Options& o, std::int32_t stage, std::uint32_t part = 0, std::uint32_t parts = 0) {
    if (o.progress) o.progress({stage, part, parts});
}

// Settles each setting in the order caller, environment, built-in default. Whether a level was
// asked for has to be noted before opt_level is filled in, since afterwards a default of 1 looks
// the same as a request for 1.
void fill_defaults(Options& o) {
    if (o.cache_folder.empty()) {
        const char* root = env("QUARREND_JIT_CACHE");
        o.cache_folder = root && *root ? std::filesystem::path(root) : std::filesystem::path("jit-cache");
    }
    if (o.threads == 0) {
        const char* t = env("QUARREND_JIT_THREADS");
        // atoi gives 0 for text that isn't a number, so such a value falls through to the
        // hardware's count; that count may itself be 0 when unknown, which leaves one thread.
        o.threads = t ? std::atoi(t) : 0;
        if (o.threads <= 0) o.threads = static_cast<std::int32_t>(std::thread::hardware_concurrency());
        if (o.threads <= 0) o.threads = 1;
    }
    // A level asked for is one translation at it: the benchmarks compare levels.
    bool level_given = o.opt_level >= 0 || o.level;
    if (o.opt_level < 0) {
        const char* level = env("QUARREND_JIT_OPT");
        level_given = level_given || (level && *level);
        o.opt_level = level && *level ? std::atoi(level) : 1;
    }
    if (o.tiers == 0) {
        const char* tiers = env("QUARREND_JIT_TIERS");
        // Only the exact text "1" selects one tier; unset or anything else gives two.
        o.tiers = tiers && std::strcmp(tiers, "1") == 0 ? 1 : 2;
    }
    // Overrides even an explicit tiers value: opt_level 2 with tiers 2 ends as one translation at
    // level 2.
    if (level_given) o.tiers = 1;
    const char* no_cache = env("QUARREND_JIT_NO_CACHE");
    // The variable can only turn the cache off; it never turns it on for a caller who set
    // use_cache to false.
    if (no_cache && std::strcmp(no_cache, "1") == 0) o.use_cache = false;
}

}  // namespace

// Finds the byte offset of the bus pointer inside a Context by building one on a real Bus and
// searching its bytes for that Bus's address. The first match wins: a pointer held in the third
// 8-byte word gives 16.
std::uint32_t find_bus_pointer(const m3::RomSet& rom) {
    auto bus = std::make_unique<Bus>(rom);
    auto context = std::make_unique<recomp::Context>(*bus, std::span<const EntryRow>{});
    const auto* bytes = reinterpret_cast<const unsigned char*>(static_cast<const void*>(context.get()));
    auto wanted = reinterpret_cast<std::uintptr_t>(bus.get());
    for (std::size_t at = 0; at + 8 <= sizeof(recomp::Context); at += 8) {
        std::uintptr_t word;
        // Copied out rather than read through a cast pointer, which would break the aliasing
        // rules.
        std::memcpy(&word, bytes + at, 8);
        if (word == wanted) return static_cast<std::uint32_t>(at);
    }
    fail_jit("can't find the context's bus or work RAM in this build");
}

PrepareResult prepare(const m3::GameSpec& spec, const m3::RomSet& rom, Options o, std::span<const std::uint32_t> hooks) {
    Clock::time_point start = Clock::now();
    PrepareResult result;
    const char* threads_variable = env("QUARREND_JIT_THREADS");
    // Has to be worked out before fill_defaults, which overwrites a thread count of 0. With
    // nothing set on a machine of 8 hardware threads, o.threads becomes 8 but this stays false,
    // and tier 1 is then told 0 instead of 8.
    const bool threads_given = o.threads > 0 || (o.threads == 0 && threads_variable && std::atoi(threads_variable) > 0);
    fill_defaults(o);
    result.threads = static_cast<std::uint32_t>(o.threads);
    report(o, 0);

    // Two tiers only where the full-speed one has somewhere to go.
    const bool two_tiers = o.tiers == 2 && o.use_cache;
    const CodeLevel full = o.level ? *o.level : code_level(o.opt_level);
    const CodeLevel fast = fast_code_level();
    llvm::orc::JITTargetMachineBuilder builder = host_builder(full.codegen);
    // Each tier keeps its own builder because the code generator's level is part of it; objects
    // are compiled and loaded with the same one.
    llvm::orc::JITTargetMachineBuilder fast_builder = host_builder(fast.codegen);
    // The offset is measured in the running build and goes into the cache key with the rest of the
    // layout, since translated code depends on where the context's fields lie.
    ContextLayout layout = context_layout(find_bus_pointer(rom));
    auto image = std::make_unique<recomp::CodeImage>(recomp::build_code_image(spec, rom));

    CacheKeyInputs key;
    key.triple = builder.getTargetTriple().str();
    key.cpu = builder.getCPU();
    key.features = builder.getFeatures().getString();
    key.level = full;
    key.tier = 1;
    key.parts = code_parts;
    key.piece_words = o.piece_words;
    key.layout = layout;
    key.short_name = spec.short_name;
    key.hooks = hooks;
    key.image_digest = image_digest(*image);
    std::filesystem::path folder = cache_folder_path(o.cache_folder, cache_key(key));
    // The rest of the key stays as it was, so the two folders differ by level and tier alone.
    key.level = fast;
    key.tier = 0;
    std::filesystem::path fast_folder = cache_folder_path(o.cache_folder, cache_key(key));
    if (o.use_cache) {
        if (auto why = cache_refusal(o.cache_folder, folder)) {
            say("jit: " + *why + "; running without the cache\n");
            o.use_cache = false;
        } else if (auto why_fast = two_tiers ? cache_refusal(o.cache_folder, fast_folder) : std::nullopt) {
            // The fast folder is asked about only with two tiers, as a single tier neither reads
            // nor writes it.
            say("jit: " + *why_fast + "; running without the cache\n");
            o.use_cache = false;
        }
    }

    // Loads the objects, makes them current and fills in the figures. It throws when loading
    // fails: from_cache catches that and goes on, while after a fresh translation the error
    // reaches prepare's caller.
    auto finish = [&](const llvm::orc::JITTargetMachineBuilder& b, std::vector<std::unique_ptr<llvm::MemoryBuffer>> objects) {
        result.object_bytes = 0;
        // Summed before the load, which takes the buffers over.
        for (const auto& obj : objects) result.object_bytes += obj->getBufferSize();
        Clock::time_point link_start = Clock::now();
        report(o, 4);
        LoadCounts counts = load_objects(b, std::move(objects), static_cast<unsigned>(o.threads));
        result.link_seconds = since(link_start);
        result.function_rows = counts.function_rows;
        result.block_rows = counts.block_rows;
        result.total_seconds = since(start);
    };

    // Tier 1 behind the game, from the translation just made or, when it came from the cache, from
    // the image analysed anew.
    auto start_tier_one = [&](std::unique_ptr<Analysed> analysed) {
        TierOnePlan plan(builder);
        plan.level = full;
        plan.analysed = std::move(analysed);
        // With an analysis at hand the image has already gone into analyse(); without one, nothing
        // has taken it yet and tier 1 needs it to start from.
        if (!plan.analysed) plan.image = std::move(image);
        plan.layout = layout;
        plan.hooks.assign(hooks.begin(), hooks.end());
        plan.piece_words = o.piece_words;
        plan.cache_root = o.cache_folder;
        plan.folder = folder;
        plan.fast_folder = fast_folder;
        plan.clean_old = o.clean_old;
        plan.log = o.log;
        plan.workers = tier_one_workers(std::thread::hardware_concurrency(), o.boards,
                                        threads_given ? static_cast<unsigned>(o.threads) : 0);
        plan.foreground = o.tier_one_foreground;
        plan.load = o.switch_when_ready;
        // Boards that will switch to it are starting now.
        if (plan.load) plan.after_first_frames = std::chrono::milliseconds(2000);
        result.tier_one = std::make_shared<TierOne>(std::move(plan));
    };

    // A cached folder that loads; nothing when it is missing, damaged or doesn't link (then it is
    // dropped, so that it doesn't block every later start).
    auto from_cache = [&](const std::filesystem::path& f, const llvm::orc::JITTargetMachineBuilder& b,
                          const char* what) -> bool {
        auto cached = load_cache(f, code_parts + 1);
        if (!cached) {
            std::error_code error;
            // A folder that simply isn't there is the normal first start and passes silently. The
            // error_code overload keeps a failed lookup from throwing.
            if (std::filesystem::exists(f, error))
                say(format("jit: the %s code in the cache (%s) is incomplete or damaged; not using it\n", what,
                           f.string().c_str()));
            return false;
        }
        try {
            finish(b, std::move(*cached));
            result.from_cache = true;
            result.cache_folder = f;
            return true;
        } catch (const std::runtime_error& e) {
            // Needs no prefix of its own, because the loader's error texts already begin with
            // "jit: ".
            say(std::string(e.what()) + "; translating the cached code anew\n");
            drop_cache_folder(f);
            // The failed load may have left figures such as object_bytes behind, so the result
            // starts afresh, and the thread count set earlier is put back.
            result = PrepareResult{};
            result.threads = static_cast<std::uint32_t>(o.threads);
            return false;
        }
    };

    if (o.use_cache) {
        if (from_cache(folder, builder, two_tiers ? "full-speed" : "translated")) {
            if (o.log)
                say(format("jit: loaded from the cache (%s) in %.2f s: %zu entries, %zu blocks, %.1f MB of code objects\n",
                           folder.string().c_str(), result.total_seconds, result.function_rows, result.block_rows,
                           result.object_bytes / 1e6));
            return result;
        }
        // Reached also when full-speed code was found but wouldn't link; the fast code then serves
        // while tier 1 makes the full-speed code again.
        if (two_tiers && from_cache(fast_folder, fast_builder, "fast tier's")) {
            result.tier = 0;
            if (o.log)
                say(format("jit: loaded the fast tier from the cache (%s) in %.2f s: %zu entries, %zu blocks, %.1f MB of "
                           "code objects; the full-speed tier follows\n",
                           fast_folder.string().c_str(), result.total_seconds, result.function_rows, result.block_rows,
                           result.object_bytes / 1e6));
            start_tier_one(nullptr);
            return result;
        }
    }

    // Takes the image, so from here on tier 1 can only be started with the analysis.
    std::unique_ptr<Analysed> analysed = analyse(std::move(image), hooks, layout, builder, o.piece_words, o,
                                                 &result.analysis_seconds, &result.ir_seconds);

    // Translate, compile and store.
    const CodeLevel& level = two_tiers ? fast : full;
    // Level, builder and folder are chosen by the same test and must stay matched: fast code
    // stored in the full-speed folder would be loaded as full-speed code at later starts.
    const llvm::orc::JITTargetMachineBuilder& level_builder = two_tiers ? fast_builder : builder;
    const std::filesystem::path& level_folder = two_tiers ? fast_folder : folder;
    Clock::time_point compile_start = Clock::now();
    CompiledParts compiled =
        compile_analysed(*analysed, level_builder, level, o, static_cast<unsigned>(o.threads), false);
    result.longest_part_seconds = compiled.longest_part_seconds;
    result.most_part_cpu_seconds = compiled.most_part_cpu_seconds;
    const TranslationStats& stats = analysed->translation->stats();
    if (o.log)
        say(format("jit: %u functions, %u blocks, %u instructions, %u return sites\n", stats.functions, stats.blocks,
                   stats.instructions, stats.return_sites));
    result.compile_seconds = since(compile_start);
    if (o.use_cache) {
        // Stored before loading, because object_buffers takes the objects' bytes over below.
        if (write_cache(level_folder, compiled.objects)) {
            result.cache_folder = level_folder;
            // Older folders go only once the new one is written, so a failed write removes
            // nothing.
            if (o.clean_old) remove_old_folders(o.cache_folder, level_folder);
        } else {
            // A failure is said even when progress isn't: the next start would translate again.
            say(format("jit: couldn't write the cache in %s\n", level_folder.string().c_str()));
        }
    }
    if (two_tiers) {
        result.tier = 0;
    } else {
        // Nothing needs the analysis after a single tier's compile, so its memory is released
        // before linking. The stats may refer into it and are therefore logged above.
        analysed.reset();
    }

    finish(level_builder, object_buffers(std::move(compiled.objects)));
    if (o.log)
        say(format("jit: translated in %.2f s (analysis %.2f, IR %.2f, compile %s on %u threads %.2f, link %.2f): "
                   "%zu entries, %zu blocks, %.1f MB of code objects\n",
                   result.total_seconds, result.analysis_seconds, result.ir_seconds,
                   two_tiers ? "at the fast tier" : o.level ? "at the given level" : format("-O%d", o.opt_level).c_str(),
                   result.threads, result.compile_seconds, result.link_seconds, result.function_rows, result.block_rows,
                   result.object_bytes / 1e6));
    // Comes last, so the fast code is already current when tier 1 starts, and a failed load never
    // starts it.
    if (two_tiers) start_tier_one(std::move(analysed));
    return result;
}

}  // namespace jit
