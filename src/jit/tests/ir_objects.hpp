// Test fixture: hand-written IR modules compiled for the host and loaded with the real loader,
// beside a tables module built from the given rows.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <llvm/AsmParser/Parser.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/Target/TargetMachine.h>

#include "jit/compile.hpp"
#include "jit/loader.hpp"
#include "jit/tables.hpp"
#include "jit/target.hpp"

namespace jit_test {

// Parses the text and returns the bytes of a host object. opt_level sets both the machine and the
// optimisation passes. Text that does not parse throws a runtime_error holding LLVM's diagnostic.
inline std::vector<char> compile_ir(const std::string& text, int opt_level) {
    auto builder = jit::host_builder(opt_level);
    auto machine = jit::make_target_machine(builder);
    // Must outlive the module, which is built in it; declared earlier, it is destroyed later.
    llvm::LLVMContext context;
    llvm::SMDiagnostic diagnostic;
    auto module = llvm::parseAssemblyString(text, diagnostic, context);
    if (!module) {
        std::string message;
        llvm::raw_string_ostream out(message);
        diagnostic.print("test", out);
        throw std::runtime_error(out.str());
    }
    // The tests' IR names no layout or triple. Both are set before the passes run, so that
    // optimising and emitting work with the same type sizes and alignments as the target machine.
    module->setDataLayout(machine->createDataLayout());
    module->setTargetTriple(machine->getTargetTriple().str());
    jit::optimise_module(*machine, *module, opt_level);
    return jit::emit_object(*machine, *module);
}

// Rows name their code by symbol, so the functions need not exist here; the link fills in their
// addresses.
inline std::vector<char> compile_tables(const std::vector<jit::TableRow>& functions,
                                        const std::vector<jit::TableRow>& blocks) {
    auto builder = jit::host_builder(0);
    auto machine = jit::make_target_machine(builder);
    llvm::LLVMContext context;
    auto module = jit::build_tables_module(context, functions, blocks, machine->createDataLayout().getStringRepresentation(),
                                           machine->getTargetTriple().str());
    return jit::emit_object(*machine, *module);
}

// Compiles the IR and the tables and loads both.
inline jit::LoadCounts load_ir(const std::string& text, const std::vector<jit::TableRow>& functions,
                               const std::vector<jit::TableRow>& blocks = {}, int opt_level = 0) {
    std::vector<std::vector<char>> objects;
    // The code gets the caller's level, as does the loader's builder below; the tables are emitted
    // at level 0 whatever it is.
    objects.push_back(compile_ir(text, opt_level));
    objects.push_back(compile_tables(functions, blocks));
    return jit::load_objects(jit::host_builder(opt_level), std::move(objects));
}

}  // namespace jit_test
