// Loading objects into the JIT: tables replaced together with their code, failures that leave
// the last good code in place, and the texts of link failures.
#include <gtest/gtest.h>

#include "test_bus.hpp"

#include <string>

#include "ir_objects.hpp"
#include "jit/arena.hpp"
#include "jit/context.hpp"
#include "jit/helpers.hpp"

namespace {

// Gives IR for a function that stores value at byte 12 of the context and returns. That is gpr[3],
// 3 * 4 bytes into the registers at the context's start, which run_at reads back.
std::string setter(const char* name, int value) {
    return std::string("define void @") + name + "(ptr %c) uwtable(async) {\n  %p = getelementptr i8, ptr %c, i64 12\n" +
           "  store i32 " + std::to_string(value) + ", ptr %p\n  ret void\n}\n";
}

// Builds a new context from the rows loaded at the time of the call, so nothing carries over from
// an earlier run and the result shows which code the table points to now.
std::uint32_t run_at(std::uint32_t address) {
    jit_test::TestBus bus;
    recomp::Context c(bus, jit::function_rows());
    c.run(address, false);
    return c.regs.gpr[3];
}

// Returns the error's text, or "(loaded)", which matches none of the expected prefixes, so a load
// that wrongly succeeds fails the caller's check. Exceptions other than runtime_error pass
// through.
std::string failure_of(std::vector<std::vector<char>> objects, unsigned threads = 1) {
    try {
        jit::load_objects(jit::host_builder(0), std::move(objects), threads);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(loaded)";
}

TEST(Loading, ANewLoadReplacesCodeAndTablesTogetherAndAFailedOneKeepsThem) {
    auto first = jit_test::load_ir(setter("one", 1), {{0x100, "one", 0}});
    EXPECT_EQ(first.function_rows, 1u);
    EXPECT_EQ(first.block_rows, 0u);
    EXPECT_EQ(run_at(0x100), 1u);
    std::size_t frames = jit::registered_frame_count();

    // Address 0x100 is in both loads but names another function here: a run giving 2 shows that
    // the row and its code changed together.
    auto second = jit_test::load_ir(setter("two", 2) + setter("three", 3),
                                    {{0x100, "two", 0}, {0x104, "three", 0}}, {{0x108, "three", 0x108}});
    EXPECT_EQ(second.function_rows, 2u);
    EXPECT_EQ(second.block_rows, 1u);
    EXPECT_EQ(run_at(0x100), 2u);
    EXPECT_EQ(jit::block_rows()[0].resume, 0x108u);
    // The first load's frames must go as the second's come; if they stayed, the count would be
    // higher than before.
    EXPECT_EQ(jit::registered_frame_count(), frames) << "the replaced JIT's frames stay registered";

    std::vector<std::vector<char>> bad;
    bad.push_back({'n', 'o', 't', ' ', 'E', 'L', 'F'});
    bad.push_back(jit_test::compile_tables({}, {}));
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(failure_of(std::move(bad)).rfind("jit: adding an object: ", 0), 0u);
    // The failed load also held a valid tables object with no rows. Two rows here show that it was
    // not installed.
    EXPECT_EQ(jit::function_rows().size(), 2u);
    EXPECT_EQ(run_at(0x104), 3u) << "the last good code is still loaded";
    EXPECT_TRUE(jit::function_rows_extra().empty());
    EXPECT_TRUE(jit::block_rows_extra().empty());
}

// On one thread the objects are linked in place; on several, on the JIT's pool.
class LinkThreads : public testing::TestWithParam<unsigned> {};

TEST_P(LinkThreads, FailuresNameTheTableAndTheCause) {
    // A table object without its qrd_blocks_n.
    std::vector<std::vector<char>> objects;
    // One object holds both the code and handwritten tables. A row is address, code and resume
    // value, and 256 is 0x100.
    objects.push_back(jit_test::compile_ir(setter("one", 1) + R"(
%row = type { i32, ptr, i32 }
@qrd_functions = constant [1 x %row] [%row { i32 256, ptr @one, i32 0 }]
@qrd_functions_n = constant i64 1
@qrd_blocks = constant [0 x %row] zeroinitializer
)",
                                           0));
    std::string text = failure_of(std::move(objects), GetParam());
    EXPECT_EQ(text.rfind("jit: qrd_blocks: ", 0), 0u) << text;

    // Code that calls what nobody defines, beside parts that link.
    objects.clear();
    // The clear() before this is needed because a vector that was moved from has unspecified
    // contents.
    objects.push_back(jit_test::compile_ir(setter("two", 2), 0));
    objects.push_back(jit_test::compile_ir(R"(
declare void @qrd_nowhere_to_be_found(ptr)
define void @one(ptr %c) uwtable(async) {
  call void @qrd_nowhere_to_be_found(ptr %c)
  ret void
}
)",
                                           0));
    objects.push_back(jit_test::compile_ir(setter("three", 3), 0));
    objects.push_back(jit_test::compile_tables({{0x100, "one", 0}, {0x104, "two", 0}, {0x108, "three", 0}}, {}));
    text = failure_of(std::move(objects), GetParam());
    // The broken object surfaces when the function table is looked up, since its rows need @one;
    // the text must still carry the symbol that was missing.
    EXPECT_EQ(text.rfind("jit: qrd_functions: ", 0), 0u) << text;
    EXPECT_NE(text.find("qrd_nowhere_to_be_found"), std::string::npos) << text;

    // A piece cell whose target no object defines: nothing would fill it.
    objects.clear();
    // The cell starts as null and refers to nothing, so the object links without complaint. Its
    // target, one_p1, appears only in the cell's name.
    objects.push_back(jit_test::compile_ir(setter("one", 1) + R"(
@"qrd_piece_cell.0.one_p1" = hidden global ptr null
)",
                                           0));
    objects.push_back(jit_test::compile_tables({{0x100, "one", 0}}, {}));
    text = failure_of(std::move(objects), GetParam());
    EXPECT_EQ(text.rfind("jit: a piece cell's target: ", 0), 0u) << text;
    EXPECT_NE(text.find("one_p1"), std::string::npos) << text;
}

TEST_P(LinkThreads, EveryObjectIsLinkedAndTheRowsPointIntoIt) {
    std::vector<std::vector<char>> objects;
    std::vector<jit::TableRow> rows;
    for (int i = 0; i < 12; ++i) {
        std::string name = "set" + std::to_string(i);
        objects.push_back(jit_test::compile_ir(setter(name.c_str(), 100 + i), 0));
        // Each row has an address and a value of its own: i = 5 gives address 0x214 and value 105,
        // so a row bound to the wrong object shows up below.
        rows.push_back({0x200u + 4u * static_cast<std::uint32_t>(i), name, 0});
    }
    objects.push_back(jit_test::compile_tables(rows, {{0x300, "set5", 0x300}}));
    auto counts = jit::load_objects(jit::host_builder(0), std::move(objects), GetParam());
    EXPECT_EQ(counts.function_rows, 12u);
    EXPECT_EQ(counts.block_rows, 1u);
    for (std::uint32_t i = 0; i < 12; ++i) EXPECT_EQ(run_at(0x200 + 4 * i), 100 + i) << i;
}

// Thirteen objects on four threads leave more work than threads, so the pool has to reuse them.
INSTANTIATE_TEST_SUITE_P(Threads, LinkThreads, testing::Values(1u, 4u));

TEST(HelperTable, ThirtyOneDistinctNamesInTheirOrder) {
    auto rows = jit::helper_symbols();
    // An assertion that stops the test, because the lines below index up to row 30.
    ASSERT_EQ(rows.size(), 31u);
    EXPECT_STREQ(rows[0].name, "qrd_read8");
    EXPECT_STREQ(rows[8].name, "qrd_slow_tick");
    EXPECT_STREQ(rows[11].name, "qrd_jump");
    EXPECT_STREQ(rows[30].name, "qrd_fpscr_written");
    EXPECT_EQ(rows[10].entry, rows[11].entry) << "qrd_call and qrd_jump are one operation";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_NE(rows[i].entry, nullptr);
        // Compares each pair once. With a duplicate, a search by name would find only the first of
        // the two.
        for (std::size_t j = 0; j < i; ++j) EXPECT_STRNE(rows[i].name, rows[j].name);
    }
}

}  // namespace
