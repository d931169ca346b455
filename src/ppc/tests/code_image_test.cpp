// The code image: segments and their reads, and the image built from a game description and ROM set.
#include "ppc/code_image.hpp"

#include "m3/rom/game_spec.hpp"
#include "m3/rom/rom_set.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace recomp;

namespace {

// Checks CodeImage's segment list and word reads, then the image and seeds that build_code_image
// makes from a GameSpec and a RomSet. The hand-made ROMs hold a few big-endian words placed by
// put_word, so each expected seed or byte traces back to one offset.
TEST(CodeImage, Reads) {
    CodeImage image;
    image.add_segment("a", 0x1000, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    image.add_segment("b", 0x1008, {0x99, 0xaa, 0xbb, 0xcc});  // end to end
    image.add_segment("empty", 0x3000, {});
    image.add_segment("top", 0xfffffffc, {1, 2, 3, 4});  // ends at 2^32
    // A successful read sets bit 32 above the word, so a readable zero word still differs from 0,
    // the answer for no word.
    const std::uint64_t some = std::uint64_t{1} << 32;
    EXPECT_EQ(image.read_word(0x1000), some | 0x11223344);
    EXPECT_EQ(image.read_word(0x1002), 0u);
    EXPECT_EQ(image.read_word_unaligned(0x1002), some | 0x33445566);
    EXPECT_EQ(image.read_word_unaligned(0x1006), 0u);  // runs past "a"; "b" is not tried
    EXPECT_EQ(image.read_word(0x1008), some | 0x99aabbcc);
    EXPECT_EQ(image.read_word(0xfffffffc), some | 0x01020304);
    EXPECT_EQ(image.read_word(0x3000), 0u);
    EXPECT_EQ(image.segment_at(0x3000), nullptr);
    EXPECT_EQ(image.segment_at(0x1007)->name, "a");
    // 0x100c is one past the last byte of "b"; segment ends are exclusive.
    EXPECT_EQ(image.segment_at(0x100c), nullptr);
    EXPECT_EQ(image.segment_at(0xffffffff)->name, "top");

    try {
        // 0x100b is the last byte of "b", so the two-byte segment overlaps it by a single byte.
        image.add_segment("c", 0x100b, {0, 0});
        FAIL() << "an overlap was taken";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "CodeImage: segment 'c' overlaps 'b'");
    }
    // The refused segment left nothing behind; the four include the empty one.
    EXPECT_EQ(image.segments.size(), 4u);
    // Overlap from below: the second byte falls on 0x1000, the start of "a".
    EXPECT_THROW(image.add_segment("d", 0xfff, {0, 0}), std::invalid_argument);
    EXPECT_EQ(exception_vectors().size(), 16u);
    EXPECT_STREQ(exception_vectors()[15].name, "system_management");
}

// Writes most significant byte first, so 0x7c0802a6 becomes 7c 08 02 a6. The vector must already
// reach offset + 3.
void put_word(std::vector<std::uint8_t>& bytes, std::uint32_t offset, std::uint32_t w) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(w >> (24 - 8 * i));
}

TEST(CodeImage, BuiltFromTheGameDescription) {
    m3::RomSet rom;
    // The region is 0x800000 bytes and appears at 0xff800000, so an offset here is the guest
    // address minus that base.
    auto& crom = rom.regions[m3::crom];
    crom.assign(0x800000, 0);
    put_word(crom, 0x700100, 0x48000000);  // 0xfff00100: system reset
    put_word(crom, 0x700900, 0x4c000064);  // 0xfff00900: decrementer
    put_word(crom, 0x600100, 0x7c0802a6);  // copied to 0x100 in RAM
    put_word(crom, 0x600200, 0x00000000);  // 0x200 in RAM: no code, no seed
    put_word(crom, 0x7ffff0, 0xaabbccdd);

    m3::GameSpec spec;
    // Each copy is destination, source, size. The second starts at ROM offset 0x7ffff0 and takes
    // six bytes: the word put there and two zeros. The third has a source outside the ROM and is
    // expected as zeros.
    spec.ram_copies = {{0, 0xffe00000, 0x1000}, {0x400000, 0xfffffff0, 6}, {0x500000, 0x10, 8}};
    // Neither address lies in a segment, yet both are expected as unnamed seeds: the builder
    // passes them on, and analyse_code reports the unreadable ones.
    spec.code_addresses = {0x1234, 0x00700000};
    const CodeImage image = build_code_image(spec, rom);

    ASSERT_EQ(image.segments.size(), 4u);
    EXPECT_EQ(image.segments[0].name, "crom");
    EXPECT_EQ(image.segments[0].base, 0xff800000u);
    EXPECT_EQ(image.segments[1].name, "ram");
    EXPECT_EQ(image.segments[2].name, "ram2");
    EXPECT_EQ(image.segments[2].bytes, (std::vector<std::uint8_t>{0xaa, 0xbb, 0xcc, 0xdd, 0, 0}));
    EXPECT_EQ(image.segments[3].name, "ram3");
    EXPECT_EQ(image.segments[3].bytes, std::vector<std::uint8_t>(8, 0));  // no ROM data there
    EXPECT_EQ(image.read_word(0x100), (std::uint64_t{1} << 32) | 0x7c0802a6);

    std::vector<std::pair<std::uint32_t, std::string>> seeds;
    for (const auto& s : image.seeds) {
        EXPECT_EQ(s.kind, 0);
        seeds.push_back({s.address, s.name});
    }
    // The order is checked too: ROM vectors, RAM vectors with their prefix, then the listed code
    // addresses.
    EXPECT_EQ(seeds, (std::vector<std::pair<std::uint32_t, std::string>>{{0xfff00100, "system_reset"},
                                                                          {0xfff00900, "decrementer"},
                                                                          {0x100, "ram_system_reset"},
                                                                          {0x1234, ""},
                                                                          {0x00700000, ""}}));

    // The game's own description: one RAM copy at 0, and its 18 code addresses as seeds.
    const CodeImage game = build_code_image(m3::game_spec(), rom);
    ASSERT_EQ(game.segments.size(), 2u);
    EXPECT_EQ(game.segments[1].base, 0u);
    EXPECT_EQ(game.segments[1].bytes.size(), 0x100000u);
    EXPECT_EQ(game.seeds.size(), 2u + 1u + 18u);
}

// The copy lands at 0x1000, so the word at ROM offset 0x100 is readable at 0x1100, but no segment
// covers the vectors at address 0.
TEST(CodeImage, NoRamCopyAtZeroMeansNoRamSeeds) {
    m3::RomSet rom;
    rom.regions[m3::crom].assign(0x800000, 0);
    put_word(rom.regions[m3::crom], 0x0100, 0x7c0802a6);
    m3::GameSpec spec;
    spec.ram_copies = {{0x1000, 0xff800000, 0x1000}};
    const CodeImage image = build_code_image(spec, rom);
    EXPECT_TRUE(image.seeds.empty());
    EXPECT_EQ(image.read_word(0x1100), (std::uint64_t{1} << 32) | 0x7c0802a6);
}

}  // namespace
