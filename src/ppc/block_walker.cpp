// The block walker: the inner loop of the analysis. It follows straight-line code with the abstract
// register state, leaves one record per instruction, queues branch targets, registers call targets as
// function entries, resolves jumps through CTR and LR by tracked values or jump tables, and lists what
// it cannot follow.
#include "ppc/analysis_state.hpp"

#include "ppc/code_shape.hpp"

#include <algorithm>

namespace recomp {
namespace {

using namespace field;

// The highest word address. Adding 4 to it wraps to 0, so code that steps forward has to test for
// it.
constexpr std::uint32_t last_word = 0xfffffffc;

// False for a misaligned address too, because read_word reports that as absent.
bool readable(const AnalysisState& s, std::uint32_t address) { return has_value(s.image.read_word(address)); }

// Collects the targets of a jump table in table order, duplicates included. With a bounded table
// the size is known, so a bad entry is reported and skipped. Otherwise the size is a guess and the
// first bad entry is taken as the end of the table, without a report. An empty result tells the
// caller that the jump is unresolved.
std::vector<std::uint32_t> read_table(AnalysisState& s, std::uint32_t site, const RegValue& v) {
    std::vector<std::uint32_t> targets;
    if (v.stride == 0 || v.stride % 4) return targets;
    const std::uint32_t max = s.options.max_table_entries;
    // The option's limit applies to unbounded tables alone. With a limit of 1024, an unbounded
    // count of 0 or 4096 gives 1024, while a bounded count of 4096 stays 4096.
    const std::uint32_t n = v.bounded ? v.count : v.count == 0 ? max : std::min(v.count, max);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t e64 = std::uint64_t{v.value} + std::uint64_t{i} * v.stride;
        // The 64-bit sum cannot wrap, so a table near the top of the address space stops here
        // instead of carrying on at address 0. An entry at 0xfffffffc is the last whose four bytes
        // fit.
        if (e64 > 0xfffffffc) break;
        const auto e = static_cast<std::uint32_t>(e64);
        if (!v.bounded && i > 0 && s.table_bases.count(e)) break;  // the next table starts here
        const std::uint64_t w = s.image.read_word_unaligned(e);
        if (!has_value(w)) {
            if (!v.bounded) break;
            s.problem(ProblemKind::bad_table_entry, site, e);
            continue;
        }
        if (!looks_like_code(s.image, value_of(w), false)) {
            if (!v.bounded) break;
            s.problem(ProblemKind::bad_table_entry, site, value_of(w));
            continue;
        }
        targets.push_back(value_of(w));
    }
    return targets;
}

void end_block(InsnRecord& r, FlowKind flow) {
    r.ends_block = 1;
    r.flow = static_cast<std::uint8_t>(flow);
}

// Must run after track_instruction, so that it sees the values the instruction left behind. Both
// fields are checked because the destination depends on the form: addi writes rd, while rlwinm and
// the logical instructions write ra. Constants that do not point into a segment are ignored.
void note_pointer_registers(AnalysisState& s, const RegisterState& regs, std::uint32_t w) {
    for (unsigned reg : {rd(w), ra(w)}) {
        const RegValue& v = regs.gpr[reg];
        if (v.kind == ValueKind::constant && s.image.segment_at(v.value)) s.register_constants.insert(v.value);
    }
}

// The not-taken side of a conditional branch. After the last word of the address space there is
// nothing to fall into; the walk reports leaving the image when it gets there.
void fall_through(AnalysisState& s, InsnRecord& r, std::uint32_t a) {
    if (a == last_word) return;
    r.successors.push_back(a + 4);
    s.mark_block_start(a + 4);
}

}  // namespace

// Registers a function entry and queues it once. The first caller for an address decides its kind;
// a later one can only supply a name that was still empty. The walk of an entry starts from a
// fresh register state, since its callers may arrive with different values.
void add_entry(AnalysisState& s, std::uint32_t address, EdgeKind kind, const std::string& name) {
    auto [it, added] = s.entries.try_emplace(address);
    if (added) {
        it->second.entry = address;
        it->second.kind = static_cast<std::uint8_t>(kind);
        it->second.name = name;
        s.mark_block_start(address);
        s.worklist.push_back({address, RegisterState{}});
    } else if (it->second.name.empty() && !name.empty()) {
        it->second.name = name;
    }
}

// Walks forward from a until the flow ends or reaches a word that already has a record. Each word
// is recorded once, with the register state of the first path to get there; later paths do not
// revise it. Calls and the not-taken side of conditional branches continue in this loop, while
// taken targets go to the worklist. The state is passed by value, so changes here do not reach
// other queued paths.
void walk_block(AnalysisState& s, std::uint32_t a, RegisterState regs) {
    bool after_call = false;
    for (bool first = true;; a += 4, first = false) {
        // Past the last word of the address space the walk has left the image: it must not wrap
        // into whatever code lies at 0.
        const bool wrapped = a == 0 && !first;
        const std::uint32_t slot = wrapped ? WordIndex::none : s.index.slot(a);
        // This is also what ends loops in the guest code: the target of a backward branch already
        // has its record.
        if (slot != WordIndex::none && s.record_of[slot] != WordIndex::none) return;  // walked before
        if (slot == WordIndex::none) {  // the next instruction lies outside the image
            // A conditional branch in the last word has already ended its block and keeps its own
            // flow kind. After a wrap, a - 4 is 0xfffffffc again, so the lookup still finds the
            // preceding instruction.
            if (InsnRecord* prev = s.record_at(a - 4); prev && !prev->ends_block) end_block(*prev, FlowKind::out_of_image);
            s.problem(ProblemKind::target_outside, a - 4, a);
            return;
        }
        const DecodedInsn insn = decode(value_of(s.image.read_word(a)));
        // The index has to be taken before the push, while the size still equals the position of
        // the new record.
        s.record_of[slot] = static_cast<std::uint32_t>(s.records.size());
        s.records.push_back({});
        // Nothing further down in this iteration may append to s.records while r is in use, as
        // growth could move the record.
        InsnRecord& r = s.records.back();
        r.address = a;
        const std::uint32_t w = insn.word;

        if (insn.id == op::invalid) {
            end_block(r, FlowKind::invalid);
            // An invalid word right after a call gets its own problem kind, since it may simply
            // mean that the callee does not return.
            s.problem(after_call ? ProblemKind::invalid_after_call : ProblemKind::invalid_instruction, a, 0);
            return;
        }

        bool is_call = false;
        switch (insn.id) {
        case op::b:
        case op::bc: {
            const std::uint32_t t = value_of(insn_branch_target(insn, a));
            const unsigned bo = rd(w);
            // In BO, 0x10 means the condition is ignored and 0x04 that CTR is left alone; with
            // both set the branch is always taken. BO 20 (0x14) passes this test, while BO 12
            // (tests a CR bit) and BO 16 (decrements CTR) do not.
            const bool always = insn.id == op::b || (bo & 0x14) == 0x14;
            if (!lk(w) && always) {
                end_block(r, FlowKind::jump);
                if (readable(s, t)) {
                    r.successors.push_back(t);
                    s.mark_block_start(t);
                    // A direct jump stays within the function, so the target inherits the tracked
                    // registers.
                    s.worklist.push_back({t, regs});
                } else {
                    s.problem(ProblemKind::target_outside, a, t);
                }
                return;
            }
            if (!lk(w)) {
                end_block(r, FlowKind::branch);
                // The branch decrements CTR, so a tracked value no longer holds. This comes before
                // the copy below so that both sides forget it.
                if (!(bo & 0x04)) regs.ctr = RegValue::unknown();
                RegisterState taken = regs;
                if (!(bo & 0x10)) {
                    // BO bit 0x08 says whether the branch is taken on a set or a clear CR bit, and
                    // the ra field holds the number of that bit. The two sides learn opposite
                    // facts: with BO 12 the taken path knows the bit is set and the fall-through
                    // path knows it is clear.
                    const bool on_set = bo & 0x08;
                    refine_on_branch(taken, ra(w), on_set);
                    refine_on_branch(regs, ra(w), !on_set);
                }
                if (readable(s, t)) {
                    r.successors.push_back(t);
                    s.mark_block_start(t);
                    s.worklist.push_back({t, std::move(taken)});
                } else {
                    s.problem(ProblemKind::target_outside, a, t);
                }
                fall_through(s, r, a);
                break;
            }
            if (t == a + 4) {  // reads the program counter into LR: not a call
                regs.lr = RegValue::constant(a + 4);
                break;
            }
            if (readable(s, t)) {
                r.calls.push_back(t);
                add_entry(s, t, EdgeKind::call, {});
            } else {
                s.problem(ProblemKind::target_outside, a, t);
            }
            // The walk goes on at the return address, where values held before the call may have
            // been changed by the callee.
            reset_after_call(regs);
            is_call = true;
            break;
        }
        case op::bcctr:
        case op::bclr: {
            const bool via_ctr = insn.id == op::bcctr;
            RegValue v = via_ctr ? regs.ctr : regs.lr;
            // Tracked values come first. The pattern match over the preceding words is a fallback
            // for when tracking yields neither a constant nor a table, and if it fails v keeps its
            // kind, which the return test below relies on.
            if (v.kind == ValueKind::untouched || v.kind == ValueKind::unknown || v.kind == ValueKind::loaded)
                if (auto m = match_table_pattern(s.image, a, via_ctr ? TableVia::ctr : TableVia::lr)) v = *m;
            const bool always = (rd(w) & 0x14) == 0x14;
            if (!lk(w)) {
                r.ends_block = 1;
                if (v.kind == ValueKind::constant) {
                    r.flow = static_cast<std::uint8_t>(FlowKind::jump);
                    if (readable(s, v.value)) {
                        r.successors.push_back(v.value);
                        // Unlike a direct branch, a jump to a computed constant makes its target a
                        // function entry, walked with fresh registers.
                        add_entry(s, v.value, EdgeKind::constant_jump, {});
                    } else {
                        s.problem(ProblemKind::target_outside, a, v.value);
                    }
                } else if (v.kind == ValueKind::table_load) {
                    std::vector<std::uint32_t> targets = read_table(s, a, v);
                    if (!targets.empty()) {
                        r.flow = static_cast<std::uint8_t>(FlowKind::jump_table);
                        for (std::uint32_t t : targets) {
                            r.successors.push_back(t);
                            s.mark_block_start(t);
                            // Table targets are blocks of this function, not entries, but they
                            // start without the register values known here.
                            s.worklist.push_back({t, RegisterState{}});
                        }
                        // The fifth value is 0 for a jump and 1 for a call through a table. The
                        // targets are moved out, so this has to follow the loop that reads them.
                        s.tables.push_back({a, v.value, v.stride, v.bounded, 0, std::move(targets)});
                    } else {
                        r.flow = static_cast<std::uint8_t>(FlowKind::indirect);
                        s.problem(ProblemKind::unresolved_jump, a, 0);
                    }
                } else if (!via_ctr && (v.kind == ValueKind::untouched || v.kind == ValueKind::loaded)) {
                    // LR still holds what it had on entry, or was reloaded from memory as an
                    // epilogue does, so the branch goes back to the caller.
                    r.flow = static_cast<std::uint8_t>(FlowKind::return_);
                } else {
                    r.flow = static_cast<std::uint8_t>(FlowKind::indirect);
                    s.problem(ProblemKind::unresolved_jump, a, 0);
                }
                // A conditional form such as beqlr ends the block but not the walk, which
                // continues with the next word.
                if (always) return;
                fall_through(s, r, a);
                break;
            }
            if (v.kind == ValueKind::constant) {
                if (readable(s, v.value)) {
                    r.calls.push_back(v.value);
                    add_entry(s, v.value, EdgeKind::call, {});
                } else {
                    s.problem(ProblemKind::target_outside, a, v.value);
                }
            } else if (v.kind == ValueKind::table_load) {
                std::vector<std::uint32_t> targets = read_table(s, a, v);
                if (!targets.empty()) {
                    for (std::uint32_t t : targets) {
                        // Tables often repeat a target, for instance for default cases. The call
                        // list holds each once, while the table record below keeps the repeats in
                        // order.
                        if (std::find(r.calls.begin(), r.calls.end(), t) == r.calls.end()) r.calls.push_back(t);
                        add_entry(s, t, EdgeKind::table_call, {});
                    }
                    s.tables.push_back({a, v.value, v.stride, v.bounded, 1, std::move(targets)});
                } else {
                    s.problem(ProblemKind::unresolved_call, a, 0);
                }
            } else {
                s.problem(ProblemKind::unresolved_call, a, 0);
            }
            reset_after_call(regs);
            is_call = true;
            break;
        }
        case op::rfi:
            end_block(r, FlowKind::rfi);
            // rfi continues at the address in SRR0. A known constant there is followed as an
            // entry; an unknown one is normal for a handler returning to interrupted code and is
            // not reported.
            if (regs.srr0.kind == ValueKind::constant) {
                const std::uint32_t c = regs.srr0.value;
                if (readable(s, c)) {
                    r.calls.push_back(c);
                    add_entry(s, c, EdgeKind::rfi, {});
                } else {
                    s.problem(ProblemKind::target_outside, a, c);
                }
            }
            return;
        case op::sc: break;
        case op::tw:
        case op::twi:
            // TO 31 traps on every comparison result, so nothing follows. Other values trap
            // conditionally and the walk goes on.
            if (rd(w) == 31) {
                end_block(r, FlowKind::trap);
                return;
            }
            break;
        default:
            track_instruction(regs, insn);
            if (s.options.scan_pointers) note_pointer_registers(s, regs, w);
            break;
        }
        // True just for the word directly after a call. A branch that only reads the program
        // counter leaves it false.
        after_call = is_call;
    }
}

}  // namespace recomp
