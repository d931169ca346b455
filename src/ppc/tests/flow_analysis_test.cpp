// The control-flow analysis over hand-written shapes (fixtures/flow.s, assembled and linked by the real
// tools): jump tables bounded by a compare, found by pattern, or stopped by the next table; calls that
// split blocks, tail calls, calls that do not return, constant jumps through LR, rfi targets, traps and
// pointers in a RAM copy.
#include "ppc/analysis.hpp"

#include "ppc/tests/listing.hpp"
#include "ppc/tests/words.hpp"

#include <gtest/gtest.h>

using namespace recomp;

namespace {

// Runs the analysis over an assembled fixture, small hand-made images and random words, and checks
// the blocks, functions, tables and problems that come out. load_flow turns labels into seeds and
// analyse runs the walk with pointer discovery off or on. The FlowAnalysis suite does both once
// and shares the results read-only, so its tests look up labels instead of fixed addresses. The
// later tests build their own images, because they need exact addresses, such as the last word of
// the address space, or a chain of a chosen length.
struct Fixture {
    CodeImage image;
    std::map<std::string, std::uint32_t> sym;
    // at() throws for an unknown label, so a misspelt name stops the test instead of standing for
    // address 0.
    std::uint32_t operator[](const std::string& name) const { return sym.at(name); }
};

Fixture load_flow() {
    Fixture f;
    f.sym = ppc_test::read_symbols(ppc_test::fixture("flow.sym"));
    f.image.add_segment("ram", ppc_test::asm_base, ppc_test::read_bytes(ppc_test::fixture("flow.bin")));
    std::vector<std::pair<std::uint32_t, std::string>> seeds;
    for (const auto& [name, address] : f.sym)
        if (name.rfind("seed_", 0) == 0) seeds.push_back({address, name});
    // The symbol map is ordered by name. Sorting by address makes the seed order follow the code
    // and not the spelling of the labels.
    std::sort(seeds.begin(), seeds.end());
    for (const auto& [address, name] : seeds) f.image.seeds.push_back({address, 0, name});
    // Two extra seeds for the image's edges: the last instruction of the code, without a name, and
    // an address that no segment covers.
    f.image.seeds.push_back({f["end_of_code"], 0, ""});
    f.image.seeds.push_back({0x20000000, 0, "outside"});
    return f;
}

CodeAnalysis analyse(const Fixture& f, bool pointers) {
    AnalysisOptions options;
    // The segment list is filled in either way; this switch alone separates the two analyses.
    options.scan_pointers = pointers;
    options.pointer_segments = {"ram"};
    CodeAnalysis a;
    analyse_code(a, f.image, f.image.seeds, options);
    return a;
}

// Finds a table by the address of its dispatching branch. The pointer leads into a.tables and
// lives as long as the analysis does; null means that no table was recorded there, which callers
// assert against first.
const JumpTable* table_at(const CodeAnalysis& a, std::uint32_t site) {
    for (const auto& t : a.tables)
        if (t.site == site) return &t;
    return nullptr;
}

// Looks for an exact match of kind, address and target, so a problem reported at the right place
// with another target does not count.
bool has_problem(const CodeAnalysis& a, ProblemKind kind, std::uint32_t address, std::uint32_t target) {
    return std::find(a.problems.begin(), a.problems.end(),
                     CodeProblem{static_cast<std::uint8_t>(kind), address, target}) != a.problems.end();
}

// The address must be the start of a block. 0xff is no flow kind, so a missing block shows up as a
// failed comparison and not as an exception.
std::uint8_t flow_of(const CodeAnalysis& a, std::uint32_t start) {
    auto it = a.blocks.find(start);
    return it == a.blocks.end() ? 0xff : it->second.flow;
}

// The analysis stores its kinds as bytes, and a scoped enum does not convert by itself; F and E
// make the comparisons possible.
constexpr auto F = [](FlowKind k) { return static_cast<std::uint8_t>(k); };
constexpr auto E = [](EdgeKind k) { return static_cast<std::uint8_t>(k); };

class FlowAnalysis : public testing::Test {
protected:
    // Runs once before the first test of the suite, so the fixture is read and analysed a single
    // time for each setting.
    static void SetUpTestSuite() {
        fixture = new Fixture(load_flow());
        plain = new CodeAnalysis(analyse(*fixture, false));
        scanned = new CodeAnalysis(analyse(*fixture, true));
    }
    static void TearDownTestSuite() {
        delete plain;
        delete scanned;
        delete fixture;
    }
    static Fixture* fixture;
    static CodeAnalysis* plain;
    static CodeAnalysis* scanned;
    // These references are bound when a test object is constructed, which happens after
    // SetUpTestSuite, so the pointers are already set. Being const, they keep one test from
    // changing what the next one sees.
    const Fixture& f = *fixture;
    const CodeAnalysis& a = *plain;
};
Fixture* FlowAnalysis::fixture;
CodeAnalysis* FlowAnalysis::plain;
CodeAnalysis* FlowAnalysis::scanned;

TEST_F(FlowAnalysis, BoundedTableReadsExactlyItsEntries) {
    const JumpTable* t = table_at(a, f["bounded_dispatch"]);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->base, f["bounded_table"]);
    EXPECT_EQ(t->stride, 4u);
    EXPECT_EQ(t->bounded, 1);
    EXPECT_EQ(t->is_call, 0);
    EXPECT_EQ(t->targets, (std::vector<std::uint32_t>{f["bcase0"], f["bcase1"], f["bcase2"], f["bcase3"]}));
    // The dispatch label is on the branch at the end of its block, so the block is found by
    // containment and not by its start.
    const CodeBlock* dispatch = a.block_containing(f["bounded_dispatch"]);
    ASSERT_NE(dispatch, nullptr);
    EXPECT_EQ(dispatch->flow, F(FlowKind::jump_table));
    EXPECT_EQ(dispatch->successors, t->targets);
    EXPECT_EQ(flow_of(a, f["seed_bounded"]), F(FlowKind::branch));
    // Successors list the taken side first and then the next instruction. They are not sorted:
    // bounded_default lies after the case blocks.
    EXPECT_EQ(a.blocks.at(f["seed_bounded"]).successors,
              (std::vector<std::uint32_t>{f["bounded_default"], f["seed_bounded"] + 8}));

    const CodeFunction& fn = a.functions.at(f["seed_bounded"]);
    EXPECT_EQ(fn.kind, E(EdgeKind::seed));
    EXPECT_EQ(fn.name, "seed_bounded");
    EXPECT_EQ(fn.blocks, (std::vector<std::uint32_t>{f["seed_bounded"], f["seed_bounded"] + 8, f["bcase0"], f["bcase1"],
                                                     f["bcase2"], f["bcase3"], f["bounded_default"]}));
    EXPECT_EQ(fn.weight, 18u);  // 2 + 6 + 4 × 2 + 2
    // The cases are reached by a jump, so they stay blocks of the function and do not become
    // functions themselves.
    for (const char* c : {"bcase0", "bcase1", "bcase2", "bcase3"}) EXPECT_FALSE(a.functions.count(f[c])) << c;
}

TEST_F(FlowAnalysis, BoundedTableReportsBadEntries) {
    const JumpTable* t = table_at(a, f["bad_dispatch"]);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->bounded, 1);
    EXPECT_EQ(t->targets, (std::vector<std::uint32_t>{f["bcase0"]}));
    // A bad entry is left out of the targets and reported with the dispatch as address and the
    // entry's value as target, here not_code and 4.
    EXPECT_TRUE(has_problem(a, ProblemKind::bad_table_entry, f["bad_dispatch"], f["not_code"]));
    EXPECT_TRUE(has_problem(a, ProblemKind::bad_table_entry, f["bad_dispatch"], 4));
}

TEST_F(FlowAnalysis, PatternFindsTableWhenTrackingLostTheBase) {
    const JumpTable* t = table_at(a, f["pattern_dispatch"]);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->base, f["pattern_table"]);
    // bounded is 0 because no compare gave a size, so the table's end has to come from its
    // contents.
    EXPECT_EQ(t->bounded, 0);
    EXPECT_EQ(t->targets, (std::vector<std::uint32_t>{f["pcase0"], f["pcase1"], f["pcase2"]}));  // stops at the zero
}

TEST_F(FlowAnalysis, UnboundedTableStopsAtTheNextTable) {
    const JumpTable* first = table_at(a, f["first_dispatch"]);
    const JumpTable* second = table_at(a, f["second_dispatch"]);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The first dispatch is a call, so its targets become functions; the second is a jump. Without
    // the stop at the second table's base, the first would also take in acase2 and acase3 and turn
    // them into functions.
    EXPECT_EQ(first->is_call, 1);
    EXPECT_EQ(first->targets, (std::vector<std::uint32_t>{f["acase0"], f["acase1"]}));
    EXPECT_EQ(second->targets, (std::vector<std::uint32_t>{f["acase2"], f["acase3"]}));
    EXPECT_EQ(a.functions.at(f["acase0"]).kind, E(EdgeKind::table_call));
    EXPECT_EQ(a.functions.at(f["acase1"]).kind, E(EdgeKind::table_call));
    // Only reached as jump targets of the second table, acase2 and acase3 stay blocks of seed_adjacent.
    EXPECT_FALSE(a.functions.count(f["acase2"]));
    const auto& blocks = a.functions.at(f["seed_adjacent"]).blocks;
    EXPECT_NE(std::find(blocks.begin(), blocks.end(), f["acase3"]), blocks.end());
    // The targets of a table call are listed in the calling block like those of a direct call.
    EXPECT_EQ(a.blocks.at(f["seed_adjacent"]).calls, (std::vector<std::uint32_t>{f["acase0"], f["acase1"]}));
}

TEST_F(FlowAnalysis, CallsSplitBlocksAndTailCalls) {
    // A call into the middle of callee splits its block.
    const CodeBlock& head = a.blocks.at(f["callee"]);
    // The split leaves a head that ends where the new entry starts and falls through into it.
    // callee keeps that head alone, since a function's blocks stop at another function's entry.
    EXPECT_EQ(head.end, f["callee_mid"]);
    EXPECT_EQ(head.flow, F(FlowKind::fallthrough));
    EXPECT_EQ(head.successors, (std::vector<std::uint32_t>{f["callee_mid"]}));
    EXPECT_EQ(a.functions.at(f["callee"]).blocks, (std::vector<std::uint32_t>{f["callee"]}));
    EXPECT_EQ(a.functions.at(f["callee_mid"]).kind, E(EdgeKind::call));

    // beqlr returns and falls through; the b to another function's entry is a tail call.
    EXPECT_EQ(flow_of(a, f["callee_mid"]), F(FlowKind::return_));
    // A conditional return has the flow of a return and still one successor, the instruction after
    // it.
    EXPECT_EQ(a.blocks.at(f["callee_mid"]).successors, (std::vector<std::uint32_t>{f["tail_jump"]}));
    EXPECT_EQ(flow_of(a, f["tail_jump"]), F(FlowKind::tail_call));
    EXPECT_EQ(a.functions.at(f["callee_mid"]).blocks, (std::vector<std::uint32_t>{f["callee_mid"], f["tail_jump"]}));
    EXPECT_EQ(a.functions.at(f["tail_target"]).blocks, (std::vector<std::uint32_t>{f["tail_target"]}));
    // A jump to its own entry stays a jump.
    EXPECT_EQ(flow_of(a, f["noreturn"]), F(FlowKind::jump));

    // The word after the call that does not return.
    EXPECT_TRUE(has_problem(a, ProblemKind::invalid_after_call, f["after_noreturn"], 0));
    const CodeBlock& calls = a.blocks.at(f["seed_calls"]);
    // The invalid word belongs to the block, so it is included in the end and in the weight of 7.
    // Calls do not end a block, which is why one block lists all four targets in code order.
    EXPECT_EQ(calls.end, f["after_noreturn"] + 4);
    EXPECT_EQ(calls.flow, F(FlowKind::invalid));
    EXPECT_EQ(calls.calls,
              (std::vector<std::uint32_t>{f["callee"], f["callee_mid"], f["tail_target"], f["noreturn"]}));
    EXPECT_EQ(a.functions.at(f["seed_calls"]).weight, 7u);
}

TEST_F(FlowAnalysis, ProgramCounterReadsConstantJumpsRfiAndTraps) {
    const CodeBlock& misc = a.blocks.at(f["seed_misc"]);
    EXPECT_TRUE(misc.calls.empty());  // bl to the next word only reads the program counter
    EXPECT_EQ(misc.flow, F(FlowKind::branch));
    EXPECT_FALSE(a.functions.count(f["pc_read"]));
    const CodeBlock* blr = a.block_containing(f["misc_blr"]);
    ASSERT_NE(blr, nullptr);
    EXPECT_EQ(blr->flow, F(FlowKind::tail_call));  // a constant jump to another function's entry
    // The target is known from a constant placed in LR, so blr counts as a jump to it and not as a
    // return; the entry records how it was found.
    EXPECT_EQ(a.functions.at(f["lr_target"]).kind, E(EdgeKind::constant_jump));
    EXPECT_EQ(flow_of(a, f["lr_target"]), F(FlowKind::trap));
    const CodeBlock* rfi = a.block_containing(f["misc_rfi"]);
    ASSERT_NE(rfi, nullptr);
    EXPECT_EQ(rfi->flow, F(FlowKind::rfi));
    // The address that rfi resumes at is filed under calls, which makes it an entry of its own
    // instead of a block of this function.
    EXPECT_EQ(rfi->calls, (std::vector<std::uint32_t>{f["rfi_target"]}));
    EXPECT_EQ(a.functions.at(f["rfi_target"]).kind, E(EdgeKind::rfi));
    EXPECT_EQ(rfi->start, f["misc_rfi"] - 4);  // the conditional trap is an ordinary instruction
    // None of the special cases in this stretch of code may leave a problem behind.
    for (const auto& p : a.problems) EXPECT_FALSE(p.address >= f["seed_misc"] && p.address < f["ptr_function"]);
}

TEST_F(FlowAnalysis, EdgesOfTheImage) {
    // A seed outside the image has no instruction that leads to it, so its address serves as both
    // address and target of the problem.
    EXPECT_TRUE(has_problem(a, ProblemKind::target_outside, 0x20000000, 0x20000000));
    EXPECT_FALSE(a.functions.count(0x20000000));
    EXPECT_EQ(flow_of(a, f["end_of_code"]), F(FlowKind::out_of_image));
    // Here the address is the last instruction and the target the word after it, where the walk
    // would have gone next.
    EXPECT_TRUE(has_problem(a, ProblemKind::target_outside, f["end_of_code"], f["end_of_code"] + 4));
    // Sorted, without duplicates.
    for (std::size_t i = 1; i < a.problems.size(); ++i) {
        const auto& p = a.problems[i - 1];
        const auto& q = a.problems[i];
        // Strict comparison checks order and uniqueness at once, by address, then kind, then
        // target.
        EXPECT_TRUE(std::tie(p.address, p.kind, p.target) < std::tie(q.address, q.kind, q.target));
    }
    for (std::size_t i = 1; i < a.tables.size(); ++i) EXPECT_LT(a.tables[i - 1].site, a.tables[i].site);
}

TEST_F(FlowAnalysis, PointersInARamCopy) {
    // With the scan off, the function is unreachable, because nothing but a pointer leads to it.
    EXPECT_FALSE(a.functions.count(f["ptr_function"]));
    for (const auto& [entry, fn] : a.functions) EXPECT_NE(fn.kind, E(EdgeKind::pointer));

    const CodeAnalysis& s = *scanned;
    ASSERT_TRUE(s.functions.count(f["ptr_function"]));
    EXPECT_EQ(s.functions.at(f["ptr_function"]).kind, E(EdgeKind::pointer));
    // A pointer into a known block is taken without the shape check, and splits the block.
    ASSERT_TRUE(s.functions.count(f["ptr_inside"]));
    EXPECT_EQ(s.functions.at(f["ptr_inside"]).kind, E(EdgeKind::pointer));
    // The block that held the address now ends there, in the same way as a call into the middle of
    // a block splits it.
    EXPECT_EQ(s.blocks.at(f["seed_inside"]).end, f["ptr_inside"]);
    // Seeds and entries found otherwise keep their kind.
    EXPECT_EQ(s.functions.at(f["seed_bounded"]).kind, E(EdgeKind::seed));
    EXPECT_EQ(s.functions.at(f["callee"]).kind, E(EdgeKind::call));
}

TEST(FlowAnalysisSeeds, RepeatedAndLateSeedsKeepTheFirstKind) {
    // li r3, 1; bl +8; blr; blr: the call target is found before the second seed names it.
    CodeImage image;
    image.add_segment("ram", 0x1000, {0x38, 0x60, 0x00, 0x01, 0x48, 0x00, 0x00, 0x09, 0x4e, 0x80, 0x00, 0x20,
                                      0x4e, 0x80, 0x00, 0x20});
    // The first seed for 0x1000 has no name, so the first non-empty one, "first", is kept and
    // "second" is ignored. The seed at 0x100c adds a name to an entry that the call has already
    // created, and the kind stays call.
    const CodeSeed seeds[] = {{0x1000, 0, ""}, {0x1000, 0, "first"}, {0x100c, 0, "late"}, {0x1000, 0, "second"}};
    CodeAnalysis a;
    analyse_code(a, image, seeds, {});
    ASSERT_EQ(a.functions.size(), 2u);
    EXPECT_EQ(a.functions.at(0x1000).name, "first");
    EXPECT_EQ(a.functions.at(0x100c).kind, E(EdgeKind::call));
    EXPECT_EQ(a.functions.at(0x100c).name, "late");
    // Three instructions from 0x1000 and one at 0x100c; the repeated seeds add nothing to the
    // count.
    EXPECT_EQ(a.instruction_count(), 4u);
    EXPECT_EQ(a.block_containing(0x1004)->start, 0x1000u);
    // 0x1010 is one past the last word, and a block's end is not part of the block.
    EXPECT_EQ(a.block_containing(0x1010), nullptr);
    EXPECT_EQ(describe_flow_kind(10), "out of image");
    // Numbers without a kind give a question mark instead of reading past the names.
    EXPECT_EQ(describe_flow_kind(11), "?");
    EXPECT_EQ(describe_edge_kind(2), "table call");
    EXPECT_EQ(describe_code_problem(1), "invalid instruction after a call");
    EXPECT_EQ(describe_code_problem(6), "?");
}

TEST(FlowAnalysisSeeds, TargetsOutsideAndInvalidWords) {
    CodeImage image = ppc_test::image_of({
        {0x41827ffc, "beq 0x00008ffc"},     // 1000: taken side outside the image
        {0x48000005, "bl 0x00001008"},      // 1004: reads the program counter, no call
        {0x00000000, ".long 0x00000000"},   // 1008
        {0x48000ff5, "bl 0x00002000"},      // 100c: a call outside the image
        {0x00000000, ".long 0x00000000"},   // 1010
    });
    image.seeds = {{0x1000, 0, ""}, {0x100c, 0, ""}};
    CodeAnalysis a;
    analyse_code(a, image, image.seeds, {});
    // The word at 0x1008 is a plain invalid instruction, because the bl before it reads the
    // program counter and is no call. The one at 0x1010 follows a real call, although its target
    // 0x2000 is outside.
    const std::vector<CodeProblem> expected = {
        {static_cast<std::uint8_t>(ProblemKind::target_outside), 0x1000, 0x8ffc},
        {static_cast<std::uint8_t>(ProblemKind::invalid_instruction), 0x1008, 0},
        {static_cast<std::uint8_t>(ProblemKind::target_outside), 0x100c, 0x2000},
        {static_cast<std::uint8_t>(ProblemKind::invalid_after_call), 0x1010, 0},
    };
    EXPECT_EQ(a.problems, expected);
    // The side that leaves the image is reported and dropped, so just the next instruction remains
    // as successor.
    EXPECT_EQ(a.blocks.at(0x1000).successors, (std::vector<std::uint32_t>{0x1004}));
    EXPECT_EQ(a.blocks.at(0x1004).end, 0x100cu);
    EXPECT_TRUE(a.blocks.at(0x1004).calls.empty());
    // The outside target is left out here too, so calls holds no address without code, and no
    // function is made for it.
    EXPECT_TRUE(a.blocks.at(0x100c).calls.empty());
    EXPECT_EQ(a.functions.size(), 2u);
}

// The program ROM ends with the address space. Whatever its last word does, the walk must leave
// the image there instead of wrapping into the RAM copy at 0, and the last block keeps its words.
TEST(FlowAnalysisSeeds, CodeAtTheEndOfTheAddressSpace) {
    struct Case {
        ppc_test::Insn last;  // at 0xfffffffc, after li r3, 5
        std::uint8_t flow;
        std::vector<std::uint32_t> successors, calls;
    };
    // The three cases go past the end in different ways: plain flow, the untaken side of a branch
    // and the return from a call. The branch and the call also lead back to 0xfffffff8, which must
    // survive as successor or call.
    const Case cases[] = {
        {{0x38630001, "addi r3, r3, 1"}, F(FlowKind::out_of_image), {}, {}},
        {{0x4182fffc, "beq 0xfffffff8"}, F(FlowKind::branch), {0xfffffff8}, {}},
        {{0x4bfffffd, "bl 0xfffffff8"}, F(FlowKind::out_of_image), {}, {0xfffffff8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last.text);
        CodeImage image;
        // A valid blr at 0 makes a wrap visible: a walk that went from 0xfffffffc to 0 would find
        // code there and create a block.
        image.add_segment("ram", 0, ppc_test::bytes_of(ppc_test::checked_words({{0x4e800020, "blr"}}, 0)));
        image.add_segment("crom", 0xfffffff8,
                          ppc_test::bytes_of(ppc_test::checked_words({{0x38600005, "li r3, 5"}, c.last}, 0xfffffff8)));
        image.seeds = {{0xfffffff8, 0, "last"}};
        CodeAnalysis a;
        analyse_code(a, image, image.seeds, {});
        EXPECT_FALSE(a.blocks.count(0)) << "nothing at 0 is reached";
        ASSERT_TRUE(a.blocks.count(0xfffffff8));
        const CodeBlock& b = a.blocks.at(0xfffffff8);
        // Unsigned subtraction still gives the size: 0 - 0xfffffff8 is 8 bytes, the two
        // instructions counted below.
        EXPECT_EQ(b.end, 0u) << "2^32, as a u32";
        EXPECT_EQ(b.flow, c.flow);
        EXPECT_EQ(b.successors, c.successors);
        EXPECT_EQ(b.calls, c.calls);
        // A plain test of address < end would fail with an end of 0, so the lookup has to cope
        // with this block, yet must not claim address 0 for it.
        EXPECT_EQ(a.block_containing(0xfffffffc), &b);
        EXPECT_EQ(a.block_containing(0), nullptr);
        EXPECT_EQ(a.instruction_count(), 2u);
        EXPECT_EQ(a.functions.at(0xfffffff8).weight, 2u);
        // The target is the next address after wrapping, 0xfffffffc + 4 = 0, reported as outside
        // although a segment lies at 0.
        EXPECT_EQ(a.problems, (std::vector<CodeProblem>{{static_cast<std::uint8_t>(ProblemKind::target_outside), 0xfffffffc, 0}}));
    }
}

TEST(FlowAnalysisSeeds, StopsAfterThirtyTwoPasses) {
    // A chain: each function only loads the address of the next (li r3, next; blr), so every pass of
    // pointer discovery finds one more.
    std::vector<std::uint32_t> words;
    // 40 functions are more than the limit of 32 passes can reach. The addresses run up to 0x1140,
    // below 0x8000, so li does not sign-extend them into something else.
    constexpr std::uint32_t base = 0x1000, functions = 40;
    for (std::uint32_t k = 0; k < functions; ++k) {
        words.push_back(0x38600000 | (base + 8 * (k + 1)));
        words.push_back(0x4e800020);
    }
    EXPECT_EQ(print_instruction(words[0], base), "li      r3, 4104");
    CodeImage image;
    image.add_segment("ram", base, ppc_test::bytes_of(words));
    image.seeds = {{base, 0, "first"}};
    AnalysisOptions options;
    options.scan_pointers = true;
    options.pointer_segments = {"ram"};
    CodeAnalysis a;
    analyse_code(a, image, image.seeds, options);
    // Function k lies at base + 8 * k, so index 31 is the 32nd and last one found, and index 32
    // must be absent.
    EXPECT_EQ(a.functions.size(), 32u);  // the seed and the 31 found before the last pass
    EXPECT_TRUE(a.functions.count(base + 8 * 31));
    EXPECT_FALSE(a.functions.count(base + 8 * 32));
    EXPECT_EQ(a.functions.at(base + 8).kind, static_cast<std::uint8_t>(EdgeKind::pointer));
}

}  // namespace

namespace {

// Random words, as a damaged or unusual ROM would give: the analysis must finish, keep its result
// consistent and report problems rather than fail.
TEST(FlowAnalysisRandom, RandomWordsKeepTheResultConsistent) {
    // A fixed start value gives the same words in each run, so a failure can be repeated. It must
    // not be zero, since the shifts and xors below would then yield zeros forever.
    std::uint64_t x = 0x603e603e603eull;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return static_cast<std::uint32_t>(x >> 11);
    };
    for (int round = 0; round < 4; ++round) {
        std::vector<std::uint8_t> bytes(0x4000);
        for (std::size_t i = 0; i < bytes.size(); i += 4) {
            // Mostly branches, loads of constants and table shapes, so the walker meets every case.
            static const std::uint32_t templates[] = {0x48000000, 0x40000000, 0x4c000020, 0x4c000420, 0x38000000,
                                                      0x3c000000, 0x7c0003a6, 0x7c00002e, 0x54000000, 0x28000000,
                                                      0x80000000, 0x4c000064, 0x0c000000, 0x00000000};
            const std::uint32_t t = templates[next() % std::size(templates)];
            // The zero template stands for a fully random word. The others keep their bits and get
            // random ones added below the primary opcode, which the mask 0x03ffffff leaves alone.
            const std::uint32_t w = t == 0 ? next() : t | (next() & 0x03ffffff);
            // Most significant byte first, the order in which the image's instruction words are
            // read.
            for (int b = 0; b < 4; ++b) bytes[i + b] = static_cast<std::uint8_t>(w >> (24 - 8 * b));
        }
        CodeImage image;
        image.add_segment("ram", 0x1000 * round, bytes);
        // The mask 0x3ffc keeps the offset a multiple of 4 and within the 0x4000 bytes of the
        // segment.
        for (int s = 0; s < 16; ++s) image.seeds.push_back({0x1000 * static_cast<std::uint32_t>(round) + (next() & 0x3ffc), 0, ""});
        AnalysisOptions options;
        options.scan_pointers = true;
        options.pointer_segments = {"ram"};
        // A small cap on table entries bounds the work when random words look like a table without
        // an end.
        options.max_table_entries = 64;
        CodeAnalysis a;
        analyse_code(a, image, image.seeds, options);

        std::uint32_t previous_end = 0;
        for (const auto& [start, b] : a.blocks) {
            EXPECT_EQ(start, b.start);
            EXPECT_GT(b.end, b.start);
            // The map goes by ascending start, so comparing with the previous end is enough; gaps
            // between blocks are allowed.
            EXPECT_GE(b.start, previous_end);  // blocks never overlap
            previous_end = b.end;
        }
        for (const auto& [entry, f] : a.functions) {
            EXPECT_EQ(entry, f.entry);
            std::uint32_t weight = 0;
            for (std::uint32_t b : f.blocks) {
                // The assertion comes before at(), so a block listed by a function but absent from
                // the map is reported without an exception. The weight is then rebuilt from the
                // block sizes, four bytes to an instruction.
                ASSERT_TRUE(a.blocks.count(b));
                weight += (a.blocks.at(b).end - b) / 4;
            }
            EXPECT_EQ(weight, f.weight);
            EXPECT_TRUE(std::is_sorted(f.blocks.begin(), f.blocks.end()));
        }
        for (std::size_t i = 1; i < a.problems.size(); ++i) {
            const auto& p = a.problems[i - 1];
            const auto& q = a.problems[i];
            EXPECT_TRUE(std::tie(p.address, p.kind, p.target) < std::tie(q.address, q.kind, q.target));
        }
        // The seeds all lie inside the segment, so even random words must give at least one
        // function.
        EXPECT_FALSE(a.functions.empty());
    }
}

}  // namespace
