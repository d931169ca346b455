// A guest function as one LLVM function: entry and resume, one block per guest block with its
// bookkeeping, branches, calls, returns and jumps.
#include <algorithm>
#include <bitset>
#include <cstdio>
#include <stdexcept>

#include <llvm/Analysis/LoopInfo.h>
#include <llvm/IR/CFG.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/MDBuilder.h>

#include "jit/translator.hpp"
#include "ppc/cost.hpp"

namespace jit {

using recomp::DecodedInsn;
namespace op = recomp::op;

namespace {

std::string label(char prefix, std::uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%c_%08x", prefix, address);
    return text;
}

// Offsets inside the register file.
constexpr std::uint32_t reg_cr = 384, reg_lr = 392, reg_ctr = 396, reg_current_block = 404, reg_fp_result = 648,
                        reg_fprf_pending = 656;
// Whether the function keeps the guest state in slots. Every call, and the rare side of every
// memory access, stores the slots changed since the context had them and reads them all back, so
// the code grows with the number of such places times the number of registers the function uses:
// a function of 6,400 calls, or one block of 20,000 instructions, took minutes to compile, and
// functions of a few calls and a loop around them twice as long as without slots. What slots
// gain is a loop with no call in it running in host registers; without one, the calls sync the
// slots anyway, and a small budget is kept. Functions of up to 32 blocks qualify (a state machine
// of 19 blocks ran 1.2 times as fast in slots, for 13% more compile time on the generated input
// of loops and if/else chains).
bool worth_slots(const TranslationRegion& region, const recomp::CodeFunction& function) {
    constexpr std::size_t most_blocks = 32, budget = 256, budget_with_loop = 4096;
    if (function.blocks.size() > most_blocks) return false;
    std::size_t sites = 0;
    std::bitset<32> registers;
    std::vector<std::uint32_t> calls;
    std::vector<const recomp::CodeBlock*> blocks;
    for (std::uint32_t start : function.blocks) {
        auto found = region.analysis->blocks.find(start);
        if (found == region.analysis->blocks.end()) continue;
        const recomp::CodeBlock& block = found->second;
        blocks.push_back(&block);
        for (std::uint32_t a = block.start, n = block.words(); n > 0; a += 4, --n) {
            std::uint64_t w = region.image->read_word(a);
            DecodedInsn insn = recomp::decode(recomp::has_value(w) ? recomp::value_of(w) : 0);
            const char* name = recomp::insn_name(insn.id);
            bool branch = insn.id == op::b || insn.id == op::bc || insn.id == op::bcctr || insn.id == op::bclr;
            bool memory = name[0] == 'l' || (name[0] == 's' && name[1] == 't');  // the loads and the stores
            if (branch && recomp::field::lk(insn.word)) calls.push_back(a);
            if (memory || (branch && recomp::field::lk(insn.word))) ++sites;
            if (!branch) {
                registers.set(recomp::field::rd(insn.word));
                registers.set(recomp::field::ra(insn.word));
            }
        }
    }
    // A branch back to a block of the function closes a loop over the addresses between.
    bool call_free_loop = false;
    for (const recomp::CodeBlock* block : blocks)
        for (std::uint32_t target : block->successors) {
            if (target > block->start ||
                std::find(function.blocks.begin(), function.blocks.end(), target) == function.blocks.end())
                continue;
            bool has_call = std::any_of(calls.begin(), calls.end(),
                                        [&](std::uint32_t c) { return c >= target && c < block->end; });
            call_free_loop = call_free_loop || !has_call;
        }
    return sites * (registers.count() + 8) <= (call_free_loop ? budget_with_loop : budget);
}

// Slot keys: a context offset, or, past every offset, a part of a CR field (0 the field, 1 and 2 a
// compare's operands), the ring offset or a field of the bus.
constexpr std::uint64_t cr_part_key(int part, int field) { return (std::uint64_t{1} << 32) + 16 * part + field; }
constexpr std::uint64_t ring_offset_key = (std::uint64_t{1} << 32) + 8;
constexpr std::uint64_t bus_field_key(std::uint32_t offset) { return (std::uint64_t{2} << 32) + offset; }

}  // namespace

std::string guest_function_name(std::string_view region, std::uint32_t entry) {
    char text[16];
    std::snprintf(text, sizeof text, "_f_%08x", entry);
    return std::string(region) + text;
}

IrForm ir_form(const CodeLevel& level) {
    return level.pipeline.empty() && level.codegen == 0 ? IrForm::plain : IrForm::tagged;
}

FunctionTranslator::FunctionTranslator(llvm::Module& module, const ContextLayout& layout, TranslationStats& stats,
                                       IrForm form)
    : module_(module), c_(module.getContext()), b_(c_), layout_(layout), stats_(stats), plain_(form == IrForm::plain) {
    i1_ = b_.getInt1Ty();
    i8_ = b_.getInt8Ty();
    i16_ = b_.getInt16Ty();
    i32_ = b_.getInt32Ty();
    i64_ = b_.getInt64Ty();
    f32_ = b_.getFloatTy();
    f64_ = b_.getDoubleTy();
    ptr_ = llvm::PointerType::get(c_, 0);
    guest_type_ = llvm::FunctionType::get(b_.getVoidTy(), {ptr_}, false);
    llvm::MDBuilder md(c_);
    rare_weights_ = plain_ ? nullptr : md.createBranchWeights(1, 2000);
    common_weights_ = plain_ ? nullptr : md.createBranchWeights(2000, 1);
    llvm::MDNode* root = md.createTBAARoot("quarrend guest state");
    auto kind = [&](const char* name) {
        llvm::MDNode* type = md.createTBAAScalarTypeNode(name, root);
        return md.createTBAAStructTagNode(type, type, 0);
    };
    tbaa_context_ = kind("context");
    tbaa_memory_ = kind("guest memory");
    tbaa_bus_ = kind("bus");
    tbaa_pages_ = kind("dirty pages");
    tbaa_ring_ = kind("recent blocks");
    tbaa_return_stack_ = kind("return stack");
}

llvm::Value* FunctionTranslator::tag(llvm::Value* access, llvm::MDNode* kind) {
    if (plain_) return access;
    llvm::cast<llvm::Instruction>(access)->setMetadata(llvm::LLVMContext::MD_tbaa, kind);
    return access;
}

llvm::Value* FunctionTranslator::field(std::uint32_t offset) {
    return b_.CreateInBoundsGEP(i8_, ctx_, b_.getInt64(offset));
}

// The guest registers and the per-block counters are what every block reads and writes. Inside a
// function they live in stack slots, which LLVM turns into host registers; the context holds them
// at every call and return, where anything else can look at them.
// The FPRs' slots hold doubles, however the instructions see their bits: kept as integers, every
// floating-point operation would move its operands between the two register files.
bool FunctionTranslator::is_fpr(std::uint32_t offset) const {
    return offset >= layout_.regs + 128 && offset < layout_.regs + 128 + 8 * 32 && (offset - layout_.regs) % 8 == 0;
}

bool FunctionTranslator::kept_in_slot(std::uint32_t offset) const {
    std::uint32_t r = offset - layout_.regs;
    if (offset >= layout_.regs && (r < reg_current_block + 4 || r == reg_fp_result || r == reg_fprf_pending)) return true;
    return offset == layout_.recent_position || offset == layout_.executed_blocks || offset == layout_.time_counter ||
           offset == layout_.time_limit;
}

llvm::Value* FunctionTranslator::load_into(llvm::IRBuilder<>& at, const Slot& s) {
    if (s.ring_offset) {
        llvm::Value* p = tag(at.CreateLoad(i32_, at.CreateInBoundsGEP(i8_, ctx_, at.getInt64(layout_.recent_position))),
                             tbaa_context_);
        llvm::Value* n = tag(at.CreateLoad(i64_, at.CreateInBoundsGEP(i8_, ctx_, at.getInt64(layout_.executed_blocks))),
                             tbaa_context_);
        return at.CreateSub(p, at.CreateTrunc(n, i32_));
    }
    if (s.bus) {
        llvm::Value* bus =
            tag(at.CreateLoad(ptr_, at.CreateInBoundsGEP(i8_, ctx_, at.getInt64(layout_.bus_pointer))), tbaa_context_);
        return tag(at.CreateLoad(s.type, at.CreateInBoundsGEP(i8_, bus, at.getInt64(s.offset))), tbaa_bus_);
    }
    // From the context a CR field comes as its bits alone: equal operands (EQ) and EQ flipped back.
    if (s.cr_field >= 0 && s.cr_part != 0) return at.getInt32(0);
    llvm::Value* v = tag(at.CreateLoad(s.type, at.CreateInBoundsGEP(i8_, ctx_, at.getInt64(s.offset))), tbaa_context_);
    if (s.cr_field >= 0) v = at.CreateXor(at.CreateAnd(at.CreateLShr(v, (7 - s.cr_field) * 4), at.getInt32(15)), 2);
    return v;
}

FunctionTranslator::Slot& FunctionTranslator::slot(std::uint32_t offset, llvm::Type* type, int cr_field,
                                                   bool ring_offset, bool bus, int cr_part) {
    std::uint64_t key = bus            ? bus_field_key(offset)
                        : ring_offset  ? ring_offset_key
                        : cr_field >= 0 ? cr_part_key(cr_part, cr_field)
                                        : offset;
    auto found = slot_of_.find(key);
    if (found != slot_of_.end()) {
        Slot& s = slots_[found->second];
        if (s.type != type) throw std::logic_error("translator: field " + std::to_string(offset) + " read at two widths");
        return s;
    }
    // The slot and its first value go ahead of everything in the entry block, the resume check
    // included, so both ways in start from the context's values.
    llvm::IRBuilder<> at(entry_start_);
    Slot s{offset, type, at.CreateAlloca(type), cr_field, cr_part, ring_offset, bus};
    first_values_.insert(at.CreateStore(load_into(at, s), s.cell));
    slot_of_.emplace(key, slots_.size());
    slots_.push_back(s);
    return slots_.back();
}

// In a function with slots each CR field has a slot of its own: a compare then writes its field
// without reading and merging the rest of CR, and no field depends on the one written before.
FunctionTranslator::Slot& FunctionTranslator::cr_field_slot(std::uint32_t crf, int part) {
    return slot(layout_.regs + reg_cr, i32_, static_cast<int>(crf), false, false, part);
}

// A compare on a hot path then costs no more than its branch: the bits are worked out on the rare
// sides that store the field, and where an instruction reads bits that no branch already has.
llvm::Value* FunctionTranslator::compare_bits(llvm::IRBuilder<>& at, llvm::Value* x, llvm::Value* y,
                                              llvm::Value* rest) {
    llvm::Value* bits = at.CreateSelect(at.CreateICmpULT(x, y), at.getInt32(8),
                                        at.CreateSelect(at.CreateICmpUGT(x, y), at.getInt32(4), at.getInt32(2)));
    return at.CreateXor(bits, rest);
}

llvm::Value* FunctionTranslator::read_cr_field(std::uint32_t crf) {
    llvm::Value* x = b_.CreateLoad(i32_, cr_field_slot(crf, 1).cell);
    llvm::Value* y = b_.CreateLoad(i32_, cr_field_slot(crf, 2).cell);
    return compare_bits(b_, x, y, b_.CreateLoad(i32_, cr_field_slot(crf, 0).cell));
}

void FunctionTranslator::write_cr_parts(std::uint32_t crf, llvm::Value* x, llvm::Value* y, llvm::Value* rest) {
    b_.CreateStore(x, cr_field_slot(crf, 1).cell);
    b_.CreateStore(y, cr_field_slot(crf, 2).cell);
    b_.CreateStore(rest, cr_field_slot(crf, 0).cell);
}

// The ring position and the block count go up together at every block start, so between calls
// one is the other plus a constant: only the count changes in the loop, and the position is
// worked out where it is used and where it goes back to the context.
FunctionTranslator::Slot& FunctionTranslator::ring_offset_slot() {
    return slot(layout_.recent_position, i32_, -1, true);
}

llvm::Value* FunctionTranslator::load_field(std::uint32_t offset, llvm::Type* type) {
    if (in_slots_ && offset == layout_.regs + reg_cr) {
        llvm::Value* cr = c32(0);
        for (std::uint32_t n = 0; n < 8; ++n)
            cr = b_.CreateOr(cr, b_.CreateShl(read_cr_field(n), (7 - n) * 4));
        return cr;
    }
    if (in_slots_ && is_fpr(offset) && type == i64_)
        return b_.CreateBitCast(b_.CreateLoad(f64_, slot(offset, f64_).cell), i64_);
    if (in_slots_ && kept_in_slot(offset)) return b_.CreateLoad(type, slot(offset, type).cell);
    return tag(b_.CreateLoad(type, field(offset)), tbaa_context_);
}

void FunctionTranslator::store_field(std::uint32_t offset, llvm::Value* v) {
    if (offset == layout_.regs + reg_cr) forget_cr_bits();
    if (in_slots_ && offset == layout_.regs + reg_cr) {
        for (std::uint32_t n = 0; n < 8; ++n)
            write_cr_parts(n, c32(0), c32(0), b_.CreateXor(b_.CreateAnd(b_.CreateLShr(v, (7 - n) * 4), c32(15)), c32(2)));
        return;
    }
    if (in_slots_ && is_fpr(offset) && v->getType() == i64_) {
        b_.CreateStore(b_.CreateBitCast(v, f64_), slot(offset, f64_).cell);
        return;
    }
    if (in_slots_ && kept_in_slot(offset)) {
        b_.CreateStore(v, slot(offset, v->getType()).cell);
        return;
    }
    tag(b_.CreateStore(v, field(offset)), tbaa_context_);
}

llvm::Value* FunctionTranslator::load32(std::uint32_t offset) { return load_field(offset, i32_); }
void FunctionTranslator::store32(std::uint32_t offset, llvm::Value* v) { store_field(offset, v); }
llvm::Value* FunctionTranslator::load64(std::uint32_t offset) { return load_field(offset, i64_); }
void FunctionTranslator::store64(std::uint32_t offset, llvm::Value* v) { store_field(offset, v); }
llvm::Value* FunctionTranslator::gpr(std::uint32_t r) { return load32(layout_.regs + 4 * r); }
void FunctionTranslator::set_gpr(std::uint32_t r, llvm::Value* v) { store32(layout_.regs + 4 * r, v); }

// A field the function never changes needs no slot: reading it from the context where it is used
// gives what the slot would hold (the context's value, read again after each call), and keeps it
// out of the host registers that the changed ones need.
void FunctionTranslator::read_unchanged_slots_from_context() {
    std::vector<bool> changed(slots_.size(), false);
    for (std::size_t i = 0; i < slots_.size(); ++i)
        for (llvm::User* u : slots_[i].cell->users())
            if (auto* store = llvm::dyn_cast<llvm::StoreInst>(u))
                if (!first_values_.count(store)) changed[i] = true;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        Slot& s = slots_[i];
        if (changed[i] || s.ring_offset || s.bus) continue;
        std::vector<llvm::Instruction*> uses;
        for (llvm::User* u : s.cell->users()) uses.push_back(llvm::cast<llvm::Instruction>(u));
        for (llvm::Instruction* use : uses) {
            if (auto* load = llvm::dyn_cast<llvm::LoadInst>(use)) {
                llvm::IRBuilder<> at(load);
                load->replaceAllUsesWith(load_into(at, s));
                load->eraseFromParent();
                continue;
            }
            // The first value: its store goes, then whatever only it used.
            auto* first = llvm::cast<llvm::StoreInst>(use);
            first_values_.erase(first);
            llvm::Value* value = first->getValueOperand();
            first->eraseFromParent();
            // The load (and a CR field's shift and mask) with its address.
            while (auto* dead = llvm::dyn_cast_or_null<llvm::Instruction>(value)) {
                if (!dead->use_empty()) break;
                value = dead->getNumOperands() > 0 ? dead->getOperand(0) : nullptr;
                dead->eraseFromParent();
            }
        }
        s.cell->eraseFromParent();
        s.cell = nullptr;
    }
}

// Every call may read the guest state (helpers, other guest functions, the exceptions unwinding
// out of them): the slots changed since the context last had them go back to it before the call,
// and all of them take the context's values again after it, so that no value has to live in a
// host register across the call. A return stores the changed slots too, unless a call just before
// it has (whatever that call's code left in the context stands).
void FunctionTranslator::sync_slots_around_calls() {
    constexpr std::size_t most = 128;
    if (slots_.size() > most) throw std::logic_error("translator: too many slots");
    using Changed = std::bitset<most>;
    read_unchanged_slots_from_context();
    std::map<const llvm::Value*, std::size_t> index;
    for (std::size_t i = 0; i < slots_.size(); ++i)
        if (slots_[i].cell) index.emplace(slots_[i].cell, i);
    auto put = [&](llvm::IRBuilder<>& at, const Slot& s, llvm::Value* v) {
        llvm::Value* address = at.CreateInBoundsGEP(i8_, ctx_, at.getInt64(s.offset));
        if (s.cr_field >= 0) {
            // The whole field goes with its part 0; the operands have no home of their own.
            if (s.cr_part != 0) return;
            auto operand = [&](int part) -> llvm::Value* {
                auto found = slot_of_.find(cr_part_key(part, s.cr_field));
                if (found == slot_of_.end() || !slots_[found->second].cell) return at.getInt32(0);
                return at.CreateLoad(i32_, slots_[found->second].cell);
            };
            v = compare_bits(at, operand(1), operand(2), v);
            std::uint32_t shift = (7 - s.cr_field) * 4;
            llvm::Value* rest = at.CreateAnd(tag(at.CreateLoad(i32_, address), tbaa_context_), ~(15u << shift));
            v = at.CreateOr(rest, at.CreateShl(v, shift));
        }
        tag(at.CreateStore(v, address), tbaa_context_);
    };

    // A slot that a loop neither reads nor writes lives only in the context while the loop runs:
    // it goes there on the ways into the loop and comes back on the ways out, so the calls on the
    // loop's rare paths neither store nor reload it and it keeps no host register in the loop.
    std::vector<std::set<const llvm::BasicBlock*>> in_context(slots_.size());
    std::map<const llvm::Instruction*, std::size_t> given_back;  // the stores on the ways in
    for (const LoopRegion& loop : loops_) {
        std::vector<bool> used(slots_.size(), false);
        for (const llvm::BasicBlock* bb : loop.blocks)
            for (const llvm::Instruction& i : *bb) {
                const llvm::Value* p = nullptr;
                if (auto* load = llvm::dyn_cast<llvm::LoadInst>(&i)) p = load->getPointerOperand();
                else if (auto* store = llvm::dyn_cast<llvm::StoreInst>(&i)) p = store->getPointerOperand();
                auto found = p ? index.find(p) : index.end();
                if (found != index.end()) used[found->second] = true;
            }
        std::vector<std::size_t> moved;
        for (std::size_t i = 0; i < slots_.size(); ++i)
            if (slots_[i].cell && !used[i] && !in_context[i].count(loop.header)) moved.push_back(i);
        if (moved.empty()) continue;
        const LoopEdges edges = loop_edges(loop);
        for (auto [from, to] : edges.in) {
            llvm::IRBuilder<> at(split_edge(from, to)->getTerminator());
            for (std::size_t i : moved) {
                if (slots_[i].bus || slots_[i].cr_part != 0) continue;
                put(at, slots_[i], at.CreateLoad(slots_[i].type, slots_[i].cell));
                given_back.emplace(&*std::prev(at.GetInsertPoint()), i);
            }
        }
        for (auto [from, to] : edges.out) {
            llvm::IRBuilder<> at(split_edge(from, to)->getTerminator());
            for (std::size_t i : moved) first_values_.insert(at.CreateStore(load_into(at, slots_[i]), slots_[i].cell));
        }
        for (std::size_t i : moved) in_context[i].insert(loop.blocks.begin(), loop.blocks.end());
    }

    // A guest block that calls anything besides the slow tick stores its address straight into the
    // context as well: the slot is then as the context has it, and no call in the block stores it,
    // so it keeps no host register through the block for the stores on its calls' rare sides.
    auto pc = slot_of_.find(layout_.regs + reg_current_block);
    if (pc != slot_of_.end() && slots_[pc->second].cell) {
        std::set<std::uint32_t> calling;
        for (llvm::BasicBlock& bb : *function_)
            for (llvm::Instruction& i : bb) {
                auto* call = llvm::dyn_cast<llvm::CallInst>(&i);
                if (!call || llvm::isa<llvm::IntrinsicInst>(call) || writes_out_ring(*call)) continue;
                if (is_slow_tick(*call)) continue;
                auto owner = guest_block_of_.find(&bb);
                if (owner != guest_block_of_.end()) calling.insert(owner->second);
            }
        for (auto [start, store] : block_pc_stores_) {
            if (!calling.count(start)) continue;
            llvm::IRBuilder<> at(store);
            put(at, slots_[pc->second], store->getValueOperand());
            given_back.emplace(store, pc->second);
        }
    }

    // Which slots may differ from the context at each call and return: a forward data flow over the
    // blocks, where a store into a slot changes it and a call leaves them all as the context has them.
    std::map<const llvm::Instruction*, Changed> before;
    auto pass = [&](llvm::BasicBlock& bb, Changed changed, bool record) {
        for (llvm::Instruction& i : bb) {
            if (auto* store = llvm::dyn_cast<llvm::StoreInst>(&i)) {
                auto found = index.find(store->getPointerOperand());
                if (found != index.end() && !first_values_.count(store)) changed.set(found->second);
                auto back = given_back.find(store);
                if (back != given_back.end()) changed.reset(back->second);
            } else if (auto* call = llvm::dyn_cast<llvm::CallInst>(&i)) {
                if (llvm::isa<llvm::IntrinsicInst>(call) || writes_out_ring(*call)) continue;
                if (record) before[call] = changed;
                changed.reset();
            } else if (llvm::isa<llvm::ReturnInst>(&i)) {
                if (record) before[&i] = changed;
            }
        }
        return changed;
    };
    std::map<const llvm::BasicBlock*, Changed> out;
    for (bool moved = true; moved;) {
        moved = false;
        for (llvm::BasicBlock& bb : *function_) {
            Changed in;
            for (const llvm::BasicBlock* p : llvm::predecessors(&bb)) in |= out[p];
            Changed next = pass(bb, in, false);
            Changed& known = out[&bb];
            if (next != known) {
                known = next;
                moved = true;
            }
        }
    }
    // The same flow with "changed on every path" for the current block: where that holds, the slot
    // holds the block's own address, and the store can take it as a constant instead of keeping
    // the slot in a host register.
    std::map<const llvm::Instruction*, bool> pc_set_on_all_paths;
    if (pc != slot_of_.end() && slots_[pc->second].cell) {
        std::size_t k = pc->second;
        auto must_pass = [&](llvm::BasicBlock& bb, bool set, bool record) {
            for (llvm::Instruction& i : bb) {
                if (auto* store = llvm::dyn_cast<llvm::StoreInst>(&i)) {
                    if (store->getPointerOperand() == slots_[k].cell && !first_values_.count(store)) set = true;
                } else if (auto* call = llvm::dyn_cast<llvm::CallInst>(&i)) {
                    if (llvm::isa<llvm::IntrinsicInst>(call) || writes_out_ring(*call)) continue;
                    if (record) pc_set_on_all_paths[call] = set;
                    set = false;
                } else if (llvm::isa<llvm::ReturnInst>(&i)) {
                    if (record) pc_set_on_all_paths[&i] = set;
                }
            }
            return set;
        };
        std::map<const llvm::BasicBlock*, bool> all_out;  // absent: not reached yet
        auto in_of = [&](llvm::BasicBlock& bb) {
            if (&bb == &function_->getEntryBlock()) return false;
            bool in = true;
            for (const llvm::BasicBlock* p : llvm::predecessors(&bb)) {
                auto found = all_out.find(p);
                if (found != all_out.end()) in = in && found->second;
            }
            return in;
        };
        for (bool moved = true; moved;) {
            moved = false;
            for (llvm::BasicBlock& bb : *function_) {
                bool next = must_pass(bb, in_of(bb), false);
                auto found = all_out.find(&bb);
                if (found == all_out.end() || found->second != next) {
                    all_out[&bb] = next;
                    moved = true;
                }
            }
        }
        for (llvm::BasicBlock& bb : *function_) must_pass(bb, in_of(bb), true);
    }

    std::vector<llvm::CallInst*> calls;
    std::vector<llvm::Instruction*> returns;
    for (llvm::BasicBlock& bb : *function_) {
        Changed in;
        for (const llvm::BasicBlock* p : llvm::predecessors(&bb)) in |= out[p];
        pass(bb, in, true);
        for (llvm::Instruction& i : bb) {
            if (auto* call = llvm::dyn_cast<llvm::CallInst>(&i)) {
                if (!llvm::isa<llvm::IntrinsicInst>(call) && !writes_out_ring(*call)) calls.push_back(call);
            } else if (llvm::isa<llvm::ReturnInst>(&i)) {
                auto* prior = llvm::dyn_cast_or_null<llvm::CallInst>(i.getPrevNode());
                if (!prior || llvm::isa<llvm::IntrinsicInst>(prior) || writes_out_ring(*prior)) returns.push_back(&i);
            }
        }
    }
    auto ring = slot_of_.find(ring_offset_key);
    auto store_back = [&](llvm::Instruction* at_this) {
        const Changed& changed = before[at_this];
        llvm::IRBuilder<> at(at_this);
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            const Slot& s = slots_[i];
            if (!changed.test(i) || !s.cell || s.cr_part != 0) continue;
            llvm::Value* v = nullptr;
            if (s.offset == layout_.regs + reg_current_block && pc_set_on_all_paths[at_this]) {
                auto owner = guest_block_of_.find(at_this->getParent());
                if (owner != guest_block_of_.end()) v = c32(owner->second);
            }
            if (!v) v = at.CreateLoad(s.type, s.cell);
            put(at, s, v);
            if (s.offset == layout_.executed_blocks && ring != slot_of_.end()) {
                llvm::Value* p = at.CreateAdd(at.CreateTrunc(v, i32_), at.CreateLoad(i32_, slots_[ring->second].cell));
                tag(at.CreateStore(p, at.CreateInBoundsGEP(i8_, ctx_, at.getInt64(layout_.recent_position))),
                    tbaa_context_);
            }
        }
    };
    for (llvm::CallInst* call : calls) {
        store_back(call);
        auto* next = call->getNextNode();
        if (!next || llvm::isa<llvm::ReturnInst>(next) || llvm::isa<llvm::UnreachableInst>(next)) continue;
        llvm::IRBuilder<> at(next);
        for (std::size_t i = 0; i < slots_.size(); ++i)
            if (slots_[i].cell && !in_context[i].count(call->getParent()))
                at.CreateStore(load_into(at, slots_[i]), slots_[i].cell);
    }
    for (llvm::Instruction* ret : returns) store_back(ret);
}

llvm::Value* FunctionTranslator::ra_or_zero(std::uint32_t r) { return r ? gpr(r) : c32(0); }

// In a function with slots the bus's fields are read once and again after every call, which is
// where the bus may change them; the rare sides' calls then no longer make the common side read
// them again for every access.
llvm::Value* FunctionTranslator::bus_field(std::uint32_t offset, llvm::Type* type) {
    if (in_slots_) return b_.CreateLoad(type, slot(offset, type, -1, false, true).cell);
    llvm::Value* bus = tag(b_.CreateLoad(ptr_, field(layout_.bus_pointer)), tbaa_context_);
    return tag(b_.CreateLoad(type, b_.CreateInBoundsGEP(i8_, bus, b_.getInt64(offset))), tbaa_bus_);
}

void FunctionTranslator::rare_branch(llvm::Value* condition, llvm::BasicBlock* rare, llvm::BasicBlock* common) {
    b_.CreateCondBr(condition, rare, common, rare_weights_);
}

llvm::Value* FunctionTranslator::call_helper(const char* name, llvm::Type* result,
                                             std::initializer_list<llvm::Value*> args) {
    std::vector<llvm::Type*> types{ptr_};
    std::vector<llvm::Value*> values{ctx_};
    for (llvm::Value* a : args) {
        types.push_back(a->getType());
        values.push_back(a);
    }
    forget_cr_bits();
    auto* type = llvm::FunctionType::get(result, types, false);
    llvm::FunctionCallee callee = module_.getOrInsertFunction(name, type);
    if (auto* f = llvm::dyn_cast<llvm::Function>(callee.getCallee())) f->setDSOLocal(true);
    return b_.CreateCall(callee, values);
}

void FunctionTranslator::call_noreturn_helper(const char* name, std::initializer_list<llvm::Value*> args) {
    auto* call = llvm::cast<llvm::CallInst>(call_helper(name, b_.getVoidTy(), args));
    if (auto* f = llvm::dyn_cast<llvm::Function>(call->getCalledOperand())) f->setDoesNotReturn();
    call->setDoesNotReturn();
    b_.CreateUnreachable();
}

llvm::Function* FunctionTranslator::guest_function(std::uint32_t entry) {
    std::string name = guest_function_name(region_->name, entry);
    llvm::Function* f = module_.getFunction(name);
    if (!f) {
        f = llvm::Function::Create(guest_type_, llvm::GlobalValue::ExternalLinkage, name, module_);
        f->setDSOLocal(true);
    }
    return f;
}

void FunctionTranslator::new_block_if_terminated() {
    if (!b_.GetInsertBlock()->getTerminator()) return;
    forget_cr_bits();
    b_.SetInsertPoint(llvm::BasicBlock::Create(c_, "", function_));
}

void FunctionTranslator::forget_cr_bits() {
    for (KnownField& k : cr_known_) k = KnownField{};
}

void FunctionTranslator::translate_function(const TranslationRegion& region, RegionRows& rows,
                                            const recomp::CodeFunction& function, const FunctionPieces* pieces,
                                            std::uint32_t piece) {
    region_ = &region;
    rows_ = &rows;
    pieces_ = pieces;
    piece_ = piece;
    entry_ = function.entry;
    block_set_.clear();
    labels_.clear();
    return_sites_.clear();
    go_ons_.clear();
    guest_block_of_.clear();
    block_set_.insert(function.blocks.begin(), function.blocks.end());
    const bool own_piece = !pieces || piece == pieces->own;
    if (own_piece) ++stats_.functions;

    function_ = pieces ? piece_function(piece) : guest_function(function.entry);
    function_->setUWTableKind(llvm::UWTableKind::Async);
    ctx_ = function_->getArg(0);

    auto* entry = llvm::BasicBlock::Create(c_, "entry", function_);
    auto* resume = llvm::BasicBlock::Create(c_, "resume", function_);
    std::vector<FunctionPieces::Span> spans;
    if (pieces) {
        spans = pieces->spans.at(piece);
    } else {
        for (std::uint32_t start : function.blocks) {
            auto found = region.analysis->blocks.find(start);
            spans.push_back({start, start, found == region.analysis->blocks.end() ? start : found->second.end});
        }
    }
    for (const FunctionPieces::Span& s : spans) {
        if (s.from == s.block) labels_[s.block] = llvm::BasicBlock::Create(c_, label('L', s.block), function_);
        else go_ons_[s.from] = llvm::BasicBlock::Create(c_, "", function_);
    }
    // Entered without a resume address, a piece other than the function's own starts at its first span.
    llvm::BasicBlock* first = nullptr;
    if (own_piece) {
        auto own = labels_.find(function.entry);
        if (own == labels_.end())
            throw std::logic_error("translator: function " + guest_function_name(region.name, function.entry) +
                                   " has no block at its entry");
        first = own->second;
    } else {
        const FunctionPieces::Span& s = spans.front();
        first = s.from == s.block ? labels_.at(s.block) : go_ons_.at(s.from);
    }

    b_.SetInsertPoint(entry);
    slots_.clear();
    block_pc_stores_.clear();
    ring_stores_.clear();
    time_checks_.clear();
    block_costs_.clear();
    first_values_.clear();
    slot_of_.clear();
    // In big functions, and in those with many calls and memory accesses, the stores on every rare
    // path cost more compile time than they save.
    in_slots_ = !pieces && worth_slots(region, function);
    llvm::Value* resume_value = load32(layout_.resume_address);
    entry_start_ = &entry->front();
    rare_branch(b_.CreateICmpNE(resume_value, c32(0)), resume, first);

    b_.SetInsertPoint(llvm::BasicBlock::Create(c_, "body", function_));
    for (const FunctionPieces::Span& s : spans) translate_block(s.block, s.from, s.to);
    if (!b_.GetInsertBlock()->getTerminator()) {
        // Past a piece's last span the function goes on with the next piece's first.
        if (pieces && piece + 1 < pieces->spans.size()) go_on_in_piece(pieces->spans[piece + 1].front().from);
        else b_.CreateRetVoid();
    }
    if (in_slots_) find_loops(resume);

    b_.SetInsertPoint(resume);
    store32(layout_.resume_address, c32(0));
    auto* sw = b_.CreateSwitch(resume_value, first);
    std::set<std::uint32_t> cases;
    if (!pieces) {
        for (auto& [site, block] : return_sites_) {
            sw->addCase(c32(site), block);
            cases.insert(site);
            rows.return_sites.emplace(site, function.entry);
        }
        for (std::uint32_t start : function.blocks) {
            if (!cases.insert(start).second) continue;
            sw->addCase(c32(start), labels_[start]);
            rows.resumable_blocks.emplace(start, function.entry);
        }
    } else {
        // The function's own piece has every case and sends those of other pieces on with the
        // resume address given back; the others only their own.
        std::map<std::uint32_t, llvm::BasicBlock*> hand_on;
        auto to_piece = [&](std::uint32_t p) {
            llvm::BasicBlock*& bb = hand_on[p];
            if (!bb) {
                bb = llvm::BasicBlock::Create(c_, "", function_);
                llvm::IRBuilder<>::InsertPointGuard keep(b_);
                b_.SetInsertPoint(bb);
                store32(layout_.resume_address, resume_value);
                hand_on_to(p);
            }
            return bb;
        };
        auto add = [&](std::uint32_t address, llvm::BasicBlock* target) {
            if (cases.insert(address).second) sw->addCase(c32(address), target);
        };
        if (own_piece) {
            for (auto [site, p] : pieces->return_sites) {
                if (p != piece) {
                    add(site, to_piece(p));
                } else {
                    auto here = return_sites_.find(site);
                    if (here != return_sites_.end()) add(site, here->second);
                    else if (go_ons_.count(site)) add(site, go_ons_[site]);
                    else throw std::logic_error("translator: return site " + std::to_string(site) + " has no block");
                }
                rows.return_sites.emplace(site, function.entry);
            }
            for (std::uint32_t start : function.blocks) {
                if (cases.count(start)) continue;
                std::uint32_t p = pieces->piece_of.at(start);
                add(start, p == piece ? labels_.at(start) : to_piece(p));
                rows.resumable_blocks.emplace(start, function.entry);
            }
        } else {
            for (auto& [site, block] : return_sites_) add(site, block);
            for (auto& [start, block] : labels_) add(start, block);
        }
        for (auto& [address, block] : go_ons_) add(address, block);
    }

    for (llvm::BasicBlock& bb : *function_)
        if (!bb.getTerminator()) {
            b_.SetInsertPoint(&bb);
            b_.CreateUnreachable();
        }
    if (in_slots_) {
        fast_iterations();
        defer_ring_in_loops(function);
        sync_slots_around_calls();
    }
    index_cases(sw);
}

// Guest addresses are a word apart, so a switch over them is a quarter as dense as over their word
// numbers: too sparse for one jump table, and the fast tier's selector lowers it as a tree of
// compares, each block of which it builds and selects alone (a sixth of the fast tier's compile
// on code of many small functions).
// Over (address - lowest) rotated right by 2 the same cases make one table; the rotation, unlike a
// shift, keeps every value apart, so an address no case has still goes to the default.
void FunctionTranslator::index_cases(llvm::SwitchInst* sw) {
    if (!plain_ || sw->getNumCases() < 4) return;
    std::uint32_t lowest = UINT32_MAX;
    for (auto& c : sw->cases()) lowest = std::min(lowest, static_cast<std::uint32_t>(c.getCaseValue()->getZExtValue()));
    auto index = [&](std::uint32_t v) {
        std::uint32_t d = v - lowest;
        return (d >> 2) | (d << 30);
    };
    llvm::IRBuilder<> at(sw);
    llvm::Value* d = at.CreateSub(sw->getCondition(), at.getInt32(lowest));
    sw->setCondition(at.CreateOr(at.CreateLShr(d, 2), at.CreateShl(d, 30)));
    for (auto& c : sw->cases())
        c.setValue(at.getInt32(index(static_cast<std::uint32_t>(c.getCaseValue()->getZExtValue()))));
}

llvm::Function* FunctionTranslator::piece_function(std::uint32_t piece) {
    if (piece == pieces_->own) return guest_function(entry_);
    std::string name = piece_name(region_->name, entry_, piece, *pieces_);
    llvm::Function* f = module_.getFunction(name);
    if (!f) {
        f = llvm::Function::Create(guest_type_, llvm::GlobalValue::ExternalLinkage, name, module_);
        f->setDSOLocal(true);
    }
    return f;
}

// A piece goes on in another: the address to go on at is its resume address.
void FunctionTranslator::go_on_in_piece(std::uint32_t address) {
    store32(layout_.resume_address, c32(address));
    hand_on_to(pieces_->piece_of.at(address));
}

// Tail-calls the piece: by name in this part, through this part's cell for it in another, so that
// no object needs another's piece symbols to link.
void FunctionTranslator::hand_on_to(std::uint32_t piece) {
    llvm::CallInst* call = nullptr;
    if (pieces_->part.empty() || pieces_->part.at(piece) == pieces_->part.at(piece_)) {
        call = b_.CreateCall(piece_function(piece), {ctx_});
    } else {
        std::string name = piece_cell_name(pieces_->part.at(piece_), piece_name(region_->name, entry_, piece, *pieces_));
        llvm::GlobalVariable* cell = module_.getNamedGlobal(name);
        if (!cell) {
            cell = new llvm::GlobalVariable(module_, ptr_, false, llvm::GlobalValue::ExternalLinkage,
                                            llvm::ConstantPointerNull::get(ptr_), name);
            cell->setVisibility(llvm::GlobalValue::HiddenVisibility);
            cell->setDSOLocal(true);
        }
        call = b_.CreateCall(guest_type_, b_.CreateLoad(ptr_, cell), {ctx_});
    }
    call->setTailCallKind(llvm::CallInst::TCK_MustTail);
    b_.CreateRetVoid();
}

// The ways into a loop (but the resume switch's, which start with every slot as the context has it)
// and out of it, in the function's block order, not the blocks' addresses: blocks put on them go
// into the function in this order, and the objects must be the same on every run.
FunctionTranslator::LoopEdges FunctionTranslator::loop_edges(const LoopRegion& loop) const {
    LoopEdges edges;
    for (llvm::BasicBlock* p : llvm::predecessors(loop.header))
        if (!loop.blocks.count(p) && p != resume_) edges.in.emplace_back(p, loop.header);
    for (llvm::BasicBlock* bb : in_block_order(loop.blocks))
        for (llvm::BasicBlock* next : llvm::successors(bb))
            if (!loop.blocks.count(next)) edges.out.emplace_back(bb, next);
    std::map<const llvm::BasicBlock*, std::size_t> position;
    for (const llvm::BasicBlock& bb : *function_) position.emplace(&bb, position.size());
    auto by_position = [&](const Edge& x, const Edge& y) {
        return std::pair(position[x.first], position[x.second]) < std::pair(position[y.first], position[y.second]);
    };
    for (std::vector<Edge>* list : {&edges.in, &edges.out}) {
        std::sort(list->begin(), list->end(), by_position);
        list->erase(std::unique(list->begin(), list->end()), list->end());
    }
    return edges;
}

std::vector<llvm::BasicBlock*> FunctionTranslator::in_block_order(const std::set<const llvm::BasicBlock*>& blocks) const {
    std::vector<llvm::BasicBlock*> ordered;
    for (llvm::BasicBlock& bb : *function_)
        if (blocks.count(&bb)) ordered.push_back(&bb);
    return ordered;
}

bool FunctionTranslator::is_slow_tick(const llvm::CallInst& call) {
    const llvm::Function* f = call.getCalledFunction();
    return f && f->getName() == "qrd_slow_tick";
}

// A block of its own on the edge, for code that runs only on the way from one to the other.
llvm::BasicBlock* FunctionTranslator::split_edge(llvm::BasicBlock* from, llvm::BasicBlock* to) {
    auto* edge = llvm::BasicBlock::Create(c_, "", function_);
    llvm::BranchInst::Create(to, edge);
    from->getTerminator()->replaceSuccessorWith(to, edge);
    to->replacePhiUsesWith(from, edge);
    return edge;
}

// The loops as the guest's branches make them, before the resume switch reaches into every block
// (a way in through the switch starts with every slot as the context has it).
void FunctionTranslator::find_loops(llvm::BasicBlock* resume) {
    loops_.clear();
    resume_ = resume;
    for (llvm::BasicBlock& bb : *function_)
        if (!bb.getTerminator() && &bb != resume) {
            b_.SetInsertPoint(&bb);
            b_.CreateUnreachable();
        }
    b_.SetInsertPoint(resume);
    llvm::Instruction* stand_in = b_.CreateUnreachable();
    {
        llvm::DominatorTree tree(*function_);
        llvm::LoopInfo loops(tree);
        for (llvm::Loop* loop : loops.getLoopsInPreorder()) {
            LoopRegion region{loop->getHeader(), {}};
            for (llvm::BasicBlock* bb : loop->blocks()) region.blocks.insert(bb);
            loops_.push_back(std::move(region));
        }
    }
    stand_in->eraseFromParent();
}

void FunctionTranslator::block_prologue(std::uint32_t start, std::uint32_t cost) {
    store32(layout_.regs + reg_current_block, c32(start));
    if (in_slots_) block_pc_stores_.emplace(start, llvm::cast<llvm::StoreInst>(&b_.GetInsertBlock()->back()));
    llvm::Value* p = nullptr;
    if (in_slots_) {
        p = b_.CreateAdd(b_.CreateTrunc(load64(layout_.executed_blocks), i32_),
                         b_.CreateLoad(i32_, ring_offset_slot().cell));
    } else {
        p = load32(layout_.recent_position);
        store32(layout_.recent_position, b_.CreateAdd(p, c32(1)));
    }
    llvm::Value* slot = b_.CreateAdd(b_.getInt64(layout_.recent_blocks),
                                     b_.CreateShl(b_.CreateZExt(b_.CreateAnd(p, c32(15)), i64_), 2));
    llvm::Value* ring_store = tag(b_.CreateStore(c32(start), b_.CreateInBoundsGEP(i8_, ctx_, slot)), tbaa_ring_);
    if (in_slots_) ring_stores_.emplace(llvm::cast<llvm::Instruction>(ring_store), start);
    store64(layout_.executed_blocks, b_.CreateAdd(load64(layout_.executed_blocks), b_.getInt64(1)));

    auto* tick = llvm::BasicBlock::Create(c_, "", function_);
    auto* go = llvm::BasicBlock::Create(c_, "", function_);
    llvm::Value* counter = load64(layout_.time_counter);
    llvm::Value* limit = load64(layout_.time_limit);
    rare_branch(b_.CreateICmpUGE(counter, limit), tick, go);
    if (in_slots_) {
        time_checks_.emplace(llvm::cast<llvm::BranchInst>(&b_.GetInsertBlock()->back()), tick);
        block_costs_.emplace(start, cost);
    }
    b_.SetInsertPoint(tick);
    call_helper("qrd_slow_tick", b_.getVoidTy(), {c32(start)});
    b_.CreateBr(go);
    b_.SetInsertPoint(go);
    store64(layout_.time_counter, b_.CreateAdd(load64(layout_.time_counter), b_.getInt64(cost)));
}

// The words [from, to) of the guest block at start: all of it, or the part of it in this piece.
void FunctionTranslator::translate_block(std::uint32_t start, std::uint32_t from, std::uint32_t to) {
    auto found = region_->analysis->blocks.find(start);
    const bool at_start = from == start;
    llvm::BasicBlock* lab = nullptr;
    if (at_start) {
        auto l = labels_.find(start);
        if (l != labels_.end()) lab = l->second;
    } else {
        lab = go_ons_.at(from);
    }
    if (found == region_->analysis->blocks.end() || !lab)
        throw std::logic_error("translator: no block at " + std::to_string(start));
    const recomp::CodeBlock& block = found->second;
    block_ = &block;
    span_end_ = to;
    if (at_start) ++stats_.blocks;
    if (!b_.GetInsertBlock()->getTerminator()) b_.CreateBr(lab);
    b_.SetInsertPoint(lab);
    forget_cr_bits();
    // Everything emitted from here to the end of the block is this guest block's code: its own
    // label and the blocks appended to the function meanwhile.
    llvm::BasicBlock* last_before = &function_->back();
    struct Owner {
        FunctionTranslator& t;
        llvm::BasicBlock* label;
        llvm::BasicBlock* last_before;
        std::uint32_t start;
        ~Owner() {
            t.guest_block_of_[label] = start;
            for (auto it = std::next(last_before->getIterator()); it != t.function_->end(); ++it)
                t.guest_block_of_[&*it] = start;
        }
    } owner{*this, lab, last_before, start};

    auto decode_words = [&](std::uint32_t a, std::uint32_t n) {
        std::vector<DecodedInsn> insns;
        for (; n > 0; a += 4, --n) {
            std::uint64_t w = region_->image->read_word(a);
            insns.push_back(recomp::decode(recomp::has_value(w) ? recomp::value_of(w) : 0));
        }
        return insns;
    };
    std::vector<DecodedInsn> insns;
    if (at_start) {
        // The cost is the whole block's, wherever it is cut.
        insns = decode_words(block.start, block.words());
        std::uint32_t cost = recomp::block_cost(insns);
        stats_.total_cost += cost;
        block_prologue(start, cost);
        if (region_->hooks.count(start)) call_helper("qrd_hook", i32_, {c32(start)});
        insns.resize((to - from) / 4);
    } else {
        insns = decode_words(from, (to - from) / 4);
    }

    std::uint32_t address = from;
    for (const DecodedInsn& insn : insns) {
        ++stats_.instructions;
        new_block_if_terminated();
        switch (insn.id) {
        case op::b:
        case op::bc:
        case op::bcctr:
        case op::bclr:
        case op::rfi: translate_branch(insn, address); break;
        default: translate_instruction(insn, address); break;
        }
        address += 4;
    }
    new_block_if_terminated();
    if (to != block.end) {
        go_on_in_piece(to);
        return;
    }
    switch (static_cast<recomp::FlowKind>(block.flow)) {
    case recomp::FlowKind::trap:
    case recomp::FlowKind::out_of_image: call_noreturn_helper("qrd_missing", {c32(block.end)}); break;
    case recomp::FlowKind::fallthrough: emit_branch_to(block.end); break;
    default: break;
    }
}

void FunctionTranslator::record_return_site(std::uint32_t r) {
    // Where a piece stops at the site, the next piece's way in there is the site's block.
    if (pieces_ && block_->holds(r) && r == span_end_) return;
    if (pieces_ && !block_->holds(r) && block_set_.count(r) && !labels_.count(r)) return;
    if (block_->holds(r)) {
        // Resuming comes in here too, past the compares before the site.
        forget_cr_bits();
        auto* site = llvm::BasicBlock::Create(c_, label('R', r), function_);
        if (!b_.GetInsertBlock()->getTerminator()) b_.CreateBr(site);
        b_.SetInsertPoint(site);
        return_sites_.emplace(r, site);
    } else if (block_set_.count(r)) {
        return_sites_.emplace(r, labels_[r]);
    }
}

void FunctionTranslator::translate_branch(const DecodedInsn& insn, std::uint32_t a) {
    std::uint32_t w = insn.word;
    if (insn.id == op::rfi) {
        call_helper("qrd_rfi", b_.getVoidTy(), {});
        b_.CreateRetVoid();
        return;
    }
    bool link = recomp::field::lk(w);
    if (insn.id == op::b || insn.id == op::bc) {
        std::uint32_t target = recomp::value_of(recomp::insn_branch_target(insn, a));
        if (link) store32(layout_.regs + reg_lr, c32(a + 4));
        llvm::Value* condition = insn.id == op::bc ? branch_condition(w) : nullptr;
        if (!link) {
            if (!condition) {
                emit_branch_to(target);
            } else {
                auto* taken = llvm::BasicBlock::Create(c_, "", function_);
                auto* other = llvm::BasicBlock::Create(c_, "", function_);
                b_.CreateCondBr(condition, taken, other);
                b_.SetInsertPoint(taken);
                emit_branch_to(target);
                b_.SetInsertPoint(other);
                emit_branch_to(a + 4);
            }
            return;
        }
        if (target != a + 4) {
            if (!condition) {
                emit_call(target, a + 4);
            } else {
                auto* call = llvm::BasicBlock::Create(c_, "", function_);
                auto* after = llvm::BasicBlock::Create(c_, "", function_);
                b_.CreateCondBr(condition, call, after);
                b_.SetInsertPoint(call);
                emit_call(target, a + 4);
                if (!b_.GetInsertBlock()->getTerminator()) b_.CreateBr(after);
                b_.SetInsertPoint(after);
            }
        }
        record_return_site(a + 4);
        return;
    }

    // bcctr, bclr and their linking forms.
    std::uint32_t reg = insn.id == op::bcctr ? reg_ctr : reg_lr;
    if (link) {
        llvm::Value* target = b_.CreateAnd(load32(layout_.regs + reg), c32(~3u));
        store32(layout_.regs + reg_lr, c32(a + 4));
        llvm::Value* condition = branch_condition(w);
        llvm::BasicBlock* after = nullptr;
        if (condition) {
            auto* call = llvm::BasicBlock::Create(c_, "", function_);
            after = llvm::BasicBlock::Create(c_, "", function_);
            b_.CreateCondBr(condition, call, after);
            b_.SetInsertPoint(call);
        }
        push_return(a + 4);
        call_helper("qrd_call", b_.getVoidTy(), {target});
        pop_return();
        emit_return_check(a + 4);
        if (after) {
            b_.CreateBr(after);
            b_.SetInsertPoint(after);
        }
        record_return_site(a + 4);
        return;
    }
    llvm::Value* value = load32(layout_.regs + reg);
    llvm::Value* condition = branch_condition(w);
    if (!condition) {
        block_exit(*block_, value, false);
        return;
    }
    auto* taken = llvm::BasicBlock::Create(c_, "", function_);
    auto* other = llvm::BasicBlock::Create(c_, "", function_);
    b_.CreateCondBr(condition, taken, other);
    b_.SetInsertPoint(taken);
    block_exit(*block_, value, true);
    b_.SetInsertPoint(other);
    emit_branch_to(a + 4);
}

void FunctionTranslator::block_exit(const recomp::CodeBlock& block, llvm::Value* value, bool conditional) {
    switch (static_cast<recomp::FlowKind>(block.flow)) {
    case recomp::FlowKind::jump:
    case recomp::FlowKind::tail_call:
        if (!block.successors.empty()) {
            emit_branch_to(block.successors.front());
            return;
        }
        break;
    case recomp::FlowKind::return_:
        store32(layout_.return_target, value);
        b_.CreateRetVoid();
        return;
    case recomp::FlowKind::jump_table: {
        llvm::Value* target = b_.CreateAnd(value, c32(~3u));
        auto* fallback = llvm::BasicBlock::Create(c_, "", function_);
        auto* sw = b_.CreateSwitch(target, fallback);
        std::size_t n = block.successors.size();
        if (conditional && n > 0) --n;  // the last successor is the fall-through
        for (std::size_t i = 0; i < n; ++i) {
            std::uint32_t t = block.successors[i];
            auto found = labels_.find(t);
            if (found != labels_.end()) {
                sw->addCase(c32(t), found->second);
            } else {
                auto* far = llvm::BasicBlock::Create(c_, "", function_);
                sw->addCase(c32(t), far);
                b_.SetInsertPoint(far);
                emit_branch_to(t);
            }
        }
        index_cases(sw);
        b_.SetInsertPoint(fallback);
        emit_jump(target);
        return;
    }
    default: break;
    }
    emit_jump(b_.CreateAnd(value, c32(~3u)));
}

void FunctionTranslator::emit_branch_to(std::uint32_t target) {
    auto found = labels_.find(target);
    if (found != labels_.end()) {
        b_.CreateBr(found->second);
        return;
    }
    if (pieces_ && block_set_.count(target)) {
        go_on_in_piece(target);
        return;
    }
    if (region_->functions.count(target)) {
        llvm::CallInst* call = b_.CreateCall(guest_function(target), {ctx_});
        call->setTailCallKind(llvm::CallInst::TCK_MustTail);
        b_.CreateRetVoid();
        return;
    }
    emit_jump(c32(target));
}

void FunctionTranslator::emit_jump(llvm::Value* target) {
    auto* call = llvm::cast<llvm::CallInst>(call_helper("qrd_jump", b_.getVoidTy(), {target}));
    call->setTailCall();
    b_.CreateRetVoid();
}

// The stack of return addresses is bounded; past its capacity only the depth counts.
void FunctionTranslator::push_return(std::uint32_t r) {
    llvm::Value* depth = load64(layout_.return_depth);
    auto* store = llvm::BasicBlock::Create(c_, "", function_);
    auto* join = llvm::BasicBlock::Create(c_, "", function_);
    b_.CreateCondBr(b_.CreateICmpULT(depth, b_.getInt64(layout_.return_capacity)), store, join);
    b_.SetInsertPoint(store);
    llvm::Value* slot = b_.CreateAdd(b_.getInt64(layout_.return_stack), b_.CreateShl(depth, 2));
    tag(b_.CreateStore(c32(r), b_.CreateInBoundsGEP(i8_, ctx_, slot)), tbaa_return_stack_);
    b_.CreateBr(join);
    b_.SetInsertPoint(join);
    store64(layout_.return_depth, b_.CreateAdd(depth, b_.getInt64(1)));
}

void FunctionTranslator::pop_return() {
    store64(layout_.return_depth, b_.CreateSub(load64(layout_.return_depth), b_.getInt64(1)));
}

void FunctionTranslator::emit_call(std::uint32_t target, std::uint32_t r) {
    push_return(r);
    forget_cr_bits();
    if (region_->functions.count(target)) b_.CreateCall(guest_function(target), {ctx_});
    else call_helper("qrd_call", b_.getVoidTy(), {c32(target)});
    pop_return();
    emit_return_check(r);
}

void FunctionTranslator::emit_return_check(std::uint32_t r) {
    auto* check = llvm::BasicBlock::Create(c_, "", function_);
    auto* leave = llvm::BasicBlock::Create(c_, "", function_);
    auto* join = llvm::BasicBlock::Create(c_, "", function_);
    rare_branch(b_.CreateICmpNE(load32(layout_.return_target), c32(r)), check, join);
    b_.SetInsertPoint(check);
    llvm::Value* outer = call_helper("qrd_follow_return", i32_, {c32(r)});
    b_.CreateCondBr(b_.CreateICmpNE(outer, c32(0)), leave, join);
    b_.SetInsertPoint(leave);
    b_.CreateRetVoid();
    b_.SetInsertPoint(join);
}

}  // namespace jit
