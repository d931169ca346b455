/*
 * Links compiled objects into the running process and keeps track of which loaded code is current.
 * load_code builds a JIT, binds the helpers, links the objects and reads their entry tables, but
 * leaves it to make_current or hold_code to publish the result. Code is shared by reference count,
 * so replaced code lives on until its last holder lets go. A generation number tells other threads
 * that the current code has changed. The file also holds the signal that the first frames have run
 * and a test setting for the swap frame.
 */
#include "jit/loader.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <utility>
#include <string>

#include <llvm/Config/llvm-config.h>
#include <llvm/ExecutionEngine/Orc/ExecutionUtils.h>
#include <llvm/ExecutionEngine/Orc/LLJIT.h>
#include <llvm/ExecutionEngine/Orc/ObjectFileInterface.h>
#include <llvm/ExecutionEngine/Orc/ObjectTransformLayer.h>
#include <llvm/ExecutionEngine/Orc/RTDyldObjectLinkingLayer.h>
#include <llvm/Support/MemoryBuffer.h>

#include "jit/arena.hpp"
#include "jit/guest_errors.hpp"
#include "jit/helpers.hpp"
#include "jit/piece_cells.hpp"
#include "jit/target.hpp"

namespace jit {

namespace {

// Bytes held in the vector the compiler filled.
class VectorBuffer : public llvm::MemoryBuffer {
public:
    // The vector is moved into the member first and init then points at the member's storage, so
    // the buffer's range stays valid for as long as this object lives.
    VectorBuffer(std::vector<char> bytes, std::string name) : bytes_(std::move(bytes)), name_(std::move(name)) {
        init(bytes_.data(), bytes_.data() + bytes_.size(), /*RequiresNullTerminator=*/false);
    }
    llvm::StringRef getBufferIdentifier() const override { return name_; }
    BufferKind getBufferKind() const override { return MemoryBuffer_Malloc; }

private:
    std::vector<char> bytes_;
    std::string name_;
};

// The current code, until the process ends (released at exit) or another is made current.
struct Current {
    // Guards code and held; generation is atomic and can be read without it.
    std::mutex lock;
    std::shared_ptr<const LoadedCode> code;
    // Code that is loaded but waits here until make_held_current publishes it.
    std::shared_ptr<const LoadedCode> held;
    std::atomic<std::uint64_t> generation{0};
};

Current& current() {
    static Current c;
    return c;
}

// What the session reported, from whichever thread was linking.
class Reported {
public:
    // The error is turned into text before the lock is taken, and several reports are joined with
    // semicolons.
    void add(llvm::Error error) {
        std::string more = llvm::toString(std::move(error));
        std::lock_guard guard(lock_);
        if (!text_.empty()) text_ += "; ";
        text_ += more;
    }
    std::string text() {
        std::lock_guard guard(lock_);
        return text_;
    }

private:
    std::mutex lock_;
    std::string text_;
};

// Adds what the session reported in brackets, since that usually names the cause while the
// lookup's error names only the symptom.
[[noreturn]] void fail_table(const std::string& name, llvm::Error error, Reported& reported) {
    std::string text = llvm::toString(std::move(error));
    std::string more = reported.text();
    if (!more.empty()) text += " (" + more + ")";
    fail_jit(name + ": " + text);
}

#if LLVM_VERSION_MAJOR >= 17
using Address = llvm::orc::ExecutorAddr;
const void* pointer(Address a) { return a.toPtr<const void*>(); }
#else
using Address = llvm::JITTargetAddress;
const void* pointer(Address a) { return llvm::jitTargetAddressToPointer<const void*>(a); }
#endif

// Waits for the symbols to be ready. The wait is here rather than in the session, so that a thread
// checker sees the hand-over of what the link threads wrote.
llvm::Expected<llvm::orc::SymbolMap> lookup_ready(llvm::orc::ExecutionSession& session,
                                                  const llvm::orc::JITDylibSearchOrder& order,
                                                  llvm::orc::SymbolLookupSet wanted) {
    std::promise<llvm::Expected<llvm::orc::SymbolMap>> done;
    auto result = done.get_future();
    session.lookup(
        llvm::orc::LookupKind::Static, order, std::move(wanted), llvm::orc::SymbolState::Ready,
        [&done](llvm::Expected<llvm::orc::SymbolMap> found) { done.set_value(std::move(found)); },
        llvm::orc::NoDependenciesToRegister);
    // Blocks until the callback has delivered either the symbols or an error.
    return result.get();
}

// Looks up the table and its row count together with the other symbols wanted, and copies the rows.
std::vector<EntryRow> lookup_table(llvm::orc::ExecutionSession& session, const llvm::orc::JITDylibSearchOrder& order,
                                   llvm::orc::MangleAndInterner& mangle, const std::string& name,
                                   llvm::orc::SymbolLookupSet wanted, Reported& reported) {
    // A table's row count is a 64-bit symbol with the table's name plus _n, so qrd_functions goes
    // with qrd_functions_n.
    llvm::orc::SymbolStringPtr rows = mangle(name), count = mangle(name + "_n");
    wanted.add(rows).add(count);
    llvm::Expected<llvm::orc::SymbolMap> found = lookup_ready(session, order, std::move(wanted));
    if (!found) fail_table(name, found.takeError(), reported);
    std::uint64_t n = *static_cast<const std::uint64_t*>(pointer((*found)[count].getAddress()));
    const auto* first = static_cast<const EntryRow*>(pointer((*found)[rows].getAddress()));
    // The rows are copied out, but the addresses in them still refer to the JIT's memory.
    return std::vector<EntryRow>(first, first + n);
}

// A symbol's name as the code wrote it.
std::string_view unmangled(std::string_view name, char prefix) {
    // A prefix of zero means that the platform adds none. With an underscore as prefix,
    // _qrd_blocks becomes qrd_blocks.
    if (prefix != '\0' && !name.empty() && name.front() == prefix) name.remove_prefix(1);
    return name;
}

// Points every piece cell at its target, which another object defines; by now every object is in.
void fill_piece_cells(llvm::orc::ExecutionSession& session, const llvm::orc::JITDylibSearchOrder& order,
                      llvm::orc::MangleAndInterner& mangle, const std::vector<llvm::orc::SymbolStringPtr>& cells,
                      char prefix, Reported& reported) {
    if (cells.empty()) return;
    llvm::orc::SymbolLookupSet wanted;
    // Runs parallel to cells: the target at index i belongs to the cell at index i. Duplicates are
    // therefore removed only from the lookup set, never from this list.
    std::vector<llvm::orc::SymbolStringPtr> targets;
    for (const llvm::orc::SymbolStringPtr& cell : cells) {
        // Dereferenced without a test because load_code collects only names for which
        // piece_cell_target gave a result.
        targets.push_back(mangle(*piece_cell_target(unmangled(*cell, prefix))));
        wanted.add(cell).add(targets.back());
    }
    // Several cells may share one target, while the lookup wants each symbol once.
    wanted.removeDuplicates();
    llvm::Expected<llvm::orc::SymbolMap> found = lookup_ready(session, order, std::move(wanted));
    if (!found) fail_table("a piece cell's target", found.takeError(), reported);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        auto* cell = const_cast<void**>(static_cast<const void* const*>(pointer((*found)[cells[i]].getAddress())));
        *cell = const_cast<void*>(pointer((*found)[targets[i]].getAddress()));
    }
}

}  // namespace

// Takes over the compiler's vectors without copying their bytes and names them part0, part1 and so
// on.
std::vector<std::unique_ptr<llvm::MemoryBuffer>> object_buffers(std::vector<std::vector<char>> objects) {
    std::vector<std::unique_ptr<llvm::MemoryBuffer>> buffers;
    buffers.reserve(objects.size());
    for (std::size_t j = 0; j < objects.size(); ++j)
        buffers.push_back(std::make_unique<VectorBuffer>(std::move(objects[j]), "part" + std::to_string(j)));
    return buffers;
}

LoadCounts load_objects(const llvm::orc::JITTargetMachineBuilder& builder, std::vector<std::vector<char>> objects,
                        unsigned threads) {
    return load_objects(builder, object_buffers(std::move(objects)), threads);
}

struct LoadedCode::Jit {
    std::unique_ptr<llvm::orc::LLJIT> jit;
};

LoadedCode::LoadedCode() = default;

// The rows point into the JIT's code: dropped first.
LoadedCode::~LoadedCode() {
    functions_.clear();
    blocks_.clear();
    jit_.reset();
}

// Loads the objects and makes them current at once. The counts are read first, because the pointer
// is moved away in the next step.
LoadCounts load_objects(const llvm::orc::JITTargetMachineBuilder& builder,
                        std::vector<std::unique_ptr<llvm::MemoryBuffer>> objects, unsigned threads) {
    std::shared_ptr<const LoadedCode> code = load_code(builder, std::move(objects), threads);
    LoadCounts counts{code->functions().size(), code->blocks().size(), code->piece_cells()};
    make_current(std::move(code));
    return counts;
}

// Publishes the code and bumps the generation under one lock. A thread that sees the new number
// and then calls current_code gets this code or a later one, never the one before.
void make_current(std::shared_ptr<const LoadedCode> code) {
    // Declared outside the locked block so that destroying the old code, which tears down a whole
    // JIT, doesn't hold up other threads.
    std::shared_ptr<const LoadedCode> old;
    {
        std::lock_guard guard(current().lock);
        old = std::exchange(current().code, std::move(code));
        current().generation.fetch_add(1, std::memory_order_release);
    }
    // The old code, when nobody else holds it, goes here, outside the lock.
}

// The acquire pairs with the release in make_current; polling this number spares a reader the lock
// while nothing has changed.
std::uint64_t code_generation() { return current().generation.load(std::memory_order_acquire); }

namespace {

struct FirstFrames {
    std::mutex lock;
    std::condition_variable said;
    // Goes from false to true once and never back, so a wait that begins after the signal returns
    // immediately.
    bool ran = false;
};

FirstFrames& first_frames() {
    static FirstFrames f;
    return f;
}

}  // namespace

void boards_ran_first_frames() {
    FirstFrames& f = first_frames();
    {
        std::lock_guard guard(f.lock);
        if (f.ran) return;
        f.ran = true;
    }
    f.said.notify_all();
}

// Returns true once the frames have run, and false when the time is up or give_up is set before
// that. The flag is tested again after every wake-up, so a spurious one does no harm.
bool wait_for_first_frames(std::chrono::milliseconds bound, const std::atomic<bool>& give_up) {
    FirstFrames& f = first_frames();
    const auto until = std::chrono::steady_clock::now() + bound;
    std::unique_lock guard(f.lock);
    while (!f.ran && !give_up.load()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) return false;
        // Setting give_up notifies nobody, so the wait is cut into slices of at most 20 ms to
        // notice it. A bound of 50 ms becomes waits of about 20, 20 and 10.
        f.said.wait_for(guard, std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(20)));
    }
    return f.ran;
}

// Reads the setting once and remembers it; unset, empty or malformed text gives 0.
std::uint64_t test_swap_frame() {
    static const std::uint64_t frame = [] {
        const char* text = std::getenv("QUARREND_TEST_SWAP_FRAME");
        if (!text || !*text) return std::uint64_t{0};
        char* end = nullptr;
        const unsigned long long n = std::strtoull(text, &end, 10);
        // Text left over after the digits, as in 12x, is refused. The minus sign needs its own
        // test because strtoull accepts it and wraps the value to a huge number.
        if (*end || text[0] == '-') {
            std::printf("jit: QUARREND_TEST_SWAP_FRAME=%s isn't a frame number; ignored\n", text);
            std::fflush(stdout);
            return std::uint64_t{0};
        }
        return static_cast<std::uint64_t>(n);
    }();
    return frame;
}

void hold_code(std::shared_ptr<const LoadedCode> code) {
    // Declared before the guard and so destroyed after it: code that was held earlier is released
    // once the lock is free.
    std::shared_ptr<const LoadedCode> old;
    std::lock_guard guard(current().lock);
    old = std::exchange(current().held, std::move(code));
}

void make_held_current() {
    std::shared_ptr<const LoadedCode> code;
    {
        std::lock_guard guard(current().lock);
        // Moving the pointer out empties the slot, so a second call finds nothing and leaves the
        // current code and its generation alone.
        code = std::move(current().held);
    }
    // Called after the lock is released, because make_current takes the same mutex, which can't be
    // locked twice by one thread.
    if (code) make_current(std::move(code));
}

// The returned pointer keeps the code alive for the caller even if another thread makes different
// code current meanwhile.
std::shared_ptr<const LoadedCode> current_code() {
    std::lock_guard guard(current().lock);
    return current().code;
}

// Links the objects into a JIT of their own and returns only when every symbol asked for is ready,
// the tables are copied and the piece cells are filled. A failure along the way raises an
// exception and leaves the current code untouched.
std::shared_ptr<const LoadedCode> load_code(const llvm::orc::JITTargetMachineBuilder& builder,
                                            std::vector<std::unique_ptr<llvm::MemoryBuffer>> objects,
                                            unsigned threads, bool behind) {
    ArenaMapper& mapper = ArenaMapper::process();
    if (mapper.far_rodata())
        fail_jit("test: read-only data over 2 GB from the code is out of reach of the small code model's "
                 "32-bit relocations; refusing to link");

    auto fresh = std::make_shared<LoadedCode>();
    fresh->jit_ = std::make_unique<LoadedCode::Jit>();
    // More threads than objects would have nothing to do: 8 threads for 3 objects become 3. With
    // one or none, no pool is made and linking runs on the calling thread.
    auto link_threads = static_cast<unsigned>(std::min<std::size_t>(threads, objects.size()));
    // Linking is what a load costs, and it is spread over the objects: with threads, ORC loads each
    // object and applies its relocations as soon as the symbols it needs are known, on the JIT's
    // own pool, while the lookups below wait.
    auto made = llvm::orc::LLJITBuilder()
                    .setJITTargetMachineBuilder(builder)
                    .setNumCompileThreads(link_threads > 1 ? link_threads : 0)
                    .setObjectLinkingLayerCreator([](llvm::orc::ExecutionSession& session, const llvm::Triple&) {
                        auto layer = std::make_unique<llvm::orc::RTDyldObjectLinkingLayer>(
                            session, []() -> std::unique_ptr<llvm::RuntimeDyld::MemoryManager> {
                                return make_memory_manager();
                            });
                        // With these two settings the layer takes symbol flags from what was
                        // registered for the object, and claims further symbols it finds there
                        // instead of failing the link.
                        layer->setOverrideObjectFlagsWithResponsibilityFlags(true);
                        layer->setAutoClaimResponsibilityForObjectSymbols(true);
                        return std::unique_ptr<llvm::orc::ObjectLayer>(std::move(layer));
                    })
                    .create();
    fresh->jit_->jit = take("LLJIT", std::move(made));
    llvm::orc::LLJIT& jit = *fresh->jit_->jit;

    // Link errors are reported to the session as well as to the lookup; keep the session's text
    // (the lookup's own says only that materialising failed).
    auto reported = std::make_shared<Reported>();
    // The session keeps this callback after load_code has returned, so it shares ownership of the
    // text instead of referring to a local.
    jit.getExecutionSession().setErrorReporter([reported](llvm::Error error) { reported->add(std::move(error)); });

    llvm::orc::MangleAndInterner mangle(jit.getExecutionSession(), jit.getDataLayout());
    const char prefix = jit.getDataLayout().getGlobalPrefix();
    llvm::orc::SymbolMap helpers;
    for (const HelperSymbol& h : helper_symbols()) {
        auto flags = llvm::JITSymbolFlags::Exported | llvm::JITSymbolFlags::Callable;
#if LLVM_VERSION_MAJOR >= 17
        helpers[mangle(h.name)] = llvm::orc::ExecutorSymbolDef(llvm::orc::ExecutorAddr::fromPtr(h.entry), flags);
#else
        helpers[mangle(h.name)] = llvm::JITEvaluatedSymbol(llvm::pointerToJITTargetAddress(h.entry), flags);
#endif
    }
    // The helpers are defined before any object is added, so the qrd_ calls in the objects resolve
    // to this table.
    if (llvm::Error e = jit.getMainJITDylib().define(llvm::orc::absoluteSymbols(std::move(helpers))))
        fail_llvm("helpers", std::move(e));

    // A generator is consulted only for names the library doesn't define itself, so process
    // symbols fill the gaps without replacing a helper.
    auto search = llvm::orc::DynamicLibrarySearchGenerator::GetForCurrentProcess(jit.getDataLayout().getGlobalPrefix());
    if (!search) fail_llvm("process symbols", search.takeError());
    jit.getMainJITDylib().addGenerator(std::move(*search));

    // Each object's symbols are read here, once, for the layer and to name one symbol of every object
    // in the first lookup.
    llvm::orc::ExecutionSession& session = jit.getExecutionSession();
    llvm::orc::SymbolStringPtr functions = mangle("qrd_functions"), functions_n = mangle("qrd_functions_n");
    llvm::orc::SymbolLookupSet every_object;
    std::vector<llvm::orc::SymbolStringPtr> cells;
    for (auto& object : objects) {
        auto symbols = llvm::orc::getObjectFileInterface(session, object->getMemBufferRef());
        if (!symbols) fail_llvm("adding an object", symbols.takeError());
        bool named = false;
        for (const auto& [name, flags] : symbols->SymbolFlags) {
            // The function table and its count are passed over because lookup_table adds them to
            // the same set itself, and each name should be there once.
            if (!named && name != functions && name != functions_n) {
                every_object.add(name);
                named = true;
            }
            // Every symbol is examined, not just the first, because one object can hold many piece
            // cells.
            if (piece_cell_target(unmangled(*name, prefix))) cells.push_back(name);
        }
        // Adding only registers the object and its symbols; the linking starts when a lookup asks
        // for one of them.
        if (llvm::Error e = jit.getObjTransformLayer().add(jit.getMainJITDylib(), std::move(object), std::move(*symbols)))
            fail_llvm("adding an object", std::move(e));
    }
    objects.clear();

    // Looking up qrd_functions alone would load the tables object, read its relocations and only
    // then ask for the parts it names. Ask for one symbol of every object at once instead, after
    // starting the tables object, which has the most relocations, on its own.
    llvm::orc::JITDylibSearchOrder order{{&jit.getMainJITDylib(), llvm::orc::JITDylibLookupFlags::MatchAllSymbols}};
    // This lookup only sets the work going and doesn't wait for it. Its error is consumed because
    // the lookup of the same table below reports any failure, and LLVM can abort on an error that
    // nobody has checked.
    session.lookup(
        llvm::orc::LookupKind::Static, order, llvm::orc::SymbolLookupSet(functions), llvm::orc::SymbolState::Resolved,
        [](llvm::Expected<llvm::orc::SymbolMap> done) { llvm::consumeError(done.takeError()); },
        llvm::orc::NoDependenciesToRegister);
    fresh->functions_ = lookup_table(session, order, mangle, "qrd_functions", std::move(every_object), *reported);
    // Needs no extra symbols, since the lookup before it has already asked for one from every
    // object.
    fresh->blocks_ = lookup_table(session, order, mangle, "qrd_blocks", {}, *reported);
    // Done before the code is returned, so no other thread can reach a cell that isn't filled yet.
    fill_piece_cells(session, order, mangle, cells, prefix, *reported);
    fresh->piece_cells_ = cells.size();
    fresh->behind_ = behind;
    return fresh;
}

// Empty when no code is current. The span doesn't own the rows: it is valid only while that code
// stays current or is held elsewhere, for example through current_code.
std::span<const EntryRow> function_rows() {
    std::shared_ptr<const LoadedCode> code = current_code();
    return code ? code->functions() : std::span<const EntryRow>{};
}
std::span<const EntryRow> block_rows() {
    std::shared_ptr<const LoadedCode> code = current_code();
    return code ? code->blocks() : std::span<const EntryRow>{};
}
std::span<const EntryRow> function_rows_extra() { return {}; }
std::span<const EntryRow> block_rows_extra() { return {}; }

}  // namespace jit
