/*
 * Tests the built-in game description on its own, with no ROM files: that each region's files
 * interleave without gaps or overlaps, and that selected fields and the region names have their
 * expected values.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "m3/rom/game_spec.hpp"

namespace {

TEST(GameSpec, FilesTileEachRegionExactly) {
    const auto& spec = m3::game_spec();
    ASSERT_EQ(spec.regions.size(), m3::region_count);
    EXPECT_EQ(m3::total_files(spec), 46u);
    std::set<std::string> names;
    for (std::size_t k = 0; k < spec.regions.size(); ++k) {
        const auto& r = spec.regions[k];
        // A region's position must equal its kind, since DescriptionLists indexes the list by
        // kind.
        EXPECT_EQ(r.kind, k);
        std::uint64_t total = 0;
        std::vector<std::uint64_t> probes;
        for (const auto& f : r.files) {
            // One set serves all regions, because load_rom_set looks a file up by name alone.
            EXPECT_TRUE(names.insert(f.name).second) << f.name;
            ASSERT_EQ(f.size % r.chunk, 0u) << f.name;
            // One past the last byte the file fills: offset 2, chunk 2, stride 8 and size 8 give n
            // = 4 and end = 2 + 8 * 3 + 2 = 28.
            const std::uint64_t n = f.size / r.chunk, end = f.offset + std::uint64_t(r.stride) * (n - 1) + r.chunk;
            ASSERT_LE(end, r.size) << f.name;
            total += f.size;
            for (std::uint64_t d : {0, 1, 2, 3}) probes.push_back(f.offset + d), probes.push_back(end - 1 - d);
        }
        // As many bytes as the region, and no byte claimed twice: then every byte is covered once.
        EXPECT_EQ(total, r.size) << m3::region_kind_name(r.kind);
        // An odd step visits every lane of a power-of-two stride: modulo 8, 4093 is 5, so the
        // samples fall on 0, 5, 2, 7, 4, 1, 6, 3.
        for (std::uint64_t x = 0; x < r.size; x += 4093) probes.push_back(x);
        for (std::uint64_t x : probes) {
            if (x >= r.size) continue;
            int owners = 0;
            for (const auto& f : r.files) {
                const std::uint64_t n = f.size / r.chunk;
                // The first test keeps the unsigned subtraction from wrapping. With offset 2,
                // chunk 2 and stride 8, byte 11 is owned (9 % 8 = 1) and byte 12 is not (10 % 8 =
                // 2).
                owners += x >= f.offset && (x - f.offset) % r.stride < r.chunk && (x - f.offset) / r.stride < n;
            }
            ASSERT_EQ(owners, 1) << m3::region_kind_name(r.kind) << " byte " << x;
        }
    }
}

TEST(GameSpec, DescriptionLists) {
    const auto& spec = m3::game_spec();
    EXPECT_EQ(spec.short_name, "tolvenix");
    EXPECT_EQ(spec.title, "Quarrend");
    ASSERT_EQ(spec.ram_copies.size(), 1u);
    EXPECT_EQ(spec.ram_copies[0].ram_address, 0u);
    EXPECT_EQ(spec.ram_copies[0].rom_address, 0xFFE00000u);
    EXPECT_EQ(spec.ram_copies[0].length, 0x100000u);
    EXPECT_EQ(spec.code_addresses.size(), 18u);
    EXPECT_EQ(spec.function_seeds.size(), 42u);
    EXPECT_EQ(spec.regions[m3::sound_samples].files[1].name, "mpr-21630.24");
    EXPECT_EQ(spec.regions[m3::sound_samples].files[1].offset, 0x400000u);
}

TEST(GameSpec, RegionKindNames) {
    const char* expected[] = {"crom", "banked_crom", "vrom", "sound_program", "sound_samples", "mpeg_program",
                              "mpeg_music", "?"};
    // Index 7 is one past the last kind and must already give the fallback name.
    for (unsigned k = 0; k < 8; ++k) EXPECT_STREQ(m3::region_kind_name(std::uint8_t(k)), expected[k]);
    EXPECT_STREQ(m3::region_kind_name(255), "?");
}

}  // namespace
