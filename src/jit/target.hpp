// The host target that every part of the translation compiles for, and LLVM's errors as the
// translation's failures.
#pragma once

#include <memory>
#include <string_view>

#include <llvm/ExecutionEngine/Orc/JITTargetMachineBuilder.h>
#include <llvm/Support/Error.h>

namespace jit {

// Initialises the native target once; then detects the host and sets strict FP fusion, PIC, the
// small code model and the code-generation level for opt_level (clamped to 0..3).
llvm::orc::JITTargetMachineBuilder host_builder(int opt_level);

std::unique_ptr<llvm::TargetMachine> make_target_machine(const llvm::orc::JITTargetMachineBuilder& builder);

// "jit: " + what + ": " + LLVM's message.
[[noreturn]] void fail_llvm(std::string_view what, llvm::Error error);

template <class T>
T take(std::string_view what, llvm::Expected<T> value) {
    if (!value) fail_llvm(what, value.takeError());
    return std::move(*value);
}

}  // namespace jit
