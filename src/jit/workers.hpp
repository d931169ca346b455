// The compile phase: the part modules turned into objects on worker threads, each worker taking
// the heaviest module nobody has taken (ties in module order).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <llvm/ExecutionEngine/Orc/JITTargetMachineBuilder.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>

#include "jit/options.hpp"

namespace jit {

// One module with the LLVM context it lives in (declared first, so destroyed last), or what makes
// them on the worker that takes the part.
struct TranslatedPart {
    std::unique_ptr<llvm::LLVMContext> context;
    std::unique_ptr<llvm::Module> module;
    std::uint64_t weight = 0;
    std::function<void(TranslatedPart&)> make;
    bool after_others = false;  // made only once every other part is made
};

struct CompileSettings {
    unsigned workers = 1;     // at most one per module
    bool verify = false;      // QUARREND_JIT_VERIFY exactly "1"
    std::string dump_folder;  // QUARREND_JIT_DUMP; empty: no dumps
    std::optional<std::string> pipeline;  // the IR passes (a CodeLevel's); none: the options' opt_level's
    // Run at the system's lowest priority, so that the game's threads always come first.
    bool background = false;
};

// Compiles every module (each is released once emitted) and gives one object per module in module
// order. A worker's failure is raised as its std::runtime_error after all workers have ended; a
// stop request as Cancelled. seconds, when given, receives each module's time from taken to emitted,
// and cpu_seconds its worker's CPU time meanwhile (on a busy machine the two differ).
std::vector<std::vector<char>> compile_parts(const llvm::orc::JITTargetMachineBuilder& builder,
                                             std::vector<TranslatedPart>& parts, const Options& options,
                                             const CompileSettings& settings, std::vector<double>* seconds = nullptr,
                                             std::vector<double>* cpu_seconds = nullptr);

}  // namespace jit
