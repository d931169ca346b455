// The benchmarks' guest code: about 4 MiB of compiled 603e code linked at 0xff800000 (bench_code.cmake).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace ppc_bench {

inline constexpr std::uint32_t code_base = 0xff800000;

// The lambda runs once, on the first call, and later calls return the same vector, so the file is
// read a single time per process.
inline const std::vector<std::uint8_t>& code_bytes() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::ifstream in(PPC_BENCH_CODE, std::ios::binary);
        std::vector<std::uint8_t> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // An empty vector covers both a file that did not open and one without bytes. Exiting here
        // means callers can index the bytes and divide by their count.
        if (b.empty()) {
            std::fprintf(stderr, "bench: can't read %s (ninja ppc_bench_code builds it)\n", PPC_BENCH_CODE);
            std::exit(1);
        }
        return b;
    }();
    return bytes;
}

// Puts the words together byte by byte in big-endian order, so the host's byte order does not
// matter. One to three trailing bytes are dropped, and each call builds a new vector.
inline std::vector<std::uint32_t> code_words() {
    const auto& b = code_bytes();
    std::vector<std::uint32_t> w;
    for (std::size_t i = 0; i + 4 <= b.size(); i += 4)
        w.push_back(std::uint32_t{b[i]} << 24 | std::uint32_t{b[i + 1]} << 16 | std::uint32_t{b[i + 2]} << 8 | b[i + 3]);
    return w;
}

}  // namespace ppc_bench
