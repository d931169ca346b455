// The PowerPC 603e instruction decoder: every 32-bit word maps to one of 190 instruction ids (0 meaning
// "not a 603e instruction") and each id to its mnemonic and operand layout. The id depends only on the
// primary and extended opcode; operands stay in the word and are read with the field helpers below.
// Everything here is a pure function over constant tables, safe from any thread.
#pragma once

#include "ppc/insn_list.hpp"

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

// The instruction ids, in table order. Names that clash with C++ keywords or carry a "." get a suffix.
namespace op {
enum : InsnId {
#define QUARREND_PPC_ID(name, mnemonic, form, primary, extended, match) name,
    QUARREND_PPC_INSNS(QUARREND_PPC_ID)
#undef QUARREND_PPC_ID
    count  // 190: one past the last id
};
}  // namespace op

inline constexpr unsigned insn_id_count = op::count;

// One decoded instruction: the word unchanged and its id.
struct DecodedInsn {
    std::uint32_t word = 0;
    InsnId id = 0;
};

namespace detail {
// The decoder's lookup: each primary opcode has a slot base and a mask for its extended opcode (0 for
// the primaries that decide alone), so decoding is one load with no branch. Built from the instruction
// table at compile time (decoder.cpp).
inline constexpr unsigned decode_slot_count = 64 + 2 + 32 + 3 * 1024;
struct DecodeTables {
    std::uint16_t base[64]{};
    std::uint16_t mask[64]{};
    std::uint8_t id[decode_slot_count]{};
};
extern const DecodeTables decode_tables;
}  // namespace detail

// The id of a word, packed as (id << 32) | word. Inline: the analysis and translator call it per word.
inline std::uint64_t decode_insn(std::uint32_t word) {
    const auto& t = detail::decode_tables;
    const std::uint32_t p = word >> 26;
    const std::uint64_t id = t.id[t.base[p] + ((word >> 1) & t.mask[p])];
    return (id << 32) | word;
}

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
