// Cost classes and the block scoreboard. Resources are numbered: r0-r31 0-31, f0-f31 32-63, cr0-cr7
// 64-71, LR 72, CTR 73, XER 74, FPSCR 75; 76 and above stand for nothing tracked.
#include "ppc/cost.hpp"

#include <algorithm>

namespace recomp {
namespace {

using namespace field;

// res_none equals resource_count, so the bounds tests in block_cost drop untracked resources
// without a special case.
constexpr unsigned res_f = 32, res_cr = 64, res_lr = 72, res_ctr = 73, res_xer = 74, res_fpscr = 75,
                   res_none = 76, resource_count = 76;

// SPR 1..9 to resources: XER, six untracked, LR, CTR.
constexpr char spr_resources[] = "JLLLLLLHI";

// The table starts at SPR 1, hence the - 1, and the character code is itself the resource number.
// SPRs outside 1 to 9 map to res_none, and so never delay anything.
unsigned spr_resource(unsigned spr) {
    return spr >= 1 && spr <= 9 ? static_cast<unsigned char>(spr_resources[spr - 1]) : res_none;
}

// A fixed array, so that costing an instruction needs no heap allocation. The longest list comes
// from stmw r0 with a nonzero base register: 1 + 32 = 33 reads, which fits in 40. Further entries
// would be dropped silently, so a longer case needs a larger capacity.
struct ResourceList {
    static constexpr unsigned capacity = 40;
    std::uint8_t item[capacity];
    unsigned size = 0;
    void add(unsigned r) {
        if (size < capacity) item[size++] = static_cast<std::uint8_t>(r);
    }
};

// Update forms write the effective address back to ra, which makes ra a second result of the load
// or store.
bool is_update(InsnId id) {
    switch (id) {
    case op::lbzu: case op::lbzux: case op::lhau: case op::lhaux: case op::lhzu: case op::lhzux:
    case op::lwzu: case op::lwzux: case op::stbu: case op::stbux: case op::sthu: case op::sthux:
    case op::stwu: case op::stwux: case op::lfdu: case op::lfdux: case op::lfsu: case op::lfsux:
    case op::stfdu: case op::stfdux: case op::stfsu: case op::stfsux: return true;
    default: return false;
    }
}

bool is_indexed(InsnForm f) { return f == InsnForm::rd_ra_rb_indexed || f == InsnForm::frd_ra_rb; }

// The id ranges here and in the next two functions depend on the order of the ids in op. An id
// added or moved inside a range changes its class.
bool is_float_load(InsnId id) { return id >= op::lfd && id <= op::lfsx; }

// The multiple and string stores lie within the range but are excluded, because they touch
// registers differently and resources handles them by form. ecowx lies outside the range and is
// added by name.
bool is_store(InsnId id) {
    return (id >= op::stb && id <= op::stwx && id != op::stmw && id != op::stswi && id != op::stswx) ||
           id == op::ecowx || (id >= op::stfd && id <= op::stfsx);
}

bool is_load(InsnId id) {
    return (id >= op::lbz && id <= op::lwzx && id != op::lmw && id != op::lswi && id != op::lswx) ||
           id == op::eciwx || is_float_load(id);
}

// In an address, a zero ra field stands for the number 0 and not for r0, so it creates no
// dependency.
void address_reads(std::uint32_t w, InsnForm form, ResourceList& reads) {
    if (ra(w) != 0) reads.add(ra(w));
    if (is_indexed(form)) reads.add(rb(w));
}

// Lists what an instruction reads and writes, for the scoreboard in block_cost. Loads and stores
// are sorted out by id first, because their forms do not tell the direction. The others go by
// form, and CR and XER effects are added at the end. A resource may be listed twice, which is
// harmless since block_cost takes a maximum over reads and stores the same time for repeated
// writes.
void resources(const DecodedInsn& insn, ResourceList& reads, ResourceList& writes) {
    const std::uint32_t w = insn.word;
    const InsnId id = insn.id;
    const InsnForm form = insn_form(id);
    const unsigned d = rd(w), a = ra(w), b = rb(w);

    if (is_load(id)) {
        address_reads(w, form, reads);
        writes.add(is_float_load(id) ? res_f + d : d);
        if (is_update(id)) writes.add(a);
    } else if (is_store(id)) {
        address_reads(w, form, reads);
        // For a store the rd field names the register whose value goes to memory, so it is a read.
        reads.add(id >= op::stfd && id <= op::stfsx ? res_f + d : d);
        if (is_update(id)) writes.add(a);
        // stwcx. reports in cr0 whether the store took place, so a branch that tests it has to
        // wait.
        if (id == op::stwcx_rc) writes.add(res_cr);
    } else {
        switch (form) {
        case InsnForm::rd_ra_rb_oe:
        case InsnForm::rd_ra_rb:
            reads.add(a);
            reads.add(b);
            writes.add(d);
            break;
        case InsnForm::rd_ra_oe:
            reads.add(a);
            writes.add(d);
            break;
        case InsnForm::rd_ra_simm:
            // addi and addis treat a zero ra field as the number 0, which is how li and lis work.
            // The other instructions of this form, such as mulli, do read r0.
            if ((id != op::addi && id != op::addis) || a != 0) reads.add(a);
            writes.add(d);
            break;
        case InsnForm::ra_rs_uimm:
        case InsnForm::ra_rs:
        case InsnForm::ra_rs_sh:
            // In the logical, shift and rotate forms the roles are reversed: rd is the source and
            // ra the destination.
            reads.add(d);
            writes.add(a);
            break;
        case InsnForm::ra_rs_sh_mb_me:
            reads.add(d);
            // rlwimi replaces only the masked bits of ra, so the old value is an input as well.
            if (id == op::rlwimi) reads.add(a);
            writes.add(a);
            break;
        case InsnForm::ra_rs_rb:
        case InsnForm::ra_rs_rb_mb_me:
            reads.add(d);
            reads.add(b);
            writes.add(a);
            break;
        case InsnForm::crfd_l_ra_rb:
            reads.add(a);
            reads.add(b);
            writes.add(res_cr + crfd(w));
            break;
        case InsnForm::crfd_l_ra_simm:
        case InsnForm::crfd_l_ra_uimm:
            reads.add(a);
            writes.add(res_cr + crfd(w));
            break;
        case InsnForm::rd_d_ra:  // lmw, stmw
            if (a != 0) reads.add(a);
            // The transfer runs from rd up to r31: lmw r29 writes r29, r30 and r31, and stmw r29
            // reads them.
            for (unsigned r = d; r < 32; ++r) (id == op::lmw ? writes : reads).add(r);
            break;
        case InsnForm::rd_ra_nb:  // lswi, stswi
        case InsnForm::rd_ra_rb_indexed:  // lswx, stswx
            // Just the first register of a string transfer is tracked. In the immediate form the
            // rb field is a byte count, and address_reads skips it because that form is not an
            // indexed one.
            address_reads(w, form, reads);
            (id == op::lswi || id == op::lswx ? writes : reads).add(d);
            break;
        case InsnForm::ra_rb:
            if (a != 0) reads.add(a);
            reads.add(b);
            break;
        case InsnForm::branch_li:
            if (lk(w)) writes.add(res_lr);
            break;
        case InsnForm::branch_cond:
        case InsnForm::branch_cond_lr:
        case InsnForm::branch_cond_ctr: {
            const unsigned bo = d;
            // The ra field holds the number of the tested CR bit, and four bits make a field: bit
            // 6 belongs to cr1.
            if (!(bo & 0x10)) reads.add(res_cr + (a >> 2));
            if (!(bo & 0x04)) reads.add(res_ctr);
            if (form == InsnForm::branch_cond_lr) reads.add(res_lr);
            if (form == InsnForm::branch_cond_ctr) reads.add(res_ctr);
            // A branch that decrements CTR both reads and writes it, so consecutive ones depend on
            // each other.
            if (!(bo & 0x04)) writes.add(res_ctr);
            if (lk(w)) writes.add(res_lr);
            break;
        }
        case InsnForm::to_ra_rb:
            reads.add(a);
            reads.add(b);
            break;
        case InsnForm::to_ra_simm: reads.add(a); break;
        case InsnForm::rd_spr:
            reads.add(spr_resource(spr(w)));
            writes.add(d);
            break;
        case InsnForm::spr_rs:
            reads.add(d);
            writes.add(spr_resource(spr(w)));
            break;
        case InsnForm::rd_tbr:
        case InsnForm::rd_sr: writes.add(d); break;
        case InsnForm::rd_only:  // mfcr, mfmsr
            // mfcr collects all eight fields and so waits for the latest of them. mfmsr reads
            // nothing that is tracked.
            if (id == op::mfcr)
                for (unsigned c = 0; c < 8; ++c) reads.add(res_cr + c);
            writes.add(d);
            break;
        case InsnForm::rs_only:
        case InsnForm::sr_rs: reads.add(d); break;
        case InsnForm::crm_rs:
            reads.add(d);
            // The mask has one bit per field, with cr0 as the highest: a mask of 0x81 writes cr0
            // and cr7.
            for (unsigned c = 0; c < 8; ++c)
                if (crm(w) & (0x80 >> c)) writes.add(res_cr + c);
            break;
        case InsnForm::rd_rb:
            reads.add(b);
            writes.add(d);
            break;
        case InsnForm::rs_rb:
            reads.add(d);
            reads.add(b);
            break;
        case InsnForm::rb_only: reads.add(b); break;
        case InsnForm::crbd_crba_crbb:
            // Dependencies are kept per field, not per bit, so bit numbers are divided by four:
            // bit 10 counts as cr2.
            reads.add(res_cr + (a >> 2));
            reads.add(res_cr + (b >> 2));
            writes.add(res_cr + (d >> 2));
            break;
        case InsnForm::crfd_crfs:
            // mcrfs copies from the FPSCR, while mcrf copies from another CR field.
            reads.add(id == op::mcrfs ? res_fpscr : res_cr + crfs(w));
            writes.add(res_cr + crfd(w));
            break;
        case InsnForm::crfd_only:  // mcrxr
            reads.add(res_xer);
            writes.add(res_cr + crfd(w));
            writes.add(res_xer);
            break;
        case InsnForm::frd_fra_frb:
            reads.add(res_f + a);
            reads.add(res_f + b);
            writes.add(res_f + d);
            break;
        case InsnForm::frd_fra_frc:
            reads.add(res_f + a);
            // The second factor of a multiplication sits in the frC field, where the rotates have
            // their mask begin, hence rc5 instead of b.
            reads.add(res_f + rc5(w));
            writes.add(res_f + d);
            break;
        case InsnForm::frd_fra_frc_frb:
            reads.add(res_f + a);
            reads.add(res_f + rc5(w));
            reads.add(res_f + b);
            writes.add(res_f + d);
            break;
        case InsnForm::frd_frb:
            reads.add(res_f + b);
            writes.add(res_f + d);
            break;
        case InsnForm::crfd_fra_frb:
            reads.add(res_f + a);
            reads.add(res_f + b);
            writes.add(res_cr + crfd(w));
            break;
        case InsnForm::frd_only:
            reads.add(res_fpscr);
            writes.add(res_f + d);
            break;
        case InsnForm::fm_frb:
            reads.add(res_f + b);
            writes.add(res_fpscr);
            break;
        case InsnForm::crfd_imm:
        // These instructions change FPSCR bits, so their destination is not a CR field.
        case InsnForm::crbd_only: writes.add(res_fpscr); break;
        default: break;
        }
    }

    switch (form) {
    case InsnForm::rd_ra_rb_oe: case InsnForm::rd_ra_rb: case InsnForm::rd_ra_oe: case InsnForm::ra_rs_rb:
    case InsnForm::ra_rs: case InsnForm::ra_rs_sh: case InsnForm::ra_rs_sh_mb_me: case InsnForm::ra_rs_rb_mb_me:
        // With the record bit set, an integer instruction also writes cr0 and a floating-point one
        // writes cr1, which a later branch may have to wait for.
        if (rc(w)) writes.add(res_cr);
        break;
    case InsnForm::frd_fra_frb: case InsnForm::frd_fra_frc: case InsnForm::frd_fra_frc_frb: case InsnForm::frd_frb:
        if (rc(w)) writes.add(res_cr + 1);
        break;
    default: break;
    }
    // These three record into cr0 by definition and have no record bit to test.
    if (id == op::addic_rc || id == op::andi_rc || id == op::andis_rc) writes.add(res_cr);
    switch (id) {
    case op::adde: case op::addme: case op::addze: case op::subfe: case op::subfme: case op::subfze:
        // The extended instructions take the carry as an input. Together with the writes below,
        // this chains multi-word arithmetic: an adde waits for the addc before it.
        reads.add(res_xer);
        break;
    default: break;
    }
    switch (id) {
    case op::addc: case op::adde: case op::addic: case op::addic_rc: case op::addme: case op::addze:
    case op::subfc: case op::subfe: case op::subfic: case op::subfme: case op::subfze: case op::sraw:
    case op::srawi:
        writes.add(res_xer);
        break;
    default: break;
    }
}

}  // namespace

// Instructions with timings of their own are handled by id in the switch. What is left falls
// through to defaults chosen by id range and form, so a new id without a case takes whatever
// default its position and form give it.
InsnCost insn_cost(const DecodedInsn& insn) {
    using U = ExecUnit;
    const std::uint32_t w = insn.word;
    const InsnId id = insn.id;
    switch (id) {
    case op::divw: case op::divwu: return make_insn_cost(U::integer_unit, 37, 37, false);
    case op::mulhw: case op::mulhwu: case op::mullw: return make_insn_cost(U::integer_unit, 4, 4, false);
    case op::mulli: return make_insn_cost(U::integer_unit, 3, 2, false);
    case op::tw: case op::twi: return make_insn_cost(U::integer_unit, 1, 1, false);
    // The cost grows with the number of registers moved, which is 32 - rd. For lmw r29 that is
    // three registers, and the two figures are 5 and 4.
    case op::lmw: return make_insn_cost(U::load_store_unit, 34 - rd(w), 33 - rd(w), false);
    case op::stmw: return make_insn_cost(U::load_store_unit, 1, 33 - rd(w), false);
    case op::lswi:
    case op::stswi:
        // The rb field is the byte count, rounded up to words: 7 bytes make n = 2 and the figures
        // 4 and 3. A field of 0 stands for 32 bytes, or 8 words, for which the same formulas give
        // the 10 and 9 used below.
        if (rb(w) != 0) {
            const unsigned n = (rb(w) + 3) >> 2;
            return make_insn_cost(U::load_store_unit, 2 + n, 1 + n, false);
        }
        return make_insn_cost(U::load_store_unit, 10, 9, false);
    // The length is in XER at run time and unknown here, so the figures for 32 bytes are used.
    case op::lswx: case op::stswx: return make_insn_cost(U::load_store_unit, 10, 9, false);
    case op::lwarx: return make_insn_cost(U::load_store_unit, 3, 1, false);
    case op::stwcx_rc: return make_insn_cost(U::load_store_unit, 3, 2, false);
    case op::fmul: case op::fmadd: case op::fmsub: case op::fnmadd: case op::fnmsub:
        return make_insn_cost(U::float_unit, 4, 2, false);
    case op::fdivs: case op::fres: return make_insn_cost(U::float_unit, 18, 18, false);
    case op::fdiv: return make_insn_cost(U::float_unit, 33, 33, false);
    case op::mffs: return make_insn_cost(U::float_unit, 3, 1, false);
    case op::mtfsb0: case op::mtfsb1: case op::mtfsf: case op::mtfsfi: return make_insn_cost(U::float_unit, 3, 3, false);
    case op::mcrfs: case op::crand: case op::crandc: case op::creqv: case op::crnand: case op::crnor:
    case op::cror: case op::crorc: case op::crxor: case op::mcrf: case op::mcrxr: case op::mfcr: case op::mtcrf:
    case op::mfmsr: case op::mftb:
        return make_insn_cost(U::system_unit, 1, 1, false);
    case op::mfspr:
        // SPR 8 and 9 are LR and CTR, which are given shorter times than the other special
        // registers, here and for mtspr.
        if (spr(w) == 8 || spr(w) == 9) return make_insn_cost(U::system_unit, 1, 1, false);
        return make_insn_cost(U::system_unit, 3, 3, false);
    case op::mfsr: case op::mfsrin: return make_insn_cost(U::system_unit, 3, 3, false);
    case op::mtspr:
        if (spr(w) == 8 || spr(w) == 9) return make_insn_cost(U::system_unit, 2, 1, false);
        return make_insn_cost(U::system_unit, 2, 2, false);
    case op::mtmsr: case op::mtsr: case op::mtsrin: case op::isync: return make_insn_cost(U::system_unit, 2, 2, true);
    case op::rfi: case op::sc: case op::sync: return make_insn_cost(U::system_unit, 3, 3, true);
    case op::b: case op::bc: case op::bclr: case op::bcctr: return make_insn_cost(U::branch_unit, 1, 1, false);
    case op::eieio: case op::dcbt: case op::dcbtst: return make_insn_cost(U::load_store_unit, 1, 1, false);
    case op::dcbf: case op::dcbi: case op::dcbst: case op::icbi: return make_insn_cost(U::load_store_unit, 3, 3, false);
    case op::dcbz: return make_insn_cost(U::load_store_unit, 10, 10, false);
    case op::tlbia: case op::tlbie: case op::tlbld: case op::tlbli: case op::tlbsync:
        return make_insn_cost(U::load_store_unit, 3, 3, true);
    default: break;
    }
    // Depends on the order of ids: whatever is left up to op::srw counts as a one-cycle integer
    // instruction. The slower ones have returned from the switch already.
    if (id <= op::srw) return make_insn_cost(U::integer_unit, 1, 1, false);
    const InsnForm f = insn_form(id);
    // The plain loads and stores, integer and float, are recognised by their address forms; the
    // multiple, string and reservation ones have returned above.
    if (f == InsnForm::rd_d_ra || f == InsnForm::frd_d_ra || f == InsnForm::rd_ra_rb_indexed || f == InsnForm::frd_ra_rb)
        return make_insn_cost(U::load_store_unit, 2, 1, false);
    // A range over InsnForm, so reordering the forms would send instructions to another unit.
    if (f >= InsnForm::frd_fra_frb && f <= InsnForm::crfd_fra_frb) return make_insn_cost(U::float_unit, 3, 1, false);
    return make_insn_cost(U::integer_unit, 1, 1, false);
}

// Estimates the cycles for a block by issuing its instructions in order. Each one starts at the
// earliest cycle at which its unit is free and its inputs are ready, and never before the
// instruction ahead of it. All registers and units count as free at the start, so delays from an
// earlier block are not included. An empty block costs 1.
std::uint32_t block_cost(std::span<const DecodedInsn> insns) {
    std::uint32_t ready[resource_count] = {};
    // Indexed by the numeric value of ExecUnit, so a further unit needs a larger array.
    std::uint32_t unit_free[5] = {};
    std::uint32_t cur = 0, issued = 0, last = 0, result = 1;
    for (const DecodedInsn& insn : insns) {
        const InsnCost c = insn_cost(insn);
        ResourceList reads, writes;
        resources(insn, reads, writes);
        const unsigned unit = static_cast<unsigned>(cost_unit(c));

        std::uint32_t t = std::max(unit_free[unit], cur);
        // Only reads wait. A write to a register that is still pending does not delay the
        // instruction; it replaces the ready time. After divw r3 at cycle 0, an addi that reads r3
        // starts at cycle 37.
        for (unsigned i = 0; i < reads.size; ++i)
            if (reads.item[i] < resource_count) t = std::max(t, ready[reads.item[i]]);
        // A serializing instruction waits until all earlier results are complete, even those it
        // does not read.
        if (cost_serializing(c)) t = std::max(t, last);
        // For example, addi, crand and b use three different units. The first two start in cycle
        // 0, and b moves to cycle 1 although its unit is free.
        if (t == cur && issued == 2) t = cur + 1;  // two instructions issue per cycle at most
        if (t > cur) {
            cur = t;
            issued = 1;
        } else {
            ++issued;
        }
        // Two times are kept because a pipelined unit can take new work before its result is
        // ready: done holds back readers of the result, free holds back the next instruction on
        // the same unit.
        const std::uint32_t done = t + cost_latency(c), free = t + cost_busy(c);
        unit_free[unit] = free;
        for (unsigned i = 0; i < writes.size; ++i)
            if (writes.item[i] < resource_count) ready[writes.item[i]] = done;
        last = std::max(last, done);
        // Nothing may start until the serializing instruction has completed. The clock jumps to
        // that cycle, in which no instruction has been issued yet.
        if (cost_serializing(c) && cur < done) {
            cur = done;
            issued = 0;
        }
        // Counts the time a unit stays occupied, but not a result still on its way when the block
        // ends. A lone divw costs 37, and two independent addi, which share a unit, cost 2.
        result = std::max({result, t + 1, free});
    }
    return result;
}

}  // namespace recomp
