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
#include "jit/translator.hpp"
#include "jit/workers.hpp"
#include "m3/rom/game_spec.hpp"
#include "m3/rom/rom_set.hpp"
#include "ppc/analysis.hpp"
#include "ppc/code_image.hpp"

namespace jit {

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

const char* env(const char* name) { return std::getenv(name); }

void say(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

template <class... A>
std::string format(const char* f, A... args) {
    char text[512];
    std::snprintf(text, sizeof text, f, args...);
    return text;
}

void report(const Options& o, std::int32_t stage, std::uint32_t part = 0, std::uint32_t parts = 0) {
    if (o.progress) o.progress({stage, part, parts});
}

void fill_defaults(Options& o) {
    if (o.cache_folder.empty()) {
        const char* root = env("QUARREND_JIT_CACHE");
        o.cache_folder = root && *root ? std::filesystem::path(root) : std::filesystem::path("jit-cache");
    }
    if (o.threads == 0) {
        const char* t = env("QUARREND_JIT_THREADS");
        o.threads = t ? std::atoi(t) : 0;
        if (o.threads <= 0) o.threads = static_cast<std::int32_t>(std::thread::hardware_concurrency());
        if (o.threads <= 0) o.threads = 1;
    }
    if (o.opt_level < 0) {
        const char* level = env("QUARREND_JIT_OPT");
        o.opt_level = level && *level ? std::atoi(level) : 1;
    }
    const char* no_cache = env("QUARREND_JIT_NO_CACHE");
    if (no_cache && std::strcmp(no_cache, "1") == 0) o.use_cache = false;
}

void stop_check(const Options& o) {
    if (o.stopped()) throw Cancelled();
}

}  // namespace

std::uint32_t find_bus_pointer(const m3::RomSet& rom) {
    auto bus = std::make_unique<Bus>(rom);
    auto context = std::make_unique<recomp::Context>(*bus, std::span<const EntryRow>{});
    const auto* bytes = reinterpret_cast<const unsigned char*>(static_cast<const void*>(context.get()));
    auto wanted = reinterpret_cast<std::uintptr_t>(bus.get());
    for (std::size_t at = 0; at + 8 <= sizeof(recomp::Context); at += 8) {
        std::uintptr_t word;
        std::memcpy(&word, bytes + at, 8);
        if (word == wanted) return static_cast<std::uint32_t>(at);
    }
    fail_jit("can't find the context's bus or work RAM in this build");
}

PrepareResult prepare(const m3::GameSpec& spec, const m3::RomSet& rom, Options o, std::span<const std::uint32_t> hooks) {
    Clock::time_point start = Clock::now();
    PrepareResult result;
    fill_defaults(o);
    result.threads = static_cast<std::uint32_t>(o.threads);
    report(o, 0);

    llvm::orc::JITTargetMachineBuilder builder = host_builder(o.opt_level);
    ContextLayout layout = context_layout(find_bus_pointer(rom));
    auto image = std::make_unique<recomp::CodeImage>(recomp::build_code_image(spec, rom));

    CacheKeyInputs key;
    key.triple = builder.getTargetTriple().str();
    key.cpu = builder.getCPU();
    key.features = builder.getFeatures().getString();
    key.opt_level = o.opt_level;
    key.parts = code_parts;
    key.piece_words = o.piece_words;
    key.layout = layout;
    key.short_name = spec.short_name;
    key.hooks = hooks;
    key.image = image.get();
    std::filesystem::path folder = cache_folder_path(o.cache_folder, cache_key(key));
    if (o.use_cache) {
        if (auto why = cache_refusal(o.cache_folder, folder)) {
            say("jit: " + *why + "; running without the cache\n");
            o.use_cache = false;
        }
    }

    auto finish = [&](std::vector<std::unique_ptr<llvm::MemoryBuffer>> objects) {
        result.object_bytes = 0;
        for (const auto& obj : objects) result.object_bytes += obj->getBufferSize();
        Clock::time_point link_start = Clock::now();
        report(o, 4);
        LoadCounts counts = load_objects(builder, std::move(objects), static_cast<unsigned>(o.threads));
        result.link_seconds = since(link_start);
        result.function_rows = counts.function_rows;
        result.block_rows = counts.block_rows;
        result.total_seconds = since(start);
    };

    if (o.use_cache) {
        if (auto cached = load_cache(folder, code_parts + 1)) {
            try {
                finish(std::move(*cached));
                result.from_cache = true;
                result.cache_folder = folder;
                if (o.log)
                    say(format("jit: loaded from the cache (%s) in %.2f s: %zu entries, %zu blocks, %.1f MB of code objects\n",
                               folder.string().c_str(), result.total_seconds, result.function_rows, result.block_rows,
                               result.object_bytes / 1e6));
                return result;
            } catch (const std::runtime_error& e) {
                // A damaged folder must not block every later start: drop it and translate once more.
                say(std::string(e.what()) + "; translating the cached code anew\n");
                drop_cache_folder(folder);
                result = PrepareResult{};
                result.threads = static_cast<std::uint32_t>(o.threads);
            }
        }
    }

    // Analyse.
    Clock::time_point analysis_start = Clock::now();
    report(o, 1);
    recomp::AnalysisOptions analysis_options;
    analysis_options.max_table_entries = 1024;
    for (const auto& s : image->segments)
        if (s.base <= 0x7FFFFF) analysis_options.pointer_segments.push_back(s.name);
    auto boot = std::make_unique<recomp::CodeAnalysis>();
    auto game = std::make_unique<recomp::CodeAnalysis>();
    analysis_options.scan_pointers = false;
    recomp::analyse_code(*boot, *image, image->seeds, analysis_options);
    analysis_options.scan_pointers = true;
    recomp::analyse_code(*game, *image, image->seeds, analysis_options);
    std::vector<TranslationRegion> regions(2);
    regions[0] = {"boot_rom", image.get(), boot.get(), {}, {hooks.begin(), hooks.end()}};
    regions[1] = {"game_ram", image.get(), game.get(), {}, {hooks.begin(), hooks.end()}};
    const char* segment_of[2] = {"crom", "ram"};
    for (int r = 0; r < 2; ++r)
        for (const auto& [entry, function] : regions[r].analysis->functions) {
            const recomp::CodeSegment* s = image->segment_at(entry);
            if (s && s->name == segment_of[r] && !function.blocks.empty()) regions[r].functions.insert(entry);
        }
    result.analysis_seconds = since(analysis_start);
    stop_check(o);

    // Place the functions; each part's IR is built on the worker that compiles it, so that only
    // the parts being compiled are in memory at once.
    report(o, 2);
    Clock::time_point ir_start = Clock::now();
    auto machine = make_target_machine(builder);
    ProgramTranslation translation(regions, layout, code_parts, machine->createDataLayout().getStringRepresentation(),
                                   builder.getTargetTriple().str(), o.piece_words);
    std::vector<TranslatedPart> parts = translation.parts();
    machine.reset();
    result.ir_seconds = since(ir_start);
    stop_check(o);

    // Translate, compile and store.
    Clock::time_point compile_start = Clock::now();
    auto count = static_cast<std::uint32_t>(parts.size());
    report(o, 3, 0, count);
    CompileSettings settings;
    settings.workers = std::min<std::uint32_t>(static_cast<std::uint32_t>(o.threads), count);
    const char* verify = env("QUARREND_JIT_VERIFY");
    settings.verify = verify && std::strcmp(verify, "1") == 0;
    const char* dump = env("QUARREND_JIT_DUMP");
    settings.dump_folder = dump ? dump : "";
    std::vector<double> part_seconds, part_cpu_seconds;
    std::vector<std::vector<char>> objects =
        compile_parts(builder, parts, o, settings, &part_seconds, &part_cpu_seconds);
    for (double t : part_seconds) result.longest_part_seconds = std::max(result.longest_part_seconds, t);
    for (double t : part_cpu_seconds) result.most_part_cpu_seconds = std::max(result.most_part_cpu_seconds, t);
    parts.clear();
    const TranslationStats& stats = translation.stats();
    if (o.log)
        say(format("jit: %u functions, %u blocks, %u instructions, %u return sites\n", stats.functions, stats.blocks,
                   stats.instructions, stats.return_sites));
    result.compile_seconds = since(compile_start);
    if (o.use_cache) {
        if (write_cache(folder, objects)) {
            result.cache_folder = folder;
            if (o.clean_old) remove_old_folders(o.cache_folder, folder);
        } else {
            // A failure is said even when progress isn't: the next start would translate again.
            say(format("jit: couldn't write the cache in %s\n", folder.string().c_str()));
        }
    }
    boot.reset();
    game.reset();
    image.reset();

    finish(object_buffers(std::move(objects)));
    if (o.log)
        say(format("jit: translated in %.2f s (analysis %.2f, IR %.2f, compile -O%d on %u threads %.2f, link %.2f): "
                   "%zu entries, %zu blocks, %.1f MB of code objects\n",
                   result.total_seconds, result.analysis_seconds, result.ir_seconds, o.opt_level, result.threads,
                   result.compile_seconds, result.link_seconds, result.function_rows, result.block_rows,
                   result.object_bytes / 1e6));
    return result;
}

}  // namespace jit
