// One module to one relocatable object in memory: the optimisation pipeline for the level, then
// the target's object emitter.
#pragma once

#include <vector>

namespace llvm {
class Module;
class TargetMachine;
}

namespace jit {

// opt_level 0 runs no pipeline; 1 a short pipeline chosen for translated code; 2, and 3 and above,
// LLVM's default per-module pipelines.
void optimise_module(llvm::TargetMachine& machine, llvm::Module& module, int opt_level);

// Throws "jit: can't emit an object file" when the target can't.
std::vector<char> emit_object(llvm::TargetMachine& machine, llvm::Module& module);

}  // namespace jit
