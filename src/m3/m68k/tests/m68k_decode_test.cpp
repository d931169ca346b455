// The decode table against binutils' 68000 disassembler: every one of the 65,536 opcode words is
// run once, and those the disassembler refuses must take the illegal instruction (or the line A or
// line F exception), the others must not.
#include <gtest/gtest.h>

#include <cstring>

#include "m3/m68k/tests/m68k_machine.hpp"

namespace {

using m68k_test::Machine;

TEST(M68kDecode, IllegalOpcodesAreTheOnesTheDisassemblerRefuses) {
    auto listing = m68k_test::read_file(m68k_test::fixture("opcodes.txt"));
    ASSERT_EQ(listing.size(), 65536u);
    Machine m;
    constexpr uint32_t kCode = 0x200000, kHandler = 0x300000;
    uint8_t vectors[0x400];
    for (uint32_t v = 0; v < 256; v++) {
        uint32_t a = v < 2 ? (v ? kCode : 0x80000) : kHandler;
        vectors[4 * v] = static_cast<uint8_t>(a >> 24);
        vectors[4 * v + 1] = static_cast<uint8_t>(a >> 16);
        vectors[4 * v + 2] = static_cast<uint8_t>(a >> 8);
        vectors[4 * v + 3] = static_cast<uint8_t>(a);
    }
    int wrong = 0;
    for (uint32_t op = 0; op < 65536; op++) {
        std::memcpy(m.mem, vectors, sizeof vectors);
        m.put16(kCode, static_cast<uint16_t>(op));
        for (uint32_t i = 2; i < 12; i += 2) m.put16(kCode + i, 0x4E70);  // even words for any extension
        m.reset();
        for (int i = 0; i < 8; i++) m.set_d(i, 2);
        for (int i = 0; i < 7; i++) m.set_a(i, 0x100000);
        m.vectors.clear();
        m.execute_one();
        int top = op >> 12;
        bool refused = !m.vectors.empty() && (m.vectors[0] == 4 || (top == 0xA && m.vectors[0] == 10) ||
                                               (top == 0xF && m.vectors[0] == 11));
        if (op == 0x4AFC) refused = false;  // ILLEGAL itself is an instruction to the disassembler
        bool expected_refused = listing[op] == '0';
        // Where the disassembler's tables are wider than the 68000: the whole of lines A and F traps
        // on a 68000 (it knows coprocessor forms there), "swbeg.l" is an assembler pseudo-op in
        // the illegal-instruction space, and it takes SUBQ.B to An (but not ADDQ.B to An),
        // which the 68000 does not have.
        if (top == 0xA || top == 0xF || op == 0x4AFD || (op & 0xF1F8) == 0x5108) expected_refused = true;
        if (refused != expected_refused && ++wrong <= 40)
            ADD_FAILURE() << std::hex << "opcode 0x" << op << (expected_refused ? " should be illegal" : " should decode");
    }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
