/*
 * Abstractly executes PowerPC instructions one at a time over a register state that holds a kind
 * of value instead of a number: a constant, a scaled index, an address built from an index, or a
 * word loaded from a table. Compares leave a bound in the CR field they set, a later branch turns
 * that bound into an index count, and shifts, adds and loads carry the count along. Instructions
 * must arrive in execution order, with the branch refinement applied to the state of one path and
 * the call reset applied after a call.
 */
#include "ppc/value_tracking.hpp"

namespace recomp {
namespace {

using namespace field;
using K = ValueKind;

// A bound describes the value the register had when it was compared, so overwriting the register
// drops every bound on it. Instruction tracking must write registers through here.
void set_gpr(RegisterState& s, unsigned r, const RegValue& v) {
    s.gpr[r] = v;
    for (auto& b : s.cr)
        if (b.valid && b.reg == r) b = {};
}

bool is_pow2(std::uint64_t v) { return v && !(v & (v - 1)); }

// r + K for addi-like arithmetic.
RegValue add_constant(const RegValue& r, std::uint32_t k) {
    switch (r.kind) {
    case K::constant: return RegValue::constant(r.value + k);
    // The constant becomes the base while stride, count and bounded survive: index (4, 8) plus
    // 0x80001000 is an address stepping by 4 from 0x80001000.
    case K::index: return {K::indexed_address, k, r.stride, r.count, r.bounded};
    case K::indexed_address: return {K::indexed_address, r.value + k, r.stride, r.count, r.bounded};
    default: return RegValue::unknown();
    }
}

RegValue add_values(const RegValue& a, const RegValue& b) {
    if (a.kind == K::constant && b.kind == K::constant) return RegValue::constant(a.value + b.value);
    if (a.kind == K::constant && (b.kind == K::index || b.kind == K::indexed_address)) return add_constant(b, a.value);
    if (b.kind == K::constant && (a.kind == K::index || a.kind == K::indexed_address)) return add_constant(a, b.value);
    return RegValue::unknown();
}

RegValue table_load(std::uint32_t base, const RegValue& index) {
    return {K::table_load, base, index.stride, index.count, index.bounded};
}

// Bits are numbered from the most significant, so (28, 31) gives 0xf. With mb above me the mask
// wraps round: (30, 1) gives 0xc0000003.
std::uint32_t mask(unsigned mb, unsigned me) {
    const std::uint32_t from = 0xffffffffu >> mb, to = 0xffffffffu << (31 - me);
    return mb <= me ? from & to : from | to;
}

// Zero is split off because shifting a 32-bit value right by 32 is undefined.
std::uint32_t rotl(std::uint32_t v, unsigned n) { return n ? (v << n) | (v >> (32 - n)) : v; }

RegValue rlwinm_value(const RegValue& s, unsigned sh, unsigned mb, unsigned me) {
    if (s.kind == K::constant) return RegValue::constant(rotl(s.value, sh) & mask(mb, me));
    // A wrapped mask leaves two separate bit runs, which one stride and count cannot describe.
    if (me < mb) return RegValue::unknown();
    const unsigned n = me - mb + 1;
    // The number of values n mask bits can hold. A full 32-bit mask gives 0, which stands for no
    // known count.
    const std::uint32_t big_n = n <= 31 ? std::uint32_t{1} << n : 0;
    // A plain left shift scales the stride and keeps the count: (1, 300) shifted by 2 becomes (4,
    // 300).
    if (mb == 0 && me == 31 - sh && s.kind == K::index) return RegValue::index(s.stride << sh, s.count, s.bounded);
    if (sh == 0 && me == 31 && s.kind == K::index) {
        if (s.stride != 1 || s.count == 0) return RegValue::index(1, big_n, 0);
        // A mask at least as wide as the count changes nothing, so a compared bound survives.
        // Keeping 8 bits of 300 values falls through to 256, no longer bounded by the compare.
        if (big_n == 0 || big_n >= s.count) return RegValue::index(1, s.count, s.bounded);
        return RegValue::index(1, big_n, 0);
    }
    // Even an unknown source is limited by the mask: the lowest kept bit gives the stride. A left
    // shift by 2 has mb 0 and me 29, hence stride 4 and count 0x40000000.
    return RegValue::index(std::uint32_t{1} << (31 - me), big_n, 0);
}

bool is_update_int(InsnId id) {
    switch (id) {
    case op::lhau: case op::lhaux: case op::lwzu: case op::lwzux: case op::stbu: case op::stbux:
    case op::sthu: case op::sthux: case op::stwu: case op::stwux: return true;
    default: return false;
    }
}

bool is_update_float(InsnId id) {
    switch (id) {
    case op::lfdu: case op::lfdux: case op::lfsu: case op::lfsux: case op::stfdu: case op::stfdux:
    case op::stfsu: case op::stfsux: return true;
    default: return false;
    }
}

void track_bounds(RegisterState& s, const DecodedInsn& insn) {
    const std::uint32_t w = insn.word;
    // The ranges below use the numeric values of InsnForm, so they depend on the order of that
    // enum.
    const unsigned form = static_cast<unsigned>(insn_form(insn.id));
    if (((form >= 1 && form <= 3) || (form >= 6 && form <= 10)) && rc(w)) {
        s.cr[0] = {};
    } else if (((form >= 40 && form <= 43) || (form >= 45 && form <= 48)) && rc(w)) {
        s.cr[1] = {};
    } else if (form == 31 || (form >= 37 && form <= 39)) {
        for (auto& b : s.cr) b = {};
    } else if (form == 11 || form == 12 || form == 44) {
        s.cr[crfd(w)] = {};
    } else if (form == 13) {
        // Only the 32-bit unsigned compare with an immediate leaves a bound; with L set the old
        // one is just dropped.
        s.cr[crfd(w)] = l(w) ? CrBound{} : CrBound{1, ra(w), uimm(w)};
    } else if (insn.id == op::addic_rc || insn.id == op::andi_rc || insn.id == op::andis_rc ||
               insn.id == op::stwcx_rc) {
        s.cr[0] = {};
    }
}

}  // namespace

void track_instruction(RegisterState& s, const DecodedInsn& insn) {
    // Comes first because the cases below return early, and CR effects apply to them too.
    track_bounds(s, insn);

    const std::uint32_t w = insn.word;
    const unsigned d = rd(w), a = ra(w), b = rb(w);
    // These refer into the state itself, so a case must take what it needs before it writes that
    // register.
    const RegValue& va = s.gpr[a];
    const RegValue& vs = s.gpr[d];
    const RegValue& vb = s.gpr[b];

    switch (insn.id) {
    case op::add: set_gpr(s, d, add_values(va, s.gpr[b])); return;
    case op::addi:
    case op::addis: {
        const std::uint32_t k = insn.id == op::addi ? static_cast<std::uint32_t>(simm(w)) : uimm(w) << 16;
        // In addi and addis an ra of 0 means the number zero, not r0; addic below really reads r0.
        set_gpr(s, d, a == 0 ? RegValue::constant(k) : add_constant(va, k));
        return;
    }
    case op::addic:
    case op::addic_rc: set_gpr(s, d, add_constant(va, static_cast<std::uint32_t>(simm(w)))); return;
    case op::andi_rc: {
        const std::uint32_t u = uimm(w);
        // When the source is not constant, only a mask of contiguous low bits gives an index: 0x7
        // yields 8 values, while 0x6 yields unknown.
        if (vs.kind == K::constant)
            set_gpr(s, a, RegValue::constant(vs.value & u));
        else if (is_pow2(std::uint64_t{u} + 1))
            set_gpr(s, a, RegValue::index(1, u + 1, 0));
        else
            set_gpr(s, a, RegValue::unknown());
        return;
    }
    case op::or_:
        // Both sources being the same register is how mr is encoded, so the whole value is copied,
        // index details included.
        if (d == b)
            set_gpr(s, a, RegValue(vs));
        else if (vs.kind == K::constant && vb.kind == K::constant)
            set_gpr(s, a, RegValue::constant(vs.value | vb.value));
        else
            set_gpr(s, a, RegValue::unknown());
        return;
    case op::ori:
    case op::oris:
    case op::xori:
    case op::xoris: {
        const std::uint32_t k = insn.id == op::ori || insn.id == op::xori ? uimm(w) : uimm(w) << 16;
        if (vs.kind == K::constant)
            set_gpr(s, a, RegValue::constant(insn.id == op::ori || insn.id == op::oris ? vs.value | k : vs.value ^ k));
        else if (k != 0)
            set_gpr(s, a, RegValue::unknown());
        else
            set_gpr(s, a, RegValue(vs));
        return;
    }
    // The shift amount sits in the rb field, so b is passed as a number, not as a register.
    case op::rlwinm: set_gpr(s, a, rlwinm_value(vs, b, rc5(w), me(w))); return;
    case op::lbz: case op::lbzu: case op::lbzux: case op::lbzx:
        // Byte loads zero-extend, so the result is one of 256 values even though no compare
        // bounded it.
        set_gpr(s, d, RegValue::index(1, 256, 0));
        if (insn.id == op::lbzu || insn.id == op::lbzux) set_gpr(s, a, RegValue::unknown());
        return;
    case op::lhz: case op::lhzu: case op::lhzux: case op::lhzx:
        set_gpr(s, d, RegValue::index(1, 65536, 0));
        if (insn.id == op::lhzu || insn.id == op::lhzux) set_gpr(s, a, RegValue::unknown());
        return;
    case op::lwz:
        if (a != 0 && va.kind == K::indexed_address)
            set_gpr(s, d, table_load(va.value + static_cast<std::uint32_t>(simm(w)), va));
        else
            set_gpr(s, d, RegValue::loaded());
        return;
    case op::lwzx: {
        RegValue v = RegValue::loaded();
        // Either operand may hold the table base. An ra of 0 counts as base zero, and a pair
        // without a usable index stays a plain load.
        if (a != 0 && va.kind != K::constant) {
            if (vb.kind == K::constant && va.kind == K::index) v = table_load(vb.value, va);
            else if (vb.kind == K::constant && va.kind == K::indexed_address) v = table_load(va.value + vb.value, va);
        } else {
            const std::uint32_t c = a == 0 ? 0 : va.value;
            if (vb.kind == K::index) v = table_load(c, vb);
            else if (vb.kind == K::indexed_address) v = table_load(c + vb.value, vb);
        }
        set_gpr(s, d, v);
        return;
    }
    case op::mfspr: {
        const unsigned n = spr(w);
        set_gpr(s, d, n == 8 ? RegValue(s.lr) : n == 9 ? RegValue(s.ctr) : RegValue::unknown());
        return;
    }
    case op::mtspr: {
        const unsigned n = spr(w);
        if (n == 8) s.lr = vs;
        else if (n == 9) s.ctr = vs;
        else if (n == 26) s.srr0 = vs;
        return;
    }
    default: break;
    }

    // Instructions without their own case still overwrite registers; the form tells which field is
    // the destination, so no stale value remains.
    switch (insn_form(insn.id)) {
    case InsnForm::ra_rs_uimm: case InsnForm::ra_rs_rb: case InsnForm::ra_rs: case InsnForm::ra_rs_sh:
    case InsnForm::ra_rs_sh_mb_me: case InsnForm::ra_rs_rb_mb_me:
        set_gpr(s, a, RegValue::unknown());
        return;
    case InsnForm::rd_d_ra: case InsnForm::rd_ra_rb_indexed: case InsnForm::rd_ra_nb:
        switch (insn.id) {
        case op::lmw:
            for (unsigned r = d; r < 32; ++r) set_gpr(s, r, RegValue::loaded());
            break;
        case op::lswi: case op::lswx:
            // The registers written depend on a byte count and can wrap from r31 to r0, so all of
            // them are given up.
            for (unsigned r = 0; r < 32; ++r) set_gpr(s, r, RegValue::loaded());
            break;
        case op::lha: case op::lhau: case op::lhaux: case op::lhax: case op::lhbrx: case op::lwarx:
        case op::lwbrx: case op::lwzu: case op::lwzux: case op::eciwx:
            set_gpr(s, d, RegValue::loaded());
            break;
        default: break;
        }
        // Stores share these forms: their rd is a source and stays as it is, but the update
        // variants still change ra.
        if (is_update_int(insn.id)) set_gpr(s, a, RegValue::unknown());
        return;
    case InsnForm::frd_d_ra: case InsnForm::frd_ra_rb:
        if (is_update_float(insn.id)) set_gpr(s, a, RegValue::unknown());
        return;
    case InsnForm::rd_ra_rb_oe: case InsnForm::rd_ra_rb: case InsnForm::rd_ra_oe: case InsnForm::rd_ra_simm:
    case InsnForm::rd_tbr: case InsnForm::rd_only: case InsnForm::rd_sr: case InsnForm::rd_rb:
        set_gpr(s, d, RegValue::unknown());
        return;
    default: return;
    }
}

void reset_after_call(RegisterState& s) {
    // Saved before the loop overwrites it, since r1 alone keeps its value. srr0 is not touched
    // either.
    const RegValue sp = s.gpr[1];
    for (auto& r : s.gpr) r = RegValue::fresh();
    s.gpr[1] = sp;
    s.lr = RegValue::fresh();
    s.ctr = RegValue::unknown();
    for (auto& b : s.cr) b = {};
}

// sense tells whether CR bit bi is set on the path being followed, so each side of a branch needs
// its own copy of the state.
void refine_on_branch(RegisterState& s, unsigned bi, bool sense) {
    const CrBound& bound = s.cr[(bi / 4) & 7];
    if (!bound.valid) return;
    const unsigned bit = bi % 4;
    std::uint32_t n;
    // Not greater than 9 leaves 0 to 9, ten values; less than 5 leaves five. The excluded limits
    // would give a count of 0, which means no limit at all.
    if (bit == 1 && !sense && bound.limit != 0xffffffff)
        n = bound.limit + 1;
    else if (bit == 0 && sense && bound.limit != 0)
        n = bound.limit;
    else
        return;
    RegValue& r = s.gpr[bound.reg];
    // The limit equals a count only at stride 1. A smaller count already known is kept, so 4
    // values checked against 10 stay 4 but become bounded.
    if (r.kind == K::index && r.stride == 1) {
        if (r.count == 0 || r.count > n) r.count = n;
        r.bounded = 1;
    } else if (r.kind == K::untouched || r.kind == K::unknown || r.kind == K::loaded) {
        r = RegValue::index(1, n, 1);
    }
}

}  // namespace recomp
