// Where the loaded code lives: one 1 GiB range reserved once per process, handed out in 64 KiB
// steps and never reused, so that the small code model's 32-bit displacements always reach, and a
// memory manager per object that registers the object's .eh_frame so that the run-time's
// exceptions unwind through translated frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <llvm/ExecutionEngine/SectionMemoryManager.h>

namespace jit {

class ArenaMapper : public llvm::SectionMemoryManager::MemoryMapper {
public:
    static constexpr std::size_t arena_size = 0x40000000;
    static constexpr std::size_t granule = 0x10000;

    // Reserves the main arena (at `at` when given, for tests; and, with far_test, tries for a far
    // one 3 GiB on). Throws std::runtime_error when no address space is left.
    explicit ArenaMapper(bool far_test, std::uintptr_t at = 0);
    ~ArenaMapper() override;
    ArenaMapper(const ArenaMapper&) = delete;
    ArenaMapper& operator=(const ArenaMapper&) = delete;

    // The process's mapper, made on first use (reading QUARREND_TEST_JIT_FAR) and never destroyed.
    static ArenaMapper& process();

    llvm::sys::MemoryBlock allocateMappedMemory(llvm::SectionMemoryManager::AllocationPurpose purpose,
                                                std::size_t bytes, const llvm::sys::MemoryBlock* near_block,
                                                unsigned flags, std::error_code& error) override;
    std::error_code protectMappedMemory(const llvm::sys::MemoryBlock& block, unsigned flags) override;
    std::error_code releaseMappedMemory(llvm::sys::MemoryBlock& block) override;

    std::uintptr_t main_base() const { return reinterpret_cast<std::uintptr_t>(main_base_); }
    std::uintptr_t far_base() const { return reinterpret_cast<std::uintptr_t>(far_base_); }
    bool far_rodata() const { return far_rodata_; }
    std::size_t main_used() const;

private:
    mutable std::mutex lock_;
    std::uint8_t* main_base_ = nullptr;
    std::size_t main_used_ = 0;
    std::uint8_t* far_base_ = nullptr;
    std::size_t far_used_ = 0;
    bool far_rodata_ = false;
};

// One per object added to the JIT. Registers the object's unwind frames with the unwinder on load
// and takes them back when the object is released (the unwinder keeps pointers into registered
// frames, so a released JIT's frames must not stay registered).
class UnwindMemoryManager : public llvm::SectionMemoryManager {
public:
    explicit UnwindMemoryManager(ArenaMapper& mapper);
    ~UnwindMemoryManager() override;

    std::uint8_t* allocateCodeSection(std::uintptr_t size, unsigned alignment, unsigned section_id,
                                      llvm::StringRef name) override;
    std::uint8_t* allocateDataSection(std::uintptr_t size, unsigned alignment, unsigned section_id,
                                      llvm::StringRef name, bool read_only) override;
    void registerEHFrames(std::uint8_t* address, std::uint64_t load_address, std::size_t size) override;
    void deregisterEHFrames() override;

    std::uint64_t lowest_section() const { return lowest_section_; }

private:
    void note(std::uint8_t* address);

    std::uint64_t lowest_section_ = ~0ull;
    std::vector<std::pair<std::uint8_t*, std::size_t>> frames_;
};

// The memory-manager factory of the JIT's object layer.
std::unique_ptr<UnwindMemoryManager> make_memory_manager();

// Frames registered by all memory managers and not yet taken back (for tests).
std::size_t registered_frame_count();

}  // namespace jit
