// Damaged copies of valid streams and zips, many of them: the inflater and the zip reader must only
// ever say no (or, for the inflater, agree with zlib), never crash, hang or read out of bounds. The
// address-sanitizer build is where these earn their keep.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "m3/rom/inflate.hpp"
#include "m3/rom/zip_reader.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Window bits of -15 give a raw stream without zlib header or checksum, the form m3::inflate
// takes. The output is sized up front for a single Z_FINISH call, then trimmed to what was
// written.
Bytes deflate_raw(const Bytes& in, int level, int strategy) {
    Bytes out(compressBound(uLong(in.size())) + 64);
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 9, strategy);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// The spare byte lets a stream that decodes to more than size show itself as n == size + 1, and
// gives zlib a real output pointer when size is 0. True means the stream reached its end with
// exactly size bytes, which out then holds.
bool zlib_inflate(const Bytes& raw, std::size_t size, Bytes& out) {
    out.assign(size + 1, 0);
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(raw.data());
    z.avail_in = uInt(raw.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int r = inflate(&z, Z_FINISH);
    const std::size_t n = out.size() - z.avail_out;
    inflateEnd(&z);
    out.resize(n);
    return r == Z_STREAM_END && n == size;
}

// The fixed seed makes a reported strategy and round reproducible.
TEST(HostileInput, FlippedBitsInDeflateStreams) {
    std::mt19937 rng(1234);
    Bytes text;
    for (int i = 0; i < 4000; ++i) text.push_back(std::uint8_t("abcde fghij\n"[rng() % 12]));
    for (int i = 0; i < 300; ++i) text.push_back(std::uint8_t(rng()));
    Bytes ours, theirs;
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE}) {
        const Bytes good = deflate_raw(text, 6, strategy);
        for (int round = 0; round < 400; ++round) {
            Bytes bad = good;
            for (int flips = 1 + int(rng() % 3); flips > 0; --flips) bad[rng() % bad.size()] ^= std::uint8_t(1u << (rng() % 8));
            // Every fourth round asks for a random size from 0 to 8599 instead of the true 4300,
            // so wrong sizes meet damaged streams too.
            const std::size_t size = round % 4 ? text.size() : rng() % (2 * text.size());
            const bool ok = m3::inflate(bad.data(), bad.size(), ours, size);
            ASSERT_EQ(ours.size(), size);
            // Compared with zlib's output, not with text, since a flipped bit can leave a valid
            // stream of other bytes. A stream only one side accepts is no failure: m3::inflate
            // takes some incomplete distance codes that zlib refuses.
            if (ok && zlib_inflate(bad, size, theirs)) {
                ASSERT_EQ(ours, theirs) << "strategy " << strategy << " round " << round;
            }
        }
    }
}

TEST(HostileInput, DamagedZips) {
    // QUARREND_TEST_HOME must be set, as a path can't be built from a null pointer.
    const fs::path dir = fs::path(std::getenv("QUARREND_TEST_HOME")) / "hostile";
    fs::create_directories(dir / "src");
    std::mt19937 rng(99);
    for (int f = 0; f < 3; ++f) {
        std::ofstream out(dir / "src" / ("file" + std::to_string(f) + ".txt"), std::ios::binary);
        for (int i = 0; i < 3000; ++i) out << char('a' + rng() % (f == 0 ? 26 : 4));
    }
    const std::string cmd = "cd '" + (dir / "src").string() + "' && zip -q -9 ../base.zip file0.txt file1.txt file2.txt";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(dir / "base.zip", std::ios::binary);
    const Bytes base{std::istreambuf_iterator<char>(in), {}};
    const fs::path victim = dir / "victim.zip";
    int opened = 0, read_ok = 0;
    for (int round = 0; round < 600; ++round) {
        Bytes bad = base;
        if (round % 5 == 4) {
            // The new length runs from 0 to one byte short of the whole, so the empty file is
            // included.
            bad.resize(rng() % bad.size());  // cut anywhere
        } else {
            for (int n = 1 + int(rng() % 4); n > 0; --n) {
                // Mostly into the directory and end record, where the sizes and offsets are.
                const std::size_t at = rng() % 2 ? bad.size() - 1 - rng() % std::min<std::size_t>(bad.size(), 200)
                                                 : rng() % bad.size();
                // Two thirds of the writes are random bytes; the rest are split between 0xFF and
                // 0x00, which push size and offset fields to their extremes.
                bad[at] = std::uint8_t(rng() % 3 ? rng() : (rng() % 2 ? 0xFF : 0x00));
            }
        }
        // The temporary stream closes at the end of this statement, so the bytes are on file
        // before ZipReader opens it.
        std::ofstream(victim, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bad.data()), std::streamsize(bad.size()));
        try {
            m3::ZipReader z(victim);
            ++opened;
            for (const auto& e : z.entries()) {
                // Caught per entry, so one refused member doesn't keep the others from being read;
                // the outer catch takes archives refused on opening.
                try {
                    const auto bytes = z.read(e, 1 << 20);
                    ASSERT_EQ(bytes.size(), e.uncompressed_size);
                    ++read_ok;
                } catch (const std::runtime_error&) {
                }
            }
        } catch (const std::runtime_error&) {
        }
    }
    // Without these counts the test would pass even if every copy were refused and no member ever
    // read.
    EXPECT_GT(opened, 0);
    EXPECT_GT(read_ok, 0);
}

}  // namespace
