// Innermost loops that call nothing but the slow tick run in two copies. Where an iteration starts,
// one test finds whether the time counter, plus the cost of every block of the loop, stays below
// the time limit: then no block of this iteration can reach it, and the iteration runs in the copy
// without time checks; else it runs in the one with them. Nothing in such an iteration can move the
// limit, so the slow tick comes at the block where it always came.
#include <llvm/IR/CFG.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/Transforms/Utils/BasicBlockUtils.h>
#include <llvm/Transforms/Utils/Cloning.h>
#include <llvm/Transforms/Utils/SSAUpdater.h>
#include <llvm/Transforms/Utils/ValueMapper.h>

#include "jit/translator.hpp"

namespace jit {

namespace {

// The copies add code to compile: loops of more LLVM blocks than this keep one copy.
constexpr std::size_t most_blocks = 64;


}  // namespace

void FunctionTranslator::fast_iterations() {
    if (time_checks_.empty()) return;
    auto only_ticks = [](const llvm::BasicBlock& bb) {
        for (const llvm::Instruction& i : bb)
            if (auto* call = llvm::dyn_cast<llvm::CallInst>(&i))
                if (!llvm::isa<llvm::IntrinsicInst>(call) && !is_slow_tick(*call)) return false;
        return true;
    };
    std::set<const llvm::BasicBlock*> headers;
    for (const LoopRegion& loop : loops_) headers.insert(loop.header);
    std::set<const llvm::BasicBlock*> labels;
    for (auto& [start, bb] : labels_) labels.insert(bb);

    for (std::size_t k = 0; k < loops_.size(); ++k) {
        LoopRegion& loop = loops_[k];
        if (loop.blocks.size() > most_blocks || !labels.count(loop.header)) continue;
        bool innermost = true, quiet = true;
        for (const llvm::BasicBlock* bb : loop.blocks) {
            if (bb != loop.header && headers.count(bb)) innermost = false;
            if (!only_ticks(*bb)) quiet = false;
        }
        if (!innermost || !quiet) continue;

        const std::vector<llvm::BasicBlock*> blocks = in_block_order(loop.blocks);
        // No block of an innermost loop runs twice in one iteration: their costs bound it.
        std::set<std::uint32_t> guest_blocks;
        for (llvm::BasicBlock* bb : blocks) {
            auto owner = guest_block_of_.find(bb);
            if (owner != guest_block_of_.end()) guest_blocks.insert(owner->second);
        }
        std::uint64_t most = 0;
        for (std::uint32_t start : guest_blocks) most += block_costs_.at(start);

        llvm::ValueToValueMapTy map;
        llvm::SmallVector<llvm::BasicBlock*, 16> copies;
        for (llvm::BasicBlock* bb : blocks) {
            llvm::BasicBlock* copy = llvm::CloneBasicBlock(bb, map, "", function_);
            map[bb] = copy;
            copies.push_back(copy);
        }
        llvm::remapInstructionsInBlocks(copies, map);
        const std::set<const llvm::BasicBlock*> copied(copies.begin(), copies.end());
        // Ways out of the loop gain the copies as predecessors.
        for (std::size_t i = 0; i < blocks.size(); ++i)
            for (llvm::BasicBlock* next : llvm::successors(copies[i])) {
                if (loop.blocks.count(next) || copied.count(next)) continue;
                for (llvm::PHINode& phi : next->phis()) {
                    llvm::Value* v = phi.getIncomingValueForBlock(blocks[i]);
                    auto mapped = map.find(v);
                    phi.addIncoming(mapped != map.end() ? static_cast<llvm::Value*>(mapped->second) : v, copies[i]);
                }
            }

        // A value of the loop used past its end (a register read before a branch out) comes from
        // either copy there.
        for (llvm::BasicBlock* bb : blocks)
            for (llvm::Instruction& i : *bb) {
                std::vector<llvm::Use*> outside;
                for (llvm::Use& u : i.uses()) {
                    // A phi uses its value at the end of the block it comes from.
                    auto* user = llvm::cast<llvm::Instruction>(u.getUser());
                    llvm::BasicBlock* at = user->getParent();
                    if (auto* phi = llvm::dyn_cast<llvm::PHINode>(user)) at = phi->getIncomingBlock(u);
                    if (loop.blocks.count(at) || copied.count(at)) continue;
                    outside.push_back(&u);
                }
                if (outside.empty()) continue;
                llvm::SSAUpdater ssa;
                ssa.Initialize(i.getType(), "");
                ssa.AddAvailableValue(bb, &i);
                ssa.AddAvailableValue(llvm::cast<llvm::BasicBlock>(static_cast<llvm::Value*>(map[bb])), map[&i]);
                for (llvm::Use* u : outside) ssa.RewriteUse(*u);
            }

        // Where each iteration starts: every way into the header but the resume switch's.
        auto* start = llvm::BasicBlock::Create(c_, "", function_);
        auto* fast_header = llvm::cast<llvm::BasicBlock>(static_cast<llvm::Value*>(map[loop.header]));
        {
            llvm::IRBuilder<> at(start);
            llvm::Value* counter = at.CreateLoad(i64_, slot(layout_.time_counter, i64_).cell);
            llvm::Value* limit = at.CreateLoad(i64_, slot(layout_.time_limit, i64_).cell);
            at.CreateCondBr(at.CreateICmpULT(at.CreateAdd(counter, at.getInt64(most)), limit), fast_header,
                            loop.header);
        }
        std::vector<llvm::BasicBlock*> into;
        for (llvm::BasicBlock* p : llvm::predecessors(loop.header))
            if (p != resume_ && p != start) into.push_back(p);
        for (llvm::BasicBlock* p : llvm::predecessors(fast_header))
            if (p != start) into.push_back(p);
        std::sort(into.begin(), into.end());
        into.erase(std::unique(into.begin(), into.end()), into.end());
        for (llvm::BasicBlock* p : into) {
            p->getTerminator()->replaceSuccessorWith(loop.header, start);
            p->getTerminator()->replaceSuccessorWith(fast_header, start);
        }

        // The copy's time checks go, with their ticks.
        std::vector<llvm::BasicBlock*> ticks;
        for (auto& [check, tick] : time_checks_) {
            auto mapped = map.find(check);
            if (mapped == map.end()) continue;
            auto* br = llvm::cast<llvm::BranchInst>(static_cast<llvm::Value*>(mapped->second));
            auto* fast_tick = llvm::cast<llvm::BasicBlock>(static_cast<llvm::Value*>(map[tick]));
            llvm::BasicBlock* go = br->getSuccessor(0) == fast_tick ? br->getSuccessor(1) : br->getSuccessor(0);
            fast_tick->removePredecessor(br->getParent());
            llvm::BranchInst::Create(go, br);
            br->eraseFromParent();
            ticks.push_back(fast_tick);
        }
        std::set<llvm::BasicBlock*> gone(ticks.begin(), ticks.end());
        for (llvm::BasicBlock* tick : ticks) llvm::DeleteDeadBlock(tick);

        // The copies belong to the loop and to the loops around it, and to their guest blocks.
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            if (gone.count(copies[i])) continue;
            auto owner = guest_block_of_.find(blocks[i]);
            if (owner != guest_block_of_.end()) guest_block_of_[copies[i]] = owner->second;
        }
        for (auto& [store, block] : std::map<const llvm::Instruction*, std::uint32_t>(ring_stores_)) {
            auto mapped = map.find(store);
            if (mapped != map.end()) ring_stores_.emplace(llvm::cast<llvm::Instruction>(mapped->second), block);
        }
        for (LoopRegion& around : loops_) {
            if (!around.blocks.count(loop.header)) continue;
            for (std::size_t i = 0; i < blocks.size(); ++i)
                if (!gone.count(copies[i])) around.blocks.insert(copies[i]);
            around.blocks.insert(start);
            if (around.header == loop.header) around.header = start;
        }
    }
}

}  // namespace jit
