/*
 * Backs LLVM's section allocations with address space reserved up front and opened step by step. A
 * section request passes through UnwindMemoryManager to its LLVM base class, which obtains blocks
 * from ArenaMapper; the mapper advances an offset under its lock and makes just the pages it hands
 * out accessible. Unwind frames registered on load are listed per manager, so they can be
 * withdrawn while their sections are still mapped, and one atomic count spans the managers.
 */
#include "jit/arena.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <sys/mman.h>

#include <llvm/ExecutionEngine/RTDyldMemoryManager.h>
#include <llvm/Support/Memory.h>

namespace jit {

namespace {

std::atomic<std::size_t> live_frames{0};

void* reserve(void* at, std::size_t size, bool exact) {
    int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
    // Fails on an occupied range, where plain MAP_FIXED would silently replace whatever is mapped
    // there.
    if (exact) flags |= MAP_FIXED_NOREPLACE;
    void* p = mmap(at, size, PROT_NONE, flags, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    if (exact && p != at) {  // an old kernel that took the address as a hint
        munmap(p, size);
        return nullptr;
    }
    return p;
}

}  // namespace

ArenaMapper::ArenaMapper(bool far_test, std::uintptr_t at) {
    main_base_ = static_cast<std::uint8_t*>(reserve(reinterpret_cast<void*>(at), arena_size, at != 0));
    if (!main_base_) throw std::runtime_error("jit: can't reserve the address space for the translated game");
    if (!far_test) return;
    // Up to the top of the 47-bit user address space, where mmap places things on this platform.
    constexpr std::uintptr_t user_top = 0x7FFFFFFFFFFFull;
    // The main arena ends 1 GiB after its base, so starting 3 GiB after it leaves at least 2 GiB
    // between any code and the far data. Occupied ranges are passed over 1 GiB at a time.
    for (std::uintptr_t at = main_base() + 0xC0000000ull; at <= user_top - arena_size; at += arena_size) {
        if (void* p = reserve(reinterpret_cast<void*>(at), arena_size, true)) {
            far_base_ = static_cast<std::uint8_t*>(p);
            far_rodata_ = true;
            break;
        }
    }
    std::printf("jit: test: read-only data %s\n", far_rodata_ ? "over 2 GB from the code" : "kept with the code (no room found)");
    std::fflush(stdout);
}

ArenaMapper::~ArenaMapper() {
    if (main_base_) munmap(main_base_, arena_size);
    if (far_base_) munmap(far_base_, arena_size);
}

ArenaMapper& ArenaMapper::process() {
    // Held through a pointer that is not deleted, so no static destructor unmaps the arena under
    // code still in use at exit.
    static ArenaMapper* mapper = [] {
        const char* far = std::getenv("QUARREND_TEST_JIT_FAR");
        return new ArenaMapper(far && far[0] == '1');
    }();
    return *mapper;
}

// Includes the bytes skipped at 4 GiB boundaries, and does not shrink on release.
std::size_t ArenaMapper::main_used() const {
    std::lock_guard guard(lock_);
    return main_used_;
}

llvm::sys::MemoryBlock ArenaMapper::allocateMappedMemory(llvm::SectionMemoryManager::AllocationPurpose purpose,
                                                         std::size_t bytes, const llvm::sys::MemoryBlock*,
                                                         unsigned flags, std::error_code& error) {
    std::lock_guard guard(lock_);
    bool far = far_rodata_ && purpose == llvm::SectionMemoryManager::AllocationPurpose::ROData;
    std::uint8_t* base = far ? far_base_ : main_base_;
    std::size_t& used = far ? far_used_ : main_used_;
    // Rounds up to whole granules: 1 byte takes 0x10000, 0x10001 bytes take 0x20000. A request so
    // large that the sum wraps gives a size below bytes, which the checks below reject.
    std::size_t size = (bytes + granule - 1) / granule * granule;
    // The unwinder skips a function whose address has its low 32 bits clear (its unwind entry gives
    // the address in 32 bits, and 0 there marks one that a link dropped), and an exception can't
    // unwind through code it skips: no code block starts at or runs over a multiple of 4 GiB.
    if (base && purpose == llvm::SectionMemoryManager::AllocationPurpose::Code && size >= bytes &&
        size <= arena_size - used) {
        auto start = reinterpret_cast<std::uintptr_t>(base + used);
        std::uintptr_t last = start + size - 1;
        if ((start & 0xFFFFFFFFu) == 0 || (start >> 32) != (last >> 32)) {
            std::uintptr_t boundary = last >> 32 << 32;
            // With start 0x1FFFF0000 and size 0x20000, the boundary is 0x200000000 and used grows
            // by 0x20000, so the block starts at 0x200010000. The cap at arena_size keeps the
            // subtraction in the next check from wrapping.
            used = std::min<std::size_t>(arena_size, used + (boundary + granule - start));
        }
    }
    if (base && size >= bytes && size <= arena_size - used &&
        mprotect(base + used, size, PROT_READ | PROT_WRITE) == 0) {
        llvm::sys::MemoryBlock block(base + used, size);
        // Advanced before the requested protection is set: if that fails, the range stays spent
        // and is not handed out again.
        used += size;
        error = llvm::sys::Memory::protectMappedMemory(block, flags);
        if (error) return {};
        return block;
    }
    error = std::error_code(ENOMEM, std::generic_category());
    return {};
}

std::error_code ArenaMapper::protectMappedMemory(const llvm::sys::MemoryBlock& block, unsigned flags) {
    return llvm::sys::Memory::protectMappedMemory(block, flags);
}

std::error_code ArenaMapper::releaseMappedMemory(llvm::sys::MemoryBlock& block) {
    if (block.base()) {
        // Decommit: the pages go back to the system, the addresses stay reserved and are never reused.
        madvise(block.base(), block.allocatedSize(), MADV_DONTNEED);
        mprotect(block.base(), block.allocatedSize(), PROT_NONE);
    }
    // Emptied so that releasing the same block object again does nothing.
    block = llvm::sys::MemoryBlock();
    return {};
}

UnwindMemoryManager::UnwindMemoryManager(ArenaMapper& mapper) : llvm::SectionMemoryManager(&mapper) {}

// Runs before the base class destructor gives the sections back, so the unwinder drops its
// pointers while the frames are still mapped.
UnwindMemoryManager::~UnwindMemoryManager() { deregisterEHFrames(); }

void UnwindMemoryManager::note(std::uint8_t* address) {
    // A failed allocation is left out, as null would pin the minimum at 0.
    if (address) lowest_section_ = std::min<std::uint64_t>(lowest_section_, reinterpret_cast<std::uintptr_t>(address));
}

std::uint8_t* UnwindMemoryManager::allocateCodeSection(std::uintptr_t size, unsigned alignment, unsigned section_id,
                                                       llvm::StringRef name) {
    std::uint8_t* p = llvm::SectionMemoryManager::allocateCodeSection(size, alignment, section_id, name);
    note(p);
    return p;
}

std::uint8_t* UnwindMemoryManager::allocateDataSection(std::uintptr_t size, unsigned alignment, unsigned section_id,
                                                       llvm::StringRef name, bool read_only) {
    std::uint8_t* p = llvm::SectionMemoryManager::allocateDataSection(size, alignment, section_id, name, read_only);
    note(p);
    return p;
}

void UnwindMemoryManager::registerEHFrames(std::uint8_t* address, std::uint64_t, std::size_t size) {
    if (!address || size == 0) return;
    llvm::RTDyldMemoryManager::registerEHFramesInProcess(address, size);
    frames_.emplace_back(address, size);
    ++live_frames;
}

void UnwindMemoryManager::deregisterEHFrames() {
    for (auto& [address, size] : frames_) {
        llvm::RTDyldMemoryManager::deregisterEHFramesInProcess(address, size);
        --live_frames;
    }
    // Makes a repeated call harmless: the destructor finds nothing left to deregister or subtract
    // after an earlier explicit call.
    frames_.clear();
}

std::unique_ptr<UnwindMemoryManager> make_memory_manager() {
    return std::make_unique<UnwindMemoryManager>(ArenaMapper::process());
}

std::size_t registered_frame_count() { return live_frames.load(); }

}  // namespace jit
