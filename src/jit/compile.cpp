#include "jit/compile.hpp"

#include <llvm/Config/llvm-config.h>
#include <llvm/IR/LegacyPassManager.h>
#include <llvm/IR/Module.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/Target/TargetMachine.h>

#include "jit/guest_errors.hpp"
#include "jit/options.hpp"
#include "jit/target.hpp"

namespace jit {

namespace {

// -O1 for translated code. The guest state lives in stack slots that go to the context only
// around calls, and the resume switch reaches every block, so LLVM's O1 pipeline finds next to
// nothing for its loop, interprocedural and attribute passes and spends most of its time failing
// to; what changes the code is turning the slots into registers (without it every guest register
// access stays a stack access, and copy loops run at half speed), folding within blocks (the
// rotate and mask arithmetic), merging blocks and marking tail calls. Promoting the slots first
// also leaves the code generator less to do.
//
// The pipeline is given as text so that the pass templates are instantiated inside LLVM's library
// and not in this program: the program exports its symbols (the loaded code finds the process's
// own through them), and an instantiation here would also stand in for the one of the other LLVM
// that the Vulkan software driver loads, with the other LLVM's data.
constexpr const char* translated_code_pipeline =
    "function(mem2reg,early-cse<memssa>,instcombine,simplifycfg<switch-range-to-icmp>,tailcallelim)";


}  // namespace

CodeLevel code_level(int opt_level) {
    if (opt_level <= 0) return {"", 0};
    if (opt_level == 1) return {translated_code_pipeline, 1};
    if (opt_level == 2) return {"default<O2>", 2};
    return {"default<O3>", 3};
}

// No passes at None. The code generator's level sets the compile's cost: mem2reg or the short
// pipeline before None compile in as little time, but their code runs up to 8 times slower than
// that of the stack slots left as they are (on the copy and state-machine kernels): every guest
// register becomes a value live into every block (the resume switch reaches them all), and the
// fast register allocator keeps no value in a register across a block's edge.
CodeLevel fast_code_level() { return {"", 0}; }

void optimise_module(llvm::TargetMachine& machine, llvm::Module& module, int opt_level) {
    optimise_module(machine, module, code_level(opt_level).pipeline);
}

void optimise_module(llvm::TargetMachine& machine, llvm::Module& module, const std::string& pipeline) {
    if (pipeline.empty()) return;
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
    llvm::ModulePassManager passes;
    if (llvm::Error e = builder.parsePassPipeline(passes, pipeline)) fail_llvm("pass pipeline", std::move(e));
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
