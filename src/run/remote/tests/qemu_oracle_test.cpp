// A side pass on a worker against qemu-ppc: small guest routines at the addresses the pass calls
// (qemu/routines.c) run translated in a remote's pass, and the RAM the pass's routines found is
// replayed on qemu-ppc by a loader of its own (qemu/loader.c), which sets r12, r14 and f20-f31 and
// walks the tasks by itself. The RAM qemu leaves must be the worker's just before its put-back, and
// after the put-back the worker's RAM must be the snapshot again.
#include "run/remote/cabinets.hpp"
#include "run/remote/world_image.hpp"
#include "run/remote/worker.hpp"
#include "run/remote/tests/remote_board.hpp"

#include "jit/context_layout.hpp"
#include "jit/loader.hpp"
#include "jit/prepare.hpp"
#include "jit/target.hpp"
#include "jit/translator.hpp"
#include "platform/tests/support/run_program.hpp"
#include "ppc/analysis.hpp"
#include "ppc/code_image.hpp"
#include "support/build_paths.hpp"

#include <gtest/gtest.h>
#include <llvm/Target/TargetMachine.h>

#include <unistd.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tools::remote::Cabinets;

// The capture points are found by address, so routines.bin must have capture_start as its first
// function and capture_end 16 bytes after it.
constexpr uint32_t code_base = 0x20000, capture_start = 0x20000, capture_end = 0x20010;
constexpr uint32_t qemu_ram_begin = 0x10000;  // qemu-ppc can't map the 64 KB below
// 6 words, 32 GPRs, 32 FPRs, then CR and a pad word: 24 + 128 + 256 + 8 = 416, the size of struct
// Header in qemu/loader.c, which reads exactly that much before the RAM.
constexpr uint32_t header_bytes = 416;

std::string fixture(const char* name) { return testsupport::binary_dir() + "/fixtures/side_pass/" + name; }

// A file that can't be opened gives an empty vector, which the callers catch by checking the size.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The routines translated and made current, with only the two capture points hooked.
void translate_routines(const std::vector<uint8_t>& code) {
    recomp::CodeImage image;
    image.add_segment("ram", code_base, code);
    // The last three before 0x62AF4 are the tasks and the interrupt routine. They are called only
    // through addresses world_step_body stores in RAM, so they are seeded here by hand.
    for (uint32_t entry : {0x2C4DCu, 0x32578u, 0x33A6Cu, 0x492ACu, 0x620A0u, 0x620C0u, 0x620E0u, 0x62AF4u})
        image.seeds.push_back({entry, 0, "entry"});
    recomp::CodeAnalysis analysis;
    recomp::analyse_code(analysis, image, image.seeds, {});
    jit::TranslationRegion region{"game_ram", &image, &analysis, {}, {capture_start, capture_end}};
    for (const auto& [entry, f] : analysis.functions)
        if (!f.blocks.empty()) region.functions.insert(entry);
    auto builder = jit::host_builder(1);
    auto machine = jit::make_target_machine(builder);
    jit::TranslationStats stats;
    static const m3::RomSet roms;
    auto parts = jit::translate_program({region}, jit::context_layout(jit::find_bus_pointer(roms)), 2,
                                        machine->createDataLayout().getStringRepresentation(),
                                        machine->getTargetTriple().str(), &stats);
    ASSERT_TRUE(stats.untranslated.empty());
    jit::Options options;
    options.opt_level = 1;
    jit::CompileSettings settings;
    settings.workers = 2;
    settings.verify = true;
    // Must be done before a test builds its board, which takes jit::function_rows() and
    // jit::block_rows().
    jit::load_objects(builder, jit::compile_parts(builder, parts, options, settings));
}

// The worker's RAM at the pass's first routine and at its last routine's end, taken by its hook.
struct Captures {
    const uint8_t* ram = nullptr;
    bool started = false;
    std::vector<uint8_t> start, end;
    // Each routine's entry stub calls capture_start and each body ends in capture_end. The start
    // is therefore latched on its first call, while the end is overwritten every time, so the last
    // routine's copy is the one that stays.
    static uint32_t hook(recomp::Context*, uint32_t address, void* data) {
        Captures& c = *static_cast<Captures*>(data);
        if (address == capture_start && !c.started) {
            c.start.assign(c.ram, c.ram + m3::Bus::ram_size);
            c.started = true;
        }
        if (address == capture_end) c.end.assign(c.ram, c.ram + m3::Bus::ram_size);
        return 0;
    }
};

// Most significant byte first, as the guest reads it: 0x53494445 goes out as 53 49 44 45.
void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

// The loader's input: its header (the pass, the inputs, seat and count, the registers the pass
// starts from), then the RAM from 0x10000.
std::vector<uint8_t> loader_image(uint32_t pass, uint32_t input, uint32_t board, uint32_t count,
                                  const recomp::Registers& regs, const std::vector<uint8_t>& ram) {
    std::vector<uint8_t> out;
    // The order of these fields, and of the registers after them, must follow struct Header in
    // qemu/loader.c.
    for (uint32_t v : {0x53494445u, pass, input, board, count, 0u}) put_be32(out, v);
    for (uint32_t r : regs.gpr) put_be32(out, r);
    for (uint64_t f : regs.fpr) {
        put_be32(out, uint32_t(f >> 32));
        put_be32(out, uint32_t(f));
    }
    put_be32(out, regs.cr);
    put_be32(out, 0);
    EXPECT_EQ(out.size(), header_bytes);
    // Byte 416 of the image is guest address 0x10000.
    out.insert(out.end(), ram.begin() + qemu_ram_begin, ram.end());
    return out;
}

// The parameter: the seat word's view bit (set: the count ends in a view word, clear: it doesn't).
class SidePassOracle : public testing::TestWithParam<uint32_t> {
protected:
    // Runs once for the suite, so both parameters share one translation.
    static void SetUpTestSuite() {
        const std::vector<uint8_t> code = read_file(fixture("routines.bin"));
        ASSERT_FALSE(code.empty()) << fixture("routines.bin");
        code_ = new std::vector<uint8_t>(code);
        translate_routines(code);
    }
    static void TearDownTestSuite() { delete code_; }
    static std::vector<uint8_t>* code_;
};
std::vector<uint8_t>* SidePassOracle::code_ = nullptr;

TEST_P(SidePassOracle, WorkerRamBeforePutBackIsQemus) {
    remote_test::RemoteBoard b{jit::function_rows()};
    b.context.set_block_rows(jit::block_rows());
    Cabinets& c = b.cabinets;
    std::mt19937 rng(670005 + GetParam());
    // Filled before the fixed words below, which would otherwise be overwritten. The seed is fixed
    // for each parameter, so a failure repeats.
    for (uint32_t a = 0x100000; a < 0x230000; ++a) b.ram()[a] = uint8_t(rng());
    std::copy(code_->begin(), code_->end(), b.ram() + code_base);
    b.put32(0x8CF64, 0);
    // The interrupt routine's address. Random bytes here would be a wild call target;
    // world_step_body stores 0x620E0 during the pass.
    b.put32(0x100018, 0);
    b.put32(0x140128, 0);
    b.put32(tools::remote::ram::seat_pointer, 0x150000);
    // The loader reads the seat word at W(0x104114) + 4 * board + 0x10, which for board 1 is
    // 0x150014, and calls the view word only if bit 0 is set.
    b.put32(0x150000 + 4 + 0x10, GetParam());
    // The values run from -15.625 to 15.625 in steps of 1/64, exact as singles and never NaN. The
    // sum in view_word_body then stays under 63, so its product with 1024 fits an int.
    for (uint32_t i = 0; i < 12; ++i)
        b.put32(0x11DAC0 + 4 * i, std::bit_cast<uint32_t>(float(int(rng() % 2001) - 1000) / 64.0f));
    // Registers the routines save and so leave on the stack.
    recomp::Registers& regs = b.context.regs;
    for (uint32_t i = 2; i < 32; ++i) regs.gpr[i] = rng();
    // The stack grows down from here and must lie within the RAM the loader maps,
    // 0x10000-0x7FFFFF.
    regs.gpr[1] = 0x7F0000;
    for (uint32_t i = 0; i < 32; ++i) regs.fpr[i] = std::bit_cast<uint64_t>(double(int(rng() % 1000)) / 8.0);
    regs.cr = rng();

    c.add_remote(1, 0, {});
    tools::remote::Remote& r = *c.find_remote(1);
    r.camera.resize(tools::remote::ram::camera_size);
    for (uint8_t& v : r.camera) v = uint8_t(rng());
    // One value byte for each own address, in the same order.
    r.own_values.resize(c.own_addresses.size());
    for (uint8_t& v : r.own_values) v = uint8_t(rng());
    r.region_image = tools::remote::copy_game_variables({b.ram(), m3::Bus::ram_size});
    // Makes the remote's image differ from the board's RAM in up to 64 bytes; two hits on the same
    // byte cancel out.
    for (int i = 0; i < 64; ++i) r.region_image[rng() % r.region_image.size()] ^= 0x5A;
    c.side_runs = true;
    c.worker_count = 1;
    setenv("QUARREND_SIDE_INLINE", "1", 1);
    c.start_workers({});
    unsetenv("QUARREND_SIDE_INLINE");
    c.wait_workers();
    ASSERT_EQ(c.workers.size(), 1u);
    Cabinets::Worker& w = *c.workers[0];
    recomp::Context& wc = w.board.context();
    Captures captures;
    // The worker has a RAM of its own, so the hook copies that one and not the board's.
    captures.ram = w.board.bus().ram;
    wc.hook = Captures::hook;
    wc.hook_data = &captures;

    const fs::path dir = fs::temp_directory_path() / ("side_pass_oracle_" + std::to_string(getpid()));
    fs::create_directories(dir);
    struct Case {
        const char* name;
        uint32_t pass, entry;
    };
    // The pass number picks the loader's case and the entry is the first routine the worker runs,
    // so the two must name the same pass.
    for (const Case& k : {Case{"whole count", 0, 0x492AC}, Case{"camera routine", 1, 0x2C4DC}, Case{"2D routine", 2, 0x62AF4}}) {
        SCOPED_TRACE(k.name);
        const std::vector<uint8_t> before(w.board.bus().ram, w.board.bus().ram + m3::Bus::ram_size);
        // Copied before the pass can change them: the loader reloads these before each routine it
        // calls.
        const recomp::Registers start_regs = wc.regs;
        captures.started = false;
        captures.start.clear();
        captures.end.clear();
        // Only the new input goes into the header; the loader takes the old one from 0x100110 in
        // the captured RAM. With 0x00200C01 there, the newly set bits are 0x00A10C33 & ~0x00200C01
        // = 0x00810032 and none are dropped.
        w.runner.input = 0x00A10C33;
        w.runner.previous_input = 0x00200C01;
        w.runner.job_frame = 40;
        c.run_pass(w.runner, r, k.entry, nullptr, true, 40, 0, k.pass == 0);
        ASSERT_EQ(captures.start.size(), m3::Bus::ram_size) << "the pass ran none of the routines";
        ASSERT_EQ(captures.end.size(), m3::Bus::ram_size);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), w.board.bus().ram)) << "the put-back left a change";
        // The loader never gets the first 64 KB, so the comparison with qemu can't see a write
        // there.
        EXPECT_EQ(std::memcmp(captures.start.data(), captures.end.data(), qemu_ram_begin), 0)
            << "the routines wrote below 0x10000";
        // Without a change in RAM, matching qemu's result would prove nothing.
        EXPECT_NE(captures.start, captures.end);

        // The count of 40 matters only in being nonzero: with 0 the loader would skip the view
        // word.
        const std::vector<uint8_t> image = loader_image(k.pass, w.runner.input, 1, 40, start_regs, captures.start);
        const fs::path in = dir / "in.img", out = dir / "out.img";
        // The temporary stream closes at the end of the statement, so the whole image is on disk
        // before qemu-ppc opens it.
        std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        const auto run = testsupport::run_program({"/usr/bin/qemu-ppc", "-cpu", "603e", fixture("loader.elf"), in, out});
        ASSERT_EQ(run.exit_code, 0) << run.output;
        const std::vector<uint8_t> theirs = read_file(out);
        ASSERT_EQ(theirs.size(), m3::Bus::ram_size - qemu_ram_begin);
        // The output starts at 0x10000, so guest address 0x180200 is at index 0x170200.
        for (uint32_t a = qemu_ram_begin; a < m3::Bus::ram_size; ++a)
            if (theirs[a - qemu_ram_begin] != captures.end[a]) {
                ADD_FAILURE() << std::hex << "first difference at 0x" << a << ": the worker's 0x" << int(captures.end[a])
                              << ", qemu's 0x" << int(theirs[a - qemu_ram_begin]);
                // Leaves only the byte scan; the remaining passes still run.
                break;
            }
    }
    fs::remove_all(dir);
}
// With 0 the whole count ends in the camera step, with 1 in the view word; the other two passes
// don't look at the bit in the loader.
INSTANTIATE_TEST_SUITE_P(ViewBit, SidePassOracle, testing::Values(1u, 0u));

}  // namespace
