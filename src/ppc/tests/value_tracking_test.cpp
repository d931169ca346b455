// Register value tracking: constants, indexes bounded by a compare and a branch, table loads, calls.
#include "ppc/value_tracking.hpp"

#include "ppc/tests/words.hpp"

#include <gtest/gtest.h>

using namespace recomp;
using ppc_test::Insn;

namespace {

}  // namespace

namespace recomp {
void PrintTo(const RegValue& v, std::ostream* os) {
    *os << "{kind " << int(v.kind) << ", value " << std::hex << v.value << ", stride " << v.stride << ", count "
        << v.count << ", bounded " << int(v.bounded) << "}";
}
}  // namespace recomp

namespace {

RegisterState run(std::initializer_list<Insn> insns, RegisterState s = {}) {
    for (std::uint32_t w : ppc_test::checked_words(insns)) track_instruction(s, decode(w));
    return s;
}

using K = ValueKind;

TEST(ValueTracking, Constants) {
    RegisterState s = run({{0x38600005, "li r3, 5"},
                           {0x38000002, "li r0, 2"},
                           {0x30800005, "addic r4, r0, 5"},
                           {0x3ca01234, "lis r5, 0x1234"},
                           {0x38a55678, "addi r5, r5, 22136"},
                           {0x60a60000, "ori r6, r5, 0x0"},
                           {0x64a70001, "oris r7, r5, 0x1"},
                           {0x68a8ffff, "xori r8, r5, 0xffff"},
                           {0x7c691a14, "add r3, r9, r3"}});
    EXPECT_EQ(s.gpr[4], RegValue::constant(7));  // addic reads r0 itself
    EXPECT_EQ(s.gpr[5], RegValue::constant(0x12345678));
    EXPECT_EQ(s.gpr[6], RegValue::constant(0x12345678));
    EXPECT_EQ(s.gpr[7], RegValue::constant(0x12355678));
    EXPECT_EQ(s.gpr[8], RegValue::constant(0x1234a987));
    EXPECT_EQ(s.gpr[3].kind, K::unknown);  // r9 untouched plus a constant
}

TEST(ValueTracking, MovesCopyEveryField) {
    RegisterState s;
    s.gpr[3] = RegValue::index(4, 9, 1);
    s = run({{0x7c641b78, "mr r4, r3"}, {0x60650000, "ori r5, r3, 0x0"}, {0x60660001, "ori r6, r3, 0x1"}}, s);
    EXPECT_EQ(s.gpr[4], RegValue::index(4, 9, 1));
    EXPECT_EQ(s.gpr[5], RegValue::index(4, 9, 1));
    EXPECT_EQ(s.gpr[6].kind, K::unknown);
}

TEST(ValueTracking, MasksAndBounds) {
    RegisterState s;
    s.cr[0] = {1, 3, 5};
    s = run({{0x70630007, "andi. r3, r3, 0x7"}, {0x70840006, "andi. r4, r4, 0x6"}}, s);
    EXPECT_EQ(s.gpr[3], RegValue::index(1, 8, 0));
    EXPECT_EQ(s.gpr[4].kind, K::unknown);
    EXPECT_FALSE(s.cr[0].valid);

    // cmplwi r3, 9 then bgt: r3 is one of 10 values on the fall-through side only.
    RegisterState fall = run({{0x28030009, "cmplwi r3, 0x9"}});
    RegisterState taken = fall;
    refine_on_branch(taken, 1, true);
    refine_on_branch(fall, 1, false);
    EXPECT_EQ(fall.gpr[3], RegValue::index(1, 10, 1));
    EXPECT_EQ(taken.gpr[3], RegValue::fresh());

    // cmplwi r3, 0 then blt bounds nothing; blt on a limit of 5 bounds to 5 on the taken side.
    RegisterState zero = run({{0x28030000, "cmplwi r3, 0x0"}});
    refine_on_branch(zero, 0, true);
    EXPECT_EQ(zero.gpr[3], RegValue::fresh());
    RegisterState five = run({{0x28030005, "cmplwi r3, 0x5"}});
    five.gpr[3] = RegValue::index(1, 100, 0);
    refine_on_branch(five, 0, true);
    EXPECT_EQ(five.gpr[3], RegValue::index(1, 5, 1));

    // A write to the register in between undoes the bound.
    RegisterState later = run({{0x28830009, "cmplwi cr1, r3, 0x9"}, {0x38630001, "addi r3, r3, 1"}});
    refine_on_branch(later, 5, false);
    EXPECT_EQ(later.gpr[3].kind, K::unknown);
    // cmpli with L = 1 leaves no bound.
    EXPECT_FALSE(run({{0x28230009, "cmplwi r3, 0x9"}}).cr[0].valid);
}

TEST(ValueTracking, SwitchTableLoad) {
    // cmplwi cr1, r3, 7; bgt cr1 (fall-through side); slwi; lis; addi; lwzx; mtctr.
    RegisterState s = run({{0x28830007, "cmplwi cr1, r3, 0x7"}});
    refine_on_branch(s, 5, false);
    s = run({{0x5460103a, "slwi r0, r3, 2"},
             {0x3c808000, "lis r4, 0x8000"},
             {0x38841000, "addi r4, r4, 4096"},
             {0x7c04002e, "lwzx r0, r4, r0"},
             {0x7c0903a6, "mtctr r0"}},
            s);
    EXPECT_EQ(s.ctr, (RegValue{K::table_load, 0x80001000, 4, 8, 1}));

    // The same with the registers of lwzx swapped, and through lwz from an indexed address.
    s.gpr[5] = RegValue::index(8, 0, 0);
    s = run({{0x7c05202e, "lwzx r0, r5, r4"},
             {0x7c0803a6, "mtlr r0"},
             {0x3cc50001, "addis r6, r5, 1"},
             {0x80e60010, "lwz r7, 16(r6)"}},
            s);
    EXPECT_EQ(s.lr, (RegValue{K::table_load, 0x80001000, 8, 0, 0}));
    EXPECT_EQ(s.gpr[7], (RegValue{K::table_load, 0x10010, 8, 0, 0}));
}

TEST(ValueTracking, ShiftsAndMasksOfIndexes) {
    RegisterState s;
    s.gpr[3] = RegValue::index(1, 300, 1);
    s.gpr[9] = RegValue::constant(0xf0000000);
    s = run({{0x5464103a, "slwi r4, r3, 2"},
             {0x5465063e, "clrlwi r5, r3, 24"},
             {0x546607be, "clrlwi r6, r3, 30"},
             {0x54e7103a, "slwi r7, r7, 2"},
             {0x54e8f87e, "srwi r8, r7, 1"},
             {0x552a273e, "srwi r10, r9, 28"},
             {0x5529183e, "rotlwi r9, r9, 3"},
             {0x548b0f3e, "rlwinm r11, r4, 1, 28, 31"}},
            s);
    EXPECT_EQ(s.gpr[4], RegValue::index(4, 300, 1));
    EXPECT_EQ(s.gpr[5], RegValue::index(1, 256, 0));  // the mask is smaller than the bound
    EXPECT_EQ(s.gpr[6], RegValue::index(1, 4, 0));
    EXPECT_EQ(s.gpr[7], RegValue::index(4, 0x40000000, 0));  // a shifted unknown
    EXPECT_EQ(s.gpr[8], RegValue::index(1, 0x80000000u, 0));
    EXPECT_EQ(s.gpr[10], RegValue::constant(0xf));
    EXPECT_EQ(s.gpr[9], RegValue::constant(0x80000007));
    EXPECT_EQ(s.gpr[11], RegValue::index(1, 16, 0));
}

TEST(ValueTracking, LoadsSpecialRegistersAndCalls) {
    RegisterState s = run({{0x80010014, "lwz r0, 20(r1)"}, {0x7c0803a6, "mtlr r0"}});
    EXPECT_EQ(s.lr, RegValue::loaded());
    s = run({{0x88610008, "lbz r3, 8(r1)"},
             {0xa0810008, "lhz r4, 8(r1)"},
             {0x8ca10001, "lbzu r5, 1(r1)"},
             {0x7c6802a6, "mflr r3"},
             {0x3be0002a, "li r31, 42"},
             {0x7ffa03a6, "mtspr srr0, r31"},
             {0x7c9f02a6, "mfspr r4, 31"}});
    EXPECT_EQ(s.gpr[3], RegValue::fresh());  // a copy of LR, still the return address
    EXPECT_EQ(s.gpr[4].kind, K::unknown);
    EXPECT_EQ(s.gpr[5], RegValue::index(1, 256, 0));
    EXPECT_EQ(s.gpr[1].kind, K::unknown);  // the update
    EXPECT_EQ(s.srr0, RegValue::constant(42));

    s.ctr = RegValue::constant(5);
    s.cr[3] = {1, 4, 2};
    reset_after_call(s);
    EXPECT_EQ(s.gpr[1].kind, K::unknown);  // r1 keeps its value
    EXPECT_EQ(s.gpr[31], RegValue::fresh());
    EXPECT_EQ(s.lr, RegValue::fresh());
    EXPECT_EQ(s.ctr, RegValue::unknown());
    EXPECT_EQ(s.srr0, RegValue::constant(42));
    EXPECT_FALSE(s.cr[3].valid);

    s = run({{0x7c6504aa, "lswi r3, r5, 0"}});
    for (const auto& r : s.gpr) EXPECT_EQ(r, RegValue::loaded());
    s = run({{0xbb810008, "lmw r28, 8(r1)"}});
    EXPECT_EQ(s.gpr[27], RegValue::fresh());
    EXPECT_EQ(s.gpr[28], RegValue::loaded());
}

}  // namespace
