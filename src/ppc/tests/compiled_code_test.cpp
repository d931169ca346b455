// The analysis over compiled code (tests/compiled/*.c, built by the cross gcc for the 603e): every
// function the rules reach is found at its true start, nothing else is taken for a function, and the
// functions the rules cannot reach by design are listed with the reason.
#include "ppc/analysis.hpp"

#include "ppc/tests/listing.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

using namespace recomp;

namespace {

struct Compiled {
    CodeImage image;
    std::map<std::uint32_t, std::string> functions;  // the code symbols: address -> name
    std::map<std::string, std::uint32_t> by_name;
};

Compiled load(const std::string& name, const char* segment, std::uint32_t base) {
    Compiled c;
    c.image.add_segment(segment, base, ppc_test::read_bytes(ppc_test::fixture(name + ".bin")));
    std::ifstream in(ppc_test::fixture(name + ".sym"));
    std::string line;
    while (std::getline(in, line)) {
        unsigned address;
        char type;
        char sym[256];
        if (std::sscanf(line.c_str(), "%x %c %255s", &address, &type, sym) == 3 && (type == 'T' || type == 't')) {
            c.functions[address] = sym;
            c.by_name[sym] = address;
        }
    }
    c.image.seeds.push_back({c.by_name.at("_start"), 0, "_start"});
    return c;
}

CodeAnalysis analyse(const Compiled& c, bool pointers) {
    AnalysisOptions options;
    options.scan_pointers = pointers;
    options.pointer_segments = {"ram"};
    CodeAnalysis a;
    analyse_code(a, c.image, c.image.seeds, options);
    return a;
}

// Every entry is a function's true start; every function is an entry unless it is an expected miss.
void expect_functions(const Compiled& c, const CodeAnalysis& a, const std::map<std::string, std::string>& misses) {
    for (const auto& [entry, f] : a.functions)
        EXPECT_TRUE(c.functions.count(entry)) << std::hex << entry << " is no function's start";
    for (const auto& [address, name] : c.functions) {
        if (misses.count(name))
            EXPECT_FALSE(a.functions.count(address)) << name << " was found although " << misses.at(name);
        else
            EXPECT_TRUE(a.functions.count(address)) << name << " was not found";
    }
}

bool problem_in(const CodeAnalysis& a, ProblemKind kind, std::uint32_t from, std::uint32_t to) {
    for (const auto& p : a.problems)
        if (p.kind == static_cast<std::uint8_t>(kind) && p.address >= from && p.address < to) return true;
    return false;
}

TEST(CompiledCode, RomFunctionsFoundAtTheirStarts) {
    const Compiled c = load("compiled_rom", "crom", 0xff800000);
    const CodeAnalysis a = analyse(c, false);
    expect_functions(c, a,
                     {{"sibling_only", "it is reached only by a sibling branch, which is a jump within its caller"},
                      {"via_memory", "its address reaches the call only through memory, in ROM code"}});
    auto kind = [&](const char* name) { return a.functions.at(c.by_name.at(name)).kind; };
    EXPECT_EQ(kind("_start"), static_cast<std::uint8_t>(EdgeKind::seed));
    EXPECT_EQ(kind("leaf_mul"), static_cast<std::uint8_t>(EdgeKind::call));
    EXPECT_EQ(kind("table_op3"), static_cast<std::uint8_t>(EdgeKind::table_call));
    EXPECT_EQ(kind("constant_call_target"), static_cast<std::uint8_t>(EdgeKind::call));
    EXPECT_EQ(kind("constant_jump_target"), static_cast<std::uint8_t>(EdgeKind::constant_jump));
    EXPECT_EQ(kind("lr_jump_target"), static_cast<std::uint8_t>(EdgeKind::constant_jump));
    EXPECT_EQ(kind("rfi_target"), static_cast<std::uint8_t>(EdgeKind::rfi));

    // sibling_only's code belongs to its caller, which reaches it by a jump.
    const auto& caller = a.functions.at(c.by_name.at("sibling_caller")).blocks;
    EXPECT_NE(std::find(caller.begin(), caller.end(), c.by_name.at("sibling_only")), caller.end());
    // gcc's own switch table is table-relative: an unresolved jump. The call through a stored pointer too.
    EXPECT_TRUE(problem_in(a, ProblemKind::unresolved_jump, c.by_name.at("switch_with_table"), c.by_name.at("switch_with_table") + 0x100));
    EXPECT_TRUE(problem_in(a, ProblemKind::unresolved_jump, c.by_name.at("call_stored"), c.by_name.at("run_all")));
    ASSERT_EQ(a.tables.size(), 1u);
    EXPECT_EQ(a.tables[0].is_call, 1);
    EXPECT_EQ(a.tables[0].targets.size(), 4u);
    EXPECT_EQ(a.problems.size(), 2u);
}

TEST(CompiledCode, RamPointersFoundOnlyWithPointerDiscovery) {
    const Compiled c = load("compiled_ram", "ram", 0x10000);
    const std::string why = "only a pointer in data or in a register leads to it";
    expect_functions(c, analyse(c, false), {{"handler_a", why}, {"handler_b", why}, {"handler_c", why}});
    const CodeAnalysis a = analyse(c, true);
    expect_functions(c, a, {});
    for (const char* h : {"handler_a", "handler_b", "handler_c"})
        EXPECT_EQ(a.functions.at(c.by_name.at(h)).kind, static_cast<std::uint8_t>(EdgeKind::pointer)) << h;
}

}  // namespace
