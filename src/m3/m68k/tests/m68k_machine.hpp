// A bare 68000 over 16 MiB of plain RAM for the core's tests, with the hooks' calls recorded.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "m3/m68k/saved_m68k.hpp"
#include "support/build_paths.hpp"

namespace m68k_test {

// Implements the core's memory callbacks on a flat array and its event hooks as counters and
// lists. Tests prepare memory with put16, put32 or load, call reset or set_pc so the core fetches
// from it, step, and read the results back. The records only grow, so a test that reuses a machine
// clears them itself.
class Machine : public m3::SavedM68k {
public:
    static constexpr uint32_t kSize = 1u << 24;
    // The trailing () zeroes the RAM; load_elf relies on that for the part of a segment the file
    // does not hold.
    std::unique_ptr<uint8_t[]> owned{new uint8_t[kSize]()};
    // A plain view of the same array, valid as long as the machine lives.
    uint8_t* mem = owned.get();
    std::vector<uint8_t> irq_levels;       // interrupt_taken calls
    std::vector<uint16_t> vectors;         // did_take_exception calls
    int resets = 0, halts = 0, reset_pulses = 0;

    uint8_t read8(uint32_t a) const override { return mem[a & (kSize - 1)]; }
    uint16_t read16(uint32_t a) const override {
        // Wraps the address to 24 bits and drops bit 0 in one step: 0x1010009 reads the word at
        // 0x10008. Words are big-endian.
        a &= kSize - 2;
        return static_cast<uint16_t>(mem[a] << 8 | mem[a + 1]);
    }
    void write8(uint32_t a, uint8_t v) const override { mem[a & (kSize - 1)] = v; }
    void write16(uint32_t a, uint16_t v) const override {
        a &= kSize - 2;
        mem[a] = static_cast<uint8_t>(v >> 8);
        mem[a + 1] = static_cast<uint8_t>(v);
    }
    void did_reset() override { resets++; }
    void did_halt() override { halts++; }
    void did_execute_reset() override { reset_pulses++; }
    void interrupt_taken(uint8_t level) override { irq_levels.push_back(level); }
    void did_take_exception(uint16_t vector) override { vectors.push_back(vector); }

    // These helpers go through the virtual callbacks, so a subclass that counts reads also counts
    // get16 and get32.
    void put16(uint32_t a, uint16_t v) { write16(a, v); }
    void put32(uint32_t a, uint32_t v) {
        write16(a, static_cast<uint16_t>(v >> 16));
        write16(a + 2, static_cast<uint16_t>(v));
    }
    uint16_t get16(uint32_t a) const { return read16(a); }
    uint32_t get32(uint32_t a) const { return uint32_t{read16(a)} << 16 | read16(a + 2); }
    // Copies straight into RAM without wrapping, so the bytes must end within kSize.
    void load(uint32_t a, const std::vector<uint8_t>& bytes) { std::memcpy(mem + a, bytes.data(), bytes.size()); }
};

// A file that cannot be opened gives an empty vector, which callers have to check for.
inline std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline std::vector<std::string> read_lines(const std::string& path) {
    std::ifstream f(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(f, line);) lines.push_back(line);
    return lines;
}

// Symbols from `nm` output ("0000100c T name").
inline std::map<std::string, uint32_t> read_symbols(const std::string& path) {
    std::map<std::string, uint32_t> out;
    for (const auto& line : read_lines(path)) {
        std::istringstream in(line);
        std::string addr, kind, name;
        // A line without all three fields, such as an undefined symbol that has no address, is
        // skipped.
        if (in >> addr >> kind >> name) out[name] = static_cast<uint32_t>(std::stoul(addr, nullptr, 16));
    }
    return out;
}

// Loads the PT_LOAD segments of a big-endian 32-bit ELF file (memory past a segment's file bytes is
// zero already) and returns its entry point, 0 when the file is no such ELF.
inline uint32_t load_elf(Machine& m, const std::vector<uint8_t>& f) {
    // Reads past the end of the file give 0, so a truncated header table yields entries that are
    // not PT_LOAD.
    auto u16 = [&](size_t o) { return o + 2 <= f.size() ? uint32_t{f[o]} << 8 | f[o + 1] : 0u; };
    auto u32 = [&](size_t o) { return u16(o) << 16 | u16(o + 2); };
    // After the magic, 1 means 32-bit and 2 big-endian; 52 bytes is the size of that ELF header.
    if (f.size() < 52 || std::memcmp(f.data(), "\x7f" "ELF\x01\x02", 6) != 0) return 0;
    uint32_t phoff = u32(0x1C), phentsize = u16(0x2A), phnum = u16(0x2C);
    for (uint32_t i = 0; i < phnum; i++) {
        size_t ph = phoff + size_t{i} * phentsize;
        if (u32(ph) != 1) continue;  // PT_LOAD
        uint32_t offset = u32(ph + 4), vaddr = u32(ph + 8), filesz = u32(ph + 16);
        // The sums are made in size_t so that large 32-bit fields do not wrap round below the
        // limits. A segment that does not fit also returns 0, with earlier segments already
        // copied.
        if (offset + size_t{filesz} > f.size() || vaddr + size_t{filesz} > Machine::kSize) return 0;
        std::memcpy(m.mem + vaddr, f.data() + offset, filesz);
    }
    return u32(0x18);
}

inline std::string fixture(const std::string& name) { return testsupport::binary_dir() + "/fixtures/m68k/" + name; }

}  // namespace m68k_test
