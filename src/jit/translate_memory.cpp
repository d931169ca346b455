// Guest loads and stores: straight into work RAM (byte-swapped, unaligned) inside the RAM window
// and below the bus's store limits, through the helpers everywhere else; direct stores mark their
// pages when the bus watches them.
#include <llvm/IR/Intrinsics.h>

#include "jit/translator.hpp"

namespace jit {

using recomp::DecodedInsn;
namespace op = recomp::op;
namespace f = recomp::field;

namespace {
// Offsets from layout_.regs for the load-and-reserve pair. The address is a 32-bit word, but
// reg_reserved is a single byte and must be accessed as i8.
constexpr std::uint32_t reg_xer = 388, reg_reserve_address = 636, reg_reserved = 640;
}

// The displacement is sign-extended and the sum wraps at 32 bits; a base field of 0 stands for the
// constant zero.
llvm::Value* FunctionTranslator::ea_displacement(std::uint32_t w) {
    return b_.CreateAdd(ra_or_zero(f::ra(w)), c32(static_cast<std::uint32_t>(f::simm(w))));
}

llvm::Value* FunctionTranslator::ea_indexed(std::uint32_t w) { return b_.CreateAdd(ra_or_zero(f::ra(w)), gpr(f::rb(w))); }

// Callers must have checked the address against a limit first, as nothing is checked here. The
// address is zero-extended because GEP indices are signed, and the RAM base is fetched from the
// bus in the emitted code.
llvm::Value* FunctionTranslator::ram_pointer(llvm::Value* address) {
    llvm::Value* ram = bus_field(layout_.bus_ram, ptr_);
    return b_.CreateInBoundsGEP(i8_, ram, b_.CreateZExt(address, i64_));
}

// The helper sides are weighted as rare so that the direct accesses are laid out in a straight
// line and the helper calls, with their stores of the slots, go out of the way.
llvm::Value* FunctionTranslator::emit_load(unsigned size, llvm::Value* address) {
    auto* direct = llvm::BasicBlock::Create(c_, "", function_);
    auto* helper = llvm::BasicBlock::Create(c_, "", function_);
    auto* join = llvm::BasicBlock::Create(c_, "", function_);
    // The limit leaves room for the whole access within 0x800000 bytes. For size 4 it is 0x7FFFFD,
    // so the last direct address is 0x7FFFFC, whose final byte is 0x7FFFFF. Size must be 1, 2 or
    // 4.
    b_.CreateCondBr(b_.CreateICmpULT(address, c32(0x800001 - size)), direct, helper, common_weights_);

    b_.SetInsertPoint(direct);
    llvm::Type* type = size == 1 ? i8_ : size == 2 ? i16_ : i32_;
    // Alignment 1 tells LLVM that the guest address may be odd; claiming more would make an
    // unaligned access undefined.
    llvm::Value* v = tag(b_.CreateAlignedLoad(type, ram_pointer(address), llvm::MaybeAlign(1)), tbaa_memory_);
    // bswap exists only for whole pairs of bytes, so a single byte has to skip it.
    if (size > 1) v = b_.CreateUnaryIntrinsic(llvm::Intrinsic::bswap, v);
    v = b_.CreateZExt(v, i32_);
    llvm::BasicBlock* direct_end = b_.GetInsertBlock();
    b_.CreateBr(join);

    b_.SetInsertPoint(helper);
    const char* name = size == 1 ? "qrd_read8" : size == 2 ? "qrd_read16" : "qrd_read32";
    llvm::Value* h = call_helper(name, i32_, {address});
    // The block is asked for again because the phi needs the block that really branches to join,
    // which stays correct even if the call emission moves the builder to another block.
    llvm::BasicBlock* helper_end = b_.GetInsertBlock();
    b_.CreateBr(join);

    b_.SetInsertPoint(join);
    // Either way the result is an i32. The direct side is zero-extended, so signed loads extend it
    // themselves.
    llvm::PHINode* phi = b_.CreatePHI(i32_, 2);
    phi->addIncoming(v, direct_end);
    phi->addIncoming(h, helper_end);
    return phi;
}

llvm::Value* FunctionTranslator::emit_load64(llvm::Value* address) {
    auto* direct = llvm::BasicBlock::Create(c_, "", function_);
    auto* helper = llvm::BasicBlock::Create(c_, "", function_);
    auto* join = llvm::BasicBlock::Create(c_, "", function_);
    // The same bound as in emit_load for eight bytes: 0x800001 - 8. The last direct address is
    // 0x7FFFF8.
    b_.CreateCondBr(b_.CreateICmpULT(address, c32(0x7ffff9)), direct, helper, common_weights_);
    b_.SetInsertPoint(direct);
    llvm::Value* v = b_.CreateUnaryIntrinsic(llvm::Intrinsic::bswap,
                                             tag(b_.CreateAlignedLoad(i64_, ram_pointer(address), llvm::MaybeAlign(1)),
                                                 tbaa_memory_));
    llvm::BasicBlock* direct_end = b_.GetInsertBlock();
    b_.CreateBr(join);
    b_.SetInsertPoint(helper);
    llvm::Value* h = call_helper("qrd_read64", i64_, {address});
    llvm::BasicBlock* helper_end = b_.GetInsertBlock();
    b_.CreateBr(join);
    b_.SetInsertPoint(join);
    llvm::PHINode* phi = b_.CreatePHI(i64_, 2);
    phi->addIncoming(v, direct_end);
    phi->addIncoming(h, helper_end);
    return phi;
}

// Sets one byte in the bus's page map for each given address. Callers pass the first and last byte
// of the access, so a store that crosses a page boundary marks both pages; when they share a page
// the same byte is written twice.
void FunctionTranslator::mark_dirty_pages(std::initializer_list<llvm::Value*> addresses) {
    llvm::Value* map = bus_field(layout_.bus_dirty_pages, ptr_);
    auto* mark = llvm::BasicBlock::Create(c_, "", function_);
    auto* join = llvm::BasicBlock::Create(c_, "", function_);
    // A null map means nobody is watching pages, and the emitted code then skips the marking. The
    // test is made at run time, so watching can begin or end without translating again.
    rare_branch(b_.CreateICmpNE(map, llvm::ConstantPointerNull::get(ptr_)), mark, join);
    b_.SetInsertPoint(mark);
    for (llvm::Value* a : addresses) {
        llvm::Value* page = b_.CreateZExt(b_.CreateLShr(a, layout_.page_shift), i64_);
        tag(b_.CreateStore(b_.getInt8(1), b_.CreateInBoundsGEP(i8_, map, page)), tbaa_pages_);
    }
    b_.CreateBr(join);
    b_.SetInsertPoint(join);
}

void FunctionTranslator::emit_store(unsigned size, llvm::Value* address, llvm::Value* value) {
    // Unlike the fixed load bound, store limits are read from the bus at each store, one 32-bit
    // word per access size at offsets 0, 4 and 8. The compare below uses the start address alone,
    // so a limit must already allow for the size.
    llvm::Value* limit = bus_field(layout_.bus_store_limits + (size == 1 ? 0 : size == 2 ? 4 : 8), i32_);
    auto* direct = llvm::BasicBlock::Create(c_, "", function_);
    auto* helper = llvm::BasicBlock::Create(c_, "", function_);
    auto* join = llvm::BasicBlock::Create(c_, "", function_);
    b_.CreateCondBr(b_.CreateICmpULT(address, limit), direct, helper, common_weights_);

    b_.SetInsertPoint(direct);
    // Narrow stores take the low bits of the register. The helper side below gets the full 32-bit
    // value instead.
    llvm::Value* v = size == 1 ? b_.CreateTrunc(value, i8_) : size == 2 ? b_.CreateTrunc(value, i16_) : value;
    if (size > 1) v = b_.CreateUnaryIntrinsic(llvm::Intrinsic::bswap, v);
    tag(b_.CreateAlignedStore(v, ram_pointer(address), llvm::MaybeAlign(1)), tbaa_memory_);
    // A one-byte store cannot cross a page, so one address is enough; larger ones add their last
    // byte.
    if (size == 1) mark_dirty_pages({address});
    else mark_dirty_pages({address, b_.CreateAdd(address, c32(size - 1))});
    b_.CreateBr(join);

    b_.SetInsertPoint(helper);
    const char* name = size == 1 ? "qrd_write8" : size == 2 ? "qrd_write16" : "qrd_write32";
    call_helper(name, b_.getVoidTy(), {address, value});
    b_.CreateBr(join);
    b_.SetInsertPoint(join);
}

// Uses the limit for four-byte stores and applies it to both halves, so the store goes direct when
// each word on its own would.
void FunctionTranslator::emit_store64(llvm::Value* address, llvm::Value* value) {
    llvm::Value* limit = bus_field(layout_.bus_store_limits + 8, i32_);
    llvm::Value* plus4 = b_.CreateAdd(address, c32(4));
    auto* direct = llvm::BasicBlock::Create(c_, "", function_);
    auto* helper = llvm::BasicBlock::Create(c_, "", function_);
    auto* join = llvm::BasicBlock::Create(c_, "", function_);
    // Testing plus4 alone is not enough, because it can wrap: address 0xFFFFFFFC gives 0, which
    // would pass for any nonzero limit.
    b_.CreateCondBr(b_.CreateAnd(b_.CreateICmpULT(plus4, limit), b_.CreateICmpULT(address, limit)), direct, helper,
                    common_weights_);
    b_.SetInsertPoint(direct);
    tag(b_.CreateAlignedStore(b_.CreateUnaryIntrinsic(llvm::Intrinsic::bswap, value), ram_pointer(address),
                              llvm::MaybeAlign(1)),
        tbaa_memory_);
    // These are the first and last bytes of both words, so a page boundary anywhere in the eight
    // bytes is covered.
    mark_dirty_pages({address, b_.CreateAdd(address, c32(3)), plus4, b_.CreateAdd(address, c32(7))});
    b_.CreateBr(join);
    b_.SetInsertPoint(helper);
    call_helper("qrd_write64", b_.getVoidTy(), {address, value});
    b_.CreateBr(join);
    b_.SetInsertPoint(join);
}

// Returns true once the instruction has been emitted, and false without emitting anything when it
// is not a memory instruction known here.
bool FunctionTranslator::translate_memory(const DecodedInsn& insn, std::uint32_t) {
    std::uint32_t w = insn.word;
    std::uint32_t d = f::rd(w), a = f::ra(w);
    // The address is held as a value before rd changes, so rd may overwrite the base or index
    // register. With update, ra is written last and receives the address.
    auto load = [&](unsigned size, bool indexed, bool update, bool sign16) {
        llvm::Value* ea = indexed ? ea_indexed(w) : ea_displacement(w);
        llvm::Value* v = emit_load(size, ea);
        // emit_load zero-extends, so the halfword is cut back and extended again with its sign:
        // 0x8000 becomes 0xFFFF8000.
        if (sign16) v = b_.CreateSExt(b_.CreateTrunc(v, i16_), i32_);
        set_gpr(d, v);
        if (update) set_gpr(a, ea);
    };
    auto store = [&](unsigned size, bool indexed, bool update) {
        llvm::Value* ea = indexed ? ea_indexed(w) : ea_displacement(w);
        // The register is read before the update of ra. When both are the same register, as in a
        // stack frame push with stwu, the old value is what reaches memory.
        emit_store(size, ea, gpr(d));
        if (update) set_gpr(a, ea);
    };
    // Each floating-point register takes eight bytes; number 31 starts at 376 and ends where the
    // condition register begins.
    auto fpr_offset = [&](std::uint32_t n) { return layout_.regs + 128 + 8 * n; };
    switch (insn.id) {
    case op::lbz: load(1, false, false, false); return true;
    case op::lbzu: load(1, false, true, false); return true;
    case op::lbzx: load(1, true, false, false); return true;
    case op::lbzux: load(1, true, true, false); return true;
    case op::lhz: load(2, false, false, false); return true;
    case op::lhzu: load(2, false, true, false); return true;
    case op::lhzx: load(2, true, false, false); return true;
    case op::lhzux: load(2, true, true, false); return true;
    case op::lha: load(2, false, false, true); return true;
    case op::lhau: load(2, false, true, true); return true;
    case op::lhax: load(2, true, false, true); return true;
    case op::lhaux: load(2, true, true, true); return true;
    case op::lwz: load(4, false, false, false); return true;
    case op::lwzu: load(4, false, true, false); return true;
    case op::lwzx: load(4, true, false, false); return true;
    case op::lwzux: load(4, true, true, false); return true;
    case op::lhbrx: {
        llvm::Value* v = emit_load(2, ea_indexed(w));
        // emit_load has already turned the big-endian halfword into a value, so a second swap
        // yields the little-endian reading: bytes 12 34 load as 0x1234 and become 0x3412.
        set_gpr(d, b_.CreateOr(b_.CreateAnd(b_.CreateLShr(v, 8), c32(0xFF)), b_.CreateShl(b_.CreateAnd(v, c32(0xFF)), 8)));
        return true;
    }
    case op::lwbrx: set_gpr(d, b_.CreateUnaryIntrinsic(llvm::Intrinsic::bswap, emit_load(4, ea_indexed(w)))); return true;
    case op::stb: store(1, false, false); return true;
    case op::stbu: store(1, false, true); return true;
    case op::stbx: store(1, true, false); return true;
    case op::stbux: store(1, true, true); return true;
    case op::sth: store(2, false, false); return true;
    case op::sthu: store(2, false, true); return true;
    case op::sthx: store(2, true, false); return true;
    case op::sthux: store(2, true, true); return true;
    case op::stw: store(4, false, false); return true;
    case op::stwu: store(4, false, true); return true;
    case op::stwx: store(4, true, false); return true;
    case op::stwux: store(4, true, true); return true;
    case op::sthbrx: {
        llvm::Value* s = gpr(d);
        // Swaps the low two bytes in advance to cancel the swap in emit_store; the masks drop the
        // register's upper half.
        llvm::Value* v = b_.CreateOr(b_.CreateAnd(b_.CreateLShr(s, 8), c32(0xFF)), b_.CreateShl(b_.CreateAnd(s, c32(0xFF)), 8));
        emit_store(2, ea_indexed(w), v);
        return true;
    }
    case op::stwbrx: emit_store(4, ea_indexed(w), b_.CreateUnaryIntrinsic(llvm::Intrinsic::bswap, gpr(d))); return true;
    case op::lmw: {
        // The address is computed once and then advanced as a value, so loading over the base
        // register midway does not disturb later words. With d 29, three words go to registers 29,
        // 30 and 31.
        llvm::Value* ea = ea_displacement(w);
        for (std::uint32_t r = d; r < 32; ++r) {
            set_gpr(r, emit_load(4, ea));
            ea = b_.CreateAdd(ea, c32(4));
        }
        return true;
    }
    case op::stmw: {
        llvm::Value* ea = ea_displacement(w);
        for (std::uint32_t r = d; r < 32; ++r) {
            emit_store(4, ea, gpr(r));
            ea = b_.CreateAdd(ea, c32(4));
        }
        return true;
    }
    case op::lswi:
    case op::stswi: {
        // The rb field holds a byte count here, and 0 encodes 32. The address is the base alone,
        // without a displacement.
        std::uint32_t nb = f::rb(w);
        call_helper(insn.id == op::lswi ? "qrd_load_string" : "qrd_store_string", b_.getVoidTy(),
                    {c32(d), ra_or_zero(a), c32(nb ? nb : 32)});
        return true;
    }
    case op::lswx:
    case op::stswx:
        call_helper(insn.id == op::lswx ? "qrd_load_string" : "qrd_store_string", b_.getVoidTy(),
                    {c32(d), ea_indexed(w), b_.CreateAnd(load32(layout_.regs + reg_xer), c32(127))});
        return true;
    case op::lwarx: {
        llvm::Value* ea = ea_indexed(w);
        // Records the reservation for a later stwcx.: first the flag byte, then the address, then
        // the load itself.
        tag(b_.CreateStore(b_.getInt8(1), field(layout_.regs + reg_reserved)), tbaa_context_);
        store32(layout_.regs + reg_reserve_address, ea);
        set_gpr(d, emit_load(4, ea));
        return true;
    }
    case op::stwcx_rc: {
        llvm::Value* ea = ea_indexed(w);
        // The flag byte decides whether the store is carried out, and it is tested at run time
        // because the reservation may have been made in other code.
        llvm::Value* held = b_.CreateICmpNE(tag(b_.CreateLoad(i8_, field(layout_.regs + reg_reserved)), tbaa_context_),
                                          b_.getInt8(0));
        auto* yes = llvm::BasicBlock::Create(c_, "", function_);
        auto* no = llvm::BasicBlock::Create(c_, "", function_);
        auto* join = llvm::BasicBlock::Create(c_, "", function_);
        b_.CreateCondBr(held, yes, no);
        b_.SetInsertPoint(yes);
        emit_store(4, ea, gpr(d));
        // EQ, value 2, reports that the store was done; the other arm leaves it clear. Both copy
        // SO. set_cr_field leaves no cached bits behind, which matters as a value computed in one
        // arm could not be used after join.
        set_cr_field(0, b_.CreateOr(c32(2), xer_so_bit()));
        b_.CreateBr(join);
        b_.SetInsertPoint(no);
        set_cr_field(0, xer_so_bit());
        b_.CreateBr(join);
        b_.SetInsertPoint(join);
        // Placed in join so that the reservation ends on both paths, whether or not the store took
        // place.
        tag(b_.CreateStore(b_.getInt8(0), field(layout_.regs + reg_reserved)), tbaa_context_);
        return true;
    }
    // Goes to the helper for every address, with no direct path; the address is passed without
    // aligning it.
    case op::dcbz: call_helper("qrd_dcbz", b_.getVoidTy(), {ea_indexed(w)}); return true;
    case op::lfd: case op::lfdu: case op::lfdx: case op::lfdux: {
        bool indexed = insn.id == op::lfdx || insn.id == op::lfdux;
        llvm::Value* ea = indexed ? ea_indexed(w) : ea_displacement(w);
        // The double moves as a 64-bit integer, so its bit pattern is kept unchanged.
        store64(fpr_offset(d), emit_load64(ea));
        if (insn.id == op::lfdu || insn.id == op::lfdux) set_gpr(a, ea);
        return true;
    }
    case op::lfs: case op::lfsu: case op::lfsx: case op::lfsux: {
        bool indexed = insn.id == op::lfsx || insn.id == op::lfsux;
        llvm::Value* ea = indexed ? ea_indexed(w) : ea_displacement(w);
        // The register holds doubles, so the loaded single is widened by a conversion on its bits;
        // the stfs forms narrow it again before storing.
        store64(fpr_offset(d), single_to_double_bits(emit_load(4, ea)));
        if (insn.id == op::lfsu || insn.id == op::lfsux) set_gpr(a, ea);
        return true;
    }
    case op::stfd: case op::stfdu: case op::stfdx: case op::stfdux: {
        bool indexed = insn.id == op::stfdx || insn.id == op::stfdux;
        llvm::Value* ea = indexed ? ea_indexed(w) : ea_displacement(w);
        // The register value is loaded as raw bits, and ra is updated after the store, in the same
        // order as the integer forms.
        emit_store64(ea, load64(fpr_offset(d)));
        if (insn.id == op::stfdu || insn.id == op::stfdux) set_gpr(a, ea);
        return true;
    }
    case op::stfs: case op::stfsu: case op::stfsx: case op::stfsux: {
        bool indexed = insn.id == op::stfsx || insn.id == op::stfsux;
        llvm::Value* ea = indexed ? ea_indexed(w) : ea_displacement(w);
        emit_store(4, ea, double_to_single_bits(load64(fpr_offset(d))));
        if (insn.id == op::stfsu || insn.id == op::stfsux) set_gpr(a, ea);
        return true;
    }
    // Stores the low 32 bits of the register as they are, without converting to single.
    case op::stfiwx: emit_store(4, ea_indexed(w), b_.CreateTrunc(load64(fpr_offset(d)), i32_)); return true;
    default: return false;
    }
}

}  // namespace jit
