// The core against qemu-m68k -cpu m68000 on one generated program (m68k_qemu_gen.py): every
// user-mode instruction in each size and mode, and random streams of safe forms. Both run the
// same binary; each case's registers, condition codes and scratch area must agree.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "m3/m68k/tests/m68k_machine.hpp"

namespace {

using m68k_test::fixture;
using m68k_test::Machine;

constexpr uint32_t kLoad = 0x1000;   // the binary starts with .data, linked here
constexpr uint32_t kEntry = 0x4000;  // .text, _start first
constexpr uint32_t kTrapStop = 0x400;
constexpr size_t kRecord = 64 + 2 + 128;

std::vector<uint8_t> run_qemu(const std::string& elf) {
    std::string cmd = "qemu-m68k -cpu m68000 '" + elf + "'";
    std::vector<uint8_t> out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    uint8_t buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.insert(out.end(), buf, buf + n);
    pclose(p);
    return out;
}

// Runs a program in user mode until its first trap #0 (the write), whose handler is a STOP, and
// returns the bytes it asked to write. `load` puts the program into memory and gives its entry.
template <class Load>
std::vector<uint8_t> run_loaded(Load&& load, std::vector<uint16_t>& vectors) {
    Machine m;
    uint32_t entry = load(m);
    for (uint32_t v = 2; v < 64; v++) m.put32(v * 4, kTrapStop);
    m.put16(kTrapStop, 0x4E72);  // stop #0x2700
    m.put16(kTrapStop + 2, 0x2700);
    m.put32(0, 0x80000);
    m.put32(4, entry);
    m.reset();
    m.set_sr(0x0000);
    for (int i = 0; i < 4000 && !m.stopped(); i++) m.execute_until(m.clock() + 100000);
    vectors = m.vectors;
    if (!m.stopped() || m.d(0) != 4 || m.d(1) != 1) return {};
    std::vector<uint8_t> out(m.mem + m.d(2), m.mem + m.d(2) + m.d(3));
    return out;
}

std::vector<uint8_t> run_core(const std::vector<uint8_t>& image, std::vector<uint16_t>& vectors) {
    return run_loaded(
        [&](Machine& m) {
            m.load(kLoad, image);
            return kEntry;
        },
        vectors);
}

std::string regs_text(const uint8_t* r) {
    std::string s;
    char b[32];
    for (int i = 0; i < 16; i++) {
        uint32_t v = uint32_t{r[4 * i]} << 24 | r[4 * i + 1] << 16 | r[4 * i + 2] << 8 | r[4 * i + 3];
        std::snprintf(b, sizeof b, "%s%c%d=%08x", i ? " " : "", i < 8 ? 'd' : 'a', i & 7, v);
        s += b;
    }
    std::snprintf(b, sizeof b, " ccr=%02x", r[65] & 0x1F);
    return s + b;
}

TEST(M68kQemu, EveryInstructionAndRandomStreamsAgreeWithQemu) {
    auto image = m68k_test::read_file(fixture("qemu.bin"));
    auto cases = m68k_test::read_lines(fixture("qemu_cases.txt"));
    ASSERT_FALSE(image.empty());
    ASSERT_FALSE(cases.empty());
    auto want = run_qemu(fixture("qemu.elf"));
    ASSERT_EQ(want.size(), cases.size() * kRecord) << "qemu-m68k did not run the program to its end";
    std::vector<uint16_t> vectors;
    auto got = run_core(image, vectors);
    ASSERT_EQ(got.size(), want.size()) << "the core did not reach the program's write; exceptions taken: "
                                       << vectors.size() << (vectors.empty() ? "" : ", first vector ")
                                       << (vectors.empty() ? 0 : vectors[0]);
    int failures = 0;
    for (size_t i = 0; i < cases.size(); i++) {
        const uint8_t* w = &want[i * kRecord];
        const uint8_t* g = &got[i * kRecord];
        const std::string& text = cases[i];
        // Flags the 68000 leaves undefined: N and V of the BCD instructions, Z, V and C of CHK, and
        // N and Z after a division overflow (V set).
        uint8_t mask = 0x1F;
        auto has = [&](const char* s) { return text.find(s) != std::string::npos; };
        if (has("abcd") || has("sbcd") || has("nbcd")) mask &= ~0x0A;
        if (has("chk")) mask &= ~0x07;
        if ((has("divu") || has("divs")) && (w[65] & 0x02)) mask &= ~0x0C;
        bool same = std::memcmp(w, g, 64) == 0 && ((w[65] ^ g[65]) & mask) == 0 &&
                    std::memcmp(w + 66, g + 66, 128) == 0;
        if (same) continue;
        if (++failures <= 25) {
            ADD_FAILURE() << "case " << i << ": " << text << "\n  qemu: " << regs_text(w)
                          << "\n  core: " << regs_text(g)
                          << (std::memcmp(w + 66, g + 66, 128) ? "\n  (scratch memory differs)" : "");
        }
    }
    EXPECT_EQ(failures, 0) << "of " << cases.size() << " cases";
}

}  // namespace

namespace {

// A compiled C program (m68k_c_program.c with the 68000 helpers of m68k_libgcc.c) at two
// optimisation levels: its whole output must match qemu's.
TEST(M68kQemu, CompiledCProgramsWriteWhatTheyWriteUnderQemu) {
    for (const char* name : {"c_O0.elf", "c_O2.elf"}) {
        SCOPED_TRACE(name);
        auto elf = m68k_test::read_file(fixture(name));
        ASSERT_FALSE(elf.empty());
        auto want = run_qemu(fixture(name));
        ASSERT_GT(want.size(), 1000u) << "qemu-m68k did not run the program to its end";
        std::vector<uint16_t> vectors;
        auto got = run_loaded([&](Machine& m) { return m68k_test::load_elf(m, elf); }, vectors);
        ASSERT_EQ(got.size(), want.size()) << "exceptions taken: " << vectors.size();
        for (size_t i = 0; i + 4 <= want.size(); i += 4)
            ASSERT_EQ(std::memcmp(&want[i], &got[i], 4), 0) << "result word " << i / 4;
    }
}

}  // namespace
