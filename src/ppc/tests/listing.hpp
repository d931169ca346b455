// Reading the fixtures: objdump listings (address, the four bytes, the text) and raw binaries.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include "support/build_paths.hpp"

namespace ppc_test {

inline std::string fixture(const std::string& name) { return testsupport::binary_dir() + "/" PPC_FIXTURES "/" + name; }

struct ListedWord {
    std::uint32_t address;
    std::uint32_t word;
    std::string text;  // objdump's text, tabs turned into blanks
};

inline std::vector<ListedWord> read_listing(const std::string& path) {
    std::vector<ListedWord> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        unsigned address, b0, b1, b2, b3;
        int used = 0;
        if (std::sscanf(line.c_str(), " %x: %2x %2x %2x %2x %n", &address, &b0, &b1, &b2, &b3, &used) != 5)
            continue;
        std::string text = line.substr(used);
        for (char& c : text)
            if (c == '\t') c = ' ';
        out.push_back({address, (b0 << 24) | (b1 << 16) | (b2 << 8) | b3, text});
    }
    return out;
}

inline std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string first_word(const std::string& text) {
    std::istringstream s(text);
    std::string w;
    s >> w;
    return w;
}

}  // namespace ppc_test

namespace ppc_test {

// nm -n output: address, type, name.
inline std::map<std::string, std::uint32_t> read_symbols(const std::string& path) {
    std::map<std::string, std::uint32_t> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        unsigned address;
        char type;
        char name[256];
        if (std::sscanf(line.c_str(), "%x %c %255s", &address, &type, name) == 3) out[name] = address;
    }
    return out;
}

// The assembled fixtures are linked at this address.
inline constexpr std::uint32_t asm_base = 0x10000;

}  // namespace ppc_test
