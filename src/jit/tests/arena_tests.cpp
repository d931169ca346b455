// The code arena: 64 KiB steps, addresses handed out once, the end of the range, and the far
// read-only data test switch (which this platform's small code model cannot reach).
#include <gtest/gtest.h>

#include <cstring>

#include <sys/mman.h>

#include "ir_objects.hpp"
#include "jit/arena.hpp"
#include "platform/tests/support/run_program.hpp"

namespace {

using Purpose = llvm::SectionMemoryManager::AllocationPurpose;

TEST(Arena, HandsOutEachAddressOnceUntilTheRangeIsUsedUp) {
    jit::ArenaMapper arena(false);
    std::error_code error;
    // Read-write from the start, so that the memset below can touch the whole block.
    unsigned rw = llvm::sys::Memory::MF_READ | llvm::sys::Memory::MF_WRITE;
    auto first = arena.allocateMappedMemory(Purpose::RWData, 1, nullptr, rw, error);
    ASSERT_FALSE(error);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first.base()), arena.main_base());
    EXPECT_EQ(first.allocatedSize(), 0x10000u);
    std::memset(first.base(), 0xAB, first.allocatedSize());  // committed read-write

    // A false error code means success. Releasing clears the block, but its address stays used up:
    // the loop below expects only higher ones.
    EXPECT_FALSE(arena.releaseMappedMemory(first));
    EXPECT_EQ(first.base(), nullptr);

    std::uintptr_t last = arena.main_base();
    // The first block took one step, so 16,383 more make 16,384 steps of 64 KiB, which is 1 GiB,
    // the whole arena. The next request must fail.
    for (int i = 1; i < 16384; ++i) {
        auto block = arena.allocateMappedMemory(Purpose::RWData, 1, nullptr, rw, error);
        ASSERT_FALSE(error) << i;
        ASSERT_GT(reinterpret_cast<std::uintptr_t>(block.base()), last) << "an address came back";
        last = reinterpret_cast<std::uintptr_t>(block.base());
    }
    auto over = arena.allocateMappedMemory(Purpose::RWData, 1, nullptr, rw, error);
    EXPECT_EQ(over.base(), nullptr);
    EXPECT_EQ(error, std::error_code(ENOMEM, std::generic_category()));
    EXPECT_EQ(arena.main_used(), jit::ArenaMapper::arena_size);
}

TEST(Arena, NoCodeStartsAtOrRunsOverAMultipleOf4GiB) {
    // The unwinder skips a function whose address has its low 32 bits clear: no code may lie there.
    constexpr std::uintptr_t four_gib = std::uintptr_t{1} << 32, granule = jit::ArenaMapper::granule;
    // Reserves 8 GiB without committing memory, only to find a free stretch that is sure to
    // contain a multiple of 4 GiB.
    void* probe = mmap(nullptr, 2 * four_gib, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(probe, MAP_FAILED);
    // Rounds up to a multiple of 4 GiB with at least one granule of the stretch below it. With a
    // 64 KiB granule, a probe at 0x7f0012340000 gives 0x7f0100000000.
    const std::uintptr_t boundary = (reinterpret_cast<std::uintptr_t>(probe) + granule + four_gib - 1) & ~(four_gib - 1);
    // The stretch must be free again for the arenas below to take it; their base is asserted
    // because the address is only asked for.
    munmap(probe, 2 * four_gib);
    auto holds_boundary = [](const llvm::sys::MemoryBlock& b) {
        auto start = reinterpret_cast<std::uintptr_t>(b.base());
        // Compares the first and last byte, so a block that ends just below the boundary passes:
        // 0x10000 bytes at 0x1ffff0000 end at 0x1ffffffff, while 0x20000 bytes would reach
        // 0x20000ffff.
        return (start & 0xFFFFFFFFu) == 0 || start >> 32 != (start + b.allocatedSize() - 1) >> 32;
    };
    unsigned rw = llvm::sys::Memory::MF_READ | llvm::sys::Memory::MF_WRITE;
    std::error_code error;
    {
        // Code that would run over the boundary.
        jit::ArenaMapper arena(false, boundary - granule);
        ASSERT_EQ(arena.main_base(), boundary - granule);
        // Only one granule is left below the boundary, so two placed at the base would cross it.
        auto code = arena.allocateMappedMemory(Purpose::Code, 2 * granule, nullptr, rw, error);
        ASSERT_FALSE(error);
        EXPECT_FALSE(holds_boundary(code)) << code.base();
    }
    {
        // Code that would start at it, after data that doesn't mind.
        jit::ArenaMapper arena(false, boundary - granule);
        // Fills the granule below the boundary exactly, which makes the boundary itself the next
        // free address.
        auto data = arena.allocateMappedMemory(Purpose::RWData, granule, nullptr, rw, error);
        ASSERT_FALSE(error);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data.base()), boundary - granule);
        auto code = arena.allocateMappedMemory(Purpose::Code, 1, nullptr, rw, error);
        ASSERT_FALSE(error);
        EXPECT_FALSE(holds_boundary(code)) << code.base();
        // Space passed over for the code must not be handed out afterwards, even to data that
        // could lie there.
        auto more = arena.allocateMappedMemory(Purpose::RWData, 1, nullptr, rw, error);
        ASSERT_FALSE(error);
        EXPECT_GT(more.base(), code.base()) << "an address came back";
    }
}

TEST(Arena, FarTestPutsReadOnlyDataBeyondTheCodesReach) {
    jit::ArenaMapper arena(true);
    if (!arena.far_rodata()) GTEST_SKIP() << "no room for a far arena";
    std::error_code error;
    unsigned r = llvm::sys::Memory::MF_READ;
    auto code = arena.allocateMappedMemory(Purpose::Code, 100, nullptr, r, error);
    auto data = arena.allocateMappedMemory(Purpose::RWData, 100, nullptr, r, error);
    auto rodata = arena.allocateMappedMemory(Purpose::ROData, 100, nullptr, r, error);
    auto at = [](const llvm::sys::MemoryBlock& b) { return reinterpret_cast<std::uintptr_t>(b.base()); };
    // The subtraction is unsigned: an address below the base wraps to a huge value, so one
    // comparison checks both ends.
    EXPECT_LT(at(code) - arena.main_base(), jit::ArenaMapper::arena_size);
    EXPECT_LT(at(data) - arena.main_base(), jit::ArenaMapper::arena_size);
    // 2 GiB beyond the arena's end is out of reach of a signed 32-bit displacement even from its
    // last byte.
    EXPECT_GE(at(rodata), arena.main_base() + jit::ArenaMapper::arena_size + 0x80000000ull);
}

// Run in a child with the switch set; the parent reads its output.
TEST(Arena, DISABLED_LoadUnderTheFarSwitch) {
    // A refusal is printed, not failed, so the child exits with 0 either way and the parent tells
    // the outcomes apart by the text.
    try {
        jit_test::load_ir("define void @one(ptr %c) {\n  ret void\n}\n", {{0x100, "one", 0}});
        std::printf("loaded\n");
    } catch (const std::runtime_error& e) {
        std::printf("refused: %s\n", e.what());
    }
}

TEST(Arena, TheFarSwitchRefusesClearlyAndItsAbsenceChangesNothing) {
    // A null value removes the variable, so that one set in the caller's environment cannot reach
    // the child.
    auto child = [](const char* value) {
        testsupport::RunOptions options;
        if (value) options.env["QUARREND_TEST_JIT_FAR"] = value;
        else options.unset.push_back("QUARREND_TEST_JIT_FAR");
        // Starts this same test binary again for the one disabled test, in a fresh process that
        // has the chosen environment from its start.
        return testsupport::run_program({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                         "--gtest_filter=Arena.DISABLED_LoadUnderTheFarSwitch"},
                                        options);
    };
    auto far = child("1");
    EXPECT_EQ(far.exit_code, 0) << far.output;
    // Whether there is room for the far data depends on the address space, so both outcomes are
    // accepted. The newline in the search text sets this notice apart from the refusal, which goes
    // on with "is out of reach".
    if (far.output.find("jit: test: read-only data over 2 GB from the code\n") != std::string::npos) {
        EXPECT_NE(far.output.find("refused: jit: test: read-only data over 2 GB from the code is out of reach"),
                  std::string::npos)
            << far.output;
    } else {
        EXPECT_NE(far.output.find("jit: test: read-only data kept with the code (no room found)\n"), std::string::npos)
            << far.output;
        EXPECT_NE(far.output.find("loaded\n"), std::string::npos) << far.output;
    }
    // The value 0 must act like an absent variable: the code loads and no test message appears.
    for (const char* value : {"0", static_cast<const char*>(nullptr)}) {
        auto near = child(value);
        EXPECT_EQ(near.exit_code, 0) << near.output;
        EXPECT_NE(near.output.find("loaded\n"), std::string::npos) << near.output;
        EXPECT_EQ(near.output.find("jit: test:"), std::string::npos) << near.output;
    }
}

}  // namespace
