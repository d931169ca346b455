// Packing board states: round trips, the zstd program as the oracle both ways, the size limit, the
// prefix forms, and frames that must give nothing.
#include "net/formats/pack.hpp"

#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include <zstd.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A fixed seed gives the same bytes on each run, so a failure repeats. Each byte is the low eight
// bits of one draw.
Bytes random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = std::uint8_t(rng());
    return b;
}

// Zeros with runs of random bytes, as the boards' memories look.
Bytes board_like(std::size_t n, std::uint32_t seed) {
    // The generator supplies both the block contents and the gaps, so one seed fixes the whole
    // layout.
    std::mt19937 rng(seed);
    Bytes b(n);
    // Each turn fills one 4096-byte block, then skips none to seven more, which stay zero. The
    // bound keeps the block inside the buffer, and a shorter tail stays zero too.
    for (std::size_t at = 0; at + 4096 <= n; at += 4096 * (1 + rng() % 8))
        for (std::size_t i = 0; i < 4096; ++i) b[at + i] = std::uint8_t(rng());
    return b;
}

void write_file(const std::string& path, const Bytes& b) {
    // The stream is a temporary, so it closes at the end of this statement and the bytes are in
    // the file before a program is started on it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// In a pipeline the shell returns the last command's status, so "zstd | cmp" succeeds or fails as
// cmp does. The failure is recorded here, and the code is returned so that a caller that needs the
// command's file can stop.
int shell(const std::string& command) {
    const auto r = testsupport::run_program({"/bin/sh", "-c", command});
    EXPECT_EQ(r.exit_code, 0) << command << "\n" << r.output;
    return r.exit_code;
}

// The edges and the extremes of packing: nothing, one byte, bytes that hardly shrink, a mix, and
// plain repetition. The text cycles through twelve characters without the literal's closing zero:
// 5000 bytes are 416 whole rounds and "board st".
std::vector<Bytes> inputs() {
    Bytes text;
    for (int i = 0; i < 5000; ++i) text.push_back(std::uint8_t("board state "[i % 12]));
    return {{}, {0x42}, random_bytes(100000, 1), board_like(3 << 20, 2), text, Bytes(1 << 20, 0)};
}

TEST(Pack, RoundTripsAndTheZstdProgramReadsOurFrames) {
    const std::string folder = testsupport::fresh_folder("pack_zstd");
    int n = 0;
    for (const Bytes& in : inputs()) {
        const Bytes frame = net::compress(in, 3);
        ASSERT_FALSE(frame.empty());
        // The limit is the exact size, so the empty input is unpacked with a limit of 0.
        const auto back = net::decompress(frame, in.size());
        ASSERT_TRUE(back) << in.size();
        EXPECT_EQ(*back, in);

        // The counter gives each input its own pair of files.
        const std::string f = folder + std::to_string(n++);
        write_file(f + ".zst", frame);
        write_file(f, in);
        shell("zstd -q -d -c " + f + ".zst | cmp - " + f);
    }
}

TEST(Pack, ReadsTheZstdProgramsFramesAndRefusesOnesWithoutASize) {
    const std::string folder = testsupport::fresh_folder("pack_zstd_in");
    const Bytes in = board_like(6 << 20, 3);
    write_file(folder + "state", in);
    // The long window option allows matches up to 128 MiB back, so this also covers frames made
    // with other settings than ours. The assert stops the test before it reads a file that wasn't
    // written.
    ASSERT_EQ(shell("zstd -q -3 --long=27 -c " + folder + "state > " + folder + "file.zst"), 0);
    const auto back = net::decompress(read_file(folder + "file.zst"), 0xA000000);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, in);

    // Read from a pipe, zstd can't know the size to put in the header.
    ASSERT_EQ(shell("cat " + folder + "state | zstd -q -3 -c > " + folder + "pipe.zst"), 0);
    const Bytes piped = read_file(folder + "pipe.zst");
    // Checks the premise first: if the header did hold a size, the refusals below would prove
    // nothing about a missing one.
    ASSERT_EQ(ZSTD_getFrameContentSize(piped.data(), piped.size()), ZSTD_CONTENTSIZE_UNKNOWN);
    // From nothing to the largest 64-bit value: the refusal comes from the missing size, and no
    // limit, however generous, lifts it.
    for (std::uint64_t limit : {std::uint64_t(0), std::uint64_t(in.size()), std::uint64_t(0xA000000), ~std::uint64_t(0)}) {
        EXPECT_FALSE(net::decompress(piped, limit)) << limit;
        EXPECT_FALSE(net::decompress_with_prefix(piped, in, limit)) << limit;
    }
}

TEST(Pack, TheLimitAdmitsTheSizeAndNotOneByteLess) {
    const Bytes in = board_like(1 << 20, 4);
    const Bytes frame = net::compress(in, 3);
    EXPECT_TRUE(net::decompress(frame, in.size()));
    EXPECT_FALSE(net::decompress(frame, in.size() - 1));
    EXPECT_TRUE(net::decompress(frame, ~std::uint64_t(0)));

    // Packing nothing still makes a frame with a header. Unpacking it gives a present but empty
    // result, which differs from the absent result of a refusal.
    const Bytes empty_frame = net::compress({}, 3);
    EXPECT_FALSE(empty_frame.empty());
    EXPECT_LT(empty_frame.size(), 16u);
    const auto empty = net::decompress(empty_frame, 0);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(Pack, APrefixFrameNeedsItsReference) {
    // Within the level's own window (2 MiB at level 3), which is all the prefix form reaches back.
    const Bytes reference = board_like(1 << 20, 5);
    Bytes state = reference;
    std::mt19937 rng(6);
    // The mask isn't zero, so each hit changes its byte; at most 200 bytes of the megabyte differ
    // from the reference.
    for (int i = 0; i < 200; ++i) state[rng() % state.size()] ^= 0x5A;  // some frames later

    const Bytes frame = net::compress_with_prefix(state, reference, 3);
    ASSERT_FALSE(frame.empty());
    // On average one block in 4.5 is random, so the plain frame has to carry roughly 230,000 bytes
    // and a twentieth is near 11,600. Only a frame that takes those blocks from the reference gets
    // below that.
    EXPECT_LT(frame.size() * 20, net::compress(state, 3).size());  // it does pack against the reference
    const auto back = net::decompress_with_prefix(frame, reference, state.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, state);
    EXPECT_FALSE(net::decompress_with_prefix(frame, reference, state.size() - 1));

    // Without the reference its matches reach into nothing.
    EXPECT_FALSE(net::decompress(frame, state.size()));
    EXPECT_FALSE(net::decompress_with_prefix(frame, {}, state.size()));

    // A plain frame unpacks with either form; an empty reference packs as compress does.
    const Bytes plain = net::compress(state, 3);
    EXPECT_EQ(net::compress_with_prefix(state, {}, 3), plain);
    EXPECT_EQ(*net::decompress_with_prefix(plain, {}, state.size()), state);
}

TEST(Pack, RandomBytesAndCutFramesGiveNothing) {
    for (std::uint32_t seed = 0; seed < 200; ++seed) {
        // Lengths run from 1 to 1394 bytes. In the prefix form the junk serves as its own
        // reference.
        const Bytes junk = random_bytes(1 + seed * 7, seed);
        EXPECT_FALSE(net::decompress(junk, 1 << 26));
        EXPECT_FALSE(net::decompress_with_prefix(junk, junk, 1 << 26));
    }
    const Bytes in = board_like(256 << 10, 7);
    const Bytes frame = net::compress(in, 3);
    const Bytes reference = random_bytes(1000, 8);
    const Bytes prefixed = net::compress_with_prefix(in, reference, 3);
    // Tries the lengths 0 to 8 one by one, where the header is cut, then 10, 12 and so on in steps
    // that grow by an eighth. The whole frame is never among them, as it would unpack.
    for (std::size_t cut = 0; cut < frame.size(); cut += 1 + cut / 8) {
        EXPECT_FALSE(net::decompress(std::span(frame).first(cut), in.size())) << cut;
    }
    for (std::size_t cut = 0; cut < prefixed.size(); cut += 1 + cut / 8)
        EXPECT_FALSE(net::decompress_with_prefix(std::span(prefixed).first(cut), reference, in.size())) << cut;
}

}  // namespace
