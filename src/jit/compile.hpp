// One module to one relocatable object in memory: the optimisation pipeline for the level, then
// the target's object emitter.
#pragma once

#include <string>
#include <vector>

namespace llvm {
class Module;
class TargetMachine;
}

namespace jit {

// Runs the pipeline (a CodeLevel's text; empty runs nothing). Throws "jit: pass pipeline: ..." on
// text LLVM can't parse.
void optimise_module(llvm::TargetMachine& machine, llvm::Module& module, const std::string& pipeline);
// code_level(opt_level)'s pipeline.
void optimise_module(llvm::TargetMachine& machine, llvm::Module& module, int opt_level);

// Throws "jit: can't emit an object file" when the target can't.
std::vector<char> emit_object(llvm::TargetMachine& machine, llvm::Module& module);

}  // namespace jit
