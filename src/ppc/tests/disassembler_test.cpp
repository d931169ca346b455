// Disassembler text: the fixed examples, and the simplified mnemonics against objdump's.
#include "ppc/disassembler.hpp"

#include "ppc/tests/listing.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <regex>

using namespace recomp;

namespace {

// Checks the printed text in two ways: against fixed strings, and against objdump's output for the
// same words. Notation differs between the two printers, so the listing tests compare reduced
// forms. normalise keeps the mnemonic and operand text for the simplified forms, while
// operand_numbers keeps just the numbers for the plain ones. Where the mnemonics differ, a reason
// must be found or the test fails, and the reasons are counted and printed. The two listing tests
// divide the work: what one skips as plain or simplified is mostly the other's subject.
TEST(Disassembler, Examples) {
    struct Case {
        std::uint32_t word;
        const char* text;
    };
    // Operands start at column 8, or one blank after a mnemonic that fills the column, as fnmadds.
    // does. The same immediate can print in two ways: 0x8000 is hexadecimal after lis and -32768
    // after li.
    const Case cases[] = {
        {0x7c0802a6, "mflr    r0"},
        {0x9421fff0, "stwu    r1, -16(r1)"},
        {0x80600014, "lwz     r3, 20(r0)"},
        {0x4e800020, "blr"},
        {0x4e800021, "blrl"},
        {0x48000010, "b       0x00001010"},
        {0x4bfffff1, "bl      0x00000ff0"},
        {0x4800000e, "ba      0x0000000c"},
        {0x4182000c, "beq     0x0000100c"},
        {0x4086fff8, "bne     cr1, 0x00000ff8"},
        {0x4200fff8, "bdnz    0x00000ff8"},
        {0x4d9a0020, "beqlr   cr6"},
        {0x4c000420, "bcctr   0, 0"},
        {0x60000000, "nop"},
        {0x60630000, "ori     r3, r3, 0x0"},
        {0x00000000, ".long   0x00000000"},
        {0xffffffff, "fnmadd. f31, f31, f31, f31"},
        {0x7c6302a6, "mfspr   r3, 3"},
        {0x7c7a02a6, "mfspr   r3, srr0"},
        {0x7c7b03a6, "mtspr   srr1, r3"},
        {0x7c6c42e6, "mftb    r3"},
        {0x7c6d42e6, "mftbu   r3"},
        {0x7c6e42e6, "mftb    r3, 270"},
        {0x54630034, "rlwinm  r3, r3, 0, 0, 26"},
        {0x5463103a, "slwi    r3, r3, 2"},
        {0x5463f87e, "srwi    r3, r3, 1"},
        {0x5463083e, "rotlwi  r3, r3, 1"},
        {0x5463063e, "clrlwi  r3, r3, 24"},
        {0x5c63203e, "rotlw   r3, r3, r4"},
        {0x7c032000, "cmpw    r3, r4"},
        {0x7c832040, "cmplw   cr1, r3, r4"},
        {0x2c03fff0, "cmpwi   r3, -16"},
        {0x2883fff0, "cmplwi  cr1, r3, 0xfff0"},
        {0x3c608000, "lis     r3, 0x8000"},
        {0x38608000, "li      r3, -32768"},
        {0x7fe00008, "trap"},
        {0x7fe32008, "tw      31, r3, r4"},
        {0x7caff120, "mtcr    r5"},
        {0x7cb01120, "mtcrf   0x1, r5"},
        {0x7c832378, "mr      r3, r4"},
        {0x7c832379, "mr.     r3, r4"},
        {0x7c8320f8, "not     r3, r4"},
        {0x7c642e15, "addo.   r3, r4, r5"},
        {0xed99197f, "fnmadds. f12, f25, f5, f3"},
        {0xfc011000, "fcmpu   cr0, f1, f2"},
        {0xfc2101ba, "fmadd   f1, f1, f6, f0"},
        {0xfdfe058e, "mtfsf   0xff, f0"},
        {0xff80110c, "mtfsfi  cr7, 1"},
        {0xfc60008c, "mtfsb0  3"},
        {0x4cc63182, "crxor   6, 6, 6"},
        {0x7ca404aa, "lswi    r5, r4, 0"},
        {0x7c0018ac, "dcbf    r0, r3"},
        // More of the rules.
        {0x3c64fff0, "addis   r3, r4, -16"},
        {0x4e800420, "bctr"},
        {0x4e800421, "bctrl"},
        {0x4c820020, "bnelr"},
        {0x4d860420, "beqctr  cr1"},
        {0x41800009, "bltl    0x00001008"},
        {0x4180000b, "bltla   0x00000008"},
        {0x4240fff8, "bdz     0x00000ff8"},
        {0x4c000020, "bclr    0, 0"},
        {0x43000008, "bc      24, 0, 0x00001008"},
        {0x4e800000, "mcrf    cr5, cr0"},
        {0x7d800400, "mcrxr   cr3"},
        {0x7c6102a6, "mfxer   r3"},
        {0x7c6803a6, "mtlr    r3"},
        {0x7c6903a6, "mtctr   r3"},
        {0x7c7ffba6, "mtspr   1023, r3"},
        {0x7c0004ac, "sync"},
        {0x4c000064, "rfi"},
        {0x44000002, "sc"},
        {0x7c6421d6, "mullw   r3, r4, r4"},
        {0x5c6320fe, "rlwnm   r3, r3, r4, 3, 31"},
        {0x5083402e, "rlwimi  r3, r4, 8, 0, 23"},
        {0x0c830010, "twi     4, r3, 16"},
        {0x7c632670, "srawi   r3, r3, 4"},
        {0x7c6300d0, "neg     r3, r3"},
        {0xc8230008, "lfd     f1, 8(r3)"},
        {0x7c2324ae, "lfdx    f1, r3, r4"},
        {0x7c6004a6, "mfsr    r3, 0"},
        {0x7c6401a4, "mtsr    4, r3"},
        {0x7c002264, "tlbie   r4"},
    };
    // The address 0x1000 matters just to relative branches: 0x4086fff8 has displacement -8 and
    // prints 0x00000ff8, while the absolute 0x4800000e prints 0x0000000c.
    for (const auto& c : cases) EXPECT_EQ(disassemble_insn(decode(c.word), 0x1000), c.text) << std::hex << c.word;
    // The target wraps past 2^32 here too: 0xfff00100 + 0x7ffffc prints as 0x007000fc.
    EXPECT_EQ(disassemble_insn(decode(0x487ffffc), 0xfff00100), "b       0x007000fc");
    // print_instruction takes the raw word and must give the same text as decoding and printing in
    // two steps, including the .long form for a word that does not decode.
    EXPECT_EQ(print_instruction(0x4182000c, 0x1000), "beq     0x0000100c");
    EXPECT_EQ(print_instruction(0x12345678, 0), ".long   0x12345678");
}

TEST(Disassembler, SprNames) {
    EXPECT_STREQ(spr_name(8), "lr");
    EXPECT_STREQ(spr_name(1010), "iabr");
    EXPECT_STREQ(spr_name(982), "rpa");
    // Null means that there is no name, so a caller has to test the result before printing it;
    // mfspr r3, 3 in the examples shows the number used instead.
    EXPECT_EQ(spr_name(0), nullptr);
    EXPECT_EQ(spr_name(268), nullptr);  // the time base reads through mftb, not mfspr
}

// Text with blanks removed, branch hints dropped and every number as one decimal form. Numbers of
// 16-bit immediates compare modulo 2^16 (objdump writes lis and cmplwi immediates signed/decimal).
std::string normalise(const std::string& text, bool immediate16) {
    std::string mnemonic = ppc_test::first_word(text);
    // objdump may end a conditional branch with + or - as a prediction hint. This disassembler's
    // text has none, so the hint goes before mnemonics are compared.
    if (!mnemonic.empty() && (mnemonic.back() == '+' || mnemonic.back() == '-')) mnemonic.pop_back();
    std::string rest = text.substr(text.find(ppc_test::first_word(text)) + ppc_test::first_word(text).size());
    // objdump names condition bits ("4*cr1+eq", "gt"); make them bit numbers.
    static const std::regex field_bit(R"(4\*cr([0-7])\+(lt|gt|eq|so|un))"), bit(R"(\b(lt|gt|eq|so|un)\b)");
    // so and un are two names for the same bit and both come out as 3.
    auto bit_number = [](const std::string& name) { return name == "lt" ? 0 : name == "gt" ? 1 : name == "eq" ? 2 : 3; };
    std::smatch m;
    // The field form has to go first. 4*cr1+eq becomes 4 * 1 + 2 = 6, whereas replacing the bare
    // eq first would leave 4*cr1+2 and no match for this pattern. A replacement removes one name,
    // so the loop ends.
    while (std::regex_search(rest, m, field_bit))
        rest = m.prefix().str() + std::to_string(4 * std::stoi(m[1].str()) + bit_number(m[2].str())) + m.suffix().str();
    while (std::regex_search(rest, m, bit)) rest = m.prefix().str() + std::to_string(bit_number(m[1].str())) + m.suffix().str();
    std::string out = mnemonic + " ";
    for (std::size_t i = 0; i < rest.size();) {
        const char c = rest[i];
        // A minus sign belongs to the number just when a digit follows it directly.
        const bool starts_number =
            std::isdigit(static_cast<unsigned char>(c)) ||
            (c == '-' && i + 1 < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i + 1])));
        // A digit after a letter is part of a register name and is copied as it stands. In r31 the
        // 3 is copied this way; the 1 then follows a digit and is read as a number, which writes
        // the same 1 back.
        const bool in_name = i > 0 && std::isalpha(static_cast<unsigned char>(rest[i - 1]));
        if (starts_number && !in_name) {
            std::size_t used = 0;
            // Base 0 lets the prefix decide, so 0x10 and 16 give the same value; used tells how
            // many characters to step over.
            long long v = std::stoll(rest.substr(i), &used, 0);
            // With 16 bits, -16 and 0xfff0 both become 65520. Otherwise 32 bits are kept, so -16
            // equals 0xfffffff0.
            if (immediate16) v &= 0xffff;
            else v &= 0xffffffff;
            out += std::to_string(v);
            i += used;
        } else {
            // Dropping blanks removes the column padding, which differs between the two texts.
            if (c != ' ') out += c;
            ++i;
        }
    }
    return out;
}

// Where objdump names a word apart from this text, each with the reason (empty: no reason, a fault).
std::string named_apart(const DecodedInsn& d, const std::string& ours, const std::string& theirs) {
    // BO and BI occupy the bits that other forms use for rD and rA, so those extractors serve
    // here.
    const std::uint32_t bo = field::rd(d.word), bi = field::ra(d.word);
    const bool branch = d.id == op::bc || d.id == op::bclr || d.id == op::bcctr;
    if (theirs == ".long" && branch) return "objdump refuses BO values with z bits set; BO is an operand here";
    // An empty answer fails the caller's check: clrlwi is a plain rlwinm, which objdump is
    // expected to name.
    if (theirs == ".long" && ours == "clrlwi") return "";
    // In BO, 0x10 means that no condition bit is tested and 0x04 that CTR is left alone; with both
    // set the branch is unconditional.
    if (d.id == op::bc && (bo & 0x14) == 0x14) return "a bc that always branches reads as b here; objdump keeps bc";
    // The second mask finds the forms that decrement CTR and test no condition, such as BO = 16,
    // printed as bdnz.
    if (branch && ((bo & 0x14) == 0x14 || (bo & 0x1c) == 0x10) && bi != 0)
        return "the forms that test no CR bit ignore BI; objdump keeps bc for a non-zero BI";
    if (d.id == op::bcctr && !(bo & 0x04)) return "bcctr that decrements CTR is printed by the BO rule like bc";
    // A rotate by 0 with the full mask 0 to 31 fits both names: clear no bits on the left, or
    // rotate left by nothing.
    if (d.id == op::rlwinm && ours.rfind("clrlwi", 0) == 0 && theirs.rfind("rotlwi", 0) == 0)
        return "rlwinm rA, rS, 0, 0, 31: the first matching rule gives clrlwi";
    return "";
}

TEST(Disassembler, SimplifiedFormsAgreeWithObjdump) {
    const auto listing = ppc_test::read_listing(ppc_test::fixture("simplified.txt"));
    ASSERT_GT(listing.size(), 5000u);
    std::map<std::string, int> compared, apart;
    for (const auto& l : listing) {
        const DecodedInsn d = decode(l.word);
        // The listing's own address is needed, since both texts show branch targets as absolute
        // addresses.
        const std::string ours = disassemble_insn(d, l.address);
        const std::string mnemonic = ppc_test::first_word(ours);
        // Only the simplified forms, where the notation is a choice; bc, bclr and bcctr with their BO
        // and BI in numbers are not simplified.
        const bool plain = mnemonic == insn_mnemonic(d) && insn_form(d.id) != InsnForm::rd_tbr;
        // bctr and bctrl also begin with bc but are simplified. They escape this test because they
        // contain ctr, have no comma and do not begin with bcctr.
        const bool raw_branch = mnemonic.rfind("bc", 0) == 0 &&
                                (mnemonic.size() == 2 || mnemonic.find("ctr") == std::string::npos ||
                                 ours.find(',') != std::string::npos || mnemonic.rfind("bcctr", 0) == 0);
        // Plain b, bl, ba and bla stay in, so that their targets are compared.
        if ((plain && insn_form(d.id) != InsnForm::branch_li) || raw_branch) continue;
        // normalise leaves a single blank, right after the mnemonic, so the cut gives objdump's
        // name without its hint.
        const std::string theirs = normalise(l.text, false).substr(0, normalise(l.text, false).find(' '));
        if (theirs != mnemonic) {
            const std::string why = named_apart(d, mnemonic, theirs);
            EXPECT_FALSE(why.empty()) << std::hex << l.word << ": " << ours << " / objdump " << l.text;
            ++apart[why];
            continue;
        }
        // These immediates may be signed in one text and unsigned in the other, so they compare
        // modulo 2^16.
        const bool imm16 = mnemonic == "lis" || mnemonic == "cmplwi" || mnemonic == "cmpwi" || mnemonic == "li";
        EXPECT_EQ(normalise(ours, imm16), normalise(l.text, imm16)) << std::hex << l.word << ": objdump " << l.text;
        ++compared[mnemonic];
    }
    // Without this list, a form that dropped out of the fixture or was skipped by the filters
    // above would go unnoticed.
    for (const char* m : {"li", "lis", "mr", "not", "slwi", "srwi", "rotlwi", "clrlwi", "rotlw", "cmpw", "cmplw",
                          "cmpwi", "cmplwi", "mflr", "mtlr", "mfctr", "mtctr", "mfxer", "mtxer", "mftb", "mftbu",
                          "mtcr", "trap", "nop", "blr", "bctr", "beq", "bne", "bdnz", "bdz", "bgelr", "bltctrl"})
        EXPECT_GT(compared[m], 0) << m << " was never compared";
    for (const auto& [why, n] : apart) std::printf("  %5d words named apart: %s\n", n, why.c_str());
}

}  // namespace

namespace {

// The operands as numbers: register prefixes dropped, condition-bit names turned into bit numbers,
// hexadecimal and decimal alike.
std::vector<long long> operand_numbers(const std::string& text) {
    std::string rest = text.substr(text.find(ppc_test::first_word(text)) + ppc_test::first_word(text).size());
    static const std::regex field_bit(R"(4\*cr([0-7])\+(lt|gt|eq|so|un))"), bit(R"(\b(lt|gt|eq|so|un)\b)");
    auto bit_number = [](const std::string& n) { return n == "lt" ? 0 : n == "gt" ? 1 : n == "eq" ? 2 : 3; };
    std::smatch m;
    // As in normalise, names with a field come before bare ones: 4*cr1+eq gives 6.
    while (std::regex_search(rest, m, field_bit))
        rest = m.prefix().str() + std::to_string(4 * std::stoi(m[1].str()) + bit_number(m[2].str())) + m.suffix().str();
    while (std::regex_search(rest, m, bit)) rest = m.prefix().str() + std::to_string(bit_number(m[1].str())) + m.suffix().str();
    std::vector<long long> out;
    // The prefix stays outside the captured group. cr1, r3, 0xfff0 gives 1, 3, 65520, and 8(r3)
    // gives 8, 3.
    static const std::regex token(R"((?:cr|r|f)?(-?(?:0x[0-9a-f]+|[0-9]+)))");
    for (auto it = std::sregex_iterator(rest.begin(), rest.end(), token); it != std::sregex_iterator(); ++it)
        out.push_back(std::stoll((*it)[1].str(), nullptr, 0) & 0xffffffff);
    return out;
}

TEST(Disassembler, OperandsAgreeWithObjdump) {
    const auto listing = ppc_test::read_listing(ppc_test::fixture("operands_raw.txt"));
    ASSERT_GT(listing.size(), 40000u);
    std::map<std::string, int> compared, apart;
    for (const auto& l : listing) {
        const DecodedInsn d = decode(l.word);
        // Words refused by either side have no operands to compare; whether they should decode is
        // the decoder tests' subject.
        if (d.id == 0 || l.text.rfind(".long", 0) == 0) continue;
        const std::string ours = disassemble_insn(d, l.address);
        const std::string mnemonic = ppc_test::first_word(ours);
        // The simplified forms and the branches have their own test; named SPRs print as names.
        const InsnForm form = insn_form(d.id);
        // The range test relies on the branch forms standing together in InsnForm, so a form added
        // between these two would be skipped as well. Named SPRs must be left out because the
        // token pattern would take the r0 in srr0 for a register and read 0 instead of 26.
        if (mnemonic != insn_mnemonic(d) || (form >= InsnForm::branch_li && form <= InsnForm::branch_cond_ctr) ||
            ((form == InsnForm::rd_spr || form == InsnForm::spr_rs) && spr_name(field::spr(d.word))))
            continue;
        const std::string theirs_m = ppc_test::first_word(l.text);
        if (mnemonic != theirs_m) {
            std::string why;
            if ((d.id == op::mfcr || d.id == op::mtcrf) && (d.word & 0x00100000))
                why = "bit 20 is reserved on the 603e; objdump reads it as the later mfocrf/mtocrf";
            EXPECT_FALSE(why.empty()) << std::hex << l.word << ": " << ours << " / objdump " << l.text;
            ++apart[why];
            continue;
        }
        const auto theirs = operand_numbers(l.text);
        auto mine = operand_numbers(ours);
        // A count field of 0 means 32 bytes. The text here shows the field and objdump the count,
        // so the last operand is 0 against 32. The word still counts as compared.
        if (mine != theirs && (d.id == op::lswi || d.id == op::stswi) && field::rb(d.word) == 0 && theirs.size() == 3 &&
            theirs[2] == 32) {
            ++apart["lswi and stswi with NB = 0 (32 bytes) show the field, 0"];
            ++compared[insn_name(d.id)];
            continue;
        }
        // objdump's raw text adds the operands that later cores keep in fields the 603e reserves.
        const bool later_field = d.id == op::lwarx || d.id == op::mfcr || d.id == op::mtmsr || d.id == op::tlbie ||
                                 d.id == op::sync || d.id == op::frsqrte || d.id == op::fres || d.id == op::dcbf ||
                                 d.id == op::sc;
        // Our operands must be a prefix of objdump's: 3, 4, 5 against 3, 4, 5, 0 is accepted, but
        // 3, 4, 6, 0 is not. The size test also keeps std::equal within the longer list.
        if (later_field && theirs.size() > mine.size() && std::equal(mine.begin(), mine.end(), theirs.begin())) {
            ++apart[std::string("objdump adds a later core's operand to ") + insn_name(d.id)];
            ++compared[insn_name(d.id)];
            continue;
        }
        EXPECT_EQ(mine, theirs) << std::hex << l.word << ": " << ours << " / objdump " << l.text;
        ++compared[insn_name(d.id)];
    }
    // Every id but the ones that always print a simplified form here (the compares, mftb's usual
    // numbers) and the branches, which the test above covers.
    std::string never;
    // Starts at 1 to pass over the invalid id. Names are appended in id order, which fixes their
    // order in the string below.
    for (InsnId id = 1; id < insn_id_count; ++id)
        if (!compared.count(insn_name(id))) never += std::string(" ") + insn_name(id);
    // An exact match works both ways: it fails when an id loses its coverage and also when one of
    // these gains it.
    EXPECT_EQ(never, " cmp cmpi cmpl cmpli b bc bcctr bclr mftb");
    for (const auto& [why, n] : apart) std::printf("  %5d words printed apart: %s\n", n, why.c_str());
}

}  // namespace
