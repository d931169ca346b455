// Code-shape checks: what looks like code, plausible function starts, and the jump-table patterns.
#include "ppc/code_shape.hpp"

#include "ppc/tests/words.hpp"

#include <gtest/gtest.h>

using namespace recomp;
using ppc_test::Insn;

namespace {

// Tests the heuristics that judge raw words: looks_like_code reads forward from an address,
// plausible_function_start also weighs the word before it, and match_table_pattern looks back from
// a branch for a jump-table load. Each case lays out a few instructions from 0x1000 on, each word
// paired with its assembler text, and asks about chosen addresses. Most refusals sit beside an
// accepted case that differs in little, which shows the rule being tested.
constexpr Insn blr{0x4e800020, "blr"};
constexpr Insn nop{0x60000000, "nop"};
constexpr Insn add{0x7c632214, "add r3, r3, r4"};

// One image serves all the cases, since each query starts at its own address and reads on from
// there. The last argument selects the stricter check: a leading conditional branch, a branch to
// itself and an absolute call pass without it and fail with it.
TEST(CodeShape, LooksLikeCode) {
    CodeImage image = ppc_test::image_of({
        {0x00000000, ".long 0x00000000"},  // 1000: not code
        {0x48f00001, "bl 0x00f01004"},     // 1004: calls outside the image
        blr,                               // 1008
        {0x4182fff8, "beq 0x00001004"},    // 100c: a conditional branch first
        blr,                               // 1010
        {0x48000000, "b 0x00001014"},      // 1014: a branch to itself
        {0x4800100b, "bla 0x00001008"},    // 1018: absolute
        add,                               // 101c
        blr,                               // 1020
    });
    EXPECT_FALSE(looks_like_code(image, 0x1000, false));
    // The word decodes as a valid bl, but its target 0x00f01004 is in no segment, and that alone
    // rules it out even in the lenient check.
    EXPECT_FALSE(looks_like_code(image, 0x1004, false));
    EXPECT_TRUE(looks_like_code(image, 0x1008, false));
    EXPECT_TRUE(looks_like_code(image, 0x100c, false));
    EXPECT_FALSE(looks_like_code(image, 0x100c, true));
    EXPECT_TRUE(looks_like_code(image, 0x1014, false));
    EXPECT_FALSE(looks_like_code(image, 0x1014, true));
    EXPECT_TRUE(looks_like_code(image, 0x1018, false));
    EXPECT_FALSE(looks_like_code(image, 0x1018, true));
    // A plain instruction followed by blr satisfies the strict check as well, so strictness does
    // not demand a long run.
    EXPECT_TRUE(looks_like_code(image, 0x101c, true));
    EXPECT_FALSE(looks_like_code(image, 0x1002, false));  // unaligned
    EXPECT_FALSE(looks_like_code(image, 0x1024, false));  // past the end

    // 64 plain instructions decide for code; 63 that run off the segment do not.
    CodeImage run;
    // The segment ends right after the 64th add and holds no branch or return, so only the length
    // of the run can decide. Starting one word later, at 0x2004, leaves 63.
    run.add_segment("ram", 0x2000, ppc_test::bytes_of(std::vector<std::uint32_t>(64, add.word)));
    EXPECT_TRUE(looks_like_code(run, 0x2000, false));
    EXPECT_TRUE(looks_like_code(run, 0x2000, true));
    EXPECT_FALSE(looks_like_code(run, 0x2004, true));
}

// Two conditions must hold together: the word before must be one that code does not run on from,
// or padding, or absent at the segment's start; and the code from the address on must itself look
// right.
TEST(CodeShape, PlausibleFunctionStart) {
    CodeImage image = ppc_test::image_of({
        add,                            // 1000: the segment's start
        blr,                            // 1004
        add,                            // 1008: after blr
        add,                            // 100c: after an ordinary instruction
        blr,                            // 1010
        {0x00000000, ".long 0x00000000"},
        add,                            // 1018: after a zero word
        blr,                            // 101c
        nop,                            // 1020
        add,                            // 1024: after nop
        {0x4c000064, "rfi"},            // 1028
        {0x4182000c, "beq 0x00001038"}, // 102c: after rfi, but a conditional branch first
        {0x4800000d, "bl 0x0000103c"},  // 1030
        {0x48000004, "b 0x00001038"},   // 1034
        add,                            // 1038: after an unconditional jump
        blr,                            // 103c
    });
    EXPECT_TRUE(plausible_function_start(image, 0x1000));
    EXPECT_TRUE(plausible_function_start(image, 0x1008));
    // The add and blr from here on are fine as code; the ordinary add at 0x1008 in front is what
    // refuses it, since execution would simply run into this address.
    EXPECT_FALSE(plausible_function_start(image, 0x100c));
    EXPECT_TRUE(plausible_function_start(image, 0x1018));
    EXPECT_TRUE(plausible_function_start(image, 0x1024));
    // The opposite case: the rfi in front would allow a start, but the code opens with a
    // conditional branch, which the strict check refuses.
    EXPECT_FALSE(plausible_function_start(image, 0x102c));
    EXPECT_TRUE(plausible_function_start(image, 0x1038));
    // Unaligned, though the word around it has just been accepted.
    EXPECT_FALSE(plausible_function_start(image, 0x1039));
    EXPECT_FALSE(plausible_function_start(image, 0x5000));
}

// Builds an image from the sequence and matches from its last instruction, so the branch must come
// last in the list. Six instructions put the site at 0x1000 + 24 - 4 = 0x1014.
std::optional<RegValue> pattern(std::initializer_list<Insn> before_site, TableVia via = TableVia::ctr) {
    CodeImage image = ppc_test::image_of(before_site);
    const std::uint32_t site = 0x1000 + 4 * static_cast<std::uint32_t>(before_site.size()) - 4;
    return match_table_pattern(image, site, via);
}

// Shape one adds a scaled index and a table base in lwzx. The base is lis plus an optional addi:
// 0x80010000 + 9024 (0x2340) gives 0x80012340. A plain shift leaves the count at 0, as nothing
// limits the index. The rlwinm that keeps only bit 29 leaves offsets 0 and 4, hence a count of 2
// at stride 4.
TEST(CodeShape, TablePatternShapeOne) {
    const RegValue plain_shift{ValueKind::table_load, 0x80012340, 4, 0, 0};
    // The index first or second in lwzx.
    EXPECT_EQ(pattern({{0x5460103a, "slwi r0, r3, 2"},
                       {0x3c808001, "lis r4, 0x8001"},
                       {0x38842340, "addi r4, r4, 9024"},
                       {0x7c04002e, "lwzx r0, r4, r0"},
                       {0x7c0903a6, "mtctr r0"},
                       {0x4e800420, "bctr"}}),
              plain_shift);
    // The same table with lis ahead of the shift, the lwzx operands swapped and the jump made
    // through LR. The result must equal the CTR case, so neither instruction order nor operand
    // order may matter.
    EXPECT_EQ(pattern({{0x3c808001, "lis r4, 0x8001"},
                       {0x5465103a, "slwi r5, r3, 2"},
                       {0x38842340, "addi r4, r4, 9024"},
                       {0x7c05202e, "lwzx r0, r5, r4"},
                       {0x7c0803a6, "mtlr r0"},
                       {0x4e800020, "blr"}},
                      TableVia::lr),
              plain_shift);
    // A masked index gives a count; stride 8 and 16 are tables too, 2 and 32 are not.
    EXPECT_EQ(pattern({{0x5460177a, "rlwinm r0, r3, 2, 29, 29"},
                       {0x3c808001, "lis r4, 0x8001"},
                       {0x7c04002e, "lwzx r0, r4, r0"},
                       {0x7c0903a6, "mtctr r0"},
                       {0x4e800420, "bctr"}}),
              (RegValue{ValueKind::table_load, 0x80010000, 4, 2, 0}));
    // A shift by 3 multiplies the index by 8, and that is the stride expected.
    EXPECT_EQ(pattern({{0x54601838, "slwi r0, r3, 3"},
                       {0x3c808001, "lis r4, 0x8001"},
                       {0x7c04002e, "lwzx r0, r4, r0"},
                       {0x7c0903a6, "mtctr r0"},
                       {0x4e800420, "bctr"}})
                  ->stride,
              8u);
    // Shifts by 1 and 5 scale by 2 and 32. The rest of the sequence is one that matches above, so
    // the stride alone causes the refusal; the streamed text tells which of the two failed.
    for (Insn scale : {Insn{0x5460083c, "slwi r0, r3, 1"}, Insn{0x54602834, "slwi r0, r3, 5"}})
        EXPECT_FALSE(pattern({scale,
                              {0x3c808001, "lis r4, 0x8001"},
                              {0x7c04002e, "lwzx r0, r4, r0"},
                              {0x7c0903a6, "mtctr r0"},
                              {0x4e800420, "bctr"}}))
            << scale.text;
    // A branch between ends the search; so does a base that is not built by lis.
    EXPECT_FALSE(pattern({{0x3c808001, "lis r4, 0x8001"},
                          {0x48000005, "bl 0x00001008"},
                          {0x5460103a, "slwi r0, r3, 2"},
                          {0x7c04002e, "lwzx r0, r4, r0"},
                          {0x7c0903a6, "mtctr r0"},
                          {0x4e800420, "bctr"}}));
    // The base comes from the stack, so its value cannot be worked out from the instructions,
    // however regular the rest looks.
    EXPECT_FALSE(pattern({{0x80810008, "lwz r4, 8(r1)"},
                          {0x5460103a, "slwi r0, r3, 2"},
                          {0x7c04002e, "lwzx r0, r4, r0"},
                          {0x7c0903a6, "mtctr r0"},
                          {0x4e800420, "bctr"}}));
    // mtctr must feed the bctr from the loaded register.
    EXPECT_FALSE(pattern({{0x5460103a, "slwi r0, r3, 2"},
                          {0x3c808001, "lis r4, 0x8001"},
                          {0x7c04002e, "lwzx r0, r4, r0"},
                          {0x7ca903a6, "mtctr r5"},
                          {0x4e800420, "bctr"}}));
}

// Shape two folds the base into the index register and loads with a displacement. All three
// constants add up: -32767 is 0x8001 in the upper half, so 0x80010000 + 0x10 + 0x100 gives
// 0x80010110.
TEST(CodeShape, TablePatternShapeTwo) {
    EXPECT_EQ(pattern({{0x5463103a, "slwi r3, r3, 2"},
                       {0x3c638001, "addis r3, r3, -32767"},
                       {0x38630010, "addi r3, r3, 16"},
                       {0x80030100, "lwz r0, 256(r3)"},
                       {0x7c0903a6, "mtctr r0"},
                       {0x4e800420, "bctr"}}),
              (RegValue{ValueKind::table_load, 0x80010110, 4, 0, 0}));
    // An addis from another register ends the walk there, where the rlwinm must then be.
    EXPECT_FALSE(pattern({{0x5463103a, "slwi r3, r3, 2"},
                          {0x3c648001, "addis r3, r4, -32767"},
                          {0x80030100, "lwz r0, 256(r3)"},
                          {0x7c0903a6, "mtctr r0"},
                          {0x4e800420, "bctr"}}));
    // Differs from the matching case in two ways: no addis brings an address into r3, and LR is
    // asked for while the code goes through CTR.
    EXPECT_FALSE(pattern({{0x5463103a, "slwi r3, r3, 2"},
                          {0x80030100, "lwz r0, 256(r3)"},
                          {0x7c0903a6, "mtctr r0"},
                          {0x4e800420, "bctr"}},
                         TableVia::lr));
}

}  // namespace
