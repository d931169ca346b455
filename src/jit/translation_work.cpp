#include "jit/translation_work.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <llvm/Target/TargetMachine.h>

#include "jit/prepare.hpp"
#include "jit/target.hpp"
#include "jit/workers.hpp"

namespace jit {

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void report(const Options& o, std::int32_t stage) {
    if (o.progress) o.progress({stage, 0, 0});
}

}  // namespace

std::unique_ptr<Analysed> analyse(std::unique_ptr<recomp::CodeImage> image, std::span<const std::uint32_t> hooks,
                                  const ContextLayout& layout, const llvm::orc::JITTargetMachineBuilder& builder,
                                  std::uint32_t piece_words, const Options& o, double* analysis_seconds,
                                  double* ir_seconds) {
    Clock::time_point analysis_start = Clock::now();
    report(o, 1);
    auto a = std::make_unique<Analysed>();
    a->image = std::move(image);
    const recomp::CodeImage& img = *a->image;
    recomp::AnalysisOptions analysis_options;
    analysis_options.max_table_entries = 1024;
    for (const auto& s : img.segments)
        if (s.base <= 0x7FFFFF) analysis_options.pointer_segments.push_back(s.name);
    a->boot = std::make_unique<recomp::CodeAnalysis>();
    a->game = std::make_unique<recomp::CodeAnalysis>();
    analysis_options.scan_pointers = false;
    recomp::analyse_code(*a->boot, img, img.seeds, analysis_options);
    analysis_options.scan_pointers = true;
    recomp::analyse_code(*a->game, img, img.seeds, analysis_options);
    a->regions.resize(2);
    a->regions[0] = {"boot_rom", &img, a->boot.get(), {}, {hooks.begin(), hooks.end()}};
    a->regions[1] = {"game_ram", &img, a->game.get(), {}, {hooks.begin(), hooks.end()}};
    const char* segment_of[2] = {"crom", "ram"};
    for (int r = 0; r < 2; ++r)
        for (const auto& [entry, function] : a->regions[r].analysis->functions) {
            const recomp::CodeSegment* s = img.segment_at(entry);
            if (s && s->name == segment_of[r] && !function.blocks.empty()) a->regions[r].functions.insert(entry);
        }
    if (analysis_seconds) *analysis_seconds = since(analysis_start);
    if (o.stopped()) throw Cancelled();

    // Place the functions; each part's IR is built on the worker that compiles it, so that only
    // the parts being compiled are in memory at once.
    report(o, 2);
    Clock::time_point ir_start = Clock::now();
    auto machine = make_target_machine(builder);
    a->translation = std::make_unique<ProgramTranslation>(a->regions, layout, code_parts,
                                                          machine->createDataLayout().getStringRepresentation(),
                                                          builder.getTargetTriple().str(), piece_words);
    if (ir_seconds) *ir_seconds = since(ir_start);
    if (o.stopped()) throw Cancelled();
    return a;
}

CompiledParts compile_analysed(Analysed& analysed, const llvm::orc::JITTargetMachineBuilder& builder,
                               const CodeLevel& level, const Options& o, unsigned workers, bool background) {
    std::vector<TranslatedPart> parts = analysed.translation->parts(ir_form(level));
    auto count = static_cast<std::uint32_t>(parts.size());
    if (o.progress) o.progress({3, 0, count});
    CompileSettings settings;
    settings.workers = std::min<std::uint32_t>(workers, count);
    const char* verify = std::getenv("QUARREND_JIT_VERIFY");
    settings.verify = verify && std::strcmp(verify, "1") == 0;
    const char* dump = std::getenv("QUARREND_JIT_DUMP");
    settings.dump_folder = dump ? dump : "";
    settings.pipeline = level.pipeline;
    settings.background = background;
    std::vector<double> part_seconds, part_cpu_seconds;
    CompiledParts out;
    out.objects = compile_parts(builder, parts, o, settings, &part_seconds, &part_cpu_seconds);
    for (double t : part_seconds) out.longest_part_seconds = std::max(out.longest_part_seconds, t);
    for (double t : part_cpu_seconds) out.most_part_cpu_seconds = std::max(out.most_part_cpu_seconds, t);
    return out;
}

}  // namespace jit
