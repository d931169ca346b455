// Speak packets against outside tools: the FNV-1a hash as python3 computes it, the bodies as
// `zstd -d` unpacks them and a python3 XOR rebuilds them, one whole area for every seven
// deltas; the header's fields; a body that unpacks to anything but one area is refused without
// unpacking more than that.
#include "tools/speak_packet.hpp"

#include "support/build_paths.hpp"
#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <zstd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

using Bytes = std::vector<std::uint8_t>;
using tools::speak::Area;

// An area whose words move as a frame of the game's would: most stay, a few change.
Area area_at(unsigned n) {
    Area a{};
    // Only the bytes at multiples of 97 depend on n, 24 of the 2304, so the XOR of two
    // neighbouring areas is zero nearly everywhere, as a delta needs to pack small.
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(i * 7 + (i % 97 == 0 ? n : 0));
    a[0] = static_cast<std::uint8_t>(n);
    return a;
}

void write_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
    // The stream is a temporary, so the file is flushed and closed by the end of this statement,
    // before an outside program opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::string hex(std::uint64_t v) {
    char t[20];
    // Sixteen digits with leading zeros, as the script's %016x prints them; without the padding a
    // hash with a small top digit would not match.
    std::snprintf(t, sizeof t, "%016llx", static_cast<unsigned long long>(v));
    return t;
}

TEST(SpeakPacket, HashesAsPython) {
    const std::string folder = testsupport::fresh_folder("speak_hash");
    const Area a = area_at(3);
    write_file(folder + "/area.bin", a.data(), a.size());
    // With -c, argv[1] is the first argument after the program text: here the folder speak_oracle
    // is imported from, and argv[2] is the area's file.
    const auto r = testsupport::run_program(
        {"/usr/bin/python3", "-c",
         "import sys\nsys.path.insert(0, sys.argv[1])\nimport speak_oracle as o\n"
         "print('%016x %016x %016x' % (o.fnv1a(b''), o.fnv1a(b'a'), o.fnv1a(open(sys.argv[2], 'rb').read())))",
         testsupport::source_dir() + "/tools/tests", folder + "/area.bin"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const Bytes one{'a'};
    EXPECT_EQ(r.output, hex(tools::speak::fnv1a({})) + " " + hex(tools::speak::fnv1a(one)) + " " +
                            hex(tools::speak::fnv1a(a)) + "\n");
    // With no bytes to mix in, the hash is its starting value, the standard 64-bit FNV offset
    // basis. This pins it without relying on the script.
    EXPECT_EQ(tools::speak::fnv1a({}), 0xcbf29ce484222325ull);
}

TEST(SpeakPacket, OneWholeAreaForEverySevenDeltasAsZstdAndPythonRebuildThem) {
    const std::string folder = testsupport::fresh_folder("speak_bodies");
    // One encoder serves the whole loop, because a delta is built against the area from the call
    // before and the count of seven runs across calls.
    tools::speak::Encoder encoder;
    std::vector<std::string> args{"/usr/bin/python3", testsupport::source_dir() + "/tools/tests/speak_oracle.py"};
    std::string want;
    std::vector<std::uint8_t> kinds;
    for (unsigned n = 100; n < 117; ++n) {
        const Area a = area_at(n);
        const std::uint64_t hash = tools::speak::fnv1a(a);
        const Bytes p = encoder.build(&a, static_cast<std::uint32_t>(a.size()), hash, n, n % 3 == 0);
        const auto h = tools::speak::read_header(p);
        ASSERT_TRUE(h);
        EXPECT_EQ(h->provisional, n % 3 == 0);
        // The first packet has nothing before it and names 0. Each later one names the number
        // before its own, even the whole areas at 108 and 116.
        EXPECT_EQ(h->reference, n == 100 ? 0 : n - 1);
        EXPECT_EQ(h->size, a.size());
        EXPECT_EQ(h->hash, hash);
        kinds.push_back(h->kind);
        const std::string body = folder + "/" + std::to_string(n);
        // The header is cut off, since zstd can read only the body.
        write_file(body + ".zst", p.data() + tools::speak::kHeaderSize, p.size() - tools::speak::kHeaderSize);
        const auto z = testsupport::run_program({"/usr/bin/zstd", "-d", "-q", "-f", body + ".zst", "-o", body});
        ASSERT_EQ(z.exit_code, 0) << z.output;
        // Kinds and bodies are passed in the order they were built, so the script has each earlier
        // area at hand when it reaches a delta.
        args.push_back(std::to_string(h->kind));
        args.push_back(body);
        want += "2304 " + hex(hash) + "\n";
    }
    // Seventeen packets, 100 to 116, are just enough to show the whole area coming back twice, at
    // 108 and 116.
    const std::vector<std::uint8_t> pattern{0, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 0};
    EXPECT_EQ(kinds, pattern);
    const auto r = testsupport::run_program(args);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output, want);
}

TEST(SpeakPacket, AreasAndOtherPackets) {
    Bytes ring(3000, 1);
    std::memcpy(ring.data(), "M3RINGP3", 8);
    Bytes sums = ring;
    std::memcpy(sums.data(), "M3RINGS1", 8);
    const struct {
        Bytes bytes;
        bool area;
    } cases[] = {{Bytes(2304, 0), true}, {Bytes(2303, 0), false}, {Bytes(4000, 9), true}, {ring, false}, {sums, false}};
    for (const auto& c : cases) EXPECT_EQ(tools::speak::is_link_area(c.bytes), c.area) << c.bytes.size();

    // Not an area: the header alone, its reference 0, and the next area still goes whole.
    tools::speak::Encoder encoder;
    const Bytes p = encoder.build(nullptr, 3000, 0x1122334455667788ull, 5, true);
    ASSERT_EQ(p.size(), tools::speak::kHeaderSize);
    // Numbers go lowest byte first: one byte for the kind and the provisional mark, eight for the
    // reference, four for the size (3000 is 0x0BB8, so B8 0B), then eight for the hash, 21 in all.
    // The 5 passed in appears nowhere.
    const Bytes head{0x42, 0, 0, 0, 0, 0, 0, 0, 0, 0xB8, 0x0B, 0, 0, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(p, head);
    const Area a = area_at(1);
    EXPECT_EQ(encoder.build(&a, 2304, 0, 6, false)[0], tools::speak::whole);
    // Twenty bytes are one short of a header, so nothing is read.
    EXPECT_FALSE(tools::speak::read_header(Bytes(20, 0)));
}

Bytes packed(std::size_t size) {
    const Bytes raw(size, 0x33);
    Bytes out(tools::speak::kHeaderSize, 0);
    // Room for the worst case zstd may need; the resize after packing cuts the packet to the bytes
    // really written, so no padding follows the body.
    out.resize(out.size() + ZSTD_compressBound(size));
    const std::size_t n = ZSTD_compress(out.data() + tools::speak::kHeaderSize, out.size() - tools::speak::kHeaderSize,
                                        raw.data(), raw.size(), 3);
    out.resize(tools::speak::kHeaderSize + n);
    return out;
}

TEST(SpeakPacket, ABodyUnpacksToOneAreaOrIsRefused) {
    Area out;
    const struct {
        std::size_t size;
        bool taken;
    } cases[] = {{2304, true}, {2303, false}, {2305, false}, {4u << 20, false}};
    for (const auto& c : cases) EXPECT_EQ(tools::speak::unpack_body(packed(c.size), out), c.taken) << c.size;
    Bytes junk(40, 0xEE);
    EXPECT_FALSE(tools::speak::unpack_body(junk, out));
    // A header with no body after it is refused as well.
    EXPECT_FALSE(tools::speak::unpack_body(Bytes(21, 0), out));
}

}  // namespace
