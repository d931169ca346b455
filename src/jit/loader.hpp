// Linking the compiled objects into the process and publishing the two entry tables through which
// the run-time finds the translated function for a guest address.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <llvm/ExecutionEngine/Orc/JITTargetMachineBuilder.h>
#include <llvm/Support/MemoryBuffer.h>

#include "jit/entry_row.hpp"

namespace jit {

struct LoadCounts {
    std::size_t function_rows = 0;
    std::size_t block_rows = 0;
    std::size_t piece_cells = 0;  // filled, one per part and piece of another part it goes on in
};

class LoadedCode;

// Links objects into a JIT of their own, leaving the current code as it is: code to switch to
// while the current one runs (`behind`: the full-speed tier, loaded behind the running game).
// Errors as for load_objects.
std::shared_ptr<const LoadedCode> load_code(const llvm::orc::JITTargetMachineBuilder& builder,
                                            std::vector<std::unique_ptr<llvm::MemoryBuffer>> objects,
                                            unsigned threads = 1, bool behind = false);

// One linked translation: its JIT with the code and the two tables copied out of it. Whoever runs
// the code holds it; the code goes when the last holder lets go.
class LoadedCode {
public:
    LoadedCode();
    ~LoadedCode();
    LoadedCode(const LoadedCode&) = delete;
    LoadedCode& operator=(const LoadedCode&) = delete;

    std::span<const EntryRow> functions() const { return functions_; }
    std::span<const EntryRow> blocks() const { return blocks_; }
    std::size_t piece_cells() const { return piece_cells_; }
    bool loaded_behind() const { return behind_; }

private:
    friend std::shared_ptr<const LoadedCode> load_code(const llvm::orc::JITTargetMachineBuilder&,
                                                       std::vector<std::unique_ptr<llvm::MemoryBuffer>>, unsigned,
                                                       bool);
    struct Jit;
    std::unique_ptr<Jit> jit_;
    std::vector<EntryRow> functions_, blocks_;
    std::size_t piece_cells_ = 0;
    bool behind_ = false;
};

// Objects' bytes as the JIT reads them, each named "part" and its module index; taken over, not copied.
std::vector<std::unique_ptr<llvm::MemoryBuffer>> object_buffers(std::vector<std::vector<char>> objects);

// Makes the code current: what function_rows() and block_rows() give from now on. The code made
// current before stays while anyone else holds it.
void make_current(std::shared_ptr<const LoadedCode> code);
std::shared_ptr<const LoadedCode> current_code();
// Counts the codes made current: a cheap check, at every frame end, for new code to switch to.
std::uint64_t code_generation();

// A board's first frames fault its memory in; code compiled behind the game waits for them
// (wait_for_first_frames), since its own start taken at the same time made those frames late.
// Said once by the boards, kept for the process.
void boards_ran_first_frames();
// True once said; false when the bound passed first or `give_up` turned true (polled every 20 ms).
bool wait_for_first_frames(std::chrono::milliseconds bound, const std::atomic<bool>& give_up);

// QUARREND_TEST_SWAP_FRAME=N (tests): tier 1's code is held back, not made current, and no board
// switches before its frame N, so that the swap falls where a test wants it (say, inside a
// rollback's reach). 0: unset.
std::uint64_t test_swap_frame();
// Keeps the code aside until make_held_current; replaces code held before.
void hold_code(std::shared_ptr<const LoadedCode> code);
// Makes the held code, if any, current.
void make_held_current();

// load_code, then make_current: makes a JIT, defines the run-time helpers and the process's symbols, adds the objects (in module
// order; the JIT releases each once it is linked), copies out qrd_functions and qrd_blocks and fills
// the piece cells (piece_cells.hpp). With more than one thread the objects are linked on that many
// at once (at most one per object). The new JIT and its tables replace the current ones together,
// and only on success: a failed load leaves the last good code and its tables in place. Errors are
// std::runtime_error texts beginning "jit: ".
LoadCounts load_objects(const llvm::orc::JITTargetMachineBuilder& builder,
                        std::vector<std::unique_ptr<llvm::MemoryBuffer>> objects, unsigned threads = 1);
LoadCounts load_objects(const llvm::orc::JITTargetMachineBuilder& builder, std::vector<std::vector<char>> objects,
                        unsigned threads = 1);

// The current tables; valid until the next load replaces them (or while current_code() is held).
std::span<const EntryRow> function_rows();
std::span<const EntryRow> block_rows();
// Rows appended after the main ones; there are none.
std::span<const EntryRow> function_rows_extra();
std::span<const EntryRow> block_rows_extra();

}  // namespace jit
