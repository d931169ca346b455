// The top of the control-flow analysis: passes over the seeds, the forming of blocks and functions
// from the walker's per-instruction records, and pointer discovery. Each pass starts from nothing but
// the seed list and the known table bases, so the result always comes from one complete pass.
#include "ppc/analysis.hpp"

#include "ppc/analysis_state.hpp"
#include "ppc/code_shape.hpp"

#include <algorithm>
#include <set>
#include <tuple>

namespace recomp {
namespace {

// Turns a guest image and a list of seed addresses into basic blocks, functions, jump tables and
// problems. analyse_code fills an AnalysisState by draining its worklist through walk_block, then
// form_blocks groups the per-instruction records and form_functions assigns the blocks to entries.
// New table bases, and pointer targets when that scan is on, feed another full pass until nothing
// new turns up or 32 passes have run. The name arrays are indexed by a kind's number, so they must
// keep the order of their enums.
constexpr std::string_view edge_names[] = {"seed", "call", "table call", "constant jump", "rfi", "pointer"};
constexpr std::string_view flow_names[] = {"fallthrough", "jump",    "branch", "return",       "tail call", "jump table",
                                           "indirect",    "rfi",     "trap",   "invalid",      "out of image"};
constexpr std::string_view problem_names[] = {"invalid instruction",      "invalid instruction after a call",
                                              "target outside the image", "unresolved jump",
                                              "unresolved call",          "bad table entry"};

// N comes from the array itself, so the bound follows when a name is added. With the six edge
// names, kind 5 gives "pointer" and kind 6 gives "?".
template <std::size_t N>
std::string_view name_of(const std::string_view (&names)[N], std::uint8_t kind) {
    return kind < N ? names[kind] : "?";
}

void append_unique(std::vector<std::uint32_t>& list, std::uint32_t v) {
    if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
}

bool in_list(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// A block runs on over adjacent records until one ends it, the records run out, an address is
// skipped, or the next record is a block start. Blocks therefore never overlap.
std::map<std::uint32_t, CodeBlock> form_blocks(const AnalysisState& s) {
    // The records in ascending address order: slots already are.
    std::vector<std::uint32_t> order;
    order.reserve(s.records.size());
    for (std::uint32_t rec : s.record_of)
        if (rec != WordIndex::none) order.push_back(rec);

    std::map<std::uint32_t, CodeBlock> blocks;
    std::size_t i = 0;
    while (i < order.size()) {
        const InsnRecord* r = &s.records[order[i]];
        CodeBlock& b = blocks.emplace_hint(blocks.end(), r->address, CodeBlock{})->second;
        b.start = r->address;
        for (;;) {
            b.end = r->address + 4;
            // Calls are gathered from every record, because a call in mid-block does not end the
            // block; successors come only from the record that does.
            for (std::uint32_t c : r->calls) append_unique(b.calls, c);
            // Advancing before the exit tests leaves i on the next block's first record whichever
            // break is taken.
            ++i;
            if (r->ends_block) {
                b.flow = r->flow;
                for (std::uint32_t t : r->successors) append_unique(b.successors, t);
                break;
            }
            if (i == order.size()) break;
            const InsnRecord* n = &s.records[order[i]];
            // A gap in the addresses ends the block without a successor: records at 0x1000, 0x1004
            // and 0x1010 make one block ending at 0x1008 and another starting at 0x1010.
            if (n->address != r->address + 4) break;
            // The next instruction is entered from elsewhere too, so the block is cut here and the
            // fall into it becomes an explicit edge; without it the code below would be
            // unreachable from this block.
            if (s.is_block_start(n->address)) {
                append_unique(b.successors, n->address);
                break;
            }
            r = n;
        }
    }
    return blocks;
}

// Per function, the blocks reachable from its entry without entering another function. Blocks and
// entries are found through the word slots rather than the maps: this runs once per block per function.
void form_functions(const AnalysisState& s, std::map<std::uint32_t, CodeFunction>& entries,
                    std::map<std::uint32_t, CodeBlock>& blocks) {
    std::vector<CodeBlock*> block_list;
    block_list.reserve(blocks.size());
    std::vector<std::uint32_t> block_number(s.index.size(), WordIndex::none);
    for (auto& [start, b] : blocks) {  // every block starts at a record, so at a readable word
        block_number[s.index.slot(start)] = static_cast<std::uint32_t>(block_list.size());
        block_list.push_back(&b);
    }
    std::vector<std::uint8_t> is_entry(s.index.size(), 0);
    for (const auto& [entry, f] : entries)  // entries are made only at readable words
        if (const std::uint32_t slot = s.index.slot(entry); slot != WordIndex::none) is_entry[slot] = 1;
    // Gives none both for an unreadable address and for a word where no block starts, so the walk
    // below can drop either with one test.
    auto block_at = [&](std::uint32_t address) -> std::uint32_t {
        const std::uint32_t slot = s.index.slot(address);
        return slot == WordIndex::none ? WordIndex::none : block_number[slot];
    };
    auto entry_at = [&](std::uint32_t address) {
        const std::uint32_t slot = s.index.slot(address);
        return slot != WordIndex::none && is_entry[slot];
    };

    std::vector<std::uint32_t> stack, visited;
    // Storing the function's number instead of a flag saves clearing the array for each function,
    // and lets a block shared by two functions be visited once in each.
    std::vector<std::uint32_t> seen_by(block_list.size(), WordIndex::none);  // the function that visited it last
    std::uint32_t function = 0;
    for (auto& [entry, f] : entries) {
        stack.assign(1, entry);
        visited.clear();
        while (!stack.empty()) {
            const std::uint32_t at = stack.back();
            stack.pop_back();
            const std::uint32_t n = block_at(at);
            if (n == WordIndex::none || seen_by[n] == function) continue;
            seen_by[n] = function;
            visited.push_back(at);
            CodeBlock& b = *block_list[n];
            f.weight += b.words();
            // Another function's entry is not followed, which keeps its blocks out of this one.
            // The function's own entry may be pushed again by a loop; seen_by then stops it.
            for (std::uint32_t t : b.successors)
                if (t == entry || !entry_at(t)) stack.push_back(t);
            // A jump whose single successor is another function's entry is relabelled. The size
            // test relies on append_unique having merged repeated targets. The label sits on the
            // block itself, so it holds for every function sharing that block.
            if (b.flow == static_cast<std::uint8_t>(FlowKind::jump) && b.successors.size() == 1 &&
                b.successors[0] != entry && entry_at(b.successors[0]))
                b.flow = static_cast<std::uint8_t>(FlowKind::tail_call);
        }
        std::sort(visited.begin(), visited.end());
        f.blocks = visited;
        ++function;
    }
}

}  // namespace

// Gives each non-empty segment a run of consecutive slots in address order, which form_blocks
// relies on for its ascending walk. The extra slot per span covers a partial last word: 8 bytes
// take 3 slots, 6 bytes take 2.
WordIndex::WordIndex(const CodeImage& image) {
    for (const auto& seg : image.segments)
        if (!seg.bytes.empty()) spans_.push_back({seg.base, seg.end(), 0});
    std::sort(spans_.begin(), spans_.end(), [](const Span& a, const Span& b) { return a.base < b.base; });
    std::uint64_t next = 0;
    for (auto& s : spans_) {
        s.first = static_cast<std::uint32_t>(next);
        next += (s.end - s.base) / 4 + 1;
    }
    size_ = static_cast<std::uint32_t>(next);
}

std::string_view describe_edge_kind(std::uint8_t kind) { return name_of(edge_names, kind); }
std::string_view describe_flow_kind(std::uint8_t kind) { return name_of(flow_names, kind); }
std::string_view describe_code_problem(std::uint8_t kind) { return name_of(problem_names, kind); }

// Sums over blocks, which are disjoint; adding up function weights would count shared blocks more
// than once.
std::uint32_t CodeAnalysis::instruction_count() const {
    std::uint32_t n = 0;
    for (const auto& [start, b] : blocks) n += b.words();
    return n;
}

// upper_bound finds the first block starting after the address, so the one before it is the only
// candidate. The address may still lie in a gap behind that block, hence the final test.
const CodeBlock* CodeAnalysis::block_containing(std::uint32_t address) const {
    auto it = blocks.upper_bound(address);
    if (it == blocks.begin()) return nullptr;
    --it;
    return it->second.holds(address) ? &it->second : nullptr;
}

void analyse_code(CodeAnalysis& result, const CodeImage& image, std::span<const CodeSeed> seeds,
                  const AnalysisOptions& options) {
    // A private copy, since pointer discovery appends seeds for later passes.
    std::vector<CodeSeed> seed_list(seeds.begin(), seeds.end());
    std::set<std::uint32_t> seed_addresses;
    for (const auto& s : seed_list) seed_addresses.insert(s.address);

    std::vector<std::uint32_t> pointer_candidates;
    if (options.scan_pointers) {
        for (const auto& seg : image.segments) {
            // The second test skips a segment that a lookup at its own base does not return, such
            // as an empty one.
            if (!in_list(options.pointer_segments, seg.name) || image.segment_at(seg.base) != &seg) continue;
            // The counter is 64 bits wide because a segment may end at 2^32, where a 32-bit
            // address would wrap to 0.
            for (std::uint64_t p = seg.base; p + 4 <= seg.end(); p += 4) {
                const std::uint32_t v = value_of(image.read_word(static_cast<std::uint32_t>(p)));
                const CodeSegment* target = image.segment_at(v);
                if (target && in_list(options.pointer_segments, target->name)) pointer_candidates.push_back(v);
            }
        }
    }

    result = CodeAnalysis{};
    std::set<std::uint32_t> table_bases;
    const WordIndex index(image);

    for (int passes_left = 32; passes_left > 0; --passes_left) {
        AnalysisState state(image, options, table_bases, index);
        for (std::size_t i = 0; i < seed_list.size(); ++i) {
            const CodeSeed seed = seed_list[i];
            // A seed that is unaligned or outside the image is reported and makes no entry; the
            // remaining seeds are still walked.
            if (!has_value(image.read_word(seed.address))) {
                state.problem(ProblemKind::target_outside, seed.address, seed.address);
                continue;
            }
            add_entry(state, seed.address, static_cast<EdgeKind>(seed.kind), seed.name);
            while (!state.worklist.empty()) {
                // The item is moved out and popped first, so the walk may push to the worklist
                // without disturbing it.
                WorkItem item = std::move(state.worklist.back());
                state.worklist.pop_back();
                walk_block(state, item.address, item.state);
            }
        }

        std::map<std::uint32_t, CodeBlock> blocks = form_blocks(state);
        form_functions(state, state.entries, blocks);

        std::stable_sort(state.tables.begin(), state.tables.end(),
                         [](const JumpTable& a, const JumpTable& b) { return a.site < b.site; });
        auto key = [](const CodeProblem& p) { return std::tie(p.address, p.kind, p.target); };
        // Sorting on all three fields puts equal problems side by side, which std::unique needs to
        // drop the repeats.
        std::sort(state.problems.begin(), state.problems.end(),
                  [&](const CodeProblem& a, const CodeProblem& b) { return key(a) < key(b); });
        state.problems.erase(std::unique(state.problems.begin(), state.problems.end()), state.problems.end());

        // These moves come before the pointer step because consider looks candidates up in result,
        // not in state.
        result.blocks = std::move(blocks);
        result.functions = std::move(state.entries);
        result.tables = std::move(state.tables);
        result.problems = std::move(state.problems);

        bool changed = false;
        // The insert must run for every table, and |= does not short-circuit as || would.
        for (const auto& t : result.tables) changed |= table_bases.insert(t.base).second;
        if (options.scan_pointers) {
            auto consider = [&](std::uint32_t c) {
                if (seed_addresses.count(c) || result.functions.count(c)) return;
                const CodeSegment* seg = image.segment_at(c);
                if (!seg || !in_list(options.pointer_segments, seg->name)) return;
                // An address inside a known block is already accepted as code; any other must pass
                // the shape check. Alignment is tested first because block_containing works on
                // ranges and would accept 0x1002 in a block at 0x1000.
                const bool inside_block = (c & 3) == 0 && result.block_containing(c);
                if (!inside_block && !plausible_function_start(image, c)) return;
                seed_addresses.insert(c);
                seed_list.push_back({c, static_cast<std::uint8_t>(EdgeKind::pointer), {}});
                changed = true;
            };
            for (std::uint32_t c : pointer_candidates) consider(c);
            for (std::uint32_t c : state.register_constants) consider(c);
        }
        if (!changed) break;
    }
}

}  // namespace recomp
