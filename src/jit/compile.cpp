#include "jit/compile.hpp"

#include <llvm/Config/llvm-config.h>
#include <llvm/IR/LegacyPassManager.h>
#include <llvm/IR/Module.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/Target/TargetMachine.h>
#include <llvm/Transforms/InstCombine/InstCombine.h>
#include <llvm/Transforms/Scalar/EarlyCSE.h>
#include <llvm/Transforms/Scalar/SimplifyCFG.h>
#include <llvm/Transforms/Scalar/TailRecursionElimination.h>

#include "jit/guest_errors.hpp"

namespace jit {

namespace {

// -O1 for translated code. Every block reloads the guest state from the context and stores it back,
// and the resume switch reaches every block, so LLVM's O1 pipeline finds next to nothing for its
// loop, interprocedural and attribute passes and spends most of its time failing to; what changes
// the code is folding within blocks (loads after stores, the rotate and mask arithmetic), merging
// blocks and marking tail calls. These passes give the same code within a percent at a quarter of
// the cost.
llvm::ModulePassManager translated_code_pipeline() {
    llvm::FunctionPassManager function;
    function.addPass(llvm::EarlyCSEPass(/*UseMemorySSA=*/true));
    function.addPass(llvm::InstCombinePass());
    function.addPass(llvm::SimplifyCFGPass(llvm::SimplifyCFGOptions().convertSwitchRangeToICmp(true)));
    function.addPass(llvm::TailCallElimPass());
    llvm::ModulePassManager passes;
    passes.addPass(llvm::createModuleToFunctionPassAdaptor(std::move(function)));
    return passes;
}

}  // namespace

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
    llvm::ModulePassManager passes =
        opt_level == 1 ? translated_code_pipeline()
                       : builder.buildPerModuleDefaultPipeline(opt_level == 2 ? llvm::OptimizationLevel::O2
                                                                              : llvm::OptimizationLevel::O3);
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
