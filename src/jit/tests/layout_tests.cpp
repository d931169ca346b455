// The sixteen layout words of this build and their hash.
#include <gtest/gtest.h>

#include "test_bus.hpp"

#include "jit/context.hpp"
#include "jit/context_layout.hpp"

namespace {

TEST(Layout, WordsOfThisBuild) {
    auto words = jit::context_layout(664).words();
    const std::array<std::uint32_t, 16> expected = {0,     664,   672, 808, 688,   17360, 17368, 728,
                                                    792,   944,   17328, 4096, 32, 56,    136,   12};
    EXPECT_EQ(words, expected);
}

TEST(Layout, HashIsFnv1aOverWholeWords) {
    // Python: h = 0xcbf29ce484222325; for w in words: h = ((h ^ w) * 0x100000001b3) % 2**64
    EXPECT_EQ(jit::layout_hash(jit::context_layout(664)), 0x73af282be6266d79ull);
    EXPECT_NE(jit::layout_hash(jit::context_layout(672)), jit::layout_hash(jit::context_layout(664)));
}

TEST(Layout, TheReservationFlagIsAByteOfItsOwn) {
    jit_test::TestBus bus;
    recomp::Context c(bus, {});
    c.regs.reservation_address = 0x1234;
    reinterpret_cast<std::uint8_t*>(&c)[640] = 1;  // the u8 the translated code writes
    EXPECT_TRUE(c.regs.reservation_valid);
    EXPECT_EQ(c.regs.reservation_address, 0x1234u);
}

}  // namespace
