// Instruction words written with their text: the test checks the text first (through the disassembler,
// which the objdump sweep checks), so a mistyped word fails loudly instead of testing something else.
#pragma once

#include "ppc/code_image.hpp"
#include "ppc/disassembler.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace ppc_test {

struct Insn {
    std::uint32_t word;
    const char* text;  // as the disassembler writes it at address 0x1000 + 4 × position (blanks squeezed)
};

inline std::string squeeze(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != ' ' || (!out.empty() && out.back() != ' ')) out += c;
    return out;
}

inline std::vector<std::uint32_t> checked_words(std::initializer_list<Insn> insns, std::uint32_t base = 0x1000) {
    std::vector<std::uint32_t> words;
    std::uint32_t at = base;
    for (const auto& i : insns) {
        EXPECT_EQ(squeeze(recomp::print_instruction(i.word, at)), i.text) << std::hex << i.word;
        words.push_back(i.word);
        at += 4;
    }
    return words;
}

inline std::vector<std::uint8_t> bytes_of(const std::vector<std::uint32_t>& words) {
    std::vector<std::uint8_t> b;
    for (std::uint32_t w : words)
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(w >> s));
    return b;
}

inline recomp::CodeImage image_of(std::initializer_list<Insn> insns, std::uint32_t base = 0x1000) {
    recomp::CodeImage image;
    image.add_segment("ram", base, bytes_of(checked_words(insns, base)));
    return image;
}

}  // namespace ppc_test
