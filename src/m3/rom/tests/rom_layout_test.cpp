/*
 * Checks the placement, byte-order, word-reading and verdict helpers on byte vectors built in
 * memory, so nothing here touches the disk. The tests share no state beyond the Bytes alias, and
 * fake_decode serves the detection test alone. Small cases spell out the expected bytes by hand,
 * while the long-buffer and detection loops derive theirs from a rule.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "m3/rom/rom_set.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(RomLayout, PlaceChunksAtStride) {
    for (bool swap : {false, true}) {
        // A 16-byte region with a stride of 8 and chunks of 2: the 4-byte file at offset 6 puts
        // its bytes 0,1 at 6 and 2,3 at 6 + 8 = 14. The 0xEE fill shows that the bytes between are
        // left alone.
        m3::RegionSpec region{m3::crom, 16, 8, 2, swap, {}};
        m3::RomFileSpec file{"x", 6, 4, 0};
        Bytes data{0, 1, 2, 3}, out(16, 0xEE);
        m3::place_rom_file(region, file, data, out);
        Bytes want(16, 0xEE);
        want[6] = swap ? 1 : 0, want[7] = swap ? 0 : 1, want[14] = swap ? 3 : 2, want[15] = swap ? 2 : 3;
        EXPECT_EQ(out, want) << "swap16 " << swap;
    }
}

TEST(RomLayout, PlaceWholeChipSwapped) {
    // With stride and chunk both 1 the bytes land one after another, yet the swap still works on
    // pairs, not on chunks.
    m3::RegionSpec region{m3::sound_program, 8, 1, 1, true, {}};
    m3::RomFileSpec file{"x", 2, 5, 0};
    Bytes data{1, 2, 3, 4, 5}, out(8, 0);
    m3::place_rom_file(region, file, data, out);
    EXPECT_EQ(out, (Bytes{0, 0, 2, 1, 4, 3, 5, 0}));  // an odd last byte stays
}

TEST(RomLayout, PlaceGuardsTheDescription) {
    m3::RegionSpec region{m3::crom, 16, 8, 2, false, {}};
    Bytes out(16);
    Bytes three(3);
    try {
        m3::place_rom_file(region, {"x", 0, 3, 0}, three, out);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "ROM size is not a multiple of chunk size");
    }
    Bytes six(6);
    try {
        m3::place_rom_file(region, {"x", 6, 6, 0}, six, out);  // 6 + 8*2 + 2 > 16
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "ROM file does not fit in its region");
    }
}

TEST(RomLayout, ApplyLayouts) {
    // Eleven bytes are two words and a tail of three. swap16 still exchanges 8 and 9 in the tail,
    // while the 32-bit layouts leave all three. The value 9 matches no named layout, so the data
    // stays put and the name is "?".
    struct Case {
        m3::RomLayout layout;
        Bytes want;
        const char* name;
    } cases[] = {
        {m3::RomLayout::as_is, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, "as-is"},
        {m3::RomLayout::swap16, {1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 10}, "swap16"},
        {m3::RomLayout::swap32, {2, 3, 0, 1, 6, 7, 4, 5, 8, 9, 10}, "swap32"},
        {m3::RomLayout::reverse32, {3, 2, 1, 0, 7, 6, 5, 4, 8, 9, 10}, "reverse32"},
        {m3::RomLayout(9), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, "?"},
    };
    for (const auto& c : cases) {
        Bytes b{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        m3::apply_layout(b, c.layout);
        EXPECT_EQ(b, c.want) << c.name;
        EXPECT_STREQ(m3::layout_name(c.layout), c.name);
    }
    // Long ranges take the wide path; compare it with the byte-wise rule.
    Bytes big(1003);
    // 7 is odd, so 256 neighbouring bytes are all different and a misplaced one shows.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = std::uint8_t(i * 7 + 1);
    for (auto layout : {m3::RomLayout::swap16, m3::RomLayout::swap32, m3::RomLayout::reverse32}) {
        Bytes b = big;
        m3::apply_layout(b, layout);
        for (std::size_t i = 0; i + 4 <= big.size(); i += 4) {
            // The row is the layout's value less one and entry j is the source of output byte j,
            // so the three layouts must keep the values 1, 2 and 3 in this order.
            static const int perm[3][4] = {{1, 0, 3, 2}, {2, 3, 0, 1}, {3, 2, 1, 0}};
            for (int j = 0; j < 4; ++j) ASSERT_EQ(b[i + j], big[i + perm[int(layout) - 1][j]]) << i;
        }
    }
}

TEST(RomLayout, ReadRomWord) {
    m3::RomSet rom;
    rom.regions[m3::crom].assign(0x800000, 0);
    rom.regions[m3::banked_crom].assign(0x7000000, 0);
    auto& c = rom.regions[m3::crom];
    c[0x7FFFFC] = 0x12, c[0x7FFFFD] = 0x34, c[0x7FFFFE] = 0x56, c[0x7FFFFF] = 0x78;
    auto& b = rom.regions[m3::banked_crom];
    b[0x6800000] = 0xAB, b[0x6800003] = 0xCD;
    b[0x10] = 0x11;
    // The 8 MB program ROM ends at the top of the address space, so 0xFFFFFFFC is offset 0x7FFFFC.
    // Two bytes further on, a word would run past the end and reads as 0.
    EXPECT_EQ(m3::read_rom_word(rom, 0xFFFFFFFC, 0), 0x12345678u);
    EXPECT_EQ(m3::read_rom_word(rom, 0xFFFFFFFE, 0), 0u);
    // Banks are 0x800000 bytes: bank 13 starts at 0x6800000, and bank 14 at 0x7000000, which is
    // already past the end.
    EXPECT_EQ(m3::read_rom_word(rom, 0xFF000000, 13), 0xAB0000CDu);
    EXPECT_EQ(m3::read_rom_word(rom, 0xFF000000, 14), 0u);
    EXPECT_EQ(m3::read_rom_word(rom, 0xFF000010, 0), 0x11000000u);
    EXPECT_EQ(m3::read_rom_word(rom, 0xFEFFFFFC, 0), 0u);
    EXPECT_EQ(m3::read_rom_word(m3::RomSet{}, 0xFFF00100, 0), 0u);
}

// A stand-in for the PowerPC decoder: words whose top six bits are 18 (b) or 31 are instructions.
std::uint64_t fake_decode(std::uint32_t w) {
    const unsigned op = w >> 26;
    // An instruction comes back with its opcode above bit 31, anything else as the bare word.
    return (op == 18 || op == 31) ? (std::uint64_t(op) << 32 | w) : w;
}

TEST(RomLayout, DetectByteOrder) {
    Bytes crom(0x800000, 0);
    EXPECT_EQ(m3::detect_crom_layout(crom, fake_decode), m3::RomLayout::as_is);  // nothing decodes
    EXPECT_EQ(m3::detect_crom_layout(Bytes(0x7001FF, 0), fake_decode), m3::RomLayout::as_is);

    // Words that decode only in guest order, stored in each layout; the detector must undo it.
    for (auto stored : {m3::RomLayout::as_is, m3::RomLayout::swap16, m3::RomLayout::swap32,
                        m3::RomLayout::reverse32}) {
        Bytes rom(0x800000, 0);
        for (int i = 0; i < 64; ++i) {
            // The top byte 0x48 gives opcode 18. In the other three orders the first word begins
            // with 00, 00 or 01, which gives opcode 0, so a single order decodes.
            const std::uint32_t w = 0x48000001u + 0x10u * i;  // bl
            for (int j = 0; j < 4; ++j) rom[0x700100 + 4 * i + j] = std::uint8_t(w >> (24 - 8 * j));
        }
        m3::apply_layout(std::span(rom).subspan(0x700100, 256), stored);  // all four are their own inverse
        EXPECT_EQ(m3::detect_crom_layout(rom, fake_decode), stored) << m3::layout_name(stored);
    }
}

TEST(RomLayout, AllFilesUsable) {
    m3::RomSet rom;
    EXPECT_TRUE(m3::all_files_usable(rom));
    rom.results.push_back({m3::crom, "a", m3::FileVerdict::ok, 1, 0, 0});
    rom.results.push_back({m3::crom, "b", m3::FileVerdict::crc_differs, 1, 0, 0});
    // A differing CRC still counts as usable; a wrong size below does not.
    EXPECT_TRUE(m3::all_files_usable(rom));
    rom.results.push_back({m3::crom, "c", m3::FileVerdict::wrong_size, 1, 0, 0});
    EXPECT_FALSE(m3::all_files_usable(rom));
}

}  // namespace
