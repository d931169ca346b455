// Disassembler text. Numbers follow one notation throughout: registers and signed numbers in decimal,
// unsigned immediates and masks in "0x" hexadecimal, branch targets as eight hexadecimal digits.
#include "ppc/disassembler.hpp"

#include <cstdio>

namespace recomp {
namespace {

using namespace field;

// Maps an SPR number, with its two five-bit halves already put in normal order by field::spr, to
// the name printed for it.
struct SprName {
    std::uint16_t number;
    const char* name;
};

// Searched linearly by spr_name, so the ascending order is only for the reader. Numbers 1, 8 and 9
// have entries although the mfspr and mtspr cases handle them before any lookup; direct callers of
// spr_name still find them.
constexpr SprName spr_names[] = {
    {1, "xer"},       {8, "lr"},        {9, "ctr"},       {18, "dsisr"},    {19, "dar"},
    {22, "dec"},      {25, "sdr1"},     {26, "srr0"},     {27, "srr1"},     {272, "sprg0"},
    {273, "sprg1"},   {274, "sprg2"},   {275, "sprg3"},   {282, "ear"},     {284, "tbl"},
    {285, "tbu"},     {287, "pvr"},     {528, "ibat0u"},  {529, "ibat0l"},  {530, "ibat1u"},
    {531, "ibat1l"},  {532, "ibat2u"},  {533, "ibat2l"},  {534, "ibat3u"},  {535, "ibat3l"},
    {536, "dbat0u"},  {537, "dbat0l"},  {538, "dbat1u"},  {539, "dbat1l"},  {540, "dbat2u"},
    {541, "dbat2l"},  {542, "dbat3u"},  {543, "dbat3l"},  {976, "dmiss"},   {977, "dcmp"},
    {978, "hash1"},   {979, "hash2"},   {980, "imiss"},   {981, "icmp"},    {982, "rpa"},
    {1008, "hid0"},   {1009, "hid1"},   {1010, "iabr"},
};

// Both tables are indexed by the low two bits of BI, the bit's position inside its CR field, and
// must keep the same order: entry 2 is "eq" when the bit is set and "ne" when it is clear.
constexpr const char* cond_set[4] = {"lt", "gt", "eq", "so"};
constexpr const char* cond_clear[4] = {"ge", "le", "ne", "ns"};

// In other forms bit 10 belongs to the immediate, another operand or the extended opcode, so it
// must not add an "o".
bool has_oe(InsnForm f) { return f == InsnForm::rd_ra_rb_oe || f == InsnForm::rd_ra_oe; }

// Lists the forms whose bit 0 is the record bit. Elsewhere that bit means something else: for
// ra_rs_uimm it is the lowest immediate bit, so listing that form would print an ori with
// immediate 1 as "ori.". Branches use it as the link bit.
bool has_rc(InsnForm f) {
    switch (f) {
    case InsnForm::rd_ra_rb_oe:
    case InsnForm::rd_ra_rb:
    case InsnForm::rd_ra_oe:
    case InsnForm::ra_rs_rb:
    case InsnForm::ra_rs:
    case InsnForm::ra_rs_sh:
    case InsnForm::ra_rs_sh_mb_me:
    case InsnForm::ra_rs_rb_mb_me:
    case InsnForm::frd_fra_frb:
    case InsnForm::frd_fra_frc:
    case InsnForm::frd_fra_frc_frb:
    case InsnForm::frd_frb:
    case InsnForm::frd_only:
    case InsnForm::fm_frb:
    case InsnForm::crfd_imm:
    case InsnForm::crbd_only: return true;
    default: return false;
    }
}

// The pattern must fit T exactly, since the compiler cannot check a pattern passed as a variable.
// The longest result, a 20-character negative 64-bit decimal, fits the 24 bytes with its
// terminator.
template <typename T>
std::string format(const char* pattern, T value) {
    char b[24];
    std::snprintf(b, sizeof b, pattern, value);
    return b;
}
std::string r(unsigned n) { return format("r%u", n); }
std::string f(unsigned n) { return format("f%u", n); }
std::string cr(unsigned n) { return format("cr%u", n); }
std::string dec(long long v) { return format("%lld", v); }
std::string hex(std::uint32_t v) { return format("0x%x", v); }
std::string target(std::uint32_t v) { return format("0x%08x", v); }
std::string mem(std::int32_t d, unsigned base) { return dec(d) + "(" + r(base) + ")"; }

// The comma fold appends left to right, so operands keep their argument order; a single operand
// gets no separator.
template <typename... T>
std::string list(const std::string& first, const T&... rest) {
    std::string s = first;
    ((s += ", ", s += rest), ...);
    return s;
}

// Operands start at column 8 when the mnemonic has at most seven characters; a longer one is
// followed by a single space. Without operands no padding is added, so "blr" has no trailing
// blanks.
std::string line(std::string mnemonic, const std::string& operands) {
    if (operands.empty()) return mnemonic;
    if (mnemonic.size() < 7) mnemonic.resize(7, ' ');
    mnemonic += ' ';
    mnemonic += operands;
    return mnemonic;
}

// "cr1, " before a compare's registers, nothing for cr0.
std::string cr_prefix(unsigned field) { return field ? cr(field) + ", " : std::string(); }

// Builds the simplified name from BO and BI for bc, bclr and bcctr. With BO 12 and BI 6, c is 1
// and the condition index is 2, so bc gives "beq" with "cr1, " before the target, and bclr gives
// "beqlr" with operand "cr1".
std::string conditional_branch(const DecodedInsn& insn, std::uint32_t pc) {
    const std::uint32_t w = insn.word;
    const unsigned bo = rd(w), bi = ra(w), c = bi >> 2;
    const char* reg = insn.id == op::bclr ? "lr" : insn.id == op::bcctr ? "ctr" : "";
    const bool is_bc = insn.id == op::bc;
    const std::string dest = is_bc ? target(value_of(insn_branch_target(insn, pc))) : std::string();

    std::string base;
    bool names_field = false;
    // These two bits together mean that neither the counter nor the condition is tested, so BI is
    // ignored. The tests below mask with 0x1e to drop the lowest BO bit, the prediction hint: BO
    // 16 and 17 both print "bdnz".
    if ((bo & 0x14) == 0x14) {
        base = "b";
    } else if ((bo & 0x1e) == 0x10) {
        base = "bdnz";
    } else if ((bo & 0x1e) == 0x12) {
        base = "bdz";
    } else if ((bo & 0x1e) == 0x04) {
        base = std::string("b") + cond_clear[bi & 3];
        names_field = true;
    } else if ((bo & 0x1e) == 0x0c) {
        base = std::string("b") + cond_set[bi & 3];
        names_field = true;
    } else {
        // Combinations that test both counter and condition, such as BO 0, fall through to here
        // and print BO and BI as plain decimals.
        std::string m = is_bc ? "bc" : insn.id == op::bclr ? "bclr" : "bcctr";
        if (lk(w)) m += 'l';
        if (is_bc && aa(w)) m += 'a';
        return is_bc ? line(m, list(dec(bo), dec(bi), dest)) : line(m, list(dec(bo), dec(bi)));
    }
    // Suffix order matters: register, then "l", then "a", as in "bctrl" or "beqla". Only bc has an
    // absolute bit; in the other two, bit 1 is part of the extended opcode.
    std::string m = base + reg;
    if (lk(w)) m += 'l';
    if (is_bc && aa(w)) m += 'a';
    std::string operands;
    if (is_bc)
        operands = (names_field ? cr_prefix(c) : std::string()) + dest;
    else if (names_field && c)
        operands = cr(c);
    return line(m, operands);
}

}  // namespace

// Returns null for a number not in the table; the callers here then print the number in decimal.
const char* spr_name(std::uint32_t spr) {
    for (const auto& s : spr_names)
        if (s.number == spr) return s.name;
    return nullptr;
}

// Gives the full mnemonic, never a simplified one: a word disassembled as "li" is "addi" here. The
// "o" goes before the ".", as in "addo.". The id indexes the instruction table unchecked, so it
// must be below insn_id_count.
std::string insn_mnemonic(const DecodedInsn& insn) {
    const InsnForm form = insn_form(insn.id);
    std::string m = insn_name(insn.id);
    if (has_oe(form) && oe(insn.word)) m += 'o';
    if (has_rc(form) && rc(insn.word)) m += '.';
    return m;
}

std::string disassemble_insn(const DecodedInsn& insn, std::uint32_t pc) {
    const std::uint32_t w = insn.word;
    // Must come before insn_form and insn_mnemonic, which index the table with the id.
    if (insn.id == 0 || insn.id >= insn_id_count) return line(".long", target(w));

    const InsnForm form = insn_form(insn.id);
    const std::string m = insn_mnemonic(insn);
    // A simplified mnemonic keeps the record suffix of the form.
    auto simple = [&](const char* name) {
        std::string s = name;
        if (has_rc(form) && rc(w)) s += '.';
        return s;
    };
    // One field serves several roles: d is also rS, TO or crbD, b is also a shift or byte count,
    // and c is frC or the mask begin.
    const unsigned d = rd(w), a = ra(w), b = rb(w), c = rc5(w), e = me(w);

    switch (form) {
    case InsnForm::no_operands: return m;
    case InsnForm::rd_ra_rb_oe:
    case InsnForm::rd_ra_rb: return line(m, list(r(d), r(a), r(b)));
    case InsnForm::rd_ra_oe: return line(m, list(r(d), r(a)));
    case InsnForm::rd_ra_simm:
        // In addi and addis an rA of 0 means the value zero, not r0. Other instructions of this
        // form do read r0, hence the id tests. lis shows its immediate as unsigned hexadecimal,
        // while a full addis shows it signed.
        if (insn.id == op::addi && a == 0) return line("li", list(r(d), dec(simm(w))));
        if (insn.id == op::addis && a == 0) return line("lis", list(r(d), hex(uimm(w))));
        return line(m, list(r(d), r(a), dec(simm(w))));
    case InsnForm::ra_rs_uimm:
        // Only this exact word, ori r0, r0, 0, is shown as "nop". In this form and the ones below,
        // the destination is rA, so it prints before rS.
        if (w == 0x60000000) return "nop";
        return line(m, list(r(a), r(d), hex(uimm(w))));
    case InsnForm::ra_rs_rb:
        if (insn.id == op::or_ && d == b) return line(simple("mr"), list(r(a), r(d)));
        if (insn.id == op::nor && d == b) return line(simple("not"), list(r(a), r(d)));
        return line(m, list(r(a), r(d), r(b)));
    case InsnForm::ra_rs: return line(m, list(r(a), r(d)));
    case InsnForm::ra_rs_sh: return line(m, list(r(a), r(d), dec(b)));
    case InsnForm::ra_rs_sh_mb_me:
        // The order of tests decides overlaps: shift 0 with mask 0 to 31 matches the first three,
        // and clrlwi wins. A left shift by 8 has shift 8 and mask 0 to 23; a right shift by 8 has
        // shift 24 and mask 8 to 31, so srwi prints the mask begin as its count.
        if (insn.id == op::rlwinm) {
            if (b == 0 && e == 31) return line(simple("clrlwi"), list(r(a), r(d), dec(c)));
            if (c == 0 && e == 31 - b) return line(simple("slwi"), list(r(a), r(d), dec(b)));
            if (c == 0 && e == 31) return line(simple("rotlwi"), list(r(a), r(d), dec(b)));
            if (e == 31 && c == 32 - b) return line(simple("srwi"), list(r(a), r(d), dec(c)));
        }
        return line(m, list(r(a), r(d), dec(b), dec(c), dec(e)));
    case InsnForm::ra_rs_rb_mb_me:
        if (c == 0 && e == 31) return line(simple("rotlw"), list(r(a), r(d), r(b)));
        return line(m, list(r(a), r(d), r(b), dec(c), dec(e)));
    case InsnForm::crfd_l_ra_rb:
        return line(insn.id == op::cmp ? "cmpw" : "cmplw", cr_prefix(crfd(w)) + list(r(a), r(b)));
    case InsnForm::crfd_l_ra_simm: return line("cmpwi", cr_prefix(crfd(w)) + list(r(a), dec(simm(w))));
    case InsnForm::crfd_l_ra_uimm: return line("cmplwi", cr_prefix(crfd(w)) + list(r(a), hex(uimm(w))));
    case InsnForm::rd_d_ra: return line(m, list(r(d), mem(simm(w), a)));
    case InsnForm::frd_d_ra: return line(m, list(f(d), mem(simm(w), a)));
    case InsnForm::rd_ra_rb_indexed: return line(m, list(r(d), r(a), r(b)));
    case InsnForm::frd_ra_rb: return line(m, list(f(d), r(a), r(b)));
    case InsnForm::rd_ra_nb: return line(m, list(r(d), r(a), dec(b)));
    case InsnForm::ra_rb: return line(m, list(r(a), r(b)));
    // The word 0x4bfffff9 at address 0x100 holds displacement -8 and the link bit, so it prints
    // "bl" and 0x000000f8. An absolute branch ignores pc.
    case InsnForm::branch_li: {
        std::string s = "b";
        if (lk(w)) s += 'l';
        if (aa(w)) s += 'a';
        return line(s, target(value_of(insn_branch_target(insn, pc))));
    }
    case InsnForm::branch_cond:
    case InsnForm::branch_cond_lr:
    case InsnForm::branch_cond_ctr: return conditional_branch(insn, pc);
    case InsnForm::to_ra_rb:
        if (d == 31 && a == 0 && b == 0) return "trap";
        return line(m, list(dec(d), r(a), r(b)));
    case InsnForm::to_ra_simm: return line(m, list(dec(d), r(a), dec(simm(w))));
    case InsnForm::rd_spr: {
        const unsigned s = spr(w);
        if (s == 1) return line("mfxer", r(d));
        if (s == 8) return line("mflr", r(d));
        if (s == 9) return line("mfctr", r(d));
        const char* name = spr_name(s);
        return line(m, list(r(d), name ? std::string(name) : dec(s)));
    }
    case InsnForm::spr_rs: {
        const unsigned s = spr(w);
        if (s == 1) return line("mtxer", r(d));
        if (s == 8) return line("mtlr", r(d));
        if (s == 9) return line("mtctr", r(d));
        const char* name = spr_name(s);
        return line(m, list(name ? std::string(name) : dec(s), r(d)));
    }
    // The time base number uses the same swapped halves as an SPR number, so field::spr reads it
    // too.
    case InsnForm::rd_tbr: {
        const unsigned t = spr(w);
        if (t == 268) return line("mftb", r(d));
        if (t == 269) return line("mftbu", r(d));
        return line(m, list(r(d), dec(t)));
    }
    case InsnForm::rd_only:
    case InsnForm::rs_only: return line(m, r(d));
    case InsnForm::crm_rs:
        if (crm(w) == 0xff) return line("mtcr", r(d));
        return line(m, list(hex(crm(w)), r(d)));
    case InsnForm::rd_sr: return line(m, list(r(d), dec(sr(w))));
    case InsnForm::sr_rs: return line(m, list(dec(sr(w)), r(d)));
    case InsnForm::rd_rb:
    case InsnForm::rs_rb: return line(m, list(r(d), r(b)));
    case InsnForm::rb_only: return line(m, r(b));
    // Operands are CR bit numbers from 0 to 31, not fields: bit 6 is the "eq" bit of cr1.
    case InsnForm::crbd_crba_crbb: return line(m, list(dec(d), dec(a), dec(b)));
    case InsnForm::crfd_crfs: return line(m, list(cr(crfd(w)), cr(crfs(w))));
    case InsnForm::crfd_only: return line(m, cr(crfd(w)));
    case InsnForm::frd_fra_frb: return line(m, list(f(d), f(a), f(b)));
    case InsnForm::frd_fra_frc: return line(m, list(f(d), f(a), f(c)));
    // Assembler order puts frC before frB, although frB sits higher in the word.
    case InsnForm::frd_fra_frc_frb: return line(m, list(f(d), f(a), f(c), f(b)));
    case InsnForm::frd_frb: return line(m, list(f(d), f(b)));
    case InsnForm::crfd_fra_frb: return line(m, list(cr(crfd(w)), f(a), f(b)));
    case InsnForm::frd_only: return line(m, f(d));
    case InsnForm::fm_frb: return line(m, list(hex(fm(w)), f(b)));
    case InsnForm::crfd_imm: return line(m, list(cr(crfd(w)), dec(imm(w))));
    case InsnForm::crbd_only: return line(m, dec(d));
    }
    // The switch has no default, which lets a compiler warn when a new form lacks a case; a form
    // without one would end up here as raw data.
    return line(".long", target(w));
}

// decode gives only ids the table holds, with 0 for unknown words, which print as ".long". The
// address affects only relative branches.
std::string print_instruction(std::uint32_t word, std::uint32_t address) {
    return disassemble_insn(decode(word), address);
}

}  // namespace recomp
