// Floating-point instructions on the raw bits of the context's registers. Arithmetic runs in the
// host's current rounding mode, which the run-time keeps in step with FPSCR; the FPRF class is
// owed by each arithmetic result and worked out only when FPSCR is read or written.
#include <llvm/IR/Intrinsics.h>

#include "jit/translator.hpp"

namespace jit {

using recomp::DecodedInsn;
namespace op = recomp::op;
namespace f = recomp::field;

namespace {
// Byte offsets in the register file, where FPR n sits at 128 + 8 * n. The pending word says what
// is owed for the result saved at reg_fp_result: 0 nothing, 1 its class as a double, 2 its class
// as a single.
constexpr std::uint32_t reg_cr = 384, reg_fpscr = 400, reg_fp_result = 648, reg_fprf_pending = 656;
}

llvm::Value* FunctionTranslator::fpr_bits(std::uint32_t n) { return load64(layout_.regs + 128 + 8 * n); }
llvm::Value* FunctionTranslator::read_fpr(std::uint32_t n) { return b_.CreateBitCast(fpr_bits(n), f64_); }

// CR1 is a copy of FPSCR's top four bits. FPRF lies lower, in bits 12 to 16, so a class still owed
// can't make CR1 wrong and no flush is needed first.
void FunctionTranslator::set_cr1_from_fpscr(llvm::Value* fpscr) { set_cr_field(1, b_.CreateLShr(fpscr, 28)); }

// For results that are moved, not computed: the saved result and the pending word stay as they
// are, so the class owed by an earlier arithmetic instruction survives.
void FunctionTranslator::write_bits(std::uint32_t n, llvm::Value* bits, bool rc) {
    store64(layout_.regs + 128 + 8 * n, bits);
    if (rc) set_cr1_from_fpscr(load32(layout_.regs + reg_fpscr));
}

void FunctionTranslator::write_double(std::uint32_t n, llvm::Value* value, bool rc) {
    llvm::Value* bits = b_.CreateBitCast(value, i64_);
    store64(layout_.regs + 128 + 8 * n, bits);
    // A copy of its own, because the FPR may be overwritten before FPSCR is read. Each arithmetic
    // result replaces the one before, whose class is then never worked out.
    store64(layout_.regs + reg_fp_result, bits);
    store32(layout_.regs + reg_fprf_pending, c32(1));
    if (rc) set_cr1_from_fpscr(load32(layout_.regs + reg_fpscr));
}

void FunctionTranslator::write_single(std::uint32_t n, llvm::Value* value, bool rc) {
    llvm::Value* rounded = b_.CreateFPExt(b_.CreateFPTrunc(value, f32_), f64_);
    write_double(n, rounded, rc);
    // Has to follow write_double, which has just set 1.
    store32(layout_.regs + reg_fprf_pending, c32(2));
}

// Emits a chain of selects without branches, in which a later match overrides an earlier one. For
// -0.0 the class goes from 0x08 to 0x18 (below the smallest normal) to 0x12 (zero), and FPRF
// becomes 0x12000. Callers go on with the returned FPSCR, which is also stored.
llvm::Value* FunctionTranslator::flush_fprf() {
    llvm::Value* k = load32(layout_.regs + reg_fprf_pending);
    llvm::Value* bits = load64(layout_.regs + reg_fp_result);
    llvm::Value* x = b_.CreateBitCast(bits, f64_);
    // The sign comes from the raw bits, since a floating-point compare with zero wouldn't see -0.0
    // as negative.
    llvm::Value* negative = b_.CreateICmpSLT(bits, b_.getInt64(0));
    llvm::Value* mag = b_.CreateUnaryIntrinsic(llvm::Intrinsic::fabs, x);
    // A denormal single is a normal number once widened, so the limit depends on the pending kind:
    // 2^-130 is 0x14 as a single but 0x04 as a double.
    llvm::Value* min = b_.CreateSelect(b_.CreateICmpEQ(k, c32(2)), llvm::ConstantFP::get(f64_, static_cast<double>(1.17549435e-38f)),
                                       llvm::ConstantFP::get(f64_, 0x1p-1022));
    auto pick = [&](std::uint32_t neg, std::uint32_t pos) { return b_.CreateSelect(negative, c32(neg), c32(pos)); };
    llvm::Value* cls = pick(0x08, 0x04);
    cls = b_.CreateSelect(b_.CreateFCmpOLT(mag, min), pick(0x18, 0x14), cls);
    cls = b_.CreateSelect(b_.CreateFCmpOEQ(mag, llvm::ConstantFP::getInfinity(f64_)), pick(0x09, 0x05), cls);
    cls = b_.CreateSelect(b_.CreateFCmpOEQ(x, llvm::ConstantFP::get(f64_, 0.0)), pick(0x12, 0x02), cls);
    // Last, because the ordered compares above are all false for a NaN and would leave it classed
    // as a normal number.
    cls = b_.CreateSelect(b_.CreateFCmpUNO(x, x), c32(0x11), cls);
    llvm::Value* fpscr = load32(layout_.regs + reg_fpscr);
    llvm::Value* updated = b_.CreateOr(b_.CreateAnd(fpscr, c32(0xFFFE0FFF)), b_.CreateShl(cls, 12));
    // With nothing owed, FPRF may hold what a compare or a move to FPSCR put there, and the old
    // saved result must not replace it.
    fpscr = b_.CreateSelect(b_.CreateICmpNE(k, c32(0)), updated, fpscr);
    store32(layout_.regs + reg_fpscr, fpscr);
    store32(layout_.regs + reg_fprf_pending, c32(0));
    return fpscr;
}

// The store comes before the call, as the helper is given only the context. Callers flush first: a
// class still pending would later overwrite the FPRF bits written here.
void FunctionTranslator::finish_fpscr(llvm::Value* fpscr, bool rc) {
    store32(layout_.regs + reg_fpscr, fpscr);
    call_helper("qrd_fpscr_written", b_.getVoidTy(), {});
    if (rc) set_cr1_from_fpscr(fpscr);
}

llvm::Value* FunctionTranslator::single_to_double_bits(llvm::Value* w) {
    llvm::Value* e = b_.CreateAnd(b_.CreateLShr(w, 23), c32(0xFF));
    llvm::Value* w64 = b_.CreateZExt(w, i64_);
    // Infinities and NaNs are widened by hand, because a conversion may quiet a signalling NaN:
    // 0x7F800001 becomes 0x7FF0000020000000.
    llvm::Value* special = b_.CreateOr(b_.CreateOr(b_.CreateShl(b_.CreateLShr(w64, 31), 63), b_.getInt64(0x7FF0000000000000ull)),
                                       b_.CreateShl(b_.CreateAnd(w64, b_.getInt64(0x7FFFFF)), 29));
    llvm::Value* widened = b_.CreateBitCast(b_.CreateFPExt(b_.CreateBitCast(w, f32_), f64_), i64_);
    return b_.CreateSelect(b_.CreateICmpEQ(e, c32(255)), special, widened);
}

// Repacks the bits without rounding: the low 29 mantissa bits are dropped. Exponents above 896
// (2^-126 and up) take the plain form, 874 to 896 become single denormals, and anything smaller
// leaves a signed zero.
llvm::Value* FunctionTranslator::double_to_single_bits(llvm::Value* x) {
    llvm::Value* e = b_.CreateTrunc(b_.CreateAnd(b_.CreateLShr(x, 52), b_.getInt64(0x7FF)), i32_);
    llvm::Value* sign = b_.CreateTrunc(b_.CreateAnd(b_.CreateLShr(x, 32), b_.getInt64(0x80000000)), i32_);
    llvm::Value* plain = b_.CreateTrunc(b_.CreateOr(b_.CreateAnd(b_.CreateLShr(x, 32), b_.getInt64(0xC0000000)),
                                                    b_.CreateAnd(b_.CreateLShr(x, 29), b_.getInt64(0x3FFFFFFF))),
                                        i32_);
    llvm::Value* mantissa = b_.CreateOr(b_.CreateAnd(x, b_.getInt64(0xFFFFFFFFFFFFFull)), b_.getInt64(0x10000000000000ull));
    // For 2^-127 (e = 896) the shift is 30 and gives 0x00400000; for 2^-149 (e = 874) it is 52 and
    // gives 1. The shift is emitted for every exponent, so the mask keeps it below 64, past which
    // LLVM's result is undefined.
    llvm::Value* shift = b_.CreateZExt(b_.CreateAnd(b_.CreateSub(c32(926), e), c32(63)), i64_);
    llvm::Value* denormal = b_.CreateOr(sign, b_.CreateTrunc(b_.CreateLShr(mantissa, shift), i32_));
    llvm::Value* zero = b_.CreateICmpEQ(b_.CreateAnd(x, b_.getInt64(0x7FFFFFFFFFFFFFFFull)), b_.getInt64(0));
    llvm::Value* result = b_.CreateSelect(b_.CreateICmpUGE(e, c32(874)), denormal, sign);
    return b_.CreateSelect(b_.CreateOr(b_.CreateICmpUGT(e, c32(896)), zero), plain, result);
}

// Translation carries on, and the helper is called only if the guest reaches this instruction. The
// block ends here, so the next instruction opens a new one.
void FunctionTranslator::untranslated(const DecodedInsn& insn, std::uint32_t address) {
    ++stats_.untranslated[recomp::insn_name(insn.id)];
    call_noreturn_helper("qrd_unimplemented", {c32(address), c32(insn.word)});
}

void FunctionTranslator::translate_fp_instruction(const DecodedInsn& insn, std::uint32_t address) {
    std::uint32_t w = insn.word;
    std::uint32_t d = f::rd(w), fa = f::ra(w), fb = f::rb(w), fc = f::rc5(w);
    bool rc = f::rc(w);
    auto fma = [&](llvm::Value* x, llvm::Value* y, llvm::Value* z) {
        return b_.CreateIntrinsic(llvm::Intrinsic::fma, {f64_}, {x, y, z});
    };
    auto sqrt = [&](llvm::Value* x) { return b_.CreateUnaryIntrinsic(llvm::Intrinsic::sqrt, x); };
    llvm::Value* one = llvm::ConstantFP::get(f64_, 1.0);
    switch (insn.id) {
    case op::fadd: write_double(d, b_.CreateFAdd(read_fpr(fa), read_fpr(fb)), rc); return;
    case op::fsub: write_double(d, b_.CreateFSub(read_fpr(fa), read_fpr(fb)), rc); return;
    // The multiplier is in the fc field, not fb; the fused forms below use fc the same way and add
    // fb.
    case op::fmul: write_double(d, b_.CreateFMul(read_fpr(fa), read_fpr(fc)), rc); return;
    case op::fdiv: write_double(d, b_.CreateFDiv(read_fpr(fa), read_fpr(fb)), rc); return;
    case op::fadds: write_single(d, b_.CreateFAdd(read_fpr(fa), read_fpr(fb)), rc); return;
    case op::fsubs: write_single(d, b_.CreateFSub(read_fpr(fa), read_fpr(fb)), rc); return;
    case op::fmuls: write_single(d, b_.CreateFMul(read_fpr(fa), read_fpr(fc)), rc); return;
    case op::fdivs: write_single(d, b_.CreateFDiv(read_fpr(fa), read_fpr(fb)), rc); return;
    case op::fmadd: write_double(d, fma(read_fpr(fa), read_fpr(fc), read_fpr(fb)), rc); return;
    // Negating the addend keeps the subtraction inside the fused operation, with one rounding.
    case op::fmsub: write_double(d, fma(read_fpr(fa), read_fpr(fc), b_.CreateFNeg(read_fpr(fb))), rc); return;
    // The negation comes after the rounding, which matters when the host rounds up or down.
    case op::fnmadd: write_double(d, b_.CreateFNeg(fma(read_fpr(fa), read_fpr(fc), read_fpr(fb))), rc); return;
    case op::fnmsub:
        write_double(d, b_.CreateFNeg(fma(read_fpr(fa), read_fpr(fc), b_.CreateFNeg(read_fpr(fb)))), rc);
        return;
    case op::fmadds: write_single(d, fma(read_fpr(fa), read_fpr(fc), read_fpr(fb)), rc); return;
    case op::fmsubs: write_single(d, fma(read_fpr(fa), read_fpr(fc), b_.CreateFNeg(read_fpr(fb))), rc); return;
    case op::fnmadds: write_single(d, b_.CreateFNeg(fma(read_fpr(fa), read_fpr(fc), read_fpr(fb))), rc); return;
    case op::fnmsubs:
        write_single(d, b_.CreateFNeg(fma(read_fpr(fa), read_fpr(fc), b_.CreateFNeg(read_fpr(fb)))), rc);
        return;
    case op::fres: write_single(d, b_.CreateFDiv(one, read_fpr(fb)), rc); return;
    case op::frsqrte: write_double(d, b_.CreateFDiv(one, sqrt(read_fpr(fb))), rc); return;
    case op::fsqrt: write_double(d, sqrt(read_fpr(fb)), rc); return;
    case op::fsqrts: write_single(d, sqrt(read_fpr(fb)), rc); return;
    case op::frsp: write_single(d, read_fpr(fb), rc); return;
    case op::fmr: write_bits(d, fpr_bits(fb), rc); return;
    case op::fabs: write_bits(d, b_.CreateAnd(fpr_bits(fb), b_.getInt64(0x7FFFFFFFFFFFFFFFull)), rc); return;
    case op::fnabs: write_bits(d, b_.CreateOr(fpr_bits(fb), b_.getInt64(0x8000000000000000ull)), rc); return;
    case op::fneg: write_bits(d, b_.CreateXor(fpr_bits(fb), b_.getInt64(0x8000000000000000ull)), rc); return;
    case op::fsel: {
        // An ordered compare: -0.0 selects fc, and a NaN selects fb.
        llvm::Value* ge = b_.CreateFCmpOGE(read_fpr(fa), llvm::ConstantFP::get(f64_, 0.0));
        write_bits(d, b_.CreateSelect(ge, fpr_bits(fc), fpr_bits(fb)), rc);
        return;
    }
    case op::fctiw:
    case op::fctiwz:
        write_bits(d, call_helper("qrd_fctiw", i64_, {fpr_bits(fb), c32(insn.id == op::fctiwz ? 1 : 0)}), rc);
        return;
    case op::fcmpu:
    case op::fcmpo: {
        // The compare replaces only the lower four of FPRF's five bits, so the fifth must be up to
        // date. Clearing the pending word also stops a later flush from overwriting the compare's
        // result.
        llvm::Value* fpscr = flush_fprf();
        llvm::Value* x = read_fpr(fa);
        llvm::Value* y = read_fpr(fb);
        // One bit of four: 8 less, 4 greater, 2 equal, 1 unordered.
        llvm::Value* c = b_.CreateSelect(b_.CreateFCmpUNO(x, y), c32(1),
                                         b_.CreateSelect(b_.CreateFCmpOLT(x, y), c32(8),
                                                         b_.CreateSelect(b_.CreateFCmpOGT(x, y), c32(4), c32(2))));
        set_cr_field(f::crfd(w), c);
        store32(layout_.regs + reg_fpscr, b_.CreateOr(b_.CreateAnd(fpscr, c32(0xFFFF0FFF)), b_.CreateShl(c, 12)));
        return;
    }
    case op::mffs: {
        llvm::Value* fpscr = flush_fprf();
        write_bits(d, b_.CreateOr(b_.CreateZExt(fpscr, i64_), b_.getInt64(0xFFF8000000000000ull)), rc);
        return;
    }
    case op::mcrfs: {
        llvm::Value* fpscr = flush_fprf();
        std::uint32_t s = (7 - f::crfs(w)) * 4;
        set_cr_field(f::crfd(w), b_.CreateLShr(fpscr, s));
        // Only bits within the mask are cleared: for field 0 (s = 28) those are 0x90000000, and
        // 0x60000000 stays. The mask has nothing in the low byte, so the rounding mode can't
        // change and finish_fpscr isn't needed.
        store32(layout_.regs + reg_fpscr, b_.CreateAnd(fpscr, c32(~((0xFu << s) & 0x9FF80700u))));
        return;
    }
    case op::mtfsb0:
    case op::mtfsb1: {
        llvm::Value* fpscr = flush_fprf();
        // Guest bit numbers count from the top: d = 0 is 0x80000000, d = 31 is 1.
        std::uint32_t bit = 0x80000000u >> d;
        finish_fpscr(insn.id == op::mtfsb0 ? b_.CreateAnd(fpscr, c32(~bit)) : b_.CreateOr(fpscr, c32(bit)), rc);
        return;
    }
    case op::mtfsf: {
        llvm::Value* fpscr = flush_fprf();
        std::uint32_t fm = f::fm(w), m = 0;
        // Each bit of fm stands for four bits of FPSCR, highest first: 0x81 gives the mask
        // 0xF000000F.
        for (int i = 0; i < 8; ++i)
            if (fm & (0x80 >> i)) m |= 0xF0000000u >> (4 * i);
        llvm::Value* low = b_.CreateTrunc(fpr_bits(fb), i32_);
        finish_fpscr(b_.CreateOr(b_.CreateAnd(fpscr, c32(~m)), b_.CreateAnd(low, c32(m))), rc);
        return;
    }
    case op::mtfsfi: {
        llvm::Value* fpscr = flush_fprf();
        // Field 0 is the highest, so crfd 7 gives s = 0 and replaces the lowest four bits.
        std::uint32_t s = (7 - f::crfd(w)) * 4;
        finish_fpscr(b_.CreateOr(b_.CreateAnd(fpscr, c32(~(0xFu << s))), c32(f::imm(w) << s)), rc);
        return;
    }
    default: untranslated(insn, address); return;
    }
}

}  // namespace jit
