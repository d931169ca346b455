/*
 * Encodes pictures with the PNG writer and checks the bytes by hand, with zlib, and with pngcheck
 * and PIL, then exercises the file and background-thread entry points. The byte tests cut the
 * compressed stream out of the PNG with idat() and walk its stored blocks. Tests that write files
 * keep to their own names under home(), so they don't disturb each other. The last test runs in a
 * child process, because the address-space limit it sets would otherwise stay on the whole test
 * program.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "platform/thread.hpp"
#include "render/png_writer.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// QUARREND_TEST_HOME has to be set: getenv returns null without it, and a path can't be built from
// null.
fs::path home() { return fs::path(std::getenv("QUARREND_TEST_HOME")); }

// Built by appending: gcc 12 warns falsely (-Wrestrict) on chains of string + temporaries.
std::string file_name(const char* stem, int a, const char* mid, int b, const char* ext) {
    std::string s = stem;
    s.append(std::to_string(a)).append(mid);
    // A negative b leaves the second number out: ("p", 496, "x", 384, ".png") gives p496x384.png,
    // while ("s", 3, "", -1, ".png") gives s3.png.
    if (b >= 0) s.append(std::to_string(b));
    return s.append(ext);
}

Bytes read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// PNG and the zlib trailer store numbers with the high byte first, so 00 00 00 0D reads as 13. The
// bytes are widened before the shift because a plain byte would become a signed int. The caller
// makes sure that four bytes exist at the offset.
std::uint32_t be32(const Bytes& b, std::size_t at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// The zlib stream of the IDAT chunk (the writer makes one).
Bytes idat(const Bytes& png) {
    // Chunks start after the 8-byte signature.
    std::size_t at = 8;
    while (at + 8 <= png.size()) {
        const std::uint32_t len = be32(png, at);
        if (std::string(png.begin() + long(at) + 4, png.begin() + long(at) + 8) == "IDAT")
            return Bytes(png.begin() + long(at) + 8, png.begin() + long(at) + 8 + len);
        // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC. IHDR holds 13
        // bytes, so the next chunk starts at 8 + 12 + 13 = 33.
        at += 12 + len;
    }
    return {};
}

TEST(PngWriter, OnePixel) {
    const std::uint32_t px = 0x00112233;
    const Bytes png = render::encode_png(&px, 1, 1);
    // Two bytes of zlib header, then one stored block: 01 marks it as the last, 04 00 is its
    // length with the low byte first, and FB FF is that length inverted. The data is the row's
    // filter byte 0 followed by red, green and blue.
    const Bytes want_z = {0x78, 0x01, 0x01, 0x04, 0x00, 0xFB, 0xFF, 0x00, 0x11, 0x22, 0x33};
    const Bytes z = idat(png);
    ASSERT_EQ(z.size(), want_z.size() + 4);
    EXPECT_TRUE(std::equal(want_z.begin(), want_z.end(), z.begin()));
    const Bytes data = {0x00, 0x11, 0x22, 0x33};
    // The checksum covers the four uncompressed bytes, not the block header around them.
    EXPECT_EQ(be32(z, want_z.size()), std::uint32_t(adler32(1, data.data(), 4)));  // zlib's Adler-32
    // Signature and IHDR.
    EXPECT_EQ(Bytes(png.begin(), png.begin() + 8), (Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));
    // The 25 bytes are the whole IHDR chunk: length 13, type, width 1, height 1, 8 bits per
    // channel, colour type 2 (RGB), three zero bytes and the CRC.
    EXPECT_EQ(Bytes(png.begin() + 8, png.begin() + 33),
              (Bytes{0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0, 0x90, 0x77, 0x53, 0xDE}));
    // The IEND chunk: no data, a CRC of its type alone.
    EXPECT_EQ(Bytes(png.end() - 12, png.end()), (Bytes{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
}

TEST(PngWriter, StoredBlocksAndEdges) {
    // A row takes 3 * w + 1 bytes, and the sizes sit around the 65535-byte limit of a stored
    // block. 28 x 771 gives 85 * 771 = 65535, exactly one full block; 85 x 256 gives 65536, so one
    // byte spills into a second; 496 x 384 gives 571776, which needs nine. An empty picture still
    // needs one final block of length 0.
    struct Case {
        int w, h;
        std::size_t blocks;
    } cases[] = {{28, 771, 1}, {85, 256, 2}, {496, 384, 9}, {0, 3, 1}, {0, 0, 1}};
    for (const auto& c : cases) {
        std::vector<std::uint32_t> px(std::size_t(c.w) * std::size_t(c.h));
        for (std::size_t i = 0; i < px.size(); ++i) px[i] = std::uint32_t(i * 2654435761u);
        const Bytes z = idat(render::encode_png(px.data(), c.w, c.h));
        // zlib decodes the stream to the filtered rows.
        const std::size_t raw_size = std::size_t(c.h) * (3 * std::size_t(c.w) + 1);
        // The spare byte gives uncompress a real buffer even for 0 x 0, and lets a stream that is
        // one byte too long show up in n.
        Bytes raw(raw_size + 1);
        uLongf n = uLongf(raw.size());
        ASSERT_EQ(uncompress(raw.data(), &n, z.data(), uLong(z.size())), Z_OK) << c.w << "x" << c.h;
        EXPECT_EQ(n, raw_size);
        // Walk the stored blocks: all but the last hold 65535 bytes.
        std::size_t at = 2, blocks = 0, last = 0;
        // The walk starts after the 2-byte zlib header and stops before the 4-byte Adler-32. The
        // subtraction can't wrap, since uncompress has already accepted the stream.
        while (at < z.size() - 4) {
            const unsigned len = z[at + 1] | z[at + 2] << 8;
            last = z[at];
            ++blocks;
            if (!last) {
                EXPECT_EQ(len, 65535u);
            }
            // Five bytes of block header: the flag byte, the length and the inverted length.
            at += 5 + len;
        }
        EXPECT_EQ(blocks, c.blocks) << c.w << "x" << c.h;
        EXPECT_EQ(last, 1u);
        // With no pixels a row is just its filter byte, so 0 x 3 must decode to three zeros.
        if (c.w == 0) {
            EXPECT_EQ(Bytes(raw.begin(), raw.begin() + long(raw_size)), Bytes(raw_size, 0));
        }
    }
    const std::uint32_t red[2] = {0x00FF0000, 0xFFFF0000};  // alpha is dropped
    EXPECT_EQ(render::encode_png(&red[0], 1, 1), render::encode_png(&red[1], 1, 1));
}

// pngcheck validates the files, and python's PIL reads back the same pixels.
TEST(PngWriter, FilesCheckedByOutsideTools) {
    const fs::path dir = home() / "png";
    fs::create_directories(dir);
    // The fixed seed gives the same pixels on each run. Their top byte is random as well, and the
    // read-back below ignores it.
    std::mt19937 rng(11);
    struct Case {
        int w, h;
    } cases[] = {{1, 1}, {496, 384}, {85, 256}, {160, 123}, {7, 1}};
    for (const auto& c : cases) {
        std::vector<std::uint32_t> px(std::size_t(c.w) * std::size_t(c.h));
        for (auto& p : px) p = std::uint32_t(rng());
        const fs::path file = dir / file_name("p", c.w, "x", c.h, ".png");
        ASSERT_TRUE(render::write_png(file.string(), px.data(), c.w, c.h));
        EXPECT_EQ(std::system(("pngcheck -q '" + file.string() + "'").c_str()), 0) << file;
        const fs::path rgb = file.string() + ".rgb";
        const std::string py = "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                               "assert im.mode == 'RGB', im.mode; open(sys.argv[2], 'wb').write(im.tobytes())\" '" +
                               file.string() + "' '" + rgb.string() + "'";
        // The script takes the PNG and the output path as its two arguments. A failure has to end
        // the test here, because the raw file read next would be absent or stale.
        ASSERT_EQ(std::system(py.c_str()), 0) << file;
        const Bytes got = read_file(rgb);
        ASSERT_EQ(got.size(), px.size() * 3);
        for (std::size_t i = 0; i < px.size(); ++i) {
            ASSERT_EQ(got[3 * i], std::uint8_t(px[i] >> 16)) << i;
            ASSERT_EQ(got[3 * i + 1], std::uint8_t(px[i] >> 8)) << i;
            ASSERT_EQ(got[3 * i + 2], std::uint8_t(px[i])) << i;
        }
    }
    // This file comes from the 496 x 384 case above, so that case can't be dropped without
    // changing this line.
    EXPECT_EQ(std::system(("pngcheck -v '" + (dir / "p496x384.png").string() + "' > /dev/null").c_str()), 0);
}

TEST(PngWriter, FailuresLeaveNoFiles) {
    const fs::path dir = home() / "png-fail";
    fs::create_directories(dir);
    const std::uint32_t px = 1;
    EXPECT_FALSE(render::write_png((dir / "no-such-folder" / "a.png").string(), &px, 1, 1));
    fs::create_directories(dir / "taken.png");  // a folder where the file should go
    EXPECT_FALSE(render::write_png((dir / "taken.png").string(), &px, 1, 1));
    std::size_t left = 0;
    // Adds 1 for each entry other than the folder made above, so a leftover under any name is
    // noticed.
    for (const auto& e : fs::directory_iterator(dir)) left += e.path().filename() != "taken.png";
    EXPECT_EQ(left, 0u) << "no temporary file is left behind";
}

TEST(PngWriter, WritersAreCountedAndAwaited) {
    const fs::path dir = home() / "png-threads";
    fs::create_directories(dir);
    for (int i = 0; i < 6; ++i) {
        std::vector<std::uint32_t> px(496 * 384, 0xFF000000u | std::uint32_t(i));
        // Odd numbers go to the screenshot writer and even ones to the save-picture writer, three
        // each. Each call is handed its own pixel buffer by move.
        if (i % 2)
            render::start_screenshot_writer((dir / file_name("s", i, "", -1, ".png")).string(), std::move(px), 496, 384);
        else
            render::start_save_picture_writer((dir / file_name("v", i, "", -1, ".png")).string(), std::move(px), 496, 384);
    }
    // The files can be counted only once the writers are done, so a timeout ends the test.
    ASSERT_TRUE(render::wait_for_png_writers(std::chrono::seconds(20)));
    std::size_t pngs = 0;
    for (const auto& e : fs::directory_iterator(dir)) pngs += e.path().extension() == ".png";
    EXPECT_EQ(pngs, 6u);
    EXPECT_TRUE(render::wait_for_png_writers(std::chrono::milliseconds(0)));
    // The writers named themselves for crash and hang texts.
    const auto names = platform::registered_thread_names();
    EXPECT_TRUE(std::any_of(names.begin(), names.end(),
                            [](const auto& e) { return std::string(e.second) == "the picture writer"; }));
}

// Run in a child: caps the address space just above what the process holds, so that no thread
// stack can be mapped, and asks for a screenshot. Exits 0 when the exit wait finds no writer left.
[[noreturn]] void screenshot_without_threads(const fs::path& target) {
    std::vector<std::uint32_t> px(4 * 4, 0xFF000000u);
    std::ifstream status("/proc/self/status");
    std::string line;
    unsigned long long vm_kb = 0;
    // The line gives the size in kB. The 7 skips "VmSize:", and strtoull skips the blanks after
    // it.
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) vm_kb = std::strtoull(line.c_str() + 7, nullptr, 10);
    // Leaves 1024 kB of headroom: a process of 5000 kB gets (5000 + 1024) * 1024 = 6168576 bytes.
    const rlimit cap{(vm_kb + 1024) * 1024, (vm_kb + 1024) * 1024};
    // Exit code 3 means the limit couldn't be set up, which keeps it apart from 2, a writer still
    // counted at the end.
    if (vm_kb == 0 || setrlimit(RLIMIT_AS, &cap) != 0) std::_Exit(3);
    render::start_screenshot_writer(target.string(), std::move(px), 4, 4);
    std::_Exit(render::wait_for_png_writers(std::chrono::milliseconds(0)) ? 0 : 2);
}

TEST(PngWriterDeathTest, NoThreadToBeHadIsAFailureNotAWriterForever) {
#ifdef QUARREND_SANITIZED
    GTEST_SKIP() << "the sanitizers' own mappings need more address space than the cap leaves";
#endif
    // This style starts the test program afresh for the child, so it doesn't fork a process that
    // already has threads from the test above.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path target = home() / "png-no-thread.png";
    EXPECT_EXIT(screenshot_without_threads(target), ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(fs::exists(target));
}

}  // namespace
