// qdev ppc-analyse: runs the code analysis over a file of PowerPC code placed in a test game description
// (in the program ROM when its address is 0xff800000 or above, else as a RAM copy), the way the
// translation driver runs it, and prints functions, blocks, jump tables and problems.
#include "qdev/qdev.hpp"
#include "qdev/args.hpp"

#include "m3/rom/game_spec.hpp"
#include "m3/rom/rom_set.hpp"
#include "ppc/analysis.hpp"
#include "ppc/code_image.hpp"

#include <chrono>
#include <cstdio>
#include <optional>

namespace {

// Base plus size is 0x100000000, so the program ROM ends exactly at the top of the 32-bit address
// space. Sums that may reach its end need 64 bits.
constexpr std::uint32_t crom_base = 0xff800000;
constexpr std::uint32_t crom_size = 0x800000;

// Each address brings its own leading space, so the formats that print the result put none before
// it, and an empty list adds nothing.
std::string addresses(const std::vector<std::uint32_t>& list) {
    std::string s;
    char b[16];
    for (std::uint32_t a : list) {
        std::snprintf(b, sizeof b, " %08x", a);
        s += b;
    }
    return s;
}

struct Options {
    std::string file;
    // Optional only until the command line is read: the row is required, so ppc_analyse can
    // dereference it without a test.
    std::optional<std::uint32_t> base;
    std::vector<std::uint32_t> seeds;
    bool pointers = false;
};

void table(qdev::OptionTable& t, Options& o) {
    const char* not_hex = "\"{}\" is not a hexadecimal address";
    t.word("FILE", "the code", o.file).required();
    t.value("--base", "ADDR", "its address: in the program ROM from 0xff800000, else a RAM copy", qdev::hex(o.base, not_hex))
        .required();
    t.value("--seed", "ADDR", "where functions start (the base without it)", qdev::hex(o.seeds, not_hex)).list();
    t.flag("--pointers", "looks for code pointers in the data too", o.pointers);
}

int ppc_analyse(Options& o) {
    const std::optional<std::uint32_t>& base = o.base;
    const std::vector<std::uint32_t>& seeds = o.seeds;
    const bool pointers = o.pointers;
    std::vector<std::uint8_t> bytes;
    if (std::string why = qdev::read_image(o.file, crom_size, bytes); !why.empty()) {
        std::fprintf(stderr, "ppc-analyse: %s (the program ROM holds 8 MB)\n", why.c_str());
        return 1;
    }

    // A test game: the file in the program ROM at its address, or at the ROM's start and copied to RAM.
    m3::GameSpec spec;
    spec.short_name = "test";
    m3::RomSet rom;
    // The region is filled to its full size with zeros, so the copy below has room and everything
    // outside the file reads as zero.
    rom.regions[m3::crom].assign(crom_size, 0);
    const bool in_rom = *base >= crom_base;
    // A base of 0xfff00000 gives offset 0x700000. A base below the ROM gives 0: the file then sits
    // at the ROM's start and the RAM copy entry places it at its real address.
    const std::uint32_t offset = in_rom ? *base - crom_base : 0;
    // At offset 0x700000 a file of 0x100000 bytes just fits, and one byte more is refused. The
    // 64-bit sum can't wrap.
    if (std::uint64_t{offset} + bytes.size() > crom_size) {
        std::fprintf(stderr, "ppc-analyse: %s does not fit in the program ROM at %08x\n", o.file.c_str(), *base);
        return 1;
    }
    std::copy(bytes.begin(), bytes.end(), rom.regions[m3::crom].begin() + offset);
    if (!in_rom) {
        // The copy may end exactly where the ROM begins, but not go past it.
        if (std::uint64_t{*base} + bytes.size() > crom_base) {
            std::fprintf(stderr, "ppc-analyse: a RAM copy at %08x would reach the program ROM\n", *base);
            return 1;
        }
        spec.ram_copies.push_back({*base, crom_base, static_cast<std::uint32_t>(bytes.size())});
    }
    // Seeds replace the base instead of adding to it, so a caller who also wants the base must
    // list it.
    spec.code_addresses = seeds.empty() ? std::vector<std::uint32_t>{*base} : seeds;

    // The time covers building the image and analysing it, not reading the file.
    const auto start = std::chrono::steady_clock::now();
    const recomp::CodeImage image = recomp::build_code_image(spec, rom);
    recomp::AnalysisOptions options;
    options.max_table_entries = 1024;
    options.scan_pointers = pointers;
    // Names the segments that start in the low 8 MB as those to search for pointers. The list is
    // filled with or without --pointers, and scan_pointers carries the choice.
    for (const auto& s : image.segments)
        if (s.base <= 0x7fffff) options.pointer_segments.push_back(s.name);
    recomp::CodeAnalysis a;
    recomp::analyse_code(a, image, image.seeds, options);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

    for (const auto& [entry, f] : a.functions) {
        // The std::string gives %s a terminated text and lives until printf returns. The quotes
        // appear only around a name that exists.
        std::printf("function %08x %s%s%s%s: %zu blocks, %u instructions\n", entry,
                    std::string(recomp::describe_edge_kind(f.kind)).c_str(), f.name.empty() ? "" : " \"",
                    f.name.c_str(), f.name.empty() ? "" : "\"", f.blocks.size(), f.weight);
        for (std::uint32_t b : f.blocks) {
            // at() throws if a function names a block that the analysis doesn't hold, where []
            // would quietly add an empty one.
            const recomp::CodeBlock& block = a.blocks.at(b);
            std::printf("  block %08x-%08x %s", block.start, block.end,
                        std::string(recomp::describe_flow_kind(block.flow)).c_str());
            if (!block.successors.empty()) std::printf(" ->%s", addresses(block.successors).c_str());
            if (!block.calls.empty()) std::printf(" calls%s", addresses(block.calls).c_str());
            std::printf("\n");
        }
    }
    for (const auto& t : a.tables)
        std::printf("table at %08x: %s%s, base %08x, stride %u, %zu targets:%s\n", t.site, t.is_call ? "call " : "",
                    t.bounded ? "bounded" : "unbounded", t.base, t.stride, t.targets.size(),
                    addresses(t.targets).c_str());
    for (const auto& p : a.problems)
        std::printf("problem at %08x: %s (%08x)\n", p.address, std::string(recomp::describe_code_problem(p.kind)).c_str(),
                    p.target);

    // Reach over the file's own words.
    std::uint32_t reached = 0;
    // Whole words only: a file of 10 bytes counts as 2, and its last 2 bytes are left out.
    const std::uint32_t words = static_cast<std::uint32_t>(bytes.size() / 4);
    // Counts the 4-byte steps of each block that fall within the file's own address range, so
    // blocks found elsewhere don't raise the figure. The 64-bit sums matter for code at the end of
    // the ROM: 0xfff00000 plus 0x100000 would wrap to 0 in 32 bits, and no address would then pass
    // the test.
    for (const auto& [start_address, b] : a.blocks)
        for (std::uint64_t at = b.start; at < std::uint64_t{b.start} + b.words() * 4ull; at += 4)
            if (at >= *base && at < std::uint64_t{*base} + bytes.size()) ++reached;
    // 300 of 400 words print as 75.0%. A file shorter than one word has none to divide by and
    // prints 0.0%.
    std::printf("ppc-analyse: %zu functions, %zu blocks, %zu tables, %zu problems; %u of %u words reached (%.1f%%); "
                "%.1f ms\n",
                a.functions.size(), a.blocks.size(), a.tables.size(), a.problems.size(), reached, words,
                words ? 100.0 * reached / words : 0.0, ms);
    // Problems found in the code are part of the report and leave the exit code at 0; 1 is for a
    // file that can't be read or placed.
    return 0;
}

QDEV_COMMAND("ppc-analyse", "analyses PowerPC code", Options, table, ppc_analyse);

}  // namespace
