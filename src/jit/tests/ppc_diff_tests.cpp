// Differential tests: each assembled program runs translated here and under qemu-ppc -cpu 603e,
// and the registers it leaves must agree. qemu's side comes from ppc_support/start.s, which dumps
// the registers after test_main returns.
#include <gtest/gtest.h>

#include "test_bus.hpp"

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>

#include <llvm/Target/TargetMachine.h>

#include "jit/context.hpp"
#include "jit/loader.hpp"
#include "jit/runtime_errors.hpp"
#include "jit/target.hpp"
#include "jit/translator.hpp"
#include "jit/workers.hpp"
#include "platform/tests/support/run_program.hpp"
#include "ppc/tests/words.hpp"
#include "support/build_paths.hpp"

namespace {

constexpr std::uint32_t base = 0xFF800000;
constexpr std::uint32_t stack = 0x7F0000;
constexpr std::uint32_t stop = 0xFFFFFFF0;  // a return address with no code

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::uint32_t be32(const std::string& s, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return __builtin_bswap32(v);
}

// What the translated program leaves, in the layout of start.s's dump.
struct Dump {
    std::uint32_t gpr[32];
    std::uint32_t cr, xer, ctr;
    std::uint64_t fpr[32];
    std::uint32_t fpscr;
};

// Translates and loads program ROM bytes (at base) with the seeds given.
jit::TranslationStats translate_rom(const std::vector<std::uint8_t>& code, std::vector<std::uint32_t> seeds,
                                    int opt_level = 1, std::uint32_t piece_words = jit::default_piece_words,
                                    std::uint32_t part_count = 2, jit::LoadCounts* counts = nullptr) {
    recomp::CodeImage image;
    image.add_segment("crom", base, code);
    for (std::uint32_t seed : seeds) image.seeds.push_back({seed, 0, "seed"});
    recomp::CodeAnalysis analysis;
    recomp::analyse_code(analysis, image, image.seeds, {});
    jit::TranslationRegion region{"boot_rom", &image, &analysis, {}, {}};
    for (const auto& [entry, f] : analysis.functions)
        if (!f.blocks.empty()) region.functions.insert(entry);

    auto builder = jit::host_builder(1);
    auto machine = jit::make_target_machine(builder);
    jit::TranslationStats stats;
    auto parts = jit::translate_program({region}, jit::context_layout(664), part_count,
                                        machine->createDataLayout().getStringRepresentation(),
                                        machine->getTargetTriple().str(), &stats, piece_words,
                                        opt_level == 0 ? jit::IrForm::plain : jit::IrForm::tagged);
    EXPECT_TRUE(stats.untranslated.empty());
    jit::Options options;
    options.opt_level = opt_level;
    auto objects = jit::compile_parts(builder, parts, options, {2, true, ""});
    jit::LoadCounts loaded = jit::load_objects(builder, std::move(objects));
    if (counts) *counts = loaded;
    return stats;
}

// Program ROM bytes with the given instructions at base, checked against the disassembler there.
std::vector<std::uint8_t> rom_with(std::initializer_list<ppc_test::Insn> insns) {
    std::vector<std::uint8_t> code(0x800000, 0);
    const std::vector<std::uint8_t> program = ppc_test::bytes_of(ppc_test::checked_words(insns, base));
    std::copy(program.begin(), program.end(), code.begin());
    return code;
}

// Sends every store to RAM below `end` through the write-watch helper, which calls `at_store`: what
// a helper sees of the context is what the translated code had stored by then.
void watch_stores(jit_test::TestBus& bus, std::function<void()>& at_store, std::uint32_t end = 0x4000) {
    bus->write_limit32 = 0;
    bus->watch_begin = 0;
    bus->watch_end = end;
    bus->write_watch = {[](void* f, std::uint32_t, std::uint32_t, std::uint32_t) {
                            (*static_cast<std::function<void()>*>(f))();
                        },
                        &at_store};
}

// Translates and loads a fixture's flat image (at -O1 or, for the fast tier, -O0); gives its bytes.
std::vector<std::uint8_t> translate_fixture(const std::string& name, int opt_level = 1) {
    std::string dir = testsupport::binary_dir() + "/fixtures/jit/";
    std::vector<std::uint8_t> code = read_file(dir + name + ".bin");
    EXPECT_FALSE(code.empty());
    translate_rom(code, {base}, opt_level);
    return code;
}

// How the bus takes the translated stores: straight into RAM, into RAM marking the pages, or all
// through the helpers (where the translated code hands over its registers at every store).
enum class Stores { direct, marked, helpers };

void take_stores(jit_test::TestBus& bus, Stores stores) {
    if (stores == Stores::marked) bus.watch_pages();
    if (stores == Stores::helpers) bus->write_limit8 = bus->write_limit16 = bus->write_limit32 = 0;
}

Dump dump_of(const recomp::Context& c) {
    Dump d{};
    std::memcpy(d.gpr, c.regs.gpr, sizeof d.gpr);
    d.cr = c.regs.cr;
    d.xer = c.regs.xer;
    d.ctr = c.regs.ctr;
    std::memcpy(d.fpr, c.regs.fpr, sizeof d.fpr);
    d.fpscr = recomp::fpscr_with_fprf(c.regs);
    return d;
}

Dump run_loaded(const std::vector<std::uint8_t>& code, Stores stores) {
    jit_test::TestBus bus(code);
    take_stores(bus, stores);
    recomp::Context c(bus, jit::function_rows());
    c.set_block_rows(jit::block_rows());
    c.regs.gpr[1] = stack;
    c.regs.lr = stop;
    c.run(base, false);
    EXPECT_EQ(c.next_pc, stop) << "test_main returned elsewhere";
    EXPECT_EQ(c.regs.gpr[1], stack);
    return dump_of(c);
}

Dump run_qemu(const std::string& name) {
    std::string elf = testsupport::binary_dir() + "/fixtures/jit/" + name + ".elf";
    auto result = testsupport::run_program({"/usr/bin/qemu-ppc", "-cpu", "603e", elf});
    EXPECT_EQ(result.exit_code, 0);
    Dump d{};
    if (result.output.size() != 408) {
        ADD_FAILURE() << "qemu's dump has " << result.output.size() << " bytes";
        return d;
    }
    for (int i = 0; i < 32; ++i) d.gpr[i] = be32(result.output, 4 * i);
    d.cr = be32(result.output, 128);
    d.xer = be32(result.output, 132);
    d.ctr = be32(result.output, 136);
    for (int i = 0; i < 32; ++i) d.fpr[i] = std::uint64_t{be32(result.output, 144 + 8 * i)} << 32 | be32(result.output, 148 + 8 * i);
    d.fpscr = be32(result.output, 404);
    return d;
}

// Where the translation differs from qemu on purpose, the register's value is checked against the
// translation's own rule instead.
struct Own {
    int gpr;  // -1: FPSCR's FPRF
    std::uint32_t value;
    const char* why;
};

struct Program {
    std::string name;
    std::vector<Own> own;
    // Compiled C leaves scratch registers (stack addresses among them) that differ with where the
    // stack lies: only the result and the registers a call keeps are compared.
    bool compiled = false;
    // Random floating-point programs make NaNs, whose bits are the host's (its default NaN and its
    // choice among NaN operands): there any NaN matches any NaN.
    bool any_nan = false;
};

bool compared_gpr(const Program& p, int i) {
    if (i == 1) return false;  // the stack pointer differs by where each stack lies
    return !p.compiled || i == 3 || i == 4 || i >= 14;
}

bool same_fpr(const Program& p, std::uint64_t ours, std::uint64_t theirs) {
    auto nan = [](std::uint64_t bits) { return std::isnan(std::bit_cast<double>(bits)); };
    return ours == theirs || (p.any_nan && nan(ours) && nan(theirs));
}

const std::vector<Program> programs = {
    {"integer",
     {{17, 0, "divw by zero of a positive value gives 0 (the result is undefined on the 603e)"},
      {18, 0xFFFFFFFF, "divw of 0x80000000 by -1 gives the sign fill"},
      {21, 0xFFFFFFFF, "divw by zero of a negative value gives 0xFFFFFFFF"}}},
    {"memory", {}},
    {"fp", {{19, 1, "fnmadd rounds the sum, then negates it"}}},
    {"fprf_single", {{-1, 0x14 << 12, "a single-precision result is classed as a single: +denormal"}}},
    {"calls", {}, true},
    {"loops", {}, true},
    {"branches", {}},
    {"jumps", {}},
};

// random_program.py's, as the fixtures made them.
std::vector<Program> all_programs() {
    std::vector<Program> all = programs;
    for (int i = 1; i <= QUARREND_RANDOM_PROGRAMS; ++i) {
        all.push_back({"random_int" + std::to_string(i), {}});
        all.push_back({"random_fp" + std::to_string(i), {}, false, true});
    }
    return all;
}

void PrintTo(const Program& p, std::ostream* out) { *out << p.name; }

class Differential : public ::testing::TestWithParam<Program> {};

void expect_agreement(const Program& program, const Dump& ours, Dump theirs) {
    constexpr std::uint32_t fprf = 0x0001F000;
    for (const Own& own : program.own) {
        if (own.gpr < 0) {
            EXPECT_EQ(ours.fpscr & fprf, own.value) << own.why;
            theirs.fpscr = (theirs.fpscr & ~fprf) | (ours.fpscr & fprf);
        } else {
            EXPECT_EQ(ours.gpr[own.gpr], own.value) << own.why;
            theirs.gpr[own.gpr] = ours.gpr[own.gpr];
        }
    }
    for (int i = 0; i < 32; ++i) {
        if (!compared_gpr(program, i)) continue;
        EXPECT_EQ(ours.gpr[i], theirs.gpr[i]) << "r" << i << std::hex << " ours " << ours.gpr[i] << " qemu " << theirs.gpr[i];
    }
    if (program.compiled) {
        EXPECT_EQ(ours.cr & 0x000FFF00, theirs.cr & 0x000FFF00) << "CR2-CR4";
    } else {
        EXPECT_EQ(ours.cr, theirs.cr) << std::hex << ours.cr << " " << theirs.cr;
        EXPECT_EQ(ours.xer, theirs.xer) << std::hex << ours.xer << " " << theirs.xer;
        EXPECT_EQ(ours.ctr, theirs.ctr);
    }
    for (int i = program.compiled ? 14 : 0; i < 32; ++i)
        EXPECT_TRUE(same_fpr(program, ours.fpr[i], theirs.fpr[i]))
            << "f" << i << std::hex << " ours " << ours.fpr[i] << " qemu " << theirs.fpr[i];
    // The translation sets no FPSCR exception or status bits: compare FPRF, FPCC and the controls.
    constexpr std::uint32_t kept = 0x0001F0FF;
    EXPECT_EQ(ours.fpscr & kept, theirs.fpscr & kept) << std::hex << ours.fpscr << " " << theirs.fpscr;
}

// At both tiers' levels: the fast one writes its IR in another form (jit::IrForm).
TEST_P(Differential, RegistersAgreeWithQemu) {
    const Program& program = GetParam();
    const Dump theirs = run_qemu(program.name);
    for (int opt_level : {1, 0}) {
        SCOPED_TRACE("-O" + std::to_string(opt_level));
        const std::vector<std::uint8_t> code = translate_fixture(program.name, opt_level);
        for (auto [stores, how] : {std::pair{Stores::direct, "stores straight into RAM"},
                                   std::pair{Stores::marked, "stores marking their pages"},
                                   std::pair{Stores::helpers, "every store through the helpers"}}) {
            SCOPED_TRACE(how);
            expect_agreement(program, run_loaded(code, stores), theirs);
        }
    }
}

// Everything a run leaves that a reader can see: registers, memory, counts, time and the ring.
struct Outcome {
    Dump regs;
    std::vector<std::uint8_t> ram;
    std::uint64_t blocks, cycles;
    std::uint32_t recent_count;
    std::uint32_t recent[16];
    std::uint32_t pc;
};

Outcome run_for_outcome(const std::vector<std::uint8_t>& code, Stores stores) {
    jit_test::TestBus bus(code);
    take_stores(bus, stores);
    recomp::Context c(bus, jit::function_rows());
    c.set_block_rows(jit::block_rows());
    c.regs.gpr[1] = stack;
    c.regs.lr = stop;
    c.run(base, false);
    Outcome o{};
    o.regs = dump_of(c);
    auto ram = bus.ram();
    o.ram.assign(ram.begin(), ram.end());
    o.blocks = c.block_count;
    o.cycles = c.cycles;
    o.recent_count = c.recent_count;
    std::memcpy(o.recent, c.recent_blocks, sizeof o.recent);
    o.pc = c.regs.pc;
    return o;
}

struct Row {
    std::uint32_t address, resume;
    bool operator==(const Row&) const = default;
};

std::vector<Row> rows_of(std::span<const jit::EntryRow> rows) {
    std::vector<Row> out;
    for (const jit::EntryRow& r : rows) out.push_back({r.address, r.resume});
    return out;
}

// Functions cut into pieces of a few instructions (down to one, so that pieces stop after calls,
// inside blocks and at their ends) and spread over parts run as the whole ones do and have the
// same table rows, at both tiers' levels (the fast one resumes through switches of another form).
TEST_P(Differential, CutIntoPiecesTheyRunAsWholeFunctions) {
    const Program& program = GetParam();
    std::string dir = testsupport::binary_dir() + "/fixtures/jit/";
    std::vector<std::uint8_t> code = read_file(dir + program.name + ".bin");
    ASSERT_FALSE(code.empty());
    translate_rom(code, {base});
    const std::vector<Row> functions = rows_of(jit::function_rows()), blocks = rows_of(jit::block_rows());
    std::vector<Outcome> whole;
    for (Stores stores : {Stores::direct, Stores::marked, Stores::helpers})
        whole.push_back(run_for_outcome(code, stores));
    for (auto [opt_level, words] : {std::pair{1, 1u}, {1, 3u}, {1, 8u}, {0, 1u}, {0, 3u}, {0, 8u}}) {
        SCOPED_TRACE("-O" + std::to_string(opt_level) + ", pieces of " + std::to_string(words) + " instructions");
        jit::LoadCounts loaded;
        translate_rom(code, {base}, opt_level, words, 5, &loaded);
        EXPECT_GT(loaded.piece_cells, 0u) << "pieces go on in pieces of other parts";
        EXPECT_TRUE(rows_of(jit::function_rows()) == functions);
        EXPECT_TRUE(rows_of(jit::block_rows()) == blocks);
        int i = 0;
        for (Stores stores : {Stores::direct, Stores::marked, Stores::helpers}) {
            SCOPED_TRACE("stores " + std::to_string(i));
            const Outcome cut = run_for_outcome(code, stores), &w = whole[i++];
            EXPECT_EQ(std::memcmp(cut.regs.gpr, w.regs.gpr, sizeof w.regs.gpr), 0);
            // The bits of a NaN are the host's choice among its operands, which the code's shape
            // may change; any NaN is a NaN.
            for (int f = 0; f < 32; ++f)
                EXPECT_TRUE(same_fpr(program, cut.regs.fpr[f], w.regs.fpr[f]))
                    << "f" << f << std::hex << " cut " << cut.regs.fpr[f] << " whole " << w.regs.fpr[f];
            EXPECT_EQ(cut.regs.cr, w.regs.cr);
            EXPECT_EQ(cut.regs.xer, w.regs.xer);
            EXPECT_EQ(cut.regs.ctr, w.regs.ctr);
            EXPECT_EQ(cut.regs.fpscr, w.regs.fpscr);
            EXPECT_TRUE(cut.ram == w.ram);
            EXPECT_EQ(cut.blocks, w.blocks);
            EXPECT_EQ(cut.cycles, w.cycles);
            EXPECT_EQ(cut.recent_count, w.recent_count);
            EXPECT_EQ(std::memcmp(cut.recent, w.recent, sizeof cut.recent), 0);
            EXPECT_EQ(cut.pc, w.pc);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, Differential, ::testing::ValuesIn(all_programs()),
                         [](const auto& info) { return info.param.name; });

}  // namespace

namespace {

// A block that two functions reach has its row in the first function, also where only the second
// is cut into pieces (and so compiled in a part before the first's, or in the one part of both).
TEST(Resume, ABlockOfTwoFunctionsResumesInTheFirst) {
    const std::vector<std::uint8_t> code = rom_with(
        {{0x2C030000, "cmpwi r3, 0"}, {0x41820008, "beq 0xff80000c"}, {0x38800001, "li r4, 1"},
         {0x38630001, "addi r3, r3, 1"}, {0x4E800020, "blr"}, {0x38A00002, "li r5, 2"}, {0x38C00003, "li r6, 3"},
         {0x38E00004, "li r7, 4"}, {0x39000005, "li r8, 5"}, {0x4BFFFFE8, "b 0xff80000c"}});
    for (auto [piece_words, parts] : {std::pair{jit::default_piece_words, 2u}, {6u, 2u}, {6u, 1u}}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece_words) + " in " + std::to_string(parts) + " parts");
        translate_rom(code, {base, base + 0x14}, 1, piece_words, parts);
        auto row_at = [](std::span<const jit::EntryRow> rows, std::uint32_t address) {
            auto it = std::find_if(rows.begin(), rows.end(), [&](const jit::EntryRow& r) { return r.address == address; });
            return it == rows.end() ? nullptr : &*it;
        };
        const jit::EntryRow* first = row_at(jit::function_rows(), base);
        const jit::EntryRow* shared = row_at(jit::block_rows(), base + 0xC);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(shared, nullptr);
        EXPECT_EQ(shared->resume, base + 0xC);
        EXPECT_EQ(shared->code, first->code);
    }
}

// Entering a function at one of its return sites goes on right after the call, with the resume
// value cleared; the site has its row in the function table.
TEST(Resume, AtAReturnSite) {
    std::string dir = testsupport::binary_dir() + "/fixtures/jit/";
    std::vector<std::uint8_t> code = read_file(dir + "ir_shape.bin");
    ASSERT_FALSE(code.empty());
    // Whole, and cut so that the site is in another piece than the function's own, or where one
    // piece stops and the next goes on.
    for (std::uint32_t piece_words : {jit::default_piece_words, 1u, 2u, 4u}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece_words));
        translate_rom(code, {base}, 1, piece_words);
        jit_test::TestBus bus(code);
        recomp::Context c(bus, jit::function_rows());
        const jit::EntryRow* site = c.find_code(0xFF800010);
        ASSERT_NE(site, nullptr);
        EXPECT_EQ(site->resume, 0xFF800010u);
        // As if the call had returned 7: test_main's tail then leaves 9 in r3 and returns to the saved LR.
        c.regs.gpr[1] = stack - 16;  // test_main's frame, with the saved LR at 20(r1)
        for (int i = 0; i < 4; ++i) bus.ram()[stack + 4 + i] = static_cast<std::uint8_t>(stop >> (24 - 8 * i));
        c.regs.gpr[3] = 7;
        c.enter(0xFF800010);
        EXPECT_EQ(c.regs.gpr[3], 9u);
        EXPECT_EQ(c.next_pc, stop);
        EXPECT_EQ(c.regs.gpr[1], stack);
        EXPECT_EQ(c.current_entry, 0u) << "cleared on the way in";
    }
}

}  // namespace

namespace {

// A helper called after a call sees the callee's last block as the current one, and the caller's
// own block when the call was not taken.
TEST(CurrentBlock, AsAStoreHelperSeesItAfterACall) {
    std::vector<std::uint8_t> code = translate_fixture("pc_after_call");
    struct Case {
        std::uint32_t r3, pc;
    } cases[] = {{0, base}, {1, base + 0x28}};
    for (const Case& k : cases) {
        jit_test::TestBus bus(code);
        recomp::Context c(bus, jit::function_rows());
        c.set_block_rows(jit::block_rows());
        std::uint32_t seen_pc = 0;
        std::function<void()> at_store = [&] { seen_pc = c.regs.pc; };
        watch_stores(bus, at_store, 0x1004);
        c.regs.gpr[1] = stack;
        c.regs.gpr[3] = k.r3;
        c.regs.gpr[5] = 0x1000;
        c.regs.lr = stop;
        c.run(base, false);
        EXPECT_EQ(seen_pc, k.pc) << "r3 " << k.r3;
    }
}

// A block that calls nothing reached ahead of one whose store goes through the helper: the helper
// sees the second block as the current one.
TEST(CurrentBlock, AStoreHelperSeesItsOwnBlockAfterOneWithoutCalls) {
    const std::vector<std::uint8_t> code = rom_with(
        {{0x38800007, "li r4, 7"}, {0x48000004, "b 0xff800008"}, {0x90850000, "stw r4, 0(r5)"}, {0x4E800020, "blr"}});
    translate_rom(code, {base});
    jit_test::TestBus bus(code);
    recomp::Context c(bus, jit::function_rows());
    c.set_block_rows(jit::block_rows());
    std::uint32_t seen_pc = 0;
    std::function<void()> at_store = [&] { seen_pc = c.regs.pc; };
    watch_stores(bus, at_store);
    c.regs.gpr[5] = 0x1000;
    c.regs.lr = stop;
    c.run(base, false);
    EXPECT_EQ(seen_pc, base + 8);
    EXPECT_EQ(bus.ram()[0x1003], 7);
}

// A store helper's write watch may change the bus: the next store in the same block, which would
// have gone straight to RAM, must follow the bus as the helper left it.
TEST(BusFields, AStoreAfterAHelperSeesTheBusAsTheHelperLeftIt) {
    const std::vector<std::uint8_t> code = rom_with(
        {{0x90850000, "stw r4, 0(r5)"}, {0x90860000, "stw r4, 0(r6)"}, {0x4E800020, "blr"}});
    translate_rom(code, {base});
    enum class Change { nothing, close_stores, watch_pages };
    struct Case {
        Change change;
        std::uint32_t watched_writes;
        bool second_page_marked;
    } cases[] = {{Change::nothing, 1, false}, {Change::close_stores, 2, false}, {Change::watch_pages, 1, true}};
    for (const Case& k : cases) {
        jit_test::TestBus bus(code);
        recomp::Context c(bus, jit::function_rows());
        c.set_block_rows(jit::block_rows());
        std::vector<std::uint8_t> pages(jit::work_ram_size >> 12, 0);
        std::uint32_t writes = 0;
        std::function<void()> at_store = [&] {
            if (writes++ > 0) return;
            if (k.change == Change::close_stores) bus->write_limit32 = 0;
            if (k.change == Change::watch_pages) bus->dirty_pages = pages.data();
        };
        watch_stores(bus, at_store);
        bus->write_limit32 = 0x3000;  // the first store (at 0x3000) goes to the bus, the second (0x1000) not
        c.regs.gpr[4] = 0x12345678;
        c.regs.gpr[5] = 0x3000;
        c.regs.gpr[6] = 0x1000;
        c.regs.lr = stop;
        c.run(base, false);
        const int n = static_cast<int>(k.change);
        EXPECT_EQ(writes, k.watched_writes) << "case " << n;
        EXPECT_EQ(pages[1], k.second_page_marked ? 1 : 0) << "case " << n;
        EXPECT_EQ(bus.ram()[0x1000], 0x12) << "case " << n;
        EXPECT_EQ(bus.ram()[0x1003], 0x78) << "case " << n;
    }
}

// A store helper right after two compares sees CR with both fields set, signed and unsigned, with
// SO, and the other fields as they were.
TEST(CompareFields, AStoreHelperSeesTheFieldsOfTheComparesBeforeIt) {
    const std::vector<std::uint8_t> code = rom_with(
        {{0x7C032000, "cmpw r3, r4"}, {0x7C832040, "cmplw cr1, r3, r4"}, {0x90850000, "stw r4, 0(r5)"},
         {0x4E800020, "blr"}});
    translate_rom(code, {base});
    struct Case {
        std::uint32_t r3, r4;
        bool so;
        std::uint32_t cr0, cr1;
    } cases[] = {
        {1, 2, false, 8, 8}, {0x80000000, 1, false, 8, 4}, {1, 0x80000000, false, 4, 8},
        {5, 5, true, 3, 3},  {0xFFFFFFFF, 0, true, 9, 5},  {0x7FFFFFFF, 0x80000000, false, 4, 8},
    };
    constexpr std::uint32_t rest = 0x00345678;
    for (const Case& k : cases) {
        jit_test::TestBus bus(code);
        recomp::Context c(bus, jit::function_rows());
        c.set_block_rows(jit::block_rows());
        std::uint32_t seen_cr = 0;
        std::function<void()> at_store = [&] { seen_cr = c.regs.cr; };
        watch_stores(bus, at_store);
        c.regs.cr = 0xFF000000 | rest;
        c.regs.xer = k.so ? 0x80000000 : 0;
        c.regs.gpr[3] = k.r3;
        c.regs.gpr[4] = k.r4;
        c.regs.gpr[5] = 0x1000;
        c.regs.lr = stop;
        c.run(base, false);
        EXPECT_EQ(seen_cr, k.cr0 << 28 | k.cr1 << 24 | rest) << std::hex << k.r3 << " " << k.r4 << " so " << k.so;
        EXPECT_EQ(c.regs.cr, seen_cr);
    }
}

// The program ROM ends with the address space: a block in its last words is translated whole, and
// running off the end stops at the first address past it.
TEST(RomEnd, LastBlockRunsAndStopsPastTheEnd) {
    std::vector<std::uint8_t> code(0x800000, 0);
    const std::vector<std::uint8_t> tail = ppc_test::bytes_of(
        ppc_test::checked_words({{0x38600005, "li r3, 5"}, {0x38630001, "addi r3, r3, 1"}}, 0xFFFFFFF8));
    std::copy(tail.begin(), tail.end(), code.end() - 8);
    // Whole, and cut between the two words: the error unwinds out of the second piece, which the
    // first goes on in through its cell.
    for (std::uint32_t piece_words : {jit::default_piece_words, 1u}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece_words));
        jit::LoadCounts loaded;
        jit::TranslationStats stats = translate_rom(code, {0xFFFFFFF8}, 1, piece_words, 2, &loaded);
        EXPECT_EQ(loaded.piece_cells, piece_words == 1 ? 1u : 0u) << "the second piece is in the other part";
        EXPECT_EQ(stats.instructions, 2u);
        EXPECT_EQ(stats.blocks, 1u);
        EXPECT_EQ(stats.functions, 1u);

        jit_test::TestBus bus(code);
        recomp::Context c(bus, jit::function_rows());
        c.set_block_rows(jit::block_rows());
        try {
            c.run(0xFFFFFFF8, false);
            ADD_FAILURE() << "ran past the end of the ROM";
        } catch (const recomp::MissingCode& missing) {
            EXPECT_EQ(missing.address, 0u);
        }
        EXPECT_EQ(c.regs.gpr[3], 6u);
        EXPECT_EQ(c.block_count, 1u);
    }
}

// A context whose FPSCR came from a saved state, not from an mtfs, still rounds in its mode; and the
// caller's own mode is back once the guest stops.
TEST(Rounding, TheRunTakesItsModeFromTheFpscrItHolds) {
    const std::vector<std::uint8_t> code = rom_with({{0xFC61102A, "fadd f3, f1, f2"}, {0x4E800020, "blr"}});
    translate_rom(code, {base});
    jit_test::TestBus bus(code);

    const double tiny = std::ldexp(1.0, -60), below_one = std::nextafter(1.0, 0.0),
                 above_one = std::nextafter(1.0, 2.0);
    struct Case {
        std::uint32_t rn;
        double addend, sum;
    };
    const Case cases[] = {
        {0, tiny, 1.0},  {0, -tiny, 1.0},       {1, tiny, 1.0}, {1, -tiny, below_one},
        {2, tiny, above_one}, {2, -tiny, 1.0},  {3, tiny, 1.0}, {3, -tiny, below_one},
    };
    for (const Case& k : cases) {
        recomp::Context c(bus, jit::function_rows());
        c.set_block_rows(jit::block_rows());
        c.regs.fpscr = k.rn;
        const double one = 1.0;
        std::memcpy(&c.regs.fpr[1], &one, 8);
        std::memcpy(&c.regs.fpr[2], &k.addend, 8);
        std::fesetround(FE_UPWARD);  // what other code on this thread left
        c.run(base, false);
        EXPECT_EQ(std::fegetround(), FE_UPWARD);
        std::fesetround(FE_TONEAREST);
        double sum;
        std::memcpy(&sum, &c.regs.fpr[3], 8);
        EXPECT_EQ(sum, k.sum) << "RN " << k.rn << ", adding " << k.addend;
    }
}

// The same sum before and after a change of mode is worked out twice.
TEST(Rounding, AModeChangeSeparatesTheSameOperationOnEitherSide) {
    const std::vector<std::uint8_t> code = rom_with(
        {{0xFC61102A, "fadd f3, f1, f2"}, {0xFF80210C, "mtfsfi cr7, 2"}, {0xFC81102A, "fadd f4, f1, f2"},
         {0x4E800020, "blr"}});
    translate_rom(code, {base});
    jit_test::TestBus bus(code);
    recomp::Context c(bus, jit::function_rows());
    c.set_block_rows(jit::block_rows());
    const double one = 1.0, tiny = std::ldexp(1.0, -60);
    std::memcpy(&c.regs.fpr[1], &one, 8);
    std::memcpy(&c.regs.fpr[2], &tiny, 8);
    c.run(base, false);
    double nearest, upward;
    std::memcpy(&nearest, &c.regs.fpr[3], 8);
    std::memcpy(&upward, &c.regs.fpr[4], 8);
    EXPECT_EQ(nearest, 1.0);
    EXPECT_EQ(upward, std::nextafter(1.0, 2.0));
}

// The ring of recent blocks, which guest-error texts print, holds the last blocks in the order they
// ran, across calls and returns, and its position keeps step with the block count through wraps.
TEST(RecentBlocks, TheRingHoldsTheLastBlocksInTheOrderTheyRan) {
    const std::vector<std::uint8_t> code = rom_with(
        {{0x7C0802A6, "mflr r0"}, {0x9421FFF0, "stwu r1, -16(r1)"}, {0x90010014, "stw r0, 20(r1)"},
         {0x7C6903A6, "mtctr r3"}, {0x48000021, "bl 0xff800030"}, {0x4200FFFC, "bdnz 0xff800010"},
         {0x80010014, "lwz r0, 20(r1)"}, {0x7C0803A6, "mtlr r0"}, {0x38210010, "addi r1, r1, 16"}, {0x4E800020, "blr"},
         {0x60000000, "nop"}, {0x60000000, "nop"}, {0x38840001, "addi r4, r4, 1"}, {0x4E800020, "blr"}});
    struct Case {
        std::uint32_t calls, recent;
        std::uint64_t blocks;
    };
    const Case cases[] = {{1, 0, 0}, {7, 0, 0}, {7, 0xFFFFFFFA, 0x1'0000'0003}};
    for (int opt_level : {0, 1}) {
        translate_rom(code, {base}, opt_level);
        for (const Case& k : cases) {
            std::vector<std::uint32_t> ran{base};
            // A return goes on inside the calling block: it is not a block start of its own.
            for (std::uint32_t i = 0; i < k.calls; ++i) ran.insert(ran.end(), {base + 0x10, base + 0x30});
            ran.push_back(base + 0x18);
            jit_test::TestBus bus(code);
            recomp::Context c(bus, jit::function_rows());
            c.set_block_rows(jit::block_rows());
            c.regs.gpr[1] = stack;
            c.regs.gpr[3] = k.calls;
            c.regs.lr = stop;
            c.recent_count = k.recent;
            c.block_count = k.blocks;
            c.run(base, false);
            const std::string what = "-O" + std::to_string(opt_level) + ", " + std::to_string(k.calls) + " calls";
            EXPECT_EQ(c.regs.gpr[4], k.calls) << what;
            EXPECT_EQ(c.block_count - k.blocks, ran.size()) << what;
            ASSERT_EQ(c.recent_count - k.recent, ran.size()) << what;
            for (std::size_t back = 1; back <= std::min<std::size_t>(16, ran.size()); ++back)
                EXPECT_EQ(c.recent_blocks[(c.recent_count - back) & 15], ran[ran.size() - back])
                    << what << ", " << back << " blocks back";
        }
    }
}

// Stopped at any block (the run's cycle limit reached at the block's time check), a run leaves what
// it leaves with every block's bookkeeping in the context: inside loops, on the way out of them,
// and in the blocks between, against the same program cut into pieces, which keep none of it in
// host registers.
TEST(RecentBlocks, StoppedAtAnyBlockTheRunLeavesWhatEveryBlockStored) {
    std::string dir = testsupport::binary_dir() + "/fixtures/jit/";
    const std::vector<std::uint8_t> code = read_file(dir + "loops.bin");
    ASSERT_FALSE(code.empty());
    // One bus for each way of storing: the program writes only its stack, which each run clears.
    jit_test::TestBus direct(code), helpers(code);
    take_stores(helpers, Stores::helpers);
    auto run_to = [&](std::uint64_t limit, Stores stores) {
        jit_test::TestBus& bus = stores == Stores::helpers ? helpers : direct;
        std::fill(bus.ram().begin() + stack - 0x1000, bus.ram().begin() + stack, 0);
        recomp::Context c(bus, jit::function_rows());
        c.set_block_rows(jit::block_rows());
        c.regs.gpr[1] = stack;
        c.regs.lr = stop;
        c.cycle_limit = limit;
        bool stopped = false;
        try {
            c.run(base, false);
        } catch (const recomp::OutOfBudget&) {
            stopped = true;
        }
        std::vector<std::uint32_t> seen{stopped, c.regs.gpr[3], c.regs.cr, c.regs.pc, c.recent_count};
        seen.insert(seen.end(), std::begin(c.recent_blocks), std::end(c.recent_blocks));
        seen.insert(seen.end(), {static_cast<std::uint32_t>(c.block_count), static_cast<std::uint32_t>(c.cycles)});
        return seen;
    };
    // Every limit through the loops over the array, then a spread over the rest of the run.
    std::vector<std::uint64_t> limits;
    for (std::uint64_t l = 1; l < 2500; ++l) limits.push_back(l);
    for (std::uint64_t l = 2500; l < 60000; l = l * 51 / 50 + 3) limits.push_back(l);
    limits.push_back(~0ull);
    // Stores straight into RAM, and all through the helpers, where every store is a rare side.
    translate_rom(code, {base});
    std::vector<std::vector<std::uint32_t>> whole;
    for (Stores stores : {Stores::direct, Stores::helpers})
        for (std::uint64_t l : limits) whole.push_back(run_to(l, stores));
    EXPECT_EQ(whole.back()[0], 0u) << "the last run ends";
    translate_rom(code, {base}, 1, 1);
    std::size_t i = 0;
    for (Stores stores : {Stores::direct, Stores::helpers})
        for (std::uint64_t l : limits) {
            std::vector<std::uint32_t> cut = run_to(l, stores);
            ASSERT_EQ(whole[i++], cut) << "cycle limit " << l << (stores == Stores::helpers ? ", stores through helpers" : "");
        }
}

// FPRs live as doubles between instructions: bit patterns that are no ordinary number (a signalling
// NaN, a NaN with a payload) come back from memory unchanged, across a call and a register move.
TEST(FloatRegisters, BitsSurviveLoadsCallsMovesAndStores) {
    const std::vector<std::uint8_t> code = rom_with(
        {{0x7FE802A6, "mflr r31"}, {0xC8250000, "lfd f1, 0(r5)"}, {0xC8450008, "lfd f2, 8(r5)"},
         {0x48000025, "bl 0xff800030"}, {0xFC600890, "fmr f3, f1"}, {0xD8650010, "stfd f3, 16(r5)"},
         {0xD8450018, "stfd f2, 24(r5)"}, {0x7FE803A6, "mtlr r31"}, {0x4E800020, "blr"}, {0x60000000, "nop"},
         {0x60000000, "nop"}, {0x60000000, "nop"}, {0x4E800020, "blr"}});
    translate_rom(code, {base, base + 0x30});
    jit_test::TestBus bus(code);
    recomp::Context c(bus, jit::function_rows());
    c.set_block_rows(jit::block_rows());
    const std::uint64_t patterns[] = {0x7FF0000000000001, 0xFFF8000000001234};
    for (int i = 0; i < 2; ++i)
        for (int b = 0; b < 8; ++b)
            bus.ram()[0x1000 + 8 * i + b] = static_cast<std::uint8_t>(patterns[i] >> (56 - 8 * b));
    c.regs.gpr[5] = 0x1000;
    c.regs.lr = stop;
    c.run(base, false);
    for (int i = 0; i < 2; ++i)
        for (int b = 0; b < 8; ++b)
            EXPECT_EQ(bus.ram()[0x1010 + 8 * i + b], bus.ram()[0x1000 + 8 * i + b])
                << "pattern " << i << ", byte " << b;
}

// Two translated functions jumping to each other: a million round trips would overflow the host
// stack if a jump kept its frame.
TEST(TailCalls, AMillionRoundTripsBetweenTranslatedFunctions) {
    const std::vector<std::uint8_t> code = rom_with(
        {{0x2C030000, "cmpwi r3, 0"}, {0x4D820020, "beqlr"}, {0x3863FFFF, "addi r3, r3, -1"},
         {0x38840001, "addi r4, r4, 1"}, {0x48000010, "b 0xff800020"}, {0x60000000, "nop"}, {0x60000000, "nop"},
         {0x60000000, "nop"}, {0x2C030000, "cmpwi r3, 0"}, {0x4D820020, "beqlr"}, {0x3863FFFF, "addi r3, r3, -1"},
         {0x4BFFFFD4, "b 0xff800000"}});
    for (int opt_level : {0, 1}) {
        jit::TranslationStats stats = translate_rom(code, {base, base + 0x20}, opt_level);
        EXPECT_EQ(stats.functions, 2u);
        jit_test::TestBus bus(code);
        recomp::Context c(bus, jit::function_rows());
        c.set_block_rows(jit::block_rows());
        c.regs.gpr[3] = 2'000'000;
        c.run(base, false);
        EXPECT_EQ(c.regs.gpr[3], 0u) << "-O" << opt_level;
        EXPECT_EQ(c.regs.gpr[4], 1'000'000u) << "-O" << opt_level;
    }
}

}  // namespace
