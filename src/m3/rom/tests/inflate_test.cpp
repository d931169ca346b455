#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "m3/rom/crc32.hpp"
#include "m3/rom/inflate.hpp"
#include "support/build_paths.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

Bytes read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

fs::path temp_dir(const char* name) {
    fs::path d = fs::path(std::getenv("QUARREND_TEST_HOME") ? std::getenv("QUARREND_TEST_HOME") : "/tmp") / name;
    fs::create_directories(d);
    return d;
}

// zlib as the oracle: every level and strategy over random, text and run data, byte for byte.
TEST(Inflate, MatchesZlibStreams) {
    const fs::path dir = temp_dir("deflate-corpus");
    const std::string cmd = "/usr/bin/python3 " +
                            testsupport::shell_quoted(testsupport::source_dir() + "/src/m3/rom/tests/tools/deflate_corpus.py") +
                            " " + testsupport::shell_quoted(dir.string());
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream index(dir / "index.txt");
    std::string name;
    int cases = 0;
    Bytes out;
    while (std::getline(index, name)) {
        const Bytes raw = read_file(dir / (name + ".raw")), want = read_file(dir / (name + ".bin"));
        EXPECT_TRUE(m3::inflate(raw.data(), raw.size(), out, want.size())) << name;
        EXPECT_TRUE(out == want) << name;
        // One byte more or less than the stream holds is refused.
        EXPECT_FALSE(m3::inflate(raw.data(), raw.size(), out, want.size() + 1)) << name;
        if (!want.empty()) {
            EXPECT_FALSE(m3::inflate(raw.data(), raw.size(), out, want.size() - 1)) << name;
        }
        // A stream cut anywhere is refused (and never read past its end).
        if (raw.size() > 2) {
            const Bytes cut(raw.begin(), raw.begin() + raw.size() / 2);
            EXPECT_FALSE(m3::inflate(cut.data(), cut.size(), out, want.size())) << name;
        }
        ++cases;
    }
    EXPECT_GT(cases, 200);
}

// LSB-first bit writer with canonical Huffman codes, for hand-made streams.
struct BitWriter {
    Bytes bytes;
    unsigned bit = 0;
    void put(std::uint32_t value, int n) {
        for (int i = 0; i < n; ++i, ++bit) {
            if (bit % 8 == 0) bytes.push_back(0);
            bytes.back() |= std::uint8_t(((value >> i) & 1) << (bit % 8));
        }
    }
    void code(std::uint32_t code, int len) {  // Huffman codes go most significant bit first
        for (int i = len - 1; i >= 0; --i) put((code >> i) & 1, 1);
    }
};

std::vector<std::uint32_t> canonical(const std::vector<int>& lengths) {
    int count[16] = {}, next[16] = {};
    for (int l : lengths) ++count[l];
    count[0] = 0;
    for (int len = 1, c = 0; len < 16; ++len) next[len] = c = (c + count[len - 1]) << 1;
    std::vector<std::uint32_t> codes(lengths.size());
    for (std::size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s]) codes[s] = std::uint32_t(next[lengths[s]]++);
    return codes;
}

// A dynamic block: literal/length lengths lit (257..286 entries), distance lengths dist, then the
// symbols given as (literal/length symbol, extra bits, extra count, distance symbol or -1, ...).
struct Sym {
    int sym, extra = 0, extra_bits = 0, dsym = -1, dextra = 0, dextra_bits = 0;
};
Bytes dynamic_block(const std::vector<int>& lit, const std::vector<int>& dist, const std::vector<Sym>& syms) {
    BitWriter w;
    w.put(1, 1);
    w.put(2, 2);
    w.put(std::uint32_t(lit.size() - 257), 5);
    w.put(std::uint32_t(dist.size() - 1), 5);
    w.put(19 - 4, 4);
    // The code-length code: symbols 0-15 with 4 bits each (complete), 16-18 unused.
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (int s : order) w.put(s < 16 ? 4 : 0, 3);
    std::vector<int> cl(19, 0);
    for (int s = 0; s < 16; ++s) cl[s] = 4;
    const auto clc = canonical(cl);
    for (int l : lit) w.code(clc[l], 4);
    for (int l : dist) w.code(clc[l], 4);
    const auto lc = canonical(lit), dc = canonical(dist);
    for (const auto& s : syms) {
        w.code(lc[s.sym], lit[s.sym]);
        w.put(s.extra, s.extra_bits);
        if (s.dsym >= 0) {
            w.code(dc[s.dsym], dist[s.dsym]);
            w.put(s.dextra, s.dextra_bits);
        }
    }
    return w.bytes;
}

bool zlib_inflates(const Bytes& raw, std::size_t size, Bytes* out = nullptr) {
    Bytes buf(size + 1);
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(raw.data());
    z.avail_in = uInt(raw.size());
    z.next_out = buf.data();
    z.avail_out = uInt(buf.size());
    const int r = ::inflate(&z, Z_FINISH);
    const std::size_t n = buf.size() - z.avail_out;
    inflateEnd(&z);
    if (out) *out = Bytes(buf.begin(), buf.begin() + n);
    return r == Z_STREAM_END && n == size;
}

std::vector<int> lengths_with(std::size_t n, std::initializer_list<std::pair<int, int>> set) {
    std::vector<int> v(n, 0);
    for (auto [s, l] : set) v[s] = l;
    return v;
}

TEST(Inflate, HandMadeStreams) {
    // Literal 'a', 256 and 257 (length 3) make a complete code.
    const auto lit = lengths_with(257 + 1, {{'a', 1}, {256, 2}, {257, 2}});
    const std::vector<Sym> aaaa = {{'a'}, {257, 0, 0, 0}, {256}};
    Bytes out;

    struct Case {
        const char* what;
        Bytes stream;
        std::size_t size;
        bool ours;
        bool zlibs;  // what zlib says of the same stream
    } cases[] = {
        {"empty input", {}, 0, false, false},
        {"empty stored final block", {0x01, 0x00, 0x00, 0xFF, 0xFF}, 0, true, true},
        {"stored block, NLEN not the complement", {0x01, 0x01, 0x00, 0xFF, 0xFF, 0x41}, 1, false, false},
        {"stored block cut short", {0x01, 0x05, 0x00, 0xFA, 0xFF, 0x41}, 5, false, false},
        {"block type 3", {0x07, 0x00}, 0, false, false},
        {"single distance code of length 1", dynamic_block(lit, {1}, aaaa), 4, true, true},
        // zlib takes an incomplete code only when its one code is 1 bit long; a single code of any
        // length is just as unambiguous (all zero bits), so this inflater takes it too.
        {"single distance code of length 3", dynamic_block(lit, {3}, aaaa), 4, true, false},
        {"single distance code of length 13", dynamic_block(lit, {13}, aaaa), 4, true, false},
        {"two distance codes of length 2 (incomplete)", dynamic_block(lit, {2, 2}, aaaa), 4, false, false},
        {"no distance codes, no matches", dynamic_block(lit, {0}, {{'a'}, {256}}), 1, true, true},
        {"no distance codes, a match", dynamic_block(lit, {0}, aaaa), 4, false, false},
        {"match before the start of the output", dynamic_block(lit, {1}, {{257, 0, 0, 0}, {256}}), 3, false, false},
        {"over-subscribed literal code",
         dynamic_block(lengths_with(258, {{'a', 1}, {256, 1}, {257, 1}}), {1}, {{'a'}, {256}}), 1, false, false},
        {"end-of-block without a length", dynamic_block(lengths_with(258, {{'a', 1}, {257, 1}}), {1}, {}), 0, false,
         false},
        {"match longer than the room left", dynamic_block(lit, {1}, aaaa), 3, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(m3::inflate(c.stream.data(), c.stream.size(), out, c.size), c.ours) << c.what;
        EXPECT_EQ(out.size(), c.size) << c.what;
        EXPECT_EQ(zlib_inflates(c.stream, c.size), c.zlibs) << c.what;
        if (c.ours && c.size == 4) {
            EXPECT_EQ(out, (Bytes{'a', 'a', 'a', 'a'})) << c.what;
        }
    }
}

TEST(Inflate, SizeMustMatchExactly) {
    // zlib's own raw stream of ten bytes, read with room for 9, 10 and 11.
    const Bytes ten{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    Bytes raw(64);
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    z.next_in = const_cast<Bytef*>(ten.data());
    z.avail_in = uInt(ten.size());
    z.next_out = raw.data();
    z.avail_out = uInt(raw.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    raw.resize(raw.size() - z.avail_out);
    deflateEnd(&z);
    Bytes out = Bytes(100, 7);  // storage reused, contents cleared
    EXPECT_FALSE(m3::inflate(raw.data(), raw.size(), out, 9));
    EXPECT_FALSE(m3::inflate(raw.data(), raw.size(), out, 11));
    EXPECT_EQ(out.size(), 11u);
    EXPECT_TRUE(m3::inflate(raw.data(), raw.size(), out, 10));
    EXPECT_EQ(out, ten);
    // Bytes after the final block are ignored.
    raw.push_back(0xAB);
    EXPECT_TRUE(m3::inflate(raw.data(), raw.size(), out, 10));
}

// Random garbage never crashes or reads out of bounds (the address sanitizer build checks that);
// it must only say no, or agree with zlib.
TEST(Inflate, GarbageIsRefusedQuietly) {
    std::mt19937 rng(7);
    Bytes out, theirs;
    for (int round = 0; round < 3000; ++round) {
        Bytes g(1 + rng() % 200);
        for (auto& b : g) b = std::uint8_t(rng());
        const std::size_t size = rng() % 600;
        if (m3::inflate(g.data(), g.size(), out, size)) {
            if (zlib_inflates(g, size, &theirs)) {
                EXPECT_EQ(out, theirs) << round;
            }
        }
    }
}

TEST(Crc32, CheckValuesAndZlib) {
    EXPECT_EQ(m3::crc32("", 0), 0u);
    EXPECT_EQ(m3::crc32("abc", 3), 0x352441C2u);
    EXPECT_EQ(m3::crc32("123456789", 9), 0xCBF43926u);  // the published check value
    std::mt19937 rng(3);
    Bytes data(5000);
    for (auto& b : data) b = std::uint8_t(rng());
    for (std::size_t start : {0, 1, 3, 7}) {
        for (std::size_t len : {0, 1, 15, 16, 17, 31, 33, 63, 64, 65, 80, 100, 128, 4093}) {
            const auto want = std::uint32_t(::crc32(0, data.data() + start, uInt(len)));
            EXPECT_EQ(m3::crc32(data.data() + start, len), want) << start << " " << len;
        }
    }
    const std::uint32_t whole = m3::crc32(data.data(), data.size());
    EXPECT_EQ(m3::crc32_update(m3::crc32(data.data(), 1234), data.data() + 1234, data.size() - 1234), whole);
}

}  // namespace
