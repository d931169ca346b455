// Integer arithmetic, logic, rotates and shifts, compares, the condition register, special
// registers and system instructions; loads and stores go to the memory translation and
// floating-point instructions to their own.
#include <llvm/IR/Intrinsics.h>

#include "jit/translator.hpp"

namespace jit {

using recomp::DecodedInsn;
namespace op = recomp::op;
namespace f = recomp::field;

namespace {

// Byte offsets from layout_.regs, in step with spr_offset: 388 is also what it returns for special
// register 1. The condition register at 384 sits directly after the 32 eight-byte floating-point
// registers that begin at 128.
constexpr std::uint32_t reg_cr = 384, reg_xer = 388, reg_msr = 408;
constexpr std::uint32_t xer_so = 0x80000000, xer_ov = 0x40000000, xer_ca_mask = 0x20000000;

// Builds a mask from bit mb through bit me, counting bit 0 as the most significant; both must be
// below 32. With mb 16 and me 23, o is 0x0000FFFF and p is 0xFFFFFF00, giving 0x0000FF00. When me
// is below mb the range wraps: mb 30 and me 1 give 0xC0000003.
std::uint32_t rotate_mask(std::uint32_t mb, std::uint32_t me) {
    std::uint32_t o = 0xFFFFFFFFu >> mb;
    // Returning here keeps the next line from shifting a 32-bit value by 32, which C++ leaves
    // undefined.
    if (me == 31) return o;
    std::uint32_t p = ~(0xFFFFFFFFu >> (me + 1));
    return me < mb ? (o | p) : (o & p);
}

}  // namespace

// Maps a special register number to its place in the context, with layout_.regs already added, so
// the result goes straight to load32 or store32. An unmapped number returns false and leaves
// offset untouched. Registers whose access needs a helper are sorted out by mfspr and mtspr before
// they ask here.
bool FunctionTranslator::spr_offset(std::uint32_t spr, std::uint32_t& offset) const {
    std::uint32_t o = 0;
    switch (spr) {
    case 1: o = 388; break;
    case 8: o = 392; break;
    case 9: o = 396; break;
    case 18: o = 436; break;
    case 19: o = 440; break;
    case 25: o = 448; break;
    case 26: o = 412; break;
    case 27: o = 416; break;
    // Consecutive numbers share one run of words: 273 gives 424, the second word of the run from
    // 420.
    case 272: case 273: case 274: case 275: o = 420 + 4 * (spr - 272); break;
    case 282: o = 452; break;
    case 287: o = 592; break;
    case 1008: o = 596; break;
    case 1009: o = 600; break;
    case 1010: o = 604; break;
    default:
        if (spr >= 528 && spr <= 543) o = 528 + 4 * (spr - 528);
        else if (spr >= 976 && spr <= 982) o = 608 + 4 * (spr - 976);
        else return false;
    }
    offset = layout_.regs + o;
    return true;
}

// Gives the carry as an i32 of 0 or 1, the form add_with_carry takes for its carry operand.
llvm::Value* FunctionTranslator::xer_ca() {
    return b_.CreateAnd(b_.CreateLShr(load32(layout_.regs + reg_xer), 29), c32(1));
}

// Gives SO as an i32 of 0 or 1. That is also its position inside a condition field, so callers can
// or it in without shifting.
llvm::Value* FunctionTranslator::xer_so_bit() {
    return b_.CreateLShr(load32(layout_.regs + reg_xer), 31);
}

// Read-modify-write of XER through a select, so no new blocks are needed and the other bits
// survive. The condition must be an i1, and mask is a bit mask, not a bit number.
void FunctionTranslator::set_xer_bit(std::uint32_t mask, llvm::Value* on) {
    llvm::Value* xer = load32(layout_.regs + reg_xer);
    store32(layout_.regs + reg_xer, b_.CreateSelect(on, b_.CreateOr(xer, c32(mask)), b_.CreateAnd(xer, c32(~mask))));
}

// OV follows the result; SO only ever gets set.
void FunctionTranslator::set_ov(llvm::Value* overflow) {
    // Callers emit this before write_rd: a record form copies SO into CR0, and it has to see the
    // overflow of its own instruction.
    llvm::Value* xer = load32(layout_.regs + reg_xer);
    store32(layout_.regs + reg_xer,
            b_.CreateSelect(overflow, b_.CreateOr(xer, c32(xer_so | xer_ov)), b_.CreateAnd(xer, c32(~xer_ov))));
}

// Common core of the add, subtract and negate instructions. Subtraction arrives as the inverted
// operand plus a carry of 1: 5 - 3 is 0xFFFFFFFC + 5 + 1 = 0x100000002, so the result is 2 and CA
// is 1, meaning no borrow. The incoming carry was read by the caller, before XER is rewritten
// here.
llvm::Value* FunctionTranslator::add_with_carry(llvm::Value* a, llvm::Value* b, llvm::Value* carry, bool set_ca,
                                                bool set_ov_bit) {
    // The sum is made in 64 bits so the carry out lands in bit 32. Even the largest operands with
    // a carry reach just 0x1FFFFFFFF.
    llvm::Value* s = b_.CreateAdd(b_.CreateAdd(b_.CreateZExt(a, i64_), b_.CreateZExt(b, i64_)), b_.CreateZExt(carry, i64_));
    llvm::Value* result = b_.CreateTrunc(s, i32_);
    if (set_ca) set_xer_bit(xer_ca_mask, b_.CreateICmpNE(b_.CreateLShr(s, 32), b_.getInt64(0)));
    if (set_ov_bit) {
        // Signed overflow happened when the result's sign differs from the signs of both operands.
        // For 0x7FFFFFFF + 1 the result is 0x80000000, both xors have the top bit set, and their
        // and is negative.
        llvm::Value* both = b_.CreateAnd(b_.CreateXor(a, result), b_.CreateXor(b, result));
        set_ov(b_.CreateICmpSLT(both, c32(0)));
    }
    return result;
}

// Writes the low four bits of v as field crf, ordered LT 8, GT 4, EQ 2, SO 1; higher bits of v are
// ignored. The cached bits are dropped first because they describe the old contents.
void FunctionTranslator::set_cr_field(std::uint32_t crf, llvm::Value* v) {
    cr_known_[crf] = KnownField{};
    if (in_slots_) {
        // In slot form a field is kept as two compare operands plus extra bits. Equal operands
        // already stand for EQ, which is 2, so the extra bits carry the wanted value with 2
        // flipped: for 4 they are 6, and 6 xor 2 is 4 again.
        write_cr_parts(crf, c32(0), c32(0), b_.CreateXor(b_.CreateAnd(v, c32(0xF)), c32(2)));
        return;
    }
    // Field 0 is the topmost nibble, so crf 0 shifts by 28 and crf 7 by 0.
    std::uint32_t s = (7 - crf) * 4;
    llvm::Value* cr = b_.CreateAnd(load32(layout_.regs + reg_cr), c32(~(0xFu << s)));
    store32(layout_.regs + reg_cr, b_.CreateOr(cr, b_.CreateShl(b_.CreateAnd(v, c32(0xF)), s)));
}

// Besides storing the field, this keeps the i1 results in cr_known_, so that a later cr_bit, such
// as the one for a conditional branch, can use the comparison itself instead of unpacking the
// field.
void FunctionTranslator::compare_into(std::uint32_t crf, llvm::Value* a, llvm::Value* b, bool is_signed) {
    llvm::Value* lt = is_signed ? b_.CreateICmpSLT(a, b) : b_.CreateICmpULT(a, b);
    llvm::Value* gt = is_signed ? b_.CreateICmpSGT(a, b) : b_.CreateICmpUGT(a, b);
    llvm::Value* so = xer_so_bit();
    if (in_slots_) {
        // A signed compare as an unsigned one: the sign bits flipped.
        llvm::Value* flip = c32(is_signed ? 0x80000000u : 0);
        write_cr_parts(crf, b_.CreateXor(a, flip), b_.CreateXor(b, flip), so);
    } else {
        set_cr_field(crf, b_.CreateOr(b_.CreateSelect(lt, c32(8), b_.CreateSelect(gt, c32(4), c32(2))), so));
    }
    // This has to follow the write above, since set_cr_field empties the cache entry. The order
    // LT, GT, EQ, SO matches the n % 4 index that cr_bit uses.
    cr_known_[crf] = KnownField{{lt, gt, b_.CreateICmpEQ(a, b), b_.CreateICmpNE(so, c32(0))}};
}

// Reads the register back, so the result must already have been written; write_rd keeps that
// order.
void FunctionTranslator::set_cr0_from(std::uint32_t r) { compare_into(0, gpr(r), c32(0), true); }

void FunctionTranslator::write_rd(std::uint32_t r, llvm::Value* value, bool rc) {
    set_gpr(r, value);
    if (rc) set_cr0_from(r);
}

// Returns condition bit n, 0 to 31 from the top, as an i1. Bit 6, for example, is EQ of field 1:
// mask 2 within the field, or 0x02000000 in the whole register.
llvm::Value* FunctionTranslator::cr_bit(std::uint32_t n) {
    if (llvm::Value* known = cr_known_[n / 4].bit[n % 4]) return known;
    if (in_slots_) return b_.CreateICmpNE(b_.CreateAnd(read_cr_field(n / 4), c32(8u >> (n % 4))), c32(0));
    return b_.CreateICmpNE(b_.CreateAnd(load32(layout_.regs + reg_cr), c32(0x80000000u >> n)), c32(0));
}

void FunctionTranslator::set_cr_bit(std::uint32_t n, llvm::Value* bit) {
    // The cache is dropped for the whole field, not just the changed bit. The new bit's value has
    // already been computed by the caller, so it may depend on the old cached bits.
    cr_known_[n / 4] = KnownField{};
    if (in_slots_) {
        std::uint32_t mask = 8u >> (n % 4);
        llvm::Value* field = read_cr_field(n / 4);
        llvm::Value* v = b_.CreateSelect(bit, b_.CreateOr(field, c32(mask)), b_.CreateAnd(field, c32(~mask & 15)));
        // The field is written back whole, with zero operands and the EQ bit flipped, in the same
        // encoding as set_cr_field.
        write_cr_parts(n / 4, c32(0), c32(0), b_.CreateXor(v, c32(2)));
        return;
    }
    std::uint32_t mask = 0x80000000u >> n;
    llvm::Value* cr = load32(layout_.regs + reg_cr);
    store32(layout_.regs + reg_cr, b_.CreateSelect(bit, b_.CreateOr(cr, c32(mask)), b_.CreateAnd(cr, c32(~mask))));
}

// Evaluates the BO and BI fields of a conditional branch, which occupy the places of rd and ra. It
// returns an i1, or null when the branch depends on neither the counter nor a condition bit, as
// with BO 20; the caller has to handle that null as unconditional.
llvm::Value* FunctionTranslator::branch_condition(std::uint32_t w) {
    std::uint32_t bo = f::rd(w), bi = f::ra(w);
    llvm::Value* ctr_ok = nullptr;
    // BO bit 4 clear means the counter at 396 is decremented, and the new value is stored whether
    // or not the branch is then taken. A counter of 0 wraps to 0xFFFFFFFF and counts as nonzero.
    if (!(bo & 4)) {
        std::uint32_t ctr = layout_.regs + 396;
        llvm::Value* v = b_.CreateSub(load32(ctr), c32(1));
        store32(ctr, v);
        ctr_ok = (bo & 2) ? b_.CreateICmpEQ(v, c32(0)) : b_.CreateICmpNE(v, c32(0));
    }
    if (bo & 16) return ctr_ok;
    llvm::Value* bit = cr_bit(bi);
    // BO bit 8 selects the sense of the test: BO 12 branches when the bit is set, BO 4 when it is
    // clear.
    if (!(bo & 8)) bit = b_.CreateNot(bit);
    return ctr_ok ? b_.CreateAnd(ctr_ok, bit) : bit;
}

// Shifts rd right into ra and sets CA when a negative value loses one bits. For -5 shifted by 1
// the result is -3 with CA 1, so a following addze yields -2, the quotient rounded toward zero.
// Callers keep n within 0 to 63.
void FunctionTranslator::shift_right_algebraic(std::uint32_t w, llvm::Value* n, bool rc) {
    llvm::Value* s = gpr(f::rd(w));
    llvm::Value* negative = b_.CreateICmpSLT(s, c32(0));
    llvm::Value* big = b_.CreateICmpUGE(n, c32(32));
    // LLVM shifts by 32 or more give poison, so the shifts use the reduced amount and the selects
    // on big supply the answer for 32 to 63: all sign bits, with CA equal to the sign.
    llvm::Value* small_n = b_.CreateAnd(n, c32(31));
    // The mask covers the bits shifted out. For an amount of 0 it is 0, so CA is cleared.
    llvm::Value* lost = b_.CreateAnd(s, b_.CreateSub(b_.CreateShl(c32(1), small_n), c32(1)));
    llvm::Value* ca = b_.CreateSelect(big, negative, b_.CreateAnd(negative, b_.CreateICmpNE(lost, c32(0))));
    set_xer_bit(xer_ca_mask, ca);
    llvm::Value* result = b_.CreateSelect(big, b_.CreateSelect(negative, c32(0xFFFFFFFF), c32(0)), b_.CreateAShr(s, small_n));
    write_rd(f::ra(w), result, rc);
}

// Each bit of to enables one comparison, and any that holds triggers the trap: 16 and 8 are signed
// less and greater, 4 is equal, 2 and 1 are unsigned less and greater. Thus 24 traps on any
// inequality.
void FunctionTranslator::trap_if(std::uint32_t to, llvm::Value* a, llvm::Value* b, std::uint32_t address) {
    if (to == 31) {
        call_helper("qrd_trap", b_.getVoidTy(), {c32(address)});
        return;
    }
    llvm::Value* c = b_.getFalse();
    if (to & 16) c = b_.CreateOr(c, b_.CreateICmpSLT(a, b));
    if (to & 8) c = b_.CreateOr(c, b_.CreateICmpSGT(a, b));
    if (to & 4) c = b_.CreateOr(c, b_.CreateICmpEQ(a, b));
    if (to & 2) c = b_.CreateOr(c, b_.CreateICmpULT(a, b));
    if (to & 1) c = b_.CreateOr(c, b_.CreateICmpUGT(a, b));
    auto* trap = llvm::BasicBlock::Create(c_, "", function_);
    auto* join = llvm::BasicBlock::Create(c_, "", function_);
    b_.CreateCondBr(c, trap, join);
    b_.SetInsertPoint(trap);
    call_helper("qrd_trap", b_.getVoidTy(), {c32(address)});
    b_.CreateBr(join);
    // Later instructions are emitted into join, which is also reached from the trap side when the
    // helper returns.
    b_.SetInsertPoint(join);
}

// The fast tier's instruction selector has no rule for the funnel shift and hands every one, alone,
// to the slow selector; shifts it selects itself. The amount is taken modulo 32 as the intrinsic
// does, and a rotate by 0 ors x with itself.
llvm::Value* FunctionTranslator::rotate_left(llvm::Value* x, llvm::Value* n) {
    if (!plain_) return b_.CreateIntrinsic(llvm::Intrinsic::fshl, {i32_}, {x, x, n});
    llvm::Value* k = b_.CreateAnd(n, c32(31));
    // The second mask turns a right shift by 32 into one by 0 when k is 0, avoiding poison. For x
    // 0x80000001 and k 4 the halves are 0x10 and 0x8, giving 0x18.
    return b_.CreateOr(b_.CreateShl(x, k), b_.CreateLShr(x, b_.CreateAnd(b_.CreateSub(c32(32), k), c32(31))));
}

// Emits the code for one guest instruction at the builder's current position. Cases handled here
// return; an id that falls out of the switch is offered to translate_memory and then to the
// floating-point translation. Arithmetic writes rd, while logic, shift and rotate instructions
// take rd as their source and write ra.
void FunctionTranslator::translate_instruction(const DecodedInsn& insn, std::uint32_t address) {
    std::uint32_t w = insn.word;
    std::uint32_t d = f::rd(w), a = f::ra(w), rb = f::rb(w);
    bool rc = f::rc(w), oe = f::oe(w);
    auto simm = [&] { return c32(static_cast<std::uint32_t>(f::simm(w))); };
    auto uimm = [&] { return c32(f::uimm(w)); };
    switch (insn.id) {
    case op::invalid: call_noreturn_helper("qrd_invalid", {c32(address), c32(w)}); return;
    case op::add: write_rd(d, add_with_carry(gpr(a), gpr(rb), c32(0), false, oe), rc); return;
    case op::addc: write_rd(d, add_with_carry(gpr(a), gpr(rb), c32(0), true, oe), rc); return;
    case op::adde: write_rd(d, add_with_carry(gpr(a), gpr(rb), xer_ca(), true, oe), rc); return;
    // A register field of 0 means the constant zero for addi and addis, hence ra_or_zero; addic,
    // subfic and mulli read register 0 like any other.
    case op::addi: set_gpr(d, b_.CreateAdd(ra_or_zero(a), simm())); return;
    case op::addis: set_gpr(d, b_.CreateAdd(ra_or_zero(a), c32(static_cast<std::uint32_t>(f::simm(w)) << 16))); return;
    case op::addic: set_gpr(d, add_with_carry(gpr(a), simm(), c32(0), true, false)); return;
    case op::addic_rc: write_rd(d, add_with_carry(gpr(a), simm(), c32(0), true, false), true); return;
    // Adding 0xFFFFFFFF subtracts one, so this computes ra + CA - 1. CA comes out clear in a
    // single case, ra 0 with CA 0.
    case op::addme: write_rd(d, add_with_carry(gpr(a), c32(0xFFFFFFFF), xer_ca(), true, oe), rc); return;
    case op::addze: write_rd(d, add_with_carry(gpr(a), c32(0), xer_ca(), true, oe), rc); return;
    case op::subf: write_rd(d, add_with_carry(b_.CreateNot(gpr(a)), gpr(rb), c32(1), false, oe), rc); return;
    case op::subfc: write_rd(d, add_with_carry(b_.CreateNot(gpr(a)), gpr(rb), c32(1), true, oe), rc); return;
    case op::subfe: write_rd(d, add_with_carry(b_.CreateNot(gpr(a)), gpr(rb), xer_ca(), true, oe), rc); return;
    case op::subfic: set_gpr(d, add_with_carry(b_.CreateNot(gpr(a)), simm(), c32(1), true, false)); return;
    case op::subfme:
        write_rd(d, add_with_carry(b_.CreateNot(gpr(a)), c32(0xFFFFFFFF), xer_ca(), true, oe), rc);
        return;
    case op::subfze: write_rd(d, add_with_carry(b_.CreateNot(gpr(a)), c32(0), xer_ca(), true, oe), rc); return;
    // For 0x80000000 the sum 0x7FFFFFFF + 0 + 1 gives 0x80000000 back, and the overflow test in
    // add_with_carry reports it.
    case op::neg: write_rd(d, add_with_carry(b_.CreateNot(gpr(a)), c32(0), c32(1), false, oe), rc); return;
    case op::mulli: set_gpr(d, b_.CreateMul(gpr(a), simm())); return;
    case op::mullw: {
        llvm::Value* p = b_.CreateMul(b_.CreateSExt(gpr(a), i64_), b_.CreateSExt(gpr(rb), i64_));
        llvm::Value* low = b_.CreateTrunc(p, i32_);
        // The product overflows when sign-extending its low half does not reproduce it: 0x10000
        // times 0x10000 has a low half of 0, so OV is set.
        if (oe) set_ov(b_.CreateICmpNE(p, b_.CreateSExt(low, i64_)));
        write_rd(d, low, rc);
        return;
    }
    case op::mulhw:
    case op::mulhwu: {
        bool s = insn.id == op::mulhw;
        auto ext = [&](llvm::Value* v) { return s ? b_.CreateSExt(v, i64_) : b_.CreateZExt(v, i64_); };
        llvm::Value* p = b_.CreateMul(ext(gpr(a)), ext(gpr(rb)));
        write_rd(d, b_.CreateTrunc(b_.CreateLShr(p, 32), i32_), rc);
        return;
    }
    case op::divw: {
        llvm::Value* x = gpr(a);
        llvm::Value* y = gpr(rb);
        // Division by zero and 0x80000000 / -1 are undefined for LLVM's sdiv. Both are replaced by
        // a division by 1, so the sdiv can run unconditionally, and its quotient is then
        // discarded.
        llvm::Value* bad = b_.CreateOr(b_.CreateICmpEQ(y, c32(0)),
                                       b_.CreateAnd(b_.CreateICmpEQ(x, c32(0x80000000)), b_.CreateICmpEQ(y, c32(0xFFFFFFFF))));
        if (oe) set_ov(bad);
        llvm::Value* q = b_.CreateSDiv(x, b_.CreateSelect(bad, c32(1), y));
        // In the excluded cases the result is the dividend's sign spread over the word: -7 / 0
        // gives 0xFFFFFFFF and 7 / 0 gives 0.
        write_rd(d, b_.CreateSelect(bad, b_.CreateSelect(b_.CreateICmpSLT(x, c32(0)), c32(0xFFFFFFFF), c32(0)), q), rc);
        return;
    }
    case op::divwu: {
        llvm::Value* x = gpr(a);
        llvm::Value* y = gpr(rb);
        llvm::Value* bad = b_.CreateICmpEQ(y, c32(0));
        if (oe) set_ov(bad);
        llvm::Value* q = b_.CreateUDiv(x, b_.CreateSelect(bad, c32(1), y));
        write_rd(d, b_.CreateSelect(bad, c32(0), q), rc);
        return;
    }
    case op::cmp: compare_into(f::crfd(w), gpr(a), gpr(rb), true); return;
    case op::cmpi: compare_into(f::crfd(w), gpr(a), simm(), true); return;
    case op::cmpl: compare_into(f::crfd(w), gpr(a), gpr(rb), false); return;
    case op::cmpli: compare_into(f::crfd(w), gpr(a), uimm(), false); return;
    case op::and_: write_rd(a, b_.CreateAnd(gpr(d), gpr(rb)), rc); return;
    case op::andc: write_rd(a, b_.CreateAnd(gpr(d), b_.CreateNot(gpr(rb))), rc); return;
    // Equal sources make this a register move, so the or is skipped; write_rd still updates CR0
    // for the record form.
    case op::or_: write_rd(a, d == rb ? gpr(d) : b_.CreateOr(gpr(d), gpr(rb)), rc); return;
    case op::orc: write_rd(a, b_.CreateOr(gpr(d), b_.CreateNot(gpr(rb))), rc); return;
    case op::xor_: write_rd(a, b_.CreateXor(gpr(d), gpr(rb)), rc); return;
    case op::nand: write_rd(a, b_.CreateNot(b_.CreateAnd(gpr(d), gpr(rb))), rc); return;
    case op::nor: write_rd(a, b_.CreateNot(b_.CreateOr(gpr(d), gpr(rb))), rc); return;
    case op::eqv: write_rd(a, b_.CreateNot(b_.CreateXor(gpr(d), gpr(rb))), rc); return;
    case op::andi_rc: write_rd(a, b_.CreateAnd(gpr(d), uimm()), true); return;
    case op::andis_rc: write_rd(a, b_.CreateAnd(gpr(d), c32(f::uimm(w) << 16)), true); return;
    case op::ori: set_gpr(a, b_.CreateOr(gpr(d), uimm())); return;
    case op::oris: set_gpr(a, b_.CreateOr(gpr(d), c32(f::uimm(w) << 16))); return;
    case op::xori: set_gpr(a, b_.CreateXor(gpr(d), uimm())); return;
    case op::xoris: set_gpr(a, b_.CreateXor(gpr(d), c32(f::uimm(w) << 16))); return;
    case op::extsb: write_rd(a, b_.CreateSExt(b_.CreateTrunc(gpr(d), i8_), i32_), rc); return;
    case op::extsh: write_rd(a, b_.CreateSExt(b_.CreateTrunc(gpr(d), i16_), i32_), rc); return;
    case op::cntlzw:
        // The false argument makes ctlz defined for zero, where it returns 32.
        write_rd(a, b_.CreateIntrinsic(llvm::Intrinsic::ctlz, {i32_}, {gpr(d), b_.getFalse()}), rc);
        return;
    // Here the rb field is the rotate amount itself, not a register number. Rotating by 8 with a
    // mask from 24 to 31 extracts the top byte: 0x12345678 becomes 0x34567812, then 0x12.
    case op::rlwinm: {
        llvm::Value* x = gpr(d);
        if (rb) x = rotate_left(x, c32(rb));
        write_rd(a, b_.CreateAnd(x, c32(rotate_mask(f::rc5(w), f::me(w)))), rc);
        return;
    }
    case op::rlwnm:
        write_rd(a, b_.CreateAnd(rotate_left(gpr(d), gpr(rb)), c32(rotate_mask(f::rc5(w), f::me(w)))), rc);
        return;
    case op::rlwimi: {
        std::uint32_t m = rotate_mask(f::rc5(w), f::me(w));
        llvm::Value* x = rb ? rotate_left(gpr(d), c32(rb)) : gpr(d);
        // Bits outside the mask keep the old ra, so ra is both an input and the destination.
        write_rd(a, b_.CreateOr(b_.CreateAnd(x, c32(m)), b_.CreateAnd(gpr(a), c32(~m))), rc);
        return;
    }
    case op::slw:
    case op::srw: {
        llvm::Value* n = gpr(rb);
        llvm::Value* s = gpr(d);
        llvm::Value* shifted = insn.id == op::slw ? b_.CreateShl(s, b_.CreateAnd(n, c32(31)))
                                                  : b_.CreateLShr(s, b_.CreateAnd(n, c32(31)));
        // Bit 5 of the amount forces zero, which covers 32 to 63. Higher bits are ignored, so an
        // amount of 64 shifts by 0.
        write_rd(a, b_.CreateSelect(b_.CreateICmpNE(b_.CreateAnd(n, c32(32)), c32(0)), c32(0), shifted), rc);
        return;
    }
    case op::sraw: shift_right_algebraic(w, b_.CreateAnd(gpr(rb), c32(63)), rc); return;
    case op::srawi: shift_right_algebraic(w, c32(rb), rc); return;
    // For these instructions d, a and rb are condition bit numbers. Both source bits are read
    // before set_cr_bit changes the target, so the target may be one of the sources.
    case op::crand: set_cr_bit(d, b_.CreateAnd(cr_bit(a), cr_bit(rb))); return;
    case op::crandc: set_cr_bit(d, b_.CreateAnd(cr_bit(a), b_.CreateNot(cr_bit(rb)))); return;
    case op::creqv: set_cr_bit(d, b_.CreateICmpEQ(cr_bit(a), cr_bit(rb))); return;
    case op::crnand: set_cr_bit(d, b_.CreateNot(b_.CreateAnd(cr_bit(a), cr_bit(rb)))); return;
    case op::crnor: set_cr_bit(d, b_.CreateNot(b_.CreateOr(cr_bit(a), cr_bit(rb)))); return;
    case op::cror: set_cr_bit(d, b_.CreateOr(cr_bit(a), cr_bit(rb))); return;
    case op::crorc: set_cr_bit(d, b_.CreateOr(cr_bit(a), b_.CreateNot(cr_bit(rb)))); return;
    case op::crxor: set_cr_bit(d, b_.CreateICmpNE(cr_bit(a), cr_bit(rb))); return;
    case op::mcrf: {
        std::uint32_t s = (7 - f::crfs(w)) * 4;
        set_cr_field(f::crfd(w), b_.CreateLShr(load32(layout_.regs + reg_cr), s));
        return;
    }
    case op::mcrxr: {
        llvm::Value* xer = load32(layout_.regs + reg_xer);
        // The top four XER bits become the field, then are cleared in XER. An XER of 0xA0000000,
        // SO and CA set, yields field value 10.
        set_cr_field(f::crfd(w), b_.CreateLShr(xer, 28));
        store32(layout_.regs + reg_xer, b_.CreateAnd(xer, c32(0x0FFFFFFF)));
        return;
    }
    case op::mfcr: set_gpr(d, load32(layout_.regs + reg_cr)); return;
    case op::mtcrf: {
        // Expands each of the eight mask bits to a nibble, the highest bit standing for field 0:
        // 0x81 becomes 0xF000000F.
        std::uint32_t crm = f::crm(w), m = 0;
        for (int i = 0; i < 8; ++i)
            if (crm & (0x80 >> i)) m |= 0xF0000000u >> (4 * i);
        llvm::Value* cr = b_.CreateAnd(load32(layout_.regs + reg_cr), c32(~m));
        store32(layout_.regs + reg_cr, b_.CreateOr(cr, b_.CreateAnd(gpr(d), c32(m))));
        return;
    }
    case op::mfmsr: set_gpr(d, load32(layout_.regs + reg_msr)); return;
    case op::mtmsr:
        store32(layout_.regs + reg_msr, gpr(d));
        // Writing MSR also pulls the time limit back to the current counter, so the two are equal
        // after this instruction.
        store64(layout_.time_limit, load64(layout_.time_counter));
        return;
    case op::mfspr:
    case op::mftb: {
        // The time base and decrementer come from helpers, not from context words. Numbers 268 and
        // 269 work for both instructions, while the decrementer and the spr_offset table are open
        // to mfspr alone; anything else ends in the noreturn helper.
        std::uint32_t n = f::spr(w), offset = 0;
        if (n == 268) set_gpr(d, call_helper("qrd_read_tbl", i32_, {}));
        else if (n == 269) set_gpr(d, call_helper("qrd_read_tbu", i32_, {}));
        else if (insn.id == op::mfspr && n == 22) set_gpr(d, call_helper("qrd_read_dec", i32_, {}));
        else if (insn.id == op::mfspr && spr_offset(n, offset)) set_gpr(d, load32(offset));
        else call_noreturn_helper("qrd_unknown_spr", {c32(address), c32(n)});
        return;
    }
    case op::mtspr: {
        // The time base is written through either pair of numbers, 268 and 269 or 284 and 285. A
        // write to 287 emits nothing, and it must be tested before spr_offset, which would
        // otherwise supply a slot to overwrite.
        std::uint32_t n = f::spr(w), offset = 0;
        if (n == 22) call_helper("qrd_write_dec", b_.getVoidTy(), {gpr(d)});
        else if (n == 268 || n == 284) call_helper("qrd_write_tbl", b_.getVoidTy(), {gpr(d)});
        else if (n == 269 || n == 285) call_helper("qrd_write_tbu", b_.getVoidTy(), {gpr(d)});
        else if (n == 287) {
        } else if (spr_offset(n, offset)) store32(offset, gpr(d));
        else call_noreturn_helper("qrd_unknown_spr", {c32(address), c32(n)});
        return;
    }
    case op::mfsr: set_gpr(d, load32(layout_.regs + 464 + 4 * f::sr(w))); return;
    case op::mtsr: store32(layout_.regs + 464 + 4 * f::sr(w), gpr(d)); return;
    case op::mfsrin:
    case op::mtsrin: {
        // The segment number is the top four bits of rb, known only at run time, so the slot
        // address is computed in the emitted code: 0x80000000 selects number 8, at 464 + 32.
        llvm::Value* index = b_.CreateZExt(b_.CreateLShr(gpr(rb), 28), i64_);
        llvm::Value* slot = b_.CreateAdd(b_.getInt64(layout_.regs + 464), b_.CreateShl(index, 2));
        llvm::Value* p = b_.CreateInBoundsGEP(i8_, ctx_, slot);
        if (insn.id == op::mfsrin) set_gpr(d, tag(b_.CreateLoad(i32_, p), tbaa_context_));
        else tag(b_.CreateStore(gpr(d), p), tbaa_context_);
        return;
    }
    case op::sc: call_helper("qrd_system_call", b_.getVoidTy(), {c32(address)}); return;
    case op::tw: trap_if(d, gpr(a), gpr(rb), address); return;
    case op::twi: trap_if(d, gpr(a), simm(), address); return;
    // Cache, barrier and TLB instructions emit nothing. dcbz is not among them, because it changes
    // memory; translate_memory handles it.
    case op::eieio: case op::isync: case op::sync: case op::dcbf: case op::dcbi: case op::dcbst: case op::dcbt:
    case op::dcbtst: case op::icbi: case op::tlbia: case op::tlbie: case op::tlbld: case op::tlbli: case op::tlbsync:
        return;
    default: break;
    }
    // A false return means no code was emitted, so the instruction can still be passed on.
    if (translate_memory(insn, address)) return;
    translate_fp_instruction(insn, address);
}

}  // namespace jit
