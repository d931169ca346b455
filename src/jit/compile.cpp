#include "jit/compile.hpp"

#include <llvm/Config/llvm-config.h>
#include <llvm/IR/LegacyPassManager.h>
#include <llvm/IR/Module.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/Target/TargetMachine.h>

#include "jit/guest_errors.hpp"

namespace jit {

void optimise_module(llvm::TargetMachine& machine, llvm::Module& module, int opt_level) {
    if (opt_level <= 0) return;
    llvm::LoopAnalysisManager loops;
    llvm::FunctionAnalysisManager functions;
    llvm::CGSCCAnalysisManager graphs;
    llvm::ModuleAnalysisManager modules;
    llvm::PassBuilder builder(&machine);
    builder.registerModuleAnalyses(modules);
    builder.registerCGSCCAnalyses(graphs);
    builder.registerFunctionAnalyses(functions);
    builder.registerLoopAnalyses(loops);
    builder.crossRegisterProxies(loops, functions, graphs, modules);
    llvm::OptimizationLevel level = opt_level == 1   ? llvm::OptimizationLevel::O1
                                    : opt_level == 2 ? llvm::OptimizationLevel::O2
                                                     : llvm::OptimizationLevel::O3;
    llvm::ModulePassManager passes = builder.buildPerModuleDefaultPipeline(level);
    passes.run(module, modules);
}

std::vector<char> emit_object(llvm::TargetMachine& machine, llvm::Module& module) {
    llvm::SmallVector<char, 0> bytes;
    llvm::raw_svector_ostream out(bytes);
    llvm::legacy::PassManager passes;
#if LLVM_VERSION_MAJOR >= 18
    constexpr auto kind = llvm::CodeGenFileType::ObjectFile;
#else
    constexpr auto kind = llvm::CGFT_ObjectFile;
#endif
    if (machine.addPassesToEmitFile(passes, out, nullptr, kind, /*DisableVerify=*/true))
        fail_jit("can't emit an object file");
    passes.run(module);
    return std::vector<char>(bytes.begin(), bytes.end());
}

}  // namespace jit
