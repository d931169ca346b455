#include "jit/target.hpp"

#include <mutex>

#include <llvm/Config/llvm-config.h>
#include <llvm/Support/CommandLine.h>
#include <llvm/Support/TargetSelect.h>
#include <llvm/Target/TargetMachine.h>
#include <llvm/Target/TargetOptions.h>

#include "jit/guest_errors.hpp"

namespace jit {

void fail_llvm(std::string_view what, llvm::Error error) {
    std::string text(what);
    text += ": ";
    text += llvm::toString(std::move(error));
    fail_jit(text);
}

llvm::orc::JITTargetMachineBuilder host_builder(int opt_level) {
    static std::once_flag once;
    std::call_once(once, [] {
        llvm::InitializeNativeTarget();
        llvm::InitializeNativeTargetAsmPrinter();
        llvm::InitializeNativeTargetAsmParser();
        // On hosts with AVX-512 the x86 pass that moves integer work into the mask registers takes
        // time quadratic in a block's length (80 s for one block of 4,000 guest instructions,
        // against 4 s for everything else), and translated code has nothing for it to gain.
        auto& registered = llvm::cl::getRegisteredOptions();
        auto found = registered.find("disable-x86-domain-reassignment");
        if (found != registered.end()) found->second->addOccurrence(0, found->first(), "true");
    });
    llvm::orc::JITTargetMachineBuilder builder = take("host", llvm::orc::JITTargetMachineBuilder::detectHost());
    builder.getOptions().AllowFPOpFusion = llvm::FPOpFusion::Strict;
    // At 16 bytes where a hot loop happens to start moved a memory kernel's time by up to 15%.
    builder.getOptions().LoopAlignment = 32;
    builder.setRelocationModel(llvm::Reloc::PIC_);
    builder.setCodeModel(llvm::CodeModel::Small);
#if LLVM_VERSION_MAJOR >= 18
    using Level = llvm::CodeGenOptLevel;
    static constexpr Level levels[4] = {Level::None, Level::Less, Level::Default, Level::Aggressive};
#else
    static constexpr llvm::CodeGenOpt::Level levels[4] = {llvm::CodeGenOpt::None, llvm::CodeGenOpt::Less,
                                                          llvm::CodeGenOpt::Default, llvm::CodeGenOpt::Aggressive};
#endif
    builder.setCodeGenOptLevel(levels[opt_level < 0 ? 0 : opt_level > 3 ? 3 : opt_level]);
    return builder;
}

std::unique_ptr<llvm::TargetMachine> make_target_machine(const llvm::orc::JITTargetMachineBuilder& builder) {
    llvm::orc::JITTargetMachineBuilder copy = builder;
    return take("target machine", copy.createTargetMachine());
}

}  // namespace jit
