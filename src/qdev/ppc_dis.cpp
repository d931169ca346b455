// qdev ppc-dis: PowerPC words as the disassembler writes them, from a file of big-endian words or from
// the command line.
#include "qdev/qdev.hpp"
#include "qdev/args.hpp"

#include "ppc/decoder.hpp"
#include "ppc/disassembler.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

void print(std::uint32_t address, std::uint32_t word) {
    std::printf("%08x  %08x  %s\n", address, word, recomp::print_instruction(word, address).c_str());
}

int ppc_dis(const std::vector<std::string>& args) {
    const char* usage = "usage: qdev ppc-dis FILE [--base ADDR] | qdev ppc-dis --words HEX...\n";
    if (args.empty()) {
        std::fputs(usage, stderr);
        return 2;
    }
    if (args[0] == "--words") {
        if (args.size() < 2) {
            std::fputs(usage, stderr);
            return 2;
        }
        // The words lie one after another from address 0.
        for (std::size_t i = 1; i < args.size(); ++i) {
            const auto w = qdev::parse_hex32(args[i]);
            if (!w) {
                std::fprintf(stderr, "ppc-dis: \"%s\" is not a hexadecimal word\n", args[i].c_str());
                return 2;
            }
            print(static_cast<std::uint32_t>(4 * (i - 1)), *w);
        }
        return 0;
    }
    std::uint32_t base = 0;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--base" && i + 1 < args.size()) {
            const auto b = qdev::parse_hex32(args[++i]);
            if (!b) {
                std::fprintf(stderr, "ppc-dis: \"%s\" is not a hexadecimal address\n", args[i].c_str());
                return 2;
            }
            base = *b;
        } else {
            std::fputs(usage, stderr);
            return 2;
        }
    }
    // No more than the addresses from the base to the top of the 32-bit space.
    std::vector<std::uint8_t> bytes;
    if (std::string why = qdev::read_image(args[0], 0x100000000ull - base, bytes); !why.empty()) {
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

QDEV_COMMAND("ppc-dis", "FILE [--base ADDR] | --words HEX...: disassembles big-endian PowerPC words", ppc_dis);

}  // namespace
