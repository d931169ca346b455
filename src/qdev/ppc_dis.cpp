// qdev ppc-dis: PowerPC words as the disassembler writes them, from a file of big-endian words or from
// the command line.
#include "qdev/qdev.hpp"
#include "qdev/args.hpp"

#include "ppc/decoder.hpp"
#include "ppc/disassembler.hpp"

#include <cstdio>
#include <optional>

namespace {

void print(std::uint32_t address, std::uint32_t word) {
    std::printf("%08x  %08x  %s\n", address, word, recomp::print_instruction(word, address).c_str());
}

struct Options {
    std::string file;
    std::uint32_t base = 0;
    std::vector<std::uint32_t> words;
};

void table(qdev::OptionTable& t, Options& o) {
    const qdev::Row file = t.word("FILE", "a file of big-endian words", o.file);
    const qdev::Row base = t.value("--base", "ADDR", "the file's first address (0 without it)",
                                   qdev::hex(o.base, "\"{}\" is not a hexadecimal address"));
    const qdev::Row words = t.value("--words", "HEX", "words from the command line instead, from address 0",
                                    qdev::hex(o.words, "\"{}\" is not a hexadecimal word")).list();
    words.excludes(file).excludes(base);
    t.check([&o] {
        if (o.file.empty() && o.words.empty()) throw qdev::Refusal("a FILE or --words is needed");
    });
}

int ppc_dis(Options& o) {
    // The words lie one after another from address 0.
    for (std::size_t i = 0; i < o.words.size(); ++i) print(static_cast<std::uint32_t>(4 * i), o.words[i]);
    if (o.file.empty()) return 0;
    const std::uint32_t base = o.base;
    // No more than the addresses from the base to the top of the 32-bit space.
    std::vector<std::uint8_t> bytes;
    if (std::string why = qdev::read_image(o.file, 0x100000000ull - base, bytes); !why.empty()) {
        std::fprintf(stderr, "ppc-dis: %s\n", why.c_str());
        return 1;
    }
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        const std::uint32_t w = std::uint32_t{bytes[i]} << 24 | std::uint32_t{bytes[i + 1]} << 16 |
                                std::uint32_t{bytes[i + 2]} << 8 | bytes[i + 3];
        print(base + static_cast<std::uint32_t>(i), w);
    }
    if (bytes.size() % 4) std::fprintf(stderr, "ppc-dis: the last %zu bytes make no whole word\n", bytes.size() % 4);
    return 0;
}

QDEV_COMMAND("ppc-dis", "disassembles big-endian PowerPC words", Options, table, ppc_dis);

}  // namespace
