// The decoder against binutils: objdump's verdict on every primary and extended opcode, and the
// decoder's own edge cases.
#include "ppc/decoder.hpp"
#include "ppc/disassembler.hpp"

#include "ppc/tests/listing.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace recomp;

namespace {

// Holds the decoder to hand-picked words first, then to three objdump listings. The hand-picked
// tests pin exact packed results and branch targets; the listing tests decode a word and set the
// outcome beside objdump's text, where a text starting with .long means that objdump refused the
// word. A word taken here but refused there goes through accepted_on_purpose in the sweep and the
// varied-operand test, which demand a reason and print how often it was used. A word that objdump
// takes and this decoder refuses fails in all three.
struct Case {
    std::uint32_t word;
    InsnId id;
};

TEST(Decoder, EdgeCases) {
    const Case cases[] = {
        {0x00000000, op::invalid},  {0x44000000, op::invalid},  {0x44000002, op::sc},
        {0xffffffff, op::fnmadd},   {0x7c000214, op::add},      {0x7c000614, op::add},
        {0x7c000016, op::mulhwu},   {0x7c000416, op::mulhwu},   {0x7c00012c, op::stwcx_rc},
        {0x7c00012d, op::stwcx_rc}, {0xec000030, op::fres},     {0xfc000030, op::invalid},
        {0xec00002e, op::invalid},  {0xfc00002a, op::fadd},     {0xfc0007ea, op::fadd},
        {0xfc000000, op::fcmpu},    {0x60000000, op::ori},      {0x7c000400, op::mcrxr},
        {0x0bffffff, op::invalid},  {0x0c000000, op::twi},      {0xe8000000, op::invalid},  // ld: 64-bit
    };
    for (const auto& c : cases) {
        const std::uint64_t packed = decode_insn(c.word);
        // The id sits in the upper 32 bits and the word in the lower. An invalid word has id 0 and
        // so packs to its own value: 0x44000000 gives 0x44000000.
        EXPECT_EQ(packed, (std::uint64_t{c.id} << 32) | c.word) << std::hex << c.word;
    }
    EXPECT_EQ(decode_insn(0), 0u);
    EXPECT_EQ(decode_insn(0x44000000), 0x44000000u);
    EXPECT_STREQ(insn_name(0), "(invalid)");
    EXPECT_STREQ(insn_name(op::tlbsync), "tlbsync");
    EXPECT_EQ(insn_form(op::fnmadds), InsnForm::frd_fra_frc_frb);
    EXPECT_EQ(insn_form(op::tlbsync), InsnForm::no_operands);
}

TEST(Decoder, BranchTargets) {
    struct Target {
        std::uint32_t word, pc;
        std::uint64_t packed;
    };
    // Bit 32 says that there is a target. It keeps a branch to address 0 (0x48000002, absolute)
    // apart from words without a fixed target, such as blr, which give plain 0.
    constexpr std::uint64_t some = std::uint64_t{1} << 32;
    // Relative sums wrap at 32 bits: 0xfff00100 + 0x7ffffc gives 0x007000fc. Absolute forms
    // sign-extend their field, so 0x4bfffffe and 0x4080fffe both lead to 0xfffffffc and the pc
    // plays no part.
    const Target cases[] = {
        {0x4bfffff0, 0x1000, some | 0x0ff0}, {0x48000002, 0x1234, some | 0},
        {0x4200fffc, 0x1000, some | 0x0ffc}, {0x487ffffc, 0xfff00100, some | 0x007000fc},
        {0x4bfffffe, 0x1000, some | 0xfffffffc}, {0x4080fffe, 0x1000, some | 0xfffffffc},
        {0x4e800020, 0x1000, 0},             {0x4e800420, 0x1000, 0}, {0x38600000, 0x1000, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(insn_branch_target(decode(c.word), c.pc), c.packed) << std::hex << c.word;
}

// Words this decoder takes where objdump (603, raw) does not, each with the reason.
bool accepted_on_purpose(std::uint32_t word, std::string* why) {
    const DecodedInsn d = decode(word);
    if ((d.id == op::mulhw || d.id == op::mulhwu) && (word & 0x400)) {
        *why = "only the extended opcode decides: mulhw's reserved bit 10 is ignored like the OE bit";
        return true;
    }
    const std::uint32_t p = word >> 26;
    // Mask 0x7c0 is the frC field. Under primary opcode 63, bit 0x20 must be set as well, because
    // without it those bits belong to a longer extended opcode. 0xfc0007ea passes both tests: fadd
    // with frC = 31.
    if ((p == 59 || p == 63) && (word & 0x7c0) && insn_form(d.id) != InsnForm::frd_fra_frc &&
        insn_form(d.id) != InsnForm::frd_fra_frc_frb && (p == 59 || (word & 0x20))) {
        *why = "an A-form code decides alone: a non-zero reserved frC field does not matter";
        return true;
    }
    switch (d.id) {
    case op::lbzu: case op::lbzux: case op::lhzu: case op::lhzux: case op::lhau: case op::lhaux:
    case op::lwzu: case op::lwzux: case op::stbu: case op::stbux: case op::sthu: case op::sthux:
    case op::stwu: case op::stwux: case op::lfsu: case op::lfsux: case op::lfdu: case op::lfdux:
    case op::stfsu: case op::stfsux: case op::stfdu: case op::stfdux: case op::lmw: case op::lswi:
    case op::lswx:
        *why = "only the opcode decides: invalid operand forms (update with rA = 0, rA among the loaded "
               "registers) still decode";
        return true;
    case op::bc: case op::bclr: case op::bcctr:
        *why = "BO is an operand: branch encodings with z bits set still decode";
        return true;
    case op::mftb:
        *why = "any TBR number decodes as mftb (the text shows it); objdump takes only 268 and 269";
        return true;
    default: break;
    }
    if (d.id == op::stwcx_rc && !(word & 1)) {
        *why = "the record bit of stwcx. is not checked";
        return true;
    }
    // The reason stays empty here, and the false result makes the calling test report the word.
    return false;
}

TEST(Decoder, AgreesWithObjdumpOverEveryOpcode) {
    const auto listing = ppc_test::read_listing(ppc_test::fixture("sweep_raw.txt"));
    // A missing or truncated listing would let the loop pass with little checked, hence the floor
    // on its size.
    ASSERT_GT(listing.size(), 4000u);
    std::map<std::string, int> ours_only_reasons;
    std::set<std::string> seen;
    for (const auto& l : listing) {
        const DecodedInsn d = decode(l.word);
        const bool theirs = l.text.rfind(".long", 0) != 0;
        const bool ours = d.id != 0;
        if (ours) seen.insert(insn_name(d.id));
        if (ours && theirs) {
            EXPECT_EQ(insn_mnemonic(d), ppc_test::first_word(l.text))
                << std::hex << l.word << ": objdump says " << l.text;
        } else if (ours) {
            std::string why;
            EXPECT_TRUE(accepted_on_purpose(l.word, &why))
                << std::hex << l.word << " decodes to " << insn_name(d.id) << ", objdump says " << l.text;
            ++ours_only_reasons[why];
        } else {
            // ours is false on this path, so the check fails exactly when objdump did name the
            // word.
            EXPECT_FALSE(theirs) << std::hex << l.word << " does not decode, objdump says " << l.text;
        }
    }
    // Every id of the table was met by the sweep.
    EXPECT_EQ(seen.size(), insn_id_count - 1);
    for (const auto& [why, n] : ours_only_reasons) std::printf("  %5d words: %s\n", n, why.c_str());
}

TEST(Decoder, ValidWhereverObjdumpIsOverRandomOperands) {
    // Random operand bits often hit reserved fields, which only objdump refuses; the other way round,
    // every word objdump takes must decode.
    const auto listing = ppc_test::read_listing(ppc_test::fixture("operands_raw.txt"));
    ASSERT_GT(listing.size(), 40000u);
    for (const auto& l : listing) {
        if (l.text.rfind(".long", 0) != 0) {
            EXPECT_NE(decode(l.word).id, 0) << std::hex << l.word << ": objdump says " << l.text;
        }
    }
}

TEST(Decoder, ValidWhereverObjdumpIsOverVariedOperands) {
    const auto listing = ppc_test::read_listing(ppc_test::fixture("simplified.txt"));
    ASSERT_GT(listing.size(), 5000u);
    std::map<std::string, int> reasons;
    for (const auto& l : listing) {
        const bool theirs = l.text.rfind(".long", 0) != 0;
        const bool ours = decode(l.word).id != 0;
        // An implication: whatever objdump takes must decode, while the opposite case is left to
        // the reasons below.
        EXPECT_TRUE(ours || !theirs) << std::hex << l.word << ": objdump says " << l.text;
        std::string why;
        if (ours && !theirs) {
            EXPECT_TRUE(accepted_on_purpose(l.word, &why)) << std::hex << l.word << ": objdump says " << l.text;
            ++reasons[why];
        }
    }
    for (const auto& [why, n] : reasons) std::printf("  %5d words: %s\n", n, why.c_str());
}

}  // namespace
