// Block costs of the scoreboard, over blocks assembled by the real assembler.
#include "ppc/cost.hpp"

#include "ppc/disassembler.hpp"
#include "ppc/tests/listing.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace recomp;

namespace {

std::vector<std::vector<DecodedInsn>> assembled_blocks() {
    const auto bytes = ppc_test::read_bytes(ppc_test::fixture("cost_blocks.bin"));
    std::vector<std::vector<DecodedInsn>> blocks(1);
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        const std::uint32_t w = bytes[i] << 24 | bytes[i + 1] << 16 | bytes[i + 2] << 8 | bytes[i + 3];
        if (w == 0)
            blocks.emplace_back();
        else
            blocks.back().push_back(decode(w));
    }
    blocks.pop_back();  // after the last zero
    return blocks;
}

TEST(Cost, BlockCosts) {
    // In the fixture's order.
    const std::uint32_t expected[] = {
        1,   // empty
        3,   // lwz r3, 0(r4); addi r5, r3, 1
        3,   // three independent adds on the one integer unit
        1,   // add; lwz: two units, same cycle
        2,   // add; b; lwz: the third waits, two issue per cycle
        38,  // divw; add
        37,  // divw; lwz
        33,  // fdiv
        30,  // lmw r3
        4,   // stmw r29
        4,   // sync; add
        4,   // add; sync
        3,   // mtlr r0; blr
        2,   // mflr r0; stw r0, 4(r1)
        2,   // cmpwi r3, 0; beq
        3,   // three loads
        4,   // fmul; fmul, independent
        6,   // fmul; fmul, dependent
        3,   // b; b; b
        2,   // lmw r31: latency 3, busy 2
        4,   // mfxer (3 cycles) feeding an add
        2,   // mflr (1 cycle) feeding an add
        2,   // addc; adde: the carry in XER
        2,   // add.; beq: cr0
        4,   // mulli; mulli: busy 2 each
        3,   // lswi r5, r4, 5: busy 3
        3,   // lwzu writes r4, which the next load reads
        2,   // mtcrf 0x80 writes cr0, which bne reads
        1,   // mtcrf 0x01 leaves cr0 alone
        33,  // stmw r0: busy 33
    };
    const auto blocks = assembled_blocks();
    ASSERT_EQ(blocks.size(), std::size(expected));
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        std::string text;
        for (const auto& d : blocks[i]) text += disassemble_insn(d, 0) + "; ";
        EXPECT_EQ(block_cost(blocks[i]), expected[i]) << "block " << i << ": " << text;
    }
}

TEST(Cost, SingleInstructions) {
    struct Case {
        std::uint32_t word;
        ExecUnit unit;
        unsigned latency, busy;
        bool serializing;
    };
    const Case cases[] = {
        {0xbbe10008, ExecUnit::load_store_unit, 3, 2, false},   // lmw r31, 8(r1)
        {0x7ca42caa, ExecUnit::load_store_unit, 4, 3, false},   // lswi r5, r4, 5
        {0x7ca404aa, ExecUnit::load_store_unit, 10, 9, false},  // lswi r5, r4, 0 (32 bytes)
        {0x7c6102a6, ExecUnit::system_unit, 3, 3, false},       // mfxer
        {0x7c6802a6, ExecUnit::system_unit, 1, 1, false},       // mflr
        {0x7c6902a6, ExecUnit::system_unit, 1, 1, false},       // mfctr
        {0x7c6803a6, ExecUnit::system_unit, 2, 1, false},       // mtlr
        {0x7c7a03a6, ExecUnit::system_unit, 2, 2, false},       // mtsrr0
        {0x7c600124, ExecUnit::system_unit, 2, 2, true},        // mtmsr
        {0x4c000064, ExecUnit::system_unit, 3, 3, true},        // rfi
        {0x7c001fec, ExecUnit::load_store_unit, 10, 10, false}, // dcbz
        {0x7c002264, ExecUnit::load_store_unit, 3, 3, true},    // tlbie
        {0xfc22182c, ExecUnit::float_unit, 3, 1, false},        // fsqrt
        {0xec000030, ExecUnit::float_unit, 18, 18, false},      // fres
        {0x00000000, ExecUnit::integer_unit, 1, 1, false},      // invalid
        {0x7fe00008, ExecUnit::integer_unit, 1, 1, false},      // trap
    };
    for (const auto& c : cases) {
        const InsnCost cost = insn_cost(decode(c.word));
        EXPECT_EQ(cost, make_insn_cost(c.unit, c.latency, c.busy, c.serializing)) << std::hex << c.word;
    }
}

}  // namespace
