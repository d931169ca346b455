#include "jit/loader.hpp"

#include <cstring>
#include <memory>
#include <string>

#include <llvm/Config/llvm-config.h>
#include <llvm/ExecutionEngine/Orc/ExecutionUtils.h>
#include <llvm/ExecutionEngine/Orc/LLJIT.h>
#include <llvm/ExecutionEngine/Orc/RTDyldObjectLinkingLayer.h>
#include <llvm/Support/MemoryBuffer.h>

#include "jit/arena.hpp"
#include "jit/guest_errors.hpp"
#include "jit/helpers.hpp"
#include "jit/target.hpp"

namespace jit {

namespace {

struct Loaded {
    std::unique_ptr<llvm::orc::LLJIT> jit;
    std::vector<EntryRow> functions;
    std::vector<EntryRow> blocks;

    // The rows point into the JIT's code: drop them first.
    ~Loaded() {
        functions.clear();
        blocks.clear();
        jit.reset();
    }
};

// Lives until the process ends; the code it holds is released at exit.
Loaded& current() {
    static Loaded loaded;
    return loaded;
}

std::vector<EntryRow> copy_table(llvm::orc::LLJIT& jit, const std::string& name, const std::string& reported) {
    auto fail = [&](const std::string& what, llvm::Error error) {
        std::string text = llvm::toString(std::move(error));
        if (!reported.empty()) text += " (" + reported + ")";
        fail_jit(what + ": " + text);
    };
    auto rows = jit.lookup(name);
    if (!rows) fail(name, rows.takeError());
    auto count = jit.lookup(name + "_n");
    if (!count) fail(name, count.takeError());
    std::uint64_t n = *count->toPtr<const std::uint64_t*>();
    const EntryRow* first = rows->toPtr<const EntryRow*>();
    return std::vector<EntryRow>(first, first + n);
}

}  // namespace

LoadCounts load_objects(const llvm::orc::JITTargetMachineBuilder& builder, std::vector<std::vector<char>> objects) {
    ArenaMapper& mapper = ArenaMapper::process();
    if (mapper.far_rodata())
        fail_jit("test: read-only data over 2 GB from the code is out of reach of the small code model's "
                 "32-bit relocations; refusing to link");

    Loaded fresh;
    auto made = llvm::orc::LLJITBuilder()
                    .setJITTargetMachineBuilder(builder)
                    .setObjectLinkingLayerCreator([](llvm::orc::ExecutionSession& session, const llvm::Triple&) {
                        auto layer = std::make_unique<llvm::orc::RTDyldObjectLinkingLayer>(
                            session, []() -> std::unique_ptr<llvm::RuntimeDyld::MemoryManager> {
                                return make_memory_manager();
                            });
                        layer->setOverrideObjectFlagsWithResponsibilityFlags(true);
                        layer->setAutoClaimResponsibilityForObjectSymbols(true);
                        return std::unique_ptr<llvm::orc::ObjectLayer>(std::move(layer));
                    })
                    .create();
    fresh.jit = take("LLJIT", std::move(made));
    llvm::orc::LLJIT& jit = *fresh.jit;

    // Link errors are reported to the session as well as to the lookup; keep the session's text
    // (the lookup's own says only that materialising failed).
    auto reported = std::make_shared<std::string>();
    jit.getExecutionSession().setErrorReporter([reported](llvm::Error error) {
        std::string text = llvm::toString(std::move(error));
        if (!reported->empty()) *reported += "; ";
        *reported += text;
    });

    llvm::orc::MangleAndInterner mangle(jit.getExecutionSession(), jit.getDataLayout());
    llvm::orc::SymbolMap helpers;
    for (const HelperSymbol& h : helper_symbols()) {
        auto flags = llvm::JITSymbolFlags::Exported | llvm::JITSymbolFlags::Callable;
#if LLVM_VERSION_MAJOR >= 17
        helpers[mangle(h.name)] = llvm::orc::ExecutorSymbolDef(llvm::orc::ExecutorAddr::fromPtr(h.entry), flags);
#else
        helpers[mangle(h.name)] = llvm::JITEvaluatedSymbol(llvm::pointerToJITTargetAddress(h.entry), flags);
#endif
    }
    if (llvm::Error e = jit.getMainJITDylib().define(llvm::orc::absoluteSymbols(std::move(helpers))))
        fail_llvm("helpers", std::move(e));

    auto search = llvm::orc::DynamicLibrarySearchGenerator::GetForCurrentProcess(jit.getDataLayout().getGlobalPrefix());
    if (!search) fail_llvm("process symbols", search.takeError());
    jit.getMainJITDylib().addGenerator(std::move(*search));

    for (std::size_t j = 0; j < objects.size(); ++j) {
        auto buffer = llvm::MemoryBuffer::getMemBufferCopy(llvm::StringRef(objects[j].data(), objects[j].size()),
                                                           "part" + std::to_string(j));
        if (llvm::Error e = jit.addObjectFile(std::move(buffer))) fail_llvm("adding an object", std::move(e));
    }
    objects.clear();
    objects.shrink_to_fit();

    fresh.functions = copy_table(jit, "qrd_functions", *reported);
    fresh.blocks = copy_table(jit, "qrd_blocks", *reported);

    // Swap the JIT and its tables in together; the old ones go when fresh does.
    Loaded& live = current();
    std::swap(live.jit, fresh.jit);
    std::swap(live.functions, fresh.functions);
    std::swap(live.blocks, fresh.blocks);
    return {live.functions.size(), live.blocks.size()};
}

std::span<const EntryRow> function_rows() { return current().functions; }
std::span<const EntryRow> block_rows() { return current().blocks; }
std::span<const EntryRow> function_rows_extra() { return {}; }
std::span<const EntryRow> block_rows_extra() { return {}; }

}  // namespace jit
