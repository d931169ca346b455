// The ring of recent blocks inside loops that call nothing but the slow tick: each block shifts its
// index into a 64-bit history held in a host register instead of storing its address into the
// ring, and the ring gets the history's entries written out wherever anything can look at it:
// before each slow tick and on every way out of the loop. What the ring holds at those places is
// what the stores at every block would have left there.
#include <llvm/IR/CFG.h>
#include <llvm/Support/ModRef.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/Transforms/Utils/Local.h>

#include "jit/translator.hpp"

namespace jit {

namespace {

// The one call a loop may hold without ending the deferral: the slow tick on each block's rare
// side, which gets the ring written out before it. Loops with memory accesses keep the stores:
// their rare sides are many, and the history's register costs them more than the stores.
bool slow_tick(const llvm::CallInst& call) {
    const llvm::Function* f = call.getCalledFunction();
    return f && f->getName() == "qrd_slow_tick";
}

}  // namespace

bool FunctionTranslator::writes_out_ring(const llvm::CallInst& call) {
    const llvm::Function* f = call.getCalledFunction();
    return f && f->getName() == ring_flush_name;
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

void FunctionTranslator::defer_ring_in_loops(const recomp::CodeFunction& function) {
    // Index 15 marks the start of the history.
    if (ring_stores_.empty() || loops_.empty() || function.blocks.size() > 15) return;
    // Which loops: the outermost ones that call nothing else.
    std::vector<const LoopRegion*> chosen;
    std::set<const llvm::BasicBlock*> covered;
    for (const LoopRegion& loop : loops_) {
        if (covered.count(loop.header)) continue;
        bool quiet = true;
        for (const llvm::BasicBlock* bb : loop.blocks)
            for (const llvm::Instruction& i : *bb)
                if (auto* call = llvm::dyn_cast<llvm::CallInst>(&i))
                    if (!llvm::isa<llvm::IntrinsicInst>(call) && !slow_tick(*call)) quiet = false;
        if (!quiet) continue;
        chosen.push_back(&loop);
        covered.insert(loop.blocks.begin(), loop.blocks.end());
    }
    if (chosen.empty()) return;

    // The function's block addresses by index, in its block order.
    std::vector<llvm::Constant*> addresses;
    std::map<std::uint32_t, std::uint64_t> index;
    for (std::uint32_t start : function.blocks) {
        index.emplace(start, addresses.size());
        addresses.push_back(c32(start));
    }
    auto* table_type = llvm::ArrayType::get(i32_, addresses.size());
    auto* table = new llvm::GlobalVariable(module_, table_type, true, llvm::GlobalValue::PrivateLinkage,
                                           llvm::ConstantArray::get(table_type, addresses),
                                           function_->getName() + "_blocks");

    llvm::AllocaInst* count = slot(layout_.executed_blocks, i64_).cell;
    llvm::AllocaInst* offset = ring_offset_slot().cell;
    llvm::IRBuilder<> top(entry_start_);
    llvm::AllocaInst* history = top.CreateAlloca(i64_);
    auto mark_whole = [&](llvm::IRBuilder<>& at) { at.CreateStore(at.getInt64(~0ull), history); };
    {
        llvm::IRBuilder<> at(function_->getEntryBlock().getTerminator());
        mark_whole(at);
    }
    auto write_out = [&](llvm::IRBuilder<>& at) {
        llvm::Value* p = at.CreateAdd(at.CreateTrunc(at.CreateLoad(i64_, count), i32_), at.CreateLoad(i32_, offset));
        at.CreateCall(ring_flush_function(), {ctx_, at.CreateLoad(i64_, history), p, table});
    };
    auto on_edge = [&](llvm::BasicBlock* from, llvm::BasicBlock* to) {
        auto* edge = llvm::BasicBlock::Create(c_, "", function_);
        llvm::BranchInst::Create(to, edge);
        from->getTerminator()->replaceSuccessorWith(to, edge);
        to->replacePhiUsesWith(from, edge);
        return edge;
    };
    // Blocks in the function's order, so that the objects are the same on every run.
    std::map<const llvm::BasicBlock*, std::size_t> position;
    for (llvm::BasicBlock& bb : *function_) position.emplace(&bb, position.size());

    for (const LoopRegion* loop : chosen) {
        std::vector<llvm::BasicBlock*> blocks;
        for (const llvm::BasicBlock* bb : loop->blocks) blocks.push_back(const_cast<llvm::BasicBlock*>(bb));
        std::sort(blocks.begin(), blocks.end(), [&](auto* x, auto* y) { return position[x] < position[y]; });
        std::vector<std::pair<llvm::BasicBlock*, llvm::BasicBlock*>> ins, outs;
        for (llvm::BasicBlock* p : llvm::predecessors(loop->header))
            if (!loop->blocks.count(p) && p != resume_) ins.emplace_back(p, loop->header);
        std::vector<llvm::CallInst*> calls;
        for (llvm::BasicBlock* bb : blocks) {
            for (llvm::BasicBlock* next : llvm::successors(bb))
                if (!loop->blocks.count(next)) outs.emplace_back(bb, next);
            for (llvm::Instruction& i : *bb)
                if (auto* call = llvm::dyn_cast<llvm::CallInst>(&i))
                    if (!llvm::isa<llvm::IntrinsicInst>(call)) calls.push_back(call);
        }
        auto by_position = [&](const auto& x, const auto& y) {
            return std::pair(position[x.first], position[x.second]) < std::pair(position[y.first], position[y.second]);
        };
        for (auto* list : {&ins, &outs}) {
            std::sort(list->begin(), list->end(), by_position);
            list->erase(std::unique(list->begin(), list->end()), list->end());
        }
        for (auto [from, to] : ins) {
            llvm::IRBuilder<> at(on_edge(from, to)->getTerminator());
            mark_whole(at);
        }
        for (auto [from, to] : outs) {
            llvm::IRBuilder<> at(on_edge(from, to)->getTerminator());
            write_out(at);
        }
        for (llvm::CallInst* call : calls) {
            llvm::IRBuilder<> before(call);
            write_out(before);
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
                llvm::IRBuilder<> at(&i);
                llvm::Value* h = at.CreateShl(at.CreateLoad(i64_, history), 4);
                at.CreateStore(at.CreateOr(h, at.getInt64(index.at(found->second))), history);
                ring_stores_.erase(found);
                llvm::Value* address = llvm::cast<llvm::StoreInst>(i).getPointerOperand();
                i.eraseFromParent();
                llvm::RecursivelyDeleteTriviallyDeadInstructions(address);
            }
    }
}

}  // namespace jit
