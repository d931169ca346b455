// The PowerPC 603e instruction decoder: every 32-bit word maps to one of 190 instruction ids (0 meaning
// "not a 603e instruction") and each id to its mnemonic and operand layout. The id depends only on the
// primary and extended opcode; operands stay in the word and are read with the field helpers below.
// Everything here is a pure function over constant tables, safe from any thread.
#pragma once

#include <cstdint>

namespace recomp {

using InsnId = std::uint16_t;

// Operand layout of an instruction id. The disassembler and the cost model switch on it.
enum class InsnForm : std::uint8_t {
    no_operands,
    rd_ra_rb_oe,
    rd_ra_rb,
    rd_ra_oe,
    rd_ra_simm,
    ra_rs_uimm,
    ra_rs_rb,
    ra_rs,
    ra_rs_sh,
    ra_rs_sh_mb_me,
    ra_rs_rb_mb_me,
    crfd_l_ra_rb,
    crfd_l_ra_simm,
    crfd_l_ra_uimm,
    rd_d_ra,
    frd_d_ra,
    rd_ra_rb_indexed,
    frd_ra_rb,
    rd_ra_nb,
    ra_rb,
    branch_li,
    branch_cond,
    branch_cond_lr,
    branch_cond_ctr,
    to_ra_rb,
    to_ra_simm,
    rd_spr,
    spr_rs,
    rd_tbr,
    rd_only,
    rs_only,
    crm_rs,
    rd_sr,
    sr_rs,
    rd_rb,
    rs_rb,
    rb_only,
    crbd_crba_crbb,
    crfd_crfs,
    crfd_only,
    frd_fra_frb,
    frd_fra_frc,
    frd_fra_frc_frb,
    frd_frb,
    crfd_fra_frb,
    frd_only,
    fm_frb,
    crfd_imm,
    crbd_only,
};

// The instruction ids: the rows of the instruction table, in table order. Names that clash with C++
// keywords or carry a "." get a suffix.
namespace op {
enum : InsnId {
    invalid, add, addc, adde, addi, addic, addic_rc, addis, addme, addze, divw, divwu, mulhw, mulhwu,
    mulli, mullw, neg, subf, subfc, subfe, subfic, subfme, subfze, cmp, cmpi, cmpl, cmpli, and_, andc,
    andi_rc, andis_rc, cntlzw, eqv, extsb, extsh, nand, nor, or_, orc, ori, oris, xor_, xori, xoris,
    rlwimi, rlwinm, rlwnm, slw, sraw, srawi, srw, lbz, lbzu, lbzux, lbzx, lha, lhau, lhaux, lhax, lhbrx,
    lhz, lhzu, lhzux, lhzx, lmw, lswi, lswx, lwarx, lwbrx, lwz, lwzu, lwzux, lwzx, stb, stbu, stbux,
    stbx, sth, sthbrx, sthu, sthux, sthx, stmw, stswi, stswx, stw, stwbrx, stwcx_rc, stwu, stwux, stwx,
    eciwx, ecowx, lfd, lfdu, lfdux, lfdx, lfs, lfsu, lfsux, lfsx, stfd, stfdu, stfdux, stfdx, stfiwx,
    stfs, stfsu, stfsux, stfsx, fabs, fadd, fadds, fcmpo, fcmpu, fctiw, fctiwz, fdiv, fdivs, fmadd,
    fmadds, fmr, fmsub, fmsubs, fmul, fmuls, fnabs, fneg, fnmadd, fnmadds, fnmsub, fnmsubs, fres, frsp,
    frsqrte, fsel, fsqrt, fsqrts, fsub, fsubs, mcrfs, mffs, mtfsb0, mtfsb1, mtfsf, mtfsfi, b, bc, bcctr,
    bclr, rfi, sc, tw, twi, crand, crandc, creqv, crnand, crnor, cror, crorc, crxor, mcrf, mcrxr, mfcr,
    mtcrf, mfmsr, mfspr, mfsr, mfsrin, mftb, mtmsr, mtspr, mtsr, mtsrin, eieio, isync, sync, dcbf, dcbi,
    dcbst, dcbt, dcbtst, dcbz, icbi, tlbia, tlbie, tlbld, tlbli, tlbsync,
    count  // 190: one past the last id
};
}  // namespace op

inline constexpr unsigned insn_id_count = op::count;

// One decoded instruction: the word unchanged and its id.
struct DecodedInsn {
    std::uint32_t word = 0;
    InsnId id = 0;
};

// decode_insn packs its result as (id << 32) | word.
std::uint64_t decode_insn(std::uint32_t word);

inline constexpr DecodedInsn unpack_insn(std::uint64_t packed) {
    return {static_cast<std::uint32_t>(packed), static_cast<InsnId>(packed >> 32)};
}
inline DecodedInsn decode(std::uint32_t word) { return unpack_insn(decode_insn(word)); }

// Only ids below insn_id_count, as decode_insn gives them.
const char* insn_name(InsnId id);
InsnForm insn_form(InsnId id);

// The target of b and bc for the instruction at pc, packed as an optional: bit 32 set and the target in
// the low bits, or 0 when the instruction's target is not in its word (bclr, bcctr, everything else).
std::uint64_t insn_branch_target(const DecodedInsn& insn, std::uint32_t pc);

inline constexpr bool has_value(std::uint64_t packed_optional) { return (packed_optional >> 32) & 1; }
inline constexpr std::uint32_t value_of(std::uint64_t packed_optional) {
    return static_cast<std::uint32_t>(packed_optional);
}

// Instruction fields, bit 0 being the word's least significant bit.
namespace field {
constexpr std::uint32_t primary(std::uint32_t w) { return w >> 26; }
constexpr std::uint32_t xo(std::uint32_t w) { return (w >> 1) & 0x3ff; }
constexpr std::uint32_t rd(std::uint32_t w) { return (w >> 21) & 31; }  // also rS, frD, TO, BO, crbD
constexpr std::uint32_t ra(std::uint32_t w) { return (w >> 16) & 31; }  // also frA, BI, crbA
constexpr std::uint32_t rb(std::uint32_t w) { return (w >> 11) & 31; }  // also frB, SH, NB, crbB
constexpr std::uint32_t rc5(std::uint32_t w) { return (w >> 6) & 31; }  // frC, MB
constexpr std::uint32_t me(std::uint32_t w) { return (w >> 1) & 31; }
constexpr std::uint32_t crfd(std::uint32_t w) { return (w >> 23) & 7; }
constexpr std::uint32_t crfs(std::uint32_t w) { return (w >> 18) & 7; }
constexpr std::uint32_t l(std::uint32_t w) { return (w >> 21) & 1; }
constexpr std::uint32_t sr(std::uint32_t w) { return (w >> 16) & 15; }
constexpr std::int32_t simm(std::uint32_t w) { return static_cast<std::int16_t>(w & 0xffff); }
constexpr std::uint32_t uimm(std::uint32_t w) { return w & 0xffff; }
constexpr std::uint32_t li(std::uint32_t w) {  // byte displacement of b, sign-extended
    return static_cast<std::uint32_t>(static_cast<std::int32_t>((w & 0x03fffffc) << 6) >> 6);
}
constexpr std::uint32_t bd(std::uint32_t w) {  // byte displacement of bc, sign-extended
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(w & 0xfffc)));
}
constexpr bool aa(std::uint32_t w) { return (w >> 1) & 1; }
constexpr bool lk(std::uint32_t w) { return w & 1; }
constexpr bool rc(std::uint32_t w) { return w & 1; }
constexpr bool oe(std::uint32_t w) { return (w >> 10) & 1; }
constexpr std::uint32_t spr(std::uint32_t w) { return ((w >> 6) & 0x3e0) | ((w >> 16) & 0x1f); }
constexpr std::uint32_t crm(std::uint32_t w) { return (w >> 12) & 0xff; }
constexpr std::uint32_t fm(std::uint32_t w) { return (w >> 17) & 0xff; }
constexpr std::uint32_t imm(std::uint32_t w) { return (w >> 12) & 15; }
}  // namespace field

}  // namespace recomp
