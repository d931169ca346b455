// The steps of one translation that both tiers take, for the driver and for tier 1 behind it: the
// analysis with the placed functions (kept while tier 1 still needs them), and one compile of
// every part at a code level.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <llvm/ExecutionEngine/Orc/JITTargetMachineBuilder.h>

#include "jit/context_layout.hpp"
#include "jit/options.hpp"
#include "jit/translator.hpp"
#include "ppc/analysis.hpp"
#include "ppc/code_image.hpp"

namespace jit {

// The analysed code and its placed translation; the regions point into the image and analyses,
// and the translation into the regions, so the whole stays in one place.
struct Analysed {
    std::unique_ptr<recomp::CodeImage> image;
    std::unique_ptr<recomp::CodeAnalysis> boot, game;
    std::vector<TranslationRegion> regions;
    std::unique_ptr<ProgramTranslation> translation;
};

// Analyses the image (taken over) and places its functions into parts. Throws Cancelled when o
// asks to stop after the analysis.
std::unique_ptr<Analysed> analyse(std::unique_ptr<recomp::CodeImage> image, std::span<const std::uint32_t> hooks,
                                  const ContextLayout& layout, const llvm::orc::JITTargetMachineBuilder& builder,
                                  std::uint32_t piece_words, const Options& o, double* analysis_seconds,
                                  double* ir_seconds);

struct CompiledParts {
    std::vector<std::vector<char>> objects;  // one per part, the tables last
    double longest_part_seconds = 0, most_part_cpu_seconds = 0;
};

// Every part of the translation compiled at the level on the given number of workers (background:
// at the lowest priority). Throws as compile_parts does.
CompiledParts compile_analysed(Analysed& analysed, const llvm::orc::JITTargetMachineBuilder& builder,
                               const CodeLevel& level, const Options& o, unsigned workers, bool background);

}  // namespace jit
