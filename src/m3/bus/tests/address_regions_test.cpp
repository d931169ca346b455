/*
 * Checks the address decoder in two ways. A short list of addresses is looked up by region name,
 * then find_region is compared with a linear scan of the same table over the whole 32-bit space.
 * Both return pointers into that table, so agreement means the same entry, not just an equal name.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "m3/bus/address_regions.hpp"

namespace {

std::string name_at(std::uint32_t address) {
    const m3::AddressRegion* r = m3::find_region(address);
    return r ? r->name : "none";
}

// The plain rule, scanning the whole table: what the page map must always agree with.
const m3::AddressRegion* scan(std::uint32_t address) {
    // The first match wins, so table order decides if two regions overlap.
    for (const auto& r : m3::address_regions()) {
        // Clearing the mirror bits folds a mirror onto its base: with bits 25 to 27 in the mask,
        // 0xF2040010 becomes 0xF0040010.
        const std::uint32_t a = address & ~r.mirror_mask;
        if (a >= r.first && a <= r.last) return &r;
    }
    return nullptr;
}

TEST(AddressRegions, Lookups) {
    struct Case {
        std::uint32_t address;
        const char* name;
    } cases[] = {
        {0x00000000, "work_ram"},       {0x007FFFFF, "work_ram"},      {0x00800000, "none"},
        {0x84000000, "real3d_status"},  {0x84000040, "none"},          {0xF10F7FFF, "tile_char"},
        {0xF10F8000, "tile_map"},       {0xF2040010, "io"},            {0xFE04003F, "io"},
        {0xF0040040, "none"},           {0xF00DFFFF, "backup_ram"},    {0xFA0C0000, "backup_ram"},
        {0xFFFFFFFF, "fixed_crom"},     {0xFF7FFFFF, "banked_crom"},   {0xC0040000, "none"},
        {0xC2000000, "real3d_dma"},     {0xC003FFFF, "netboard"},      {0xF8FFF0FF, "mpc106_regs"},
        {0xF8FFF100, "none"},           {0xFEC00000, "mpc106_addr"},   {0xFEFFFFFF, "mpc106_data"},
    };
    for (const auto& c : cases) EXPECT_EQ(name_at(c.address), c.name) << std::hex << c.address;
    EXPECT_EQ(m3::find_region(0xC2000000)->id, m3::AddressRegionId::real3d_dma);
    EXPECT_EQ(m3::find_region(0x88000000)->access, unsigned(m3::region_write));
}

TEST(AddressRegions, PageMapAgreesWithTheScan) {
    // Every page's edges and a sample inside, plus every region's edges and their mirrors.
    std::mt19937 rng(5);
    // 65536 pages of 64 KB cover every page of the address space; the fixed seed makes a failing
    // sample repeatable.
    for (std::uint32_t page = 0; page < 65536; ++page)
        for (std::uint32_t a : {page << 16, (page << 16) | 0xFFFF, (page << 16) | std::uint32_t(rng() & 0xFFFF)})
            ASSERT_EQ(m3::find_region(a), scan(a)) << std::hex << a;
    for (const auto& r : m3::address_regions())
        for (std::uint32_t mirror = 0; mirror < 8; ++mirror) {
            const std::uint32_t m = r.mirror_mask ? mirror << 25 : 0;
            // The outer neighbours may wrap: 0 - 1 gives 0xFFFFFFFF and 0xFFFFFFFF + 1 gives 0,
            // both still valid lookups.
            for (std::uint32_t a : {r.first, r.last, r.first - 1, r.last + 1})
                ASSERT_EQ(m3::find_region(a | m), scan(a | m)) << std::hex << (a | m);
        }
}

}  // namespace
