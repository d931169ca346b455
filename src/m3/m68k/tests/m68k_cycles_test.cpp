// Instruction and exception cycles against the 68000's documented timing: each row of the table in
// m68k_hand.s (assembled at build time) runs alone and must take the cycles written beside it.
#include <gtest/gtest.h>

#include <cstring>

#include "m3/m68k/tests/m68k_machine.hpp"

namespace {

using m68k_test::fixture;
using m68k_test::Machine;

constexpr uint32_t kImage = 0x1000;
constexpr uint32_t kCode = 0x20000;

TEST(M68kCycles, EveryRowOfTheTimingTable) {
    auto image = m68k_test::read_file(fixture("hand.bin"));
    auto syms = m68k_test::read_symbols(fixture("hand.sym"));
    ASSERT_TRUE(syms.count("cycles_table") && syms.count("cycles_end"));
    uint32_t pos = syms["cycles_table"] - kImage, end = syms["cycles_end"] - kImage;
    ASSERT_LE(end, image.size());

    Machine m;
    m.load(kImage, image);
    int rows = 0;
    while (pos + 4 <= end) {
        int expected = image[pos] << 8 | image[pos + 1];
        uint32_t len = static_cast<uint32_t>(image[pos + 2] << 8 | image[pos + 3]);
        ASSERT_LE(pos + 4 + len, end);
        std::vector<uint8_t> code(image.begin() + pos + 4, image.begin() + pos + 4 + len);
        pos += 4 + len;
        rows++;

        std::memset(m.mem + 0x3000, 0, 0x1000);
        std::memset(m.mem + 0x7F00, 0, 0x200);
        std::memset(m.mem + kCode, 0, 0x100);
        m.load(kCode, code);
        m.reset();  // clears what the row before left (a STOP, a halt)
        static const uint32_t d[8] = {5, 0x12345, 3, 0xFFFF0000, 0x8000, 0, 0x7FFFFFFF, 0x11};
        for (int i = 0; i < 8; i++) m.set_d(i, d[i]);
        for (int i = 0; i < 7; i++) m.set_a(i, 0x3000 + 0x100 * i);
        m.set_a(7, 0x8000);
        m.set_pc(kCode);
        m.set_clock(0);
        m.execute_one();
        char hex[64] = "";
        for (size_t i = 0; i < code.size() && i < 10; i++) std::snprintf(hex + 3 * i, 4, "%02x ", code[i]);
        EXPECT_EQ(m.clock(), expected) << "row " << rows << ": code " << hex;
    }
    EXPECT_GT(rows, 150);
}

}  // namespace
