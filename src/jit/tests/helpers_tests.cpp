// The helper entries as translated code calls them: the RAM fast paths and their limits, page
// marks, the bus for everything else, fctiw's conversion and the host rounding mode.
#include <gtest/gtest.h>

#include "test_bus.hpp"

#include <bit>
#include <cfenv>
#include <cstring>
#include <limits>

#include "jit/context.hpp"
#include "jit/helpers.hpp"
#include "jit/runtime_errors.hpp"

namespace {

using recomp::Context;

// Takes the address from jit::helper_symbols() by exact name and casts it to F. The cast checks
// nothing, so F must match the entry's real signature. An unknown name records a failure and
// returns nullptr, which the tests call without a check.
template <class F>
F* helper(const char* name) {
    for (const auto& h : jit::helper_symbols())
        if (std::strcmp(h.name, name) == 0) return reinterpret_cast<F*>(h.entry);
    ADD_FAILURE() << name;
    return nullptr;
}

struct Helpers : ::testing::Test {
    Helpers() : bus(std::vector<std::uint8_t>(16, 0x5A)), c(bus, {}) { bus.watch_pages(); }
    // Declared before c because members are built in declaration order and c's constructor takes
    // the bus.
    jit_test::TestBus bus;
    Context c;
};

TEST_F(Helpers, ReadsTakeRamUpToTheLastWholeAccess) {
    auto read8 = helper<std::uint32_t(Context*, std::uint32_t)>("qrd_read8");
    auto read16 = helper<std::uint32_t(Context*, std::uint32_t)>("qrd_read16");
    auto read32 = helper<std::uint32_t(Context*, std::uint32_t)>("qrd_read32");
    auto read64 = helper<std::uint64_t(Context*, std::uint32_t)>("qrd_read64");
    auto ram = bus.ram();
    const std::uint8_t tail[] = {0x01, 0x02, 0x03, 0x04};
    // RAM ends at 0x800000, so these bytes lie at 0x7FFFFC to 0x7FFFFF, and an access of n bytes
    // fits whole only up to 0x800000 - n.
    std::copy(std::begin(tail), std::end(tail), ram.end() - 4);
    EXPECT_EQ(read32(&c, 0x7FFFFC), 0x01020304u);
    EXPECT_EQ(read32(&c, 0x7FFFFD), 0x020304FFu) << "the bus's read across the end";
    EXPECT_EQ(read16(&c, 0x7FFFFE), 0x0304u);
    EXPECT_EQ(read8(&c, 0x7FFFFF), 0x04u);
    // The high half is whole in RAM; the low half starts at 0x800000, past its end, and reads as
    // all ones.
    EXPECT_EQ(read64(&c, 0x7FFFFC), 0x01020304FFFFFFFFull) << "each half decides for itself";
    EXPECT_EQ(read32(&c, 0xFF800000), 0x5A5A5A5Au);
    EXPECT_EQ(read8(&c, 0x50000000), 0xFFu) << "unmapped";
}

TEST_F(Helpers, WritesBelowTheirLimitsGoToRamAndMarkBothPages) {
    auto write8 = helper<void(Context*, std::uint32_t, std::uint32_t)>("qrd_write8");
    auto write16 = helper<void(Context*, std::uint32_t, std::uint32_t)>("qrd_write16");
    auto write32 = helper<void(Context*, std::uint32_t, std::uint32_t)>("qrd_write32");
    auto write64 = helper<void(Context*, std::uint32_t, std::uint64_t)>("qrd_write64");
    auto ram = bus.ram();
    write16(&c, 0x1FFF, 0xABCD);  // straddles pages 1 and 2
    EXPECT_EQ(ram[0x1FFF], 0xAB);
    EXPECT_EQ(ram[0x2000], 0xCD);
    // Pages are 4 KiB: 0x1FFF >> 12 is 1 and 0x2000 >> 12 is 2. Marking only the first byte's page
    // would leave page 2 clear.
    EXPECT_EQ(bus.pages()[1], 1);
    EXPECT_EQ(bus.pages()[2], 1);
    EXPECT_EQ(bus.slow_writes(), 0u);

    bus->write_limit32 = 0x5004;  // a watched word: only 4-byte stores at or above it go to the bus
    // The high word at 0x5000 is below the limit and goes straight to RAM; the low word at 0x5004
    // meets it and takes the bus, hence one slow write.
    write64(&c, 0x5000, 0x1122334455667788ull);
    EXPECT_EQ(ram[0x5000], 0x11);
    EXPECT_EQ(ram[0x5007], 0x88);
    EXPECT_EQ(bus.slow_writes(), 1u);
    // Only the 32-bit limit was lowered, so a byte store above it stays fast. Of 0x1FF only the
    // low byte is kept.
    write8(&c, 0x6000, 0x1FF);
    EXPECT_EQ(ram[0x6000], 0xFF);
    EXPECT_EQ(bus.slow_writes(), 1u);
    write32(&c, 0x6000, 0xCAFEF00D);
    EXPECT_EQ(bus.slow_writes(), 2u);
    EXPECT_EQ(ram[0x6000], 0xCA) << "the bus's write still reaches RAM";
    write32(&c, 0xFF800000, 1);
    EXPECT_EQ(bus.slow_writes(), 3u) << "the ROM's write goes to the bus";
    EXPECT_EQ(bus->read32(0xFF800000), 0x5A5A5A5Au) << "and changes nothing";
}

TEST_F(Helpers, FctiwRoundsByTheFpscrOrTowardZero) {
    auto fctiw = helper<std::uint64_t(Context*, std::uint64_t, std::uint32_t)>("qrd_fctiw");
    auto written = helper<void(Context*)>("qrd_fpscr_written");
    struct Case {
        double x;
        // FPSCR's rounding field: 0 is nearest with ties to even (2.5 gives 2, 3.5 gives 4), 1
        // toward zero, 2 up, 3 down (-2.1 gives -3).
        std::uint32_t rounding;
        std::uint32_t toward_zero;
        // The integer is the low word. Values out of range saturate: 1e300 gives 0x7FFFFFFF and
        // -2147483649 gives 0x80000000, which is also the result for a NaN.
        std::uint64_t expected;
    } cases[] = {
        {2147483647.5, 0, 0, 0xFFF800007FFFFFFFull},
        {-0.5, 0, 1, 0xFFF8000000000000ull},
        {-0.3, 1, 0, 0xFFF8000000000000ull},
        {std::numeric_limits<double>::quiet_NaN(), 0, 0, 0xFFF8000080000000ull},
        {-2147483648.0, 0, 0, 0xFFF8000080000000ull},
        {-2147483649.0, 0, 0, 0xFFF8000080000000ull},
        {1e300, 0, 0, 0xFFF800007FFFFFFFull},
        {2.5, 0, 0, 0xFFF8000000000002ull},
        {3.5, 0, 0, 0xFFF8000000000004ull},
        {2.5, 1, 0, 0xFFF8000000000002ull},
        {2.1, 2, 0, 0xFFF8000000000003ull},
        {-2.1, 2, 0, 0xFFF80000FFFFFFFEull},
        {-2.1, 3, 0, 0xFFF80000FFFFFFFDull},
        {2.9, 3, 1, 0xFFF8000000000002ull},
    };
    for (const Case& k : cases) {
        c.regs.fpscr = k.rounding;
        written(&c);
        EXPECT_EQ(fctiw(&c, std::bit_cast<std::uint64_t>(k.x), k.toward_zero), k.expected)
            << k.x << " rounding " << k.rounding << " toward zero " << k.toward_zero;
    }
    c.regs.fpscr = 2;
    written(&c);
    EXPECT_EQ(std::fegetround(), FE_UPWARD);
    // Besides being checked, this puts the thread back to nearest for the tests that run after it.
    c.regs.fpscr = 0;
    written(&c);
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

// Leaves the address in r3 and returns the data pointer's value, so the test can tell that both
// arrived.
std::uint32_t hook_seen(Context* c, std::uint32_t address, void* data) {
    c->regs.gpr[3] = address;
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(data));
}

TEST_F(Helpers, HookAndTheExceptionEntries) {
    auto hook = helper<std::uint32_t(Context*, std::uint32_t)>("qrd_hook");
    EXPECT_EQ(hook(&c, 0x1234), 0u);
    EXPECT_EQ(c.regs.gpr[3], 0u);
    c.hook = hook_seen;
    c.hook_data = reinterpret_cast<void*>(std::uintptr_t{7});
    EXPECT_EQ(hook(&c, 0x1234), 7u);
    EXPECT_EQ(c.regs.gpr[3], 0x1234u);

    auto sc = helper<void(Context*, std::uint32_t)>("qrd_system_call");
    c.regs.msr = 0x8000;
    // The context has no function rows, so the handler cannot be found. The registers are set
    // before the throw: SRR0 is the address after the call, 0x3000 + 4, and SRR1 the old MSR.
    EXPECT_THROW(sc(&c, 0x3000), recomp::MissingCode);  // no handler at 0xC00
    EXPECT_EQ(c.regs.srr0, 0x3004u);
    EXPECT_EQ(c.regs.srr1, 0x8000u);
    EXPECT_EQ(c.regs.msr, 0u);
}

}  // namespace
