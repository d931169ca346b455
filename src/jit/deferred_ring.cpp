// The ring of recent blocks inside loops that call nothing on their common paths. In a loop whose
// blocks always run in one order they do nothing for it; in other loops that call nothing but the
// slow tick each block shifts its index into a 64-bit history held in a host register. Either way
// the ring gets its entries written out wherever anything can look at it: before each call on the
// loop's rare sides and on every way out. What the ring holds at those places is what the stores
// at every block would have left there.
#include <functional>

#include <llvm/IR/CFG.h>
#include <llvm/Support/ModRef.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/Transforms/Utils/Local.h>

#include "jit/translator.hpp"

namespace jit {

namespace {

// A loop whose blocks always run in one order needs no history: the count since the ring was last
// whole says how many of the cycle's blocks to write out, ending with the one that runs. There the
// memory helpers may sit on the rare sides too, and no host register is spent on every block.
bool cycle_helper(const llvm::CallInst& call) {
    const llvm::Function* f = call.getCalledFunction();
    if (!f) return false;
    llvm::StringRef n = f->getName();
    return n == "qrd_slow_tick" || n == "qrd_read8" || n == "qrd_read16" || n == "qrd_read32" ||
           n == "qrd_read64" || n == "qrd_write8" || n == "qrd_write16" || n == "qrd_write32" || n == "qrd_write64";
}

}  // namespace

bool FunctionTranslator::writes_out_ring(const llvm::CallInst& call) {
    const llvm::Function* f = call.getCalledFunction();
    return f && (f->getName() == ring_flush_name || f->getName() == ring_cycle_name);
}

// (ctx, history, position, table): writes the blocks of the history (four bits each, the newest
// lowest, indexes into table, up to the first 15, which marks the ring as whole before it) into the
// ring slots before position.
llvm::Function* FunctionTranslator::ring_flush_function() {
    if (llvm::Function* f = module_.getFunction(ring_flush_name)) return f;
    auto* type = llvm::FunctionType::get(b_.getVoidTy(), {ptr_, i64_, i32_, ptr_}, false);
    auto* f = llvm::Function::Create(type, llvm::GlobalValue::PrivateLinkage, ring_flush_name, module_);
    f->addFnAttr(llvm::Attribute::NoInline);
    f->addFnAttr(llvm::Attribute::NoUnwind);
    f->addFnAttr(llvm::Attribute::WillReturn);
    f->setMemoryEffects(llvm::MemoryEffects::argMemOnly());
    llvm::Value* ctx = f->getArg(0);
    llvm::Value* history = f->getArg(1);
    llvm::Value* position = f->getArg(2);
    llvm::Value* table = f->getArg(3);
    llvm::IRBuilder<> at(llvm::BasicBlock::Create(c_, "", f));
    auto* loop = llvm::BasicBlock::Create(c_, "", f);
    auto* write = llvm::BasicBlock::Create(c_, "", f);
    auto* done = llvm::BasicBlock::Create(c_, "", f);
    llvm::BasicBlock* start = at.GetInsertBlock();
    at.CreateBr(loop);
    at.SetInsertPoint(loop);
    llvm::PHINode* j = at.CreatePHI(i64_, 2);
    j->addIncoming(at.getInt64(0), start);
    llvm::Value* index = at.CreateAnd(at.CreateLShr(history, at.CreateShl(j, 2)), at.getInt64(15));
    at.CreateCondBr(at.CreateICmpEQ(index, at.getInt64(15)), done, write);
    at.SetInsertPoint(write);
    llvm::Value* address = at.CreateLoad(i32_, at.CreateInBoundsGEP(i32_, table, index));
    llvm::Value* slot = at.CreateAnd(at.CreateSub(position, at.CreateAdd(at.CreateTrunc(j, i32_), at.getInt32(1))),
                                     at.getInt32(15));
    llvm::Value* offset = at.CreateAdd(at.getInt64(layout_.recent_blocks), at.CreateShl(at.CreateZExt(slot, i64_), 2));
    tag(at.CreateStore(address, at.CreateInBoundsGEP(i8_, ctx, offset)), tbaa_ring_);
    llvm::Value* next = at.CreateAdd(j, at.getInt64(1));
    j->addIncoming(next, write);
    at.CreateCondBr(at.CreateICmpULT(next, at.getInt64(16)), loop, done);
    at.SetInsertPoint(done);
    at.CreateRetVoid();
    return f;
}

// (ctx, table, m, j, k, position): writes the last min(k, 16) blocks of the cycle table[0..m),
// which ended with table[j], into the ring slots before position.
llvm::Function* FunctionTranslator::ring_cycle_function() {
    if (llvm::Function* f = module_.getFunction(ring_cycle_name)) return f;
    auto* type = llvm::FunctionType::get(b_.getVoidTy(), {ptr_, ptr_, i64_, i64_, i64_, i32_}, false);
    auto* f = llvm::Function::Create(type, llvm::GlobalValue::PrivateLinkage, ring_cycle_name, module_);
    f->addFnAttr(llvm::Attribute::NoInline);
    f->addFnAttr(llvm::Attribute::NoUnwind);
    f->addFnAttr(llvm::Attribute::WillReturn);
    f->setMemoryEffects(llvm::MemoryEffects::argMemOnly());
    llvm::Value* ctx = f->getArg(0);
    llvm::Value* table = f->getArg(1);
    llvm::Value* m = f->getArg(2);
    llvm::Value* last = f->getArg(3);
    llvm::Value* k = f->getArg(4);
    llvm::Value* position = f->getArg(5);
    llvm::IRBuilder<> at(llvm::BasicBlock::Create(c_, "", f));
    auto* loop = llvm::BasicBlock::Create(c_, "", f);
    auto* done = llvm::BasicBlock::Create(c_, "", f);
    llvm::Value* most = at.CreateSelect(at.CreateICmpULT(k, at.getInt64(16)), k, at.getInt64(16));
    llvm::BasicBlock* start = at.GetInsertBlock();
    at.CreateCondBr(at.CreateICmpEQ(most, at.getInt64(0)), done, loop);
    at.SetInsertPoint(loop);
    llvm::PHINode* i = at.CreatePHI(i64_, 2);
    llvm::PHINode* j = at.CreatePHI(i64_, 2);
    i->addIncoming(at.getInt64(0), start);
    j->addIncoming(last, start);
    llvm::Value* address = at.CreateLoad(i32_, at.CreateInBoundsGEP(i32_, table, j));
    llvm::Value* slot = at.CreateAnd(at.CreateSub(position, at.CreateAdd(at.CreateTrunc(i, i32_), at.getInt32(1))),
                                     at.getInt32(15));
    llvm::Value* offset = at.CreateAdd(at.getInt64(layout_.recent_blocks), at.CreateShl(at.CreateZExt(slot, i64_), 2));
    tag(at.CreateStore(address, at.CreateInBoundsGEP(i8_, ctx, offset)), tbaa_ring_);
    llvm::Value* next_i = at.CreateAdd(i, at.getInt64(1));
    llvm::Value* next_j = at.CreateSelect(at.CreateICmpEQ(j, at.getInt64(0)), at.CreateSub(m, at.getInt64(1)),
                                          at.CreateSub(j, at.getInt64(1)));
    i->addIncoming(next_i, loop);
    j->addIncoming(next_j, loop);
    at.CreateCondBr(at.CreateICmpULT(next_i, most), loop, done);
    at.SetInsertPoint(done);
    at.CreateRetVoid();
    return f;
}

// The guest blocks of a loop in the one order they always run in, from its header's, or nothing
// when some block of it has more than one way on inside it.
std::vector<std::uint32_t> FunctionTranslator::loop_cycle(const LoopRegion& loop) const {
    std::set<std::uint32_t> inside;
    for (const llvm::BasicBlock* bb : loop.blocks) {
        auto owner = guest_block_of_.find(bb);
        if (owner == guest_block_of_.end()) return {};
        inside.insert(owner->second);
    }
    auto head = guest_block_of_.find(loop.header);
    if (head == guest_block_of_.end()) return {};
    std::vector<std::uint32_t> cycle{head->second};
    for (;;) {
        auto found = region_->analysis->blocks.find(cycle.back());
        if (found == region_->analysis->blocks.end()) return {};
        std::set<std::uint32_t> next;
        for (std::uint32_t s : found->second.successors)
            if (inside.count(s)) next.insert(s);
        if (next.size() != 1) return {};
        if (*next.begin() == cycle.front()) break;
        if (std::find(cycle.begin(), cycle.end(), *next.begin()) != cycle.end()) return {};
        cycle.push_back(*next.begin());
    }
    if (cycle.size() != inside.size()) return {};
    return cycle;
}

void FunctionTranslator::defer_ring_in_loops(const recomp::CodeFunction& function) {
    if (ring_stores_.empty() || loops_.empty()) return;
    // Which loops: the outermost ones whose blocks always run in one order and call nothing but
    // the helpers of their rare sides, or else call nothing but the slow tick (index 15 of the
    // history marks where it starts, so the function has at most 15 blocks). Loops with memory
    // accesses keep the stores unless they are cycles: their rare sides are many, and the
    // history's register cost them more than the stores.
    struct Chosen {
        const LoopRegion* loop;
        std::vector<std::uint32_t> cycle;  // empty: kept as a history
    };
    std::vector<Chosen> chosen;
    std::set<const llvm::BasicBlock*> covered;
    for (const LoopRegion& loop : loops_) {
        if (covered.count(loop.header)) continue;
        bool quiet = true, rare_only = true;
        for (const llvm::BasicBlock* bb : loop.blocks)
            for (const llvm::Instruction& i : *bb)
                if (auto* call = llvm::dyn_cast<llvm::CallInst>(&i)) {
                    if (llvm::isa<llvm::IntrinsicInst>(call)) continue;
                    quiet = quiet && is_slow_tick(*call);
                    rare_only = rare_only && cycle_helper(*call);
                }
        if (!rare_only) continue;
        std::vector<std::uint32_t> cycle = loop_cycle(loop);
        if (cycle.empty() && (!quiet || function.blocks.size() > 15)) continue;
        chosen.push_back({&loop, std::move(cycle)});
        covered.insert(loop.blocks.begin(), loop.blocks.end());
    }
    if (chosen.empty()) return;

    auto constant_table = [&](const std::vector<std::uint32_t>& blocks, const std::string& name) {
        std::vector<llvm::Constant*> addresses;
        for (std::uint32_t start : blocks) addresses.push_back(c32(start));
        auto* type = llvm::ArrayType::get(i32_, addresses.size());
        return new llvm::GlobalVariable(module_, type, true, llvm::GlobalValue::PrivateLinkage,
                                        llvm::ConstantArray::get(type, addresses), name);
    };
    llvm::AllocaInst* count = slot(layout_.executed_blocks, i64_).cell;
    llvm::AllocaInst* offset = ring_offset_slot().cell;
    auto position_now = [&](llvm::IRBuilder<>& at) {
        return at.CreateAdd(at.CreateTrunc(at.CreateLoad(i64_, count), i32_), at.CreateLoad(i32_, offset));
    };

    // A history: the function's blocks by index, in its block order, and the history itself,
    // marked whole at the function's entry.
    llvm::GlobalVariable* history_table = nullptr;
    llvm::AllocaInst* history = nullptr;
    std::map<std::uint32_t, std::uint64_t> history_index;
    if (std::any_of(chosen.begin(), chosen.end(), [](const Chosen& c) { return c.cycle.empty(); })) {
        std::vector<std::uint32_t> blocks(function.blocks.begin(), function.blocks.end());
        for (std::uint32_t start : blocks) history_index.emplace(start, history_index.size());
        history_table = constant_table(blocks, function_->getName().str() + "_blocks");
        history = llvm::IRBuilder<>(entry_start_).CreateAlloca(i64_);
        llvm::IRBuilder<> at(function_->getEntryBlock().getTerminator());
        at.CreateStore(at.getInt64(~0ull), history);
    }

    std::size_t cycles = 0;
    for (const Chosen& c : chosen) {
        const LoopRegion* loop = c.loop;
        // What the loop keeps, and how it writes it out at a place of a guest block.
        std::function<void(llvm::IRBuilder<>&)> mark_whole;
        std::function<void(llvm::IRBuilder<>&, std::uint32_t)> write_out;
        if (c.cycle.empty()) {
            mark_whole = [&](llvm::IRBuilder<>& at) { at.CreateStore(at.getInt64(~0ull), history); };
            write_out = [&](llvm::IRBuilder<>& at, std::uint32_t) {
                at.CreateCall(ring_flush_function(), {ctx_, at.CreateLoad(i64_, history), position_now(at),
                                                      history_table});
            };
        } else {
            auto* table = constant_table(c.cycle, function_->getName().str() + "_cycle" + std::to_string(cycles++));
            llvm::AllocaInst* since = llvm::IRBuilder<>(entry_start_).CreateAlloca(i64_);
            {
                // A way in through the resume switch starts with the ring whole.
                llvm::IRBuilder<> at(function_->getEntryBlock().getTerminator());
                at.CreateStore(at.CreateLoad(i64_, count), since);
            }
            mark_whole = [&, since](llvm::IRBuilder<>& at) { at.CreateStore(at.CreateLoad(i64_, count), since); };
            write_out = [&, since, table, cycle = c.cycle](llvm::IRBuilder<>& at, std::uint32_t block) {
                auto j = std::find(cycle.begin(), cycle.end(), block) - cycle.begin();
                llvm::Value* n = at.CreateLoad(i64_, count);
                at.CreateCall(ring_cycle_function(),
                              {ctx_, table, at.getInt64(cycle.size()), at.getInt64(j),
                               at.CreateSub(n, at.CreateLoad(i64_, since)), position_now(at)});
            };
        }
        auto block_of = [&](const llvm::BasicBlock* bb) { return guest_block_of_.at(bb); };

        const std::vector<llvm::BasicBlock*> blocks = in_block_order(loop->blocks);
        const LoopEdges edges = loop_edges(*loop);
        std::vector<llvm::CallInst*> calls;
        for (llvm::BasicBlock* bb : blocks)
            for (llvm::Instruction& i : *bb)
                if (auto* call = llvm::dyn_cast<llvm::CallInst>(&i))
                    if (!llvm::isa<llvm::IntrinsicInst>(call)) calls.push_back(call);
        for (auto [from, to] : edges.in) {
            llvm::IRBuilder<> at(split_edge(from, to)->getTerminator());
            mark_whole(at);
        }
        for (auto [from, to] : edges.out) {
            std::uint32_t last = block_of(from);
            llvm::IRBuilder<> at(split_edge(from, to)->getTerminator());
            write_out(at, last);
        }
        for (llvm::CallInst* call : calls) {
            llvm::IRBuilder<> before(call);
            write_out(before, block_of(call->getParent()));
            // After the call, which may have run guest code of its own (an interrupt), the ring is
            // whole again as of the count it leaves.
            llvm::IRBuilder<> after(call->getNextNode());
            mark_whole(after);
        }
        for (llvm::BasicBlock* bb : blocks)
            for (auto it = bb->begin(); it != bb->end();) {
                llvm::Instruction& i = *it++;
                auto found = ring_stores_.find(&i);
                if (found == ring_stores_.end()) continue;
                if (c.cycle.empty()) {
                    llvm::IRBuilder<> at(&i);
                    llvm::Value* h = at.CreateShl(at.CreateLoad(i64_, history), 4);
                    at.CreateStore(at.CreateOr(h, at.getInt64(history_index.at(found->second))), history);
                }
                ring_stores_.erase(found);
                llvm::Value* address = llvm::cast<llvm::StoreInst>(i).getPointerOperand();
                i.eraseFromParent();
                llvm::RecursivelyDeleteTriviallyDeadInstructions(address);
            }
    }
}

}  // namespace jit
