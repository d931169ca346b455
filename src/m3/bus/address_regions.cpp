// The page map is built by a static initialiser, before main runs, and never changes after, so
// lookups need no lock. (Building it as a constant expression exceeds the compiler's step limit.)
// Nothing may look regions up from another file's static initialiser.
#include "m3/bus/address_regions.hpp"

#include <array>

namespace m3 {

namespace {

using Id = AddressRegionId;

// Rows are id, name, first, last, mirror mask and access. The page map stores row positions, not
// ids. No two rows overlap, mirrors included, so row order doesn't change which region is found. A
// row's first and last must have its mirror bits clear, as only the address is masked: with
// 0x0E000000, 0xFE040000 becomes 0xF0040000 and lands in io.
constexpr AddressRegion table[] = {
    {Id::work_ram, "work_ram", 0x00000000, 0x007FFFFF, 0, 3},
    {Id::real3d_status, "real3d_status", 0x84000000, 0x8400003F, 0, 1},
    {Id::real3d_command, "real3d_command", 0x88000000, 0x88000007, 0, 2},
    {Id::real3d_cull_low, "real3d_cull_low", 0x8C000000, 0x8C3FFFFF, 0, 2},
    {Id::real3d_cull_high, "real3d_cull_high", 0x8E000000, 0x8E0FFFFF, 0, 2},
    {Id::real3d_tex_port, "real3d_tex_port", 0x90000000, 0x900000FF, 0, 2},
    {Id::real3d_tex_fifo, "real3d_tex_fifo", 0x94000000, 0x940FFFFF, 0, 2},
    {Id::real3d_polygon, "real3d_polygon", 0x98000000, 0x983FFFFF, 0, 2},
    {Id::real3d_config, "real3d_config", 0x9C000000, 0x9CFFFFFF, 0, 2},
    {Id::netboard, "netboard", 0xC0000000, 0xC003FFFF, 0, 3},
    {Id::real3d_dma, "real3d_dma", 0xC2000000, 0xC20000FF, 0, 3},
    {Id::io, "io", 0xF0040000, 0xF004003F, 0x0E000000, 3},
    {Id::sound_uart, "sound_uart", 0xF0080000, 0xF008FFFF, 0x0E000000, 3},
    {Id::backup_ram, "backup_ram", 0xF00C0000, 0xF00DFFFF, 0x0E000000, 3},
    {Id::system, "system", 0xF0100000, 0xF010003F, 0x0E000000, 3},
    {Id::rtc, "rtc", 0xF0140000, 0xF014003F, 0x0E000000, 3},
    {Id::tile_char, "tile_char", 0xF1000000, 0xF10F7FFF, 0, 3},
    {Id::tile_map, "tile_map", 0xF10F8000, 0xF10FFFFF, 0, 3},
    {Id::palette, "palette", 0xF1100000, 0xF111FFFF, 0, 3},
    {Id::tile_regs, "tile_regs", 0xF1180000, 0xF11800FF, 0, 3},
    {Id::mpc106_regs, "mpc106_regs", 0xF8FFF000, 0xF8FFF0FF, 0, 3},
    {Id::mpc106_addr, "mpc106_addr", 0xFEC00000, 0xFEDFFFFF, 0, 3},
    {Id::mpc106_data, "mpc106_data", 0xFEE00000, 0xFEFFFFFF, 0, 3},
    {Id::banked_crom, "banked_crom", 0xFF000000, 0xFF7FFFFF, 0, 1},
    {Id::fixed_crom, "fixed_crom", 0xFF800000, 0xFFFFFFFF, 0, 1},
};
constexpr std::size_t table_size = sizeof table / sizeof table[0];
// Keeps index + 1 below the two marker values.
static_assert(table_size < 254);

constexpr std::uint8_t page_none = 254, page_several = 255;

struct PageMap {
    std::array<std::uint8_t, 65536> region{};                    // 254 none, 255 several, else index + 1
    std::array<std::array<std::uint8_t, 4>, 65536> candidates{};  // for 255: indexes + 1, 0-ended; all 0: scan
};

// Whether any byte of the 64 KB page falls in the region. Masking both ends works because mirror
// bits lie above the low 16, so they are the same across a page.
bool touches(const AddressRegion& r, std::uint32_t page_first) {
    const std::uint32_t p = page_first & ~r.mirror_mask, e = (page_first + 0xFFFF) & ~r.mirror_mask;
    return e >= r.first && p <= r.last;
}
// Whether the whole page lies in the region, so that a lookup there needs no range check. The page
// at 0xF0040000 touches io but isn't covered, as io ends at 0xF004003F.
bool covers(const AddressRegion& r, std::uint32_t page_first) {
    const std::uint32_t p = page_first & ~r.mirror_mask, e = (page_first + 0xFFFF) & ~r.mirror_mask;
    return touches(r, page_first) && p >= r.first && e <= r.last;
}

// A page gets a direct entry only if exactly one region touches it and covers it fully. Page
// 0x0000 gets 1, for work_ram at index 0. Page 0xF10F is split between tile_char and tile_map, so
// it gets 255 and the candidates 17 and 18.
void build_page_map(PageMap& m) {
    for (std::uint32_t page = 0; page < 65536; ++page) {
        const std::uint32_t a = page << 16;
        int found = -1;
        std::uint8_t v = page_none;
        for (std::size_t i = 0; i < table_size; ++i) {
            if (!touches(table[i], a)) continue;
            // A lone region that covers only part of the page also needs the list, since addresses
            // beside it must give null.
            if (found >= 0 || !covers(table[i], a)) {
                v = page_several;
                break;
            }
            found = int(i);
        }
        if (v != page_several && found >= 0) v = std::uint8_t(found + 1);
        m.region[page] = v;
        if (v != page_several) continue;
        std::size_t n = 0;
        for (std::size_t i = 0; i < table_size; ++i) {
            if (!touches(table[i], a)) continue;
            if (n == 4) {
                // A fifth region wouldn't fit, so the list is cleared to ask for a full scan; with
                // this table no page has more than two.
                m.candidates[page] = {0, 0, 0, 0};
                break;
            }
            m.candidates[page][n++] = std::uint8_t(i + 1);
        }
    }
}

PageMap page_map;
// The comma expression runs the build as this constant is initialised, after page_map above it.
// Until then entries are 0, which find_region would turn into index -1.
const bool page_map_built = (build_page_map(page_map), true);

inline bool matches(const AddressRegion& r, std::uint32_t address) {
    const std::uint32_t a = address & ~r.mirror_mask;
    return a >= r.first && a <= r.last;
}

}  // namespace

std::span<const AddressRegion> address_regions() { return {table, table_size}; }

// Doesn't look at access: a write to a read-only region still finds it, so the caller must check.
// The pointer is into the constant table and stays valid.
const AddressRegion* find_region(std::uint32_t address) {
    const std::uint32_t page = address >> 16;
    const std::uint8_t v = page_map.region[page];
    if (v == page_none) return nullptr;
    // No range check, as the region covers the whole page.
    if (v != page_several) return &table[v - 1];
    const auto& c = page_map.candidates[page];
    // An empty list can only mean too many candidates, because a page marked as several has at
    // least one.
    if (c[0] == 0) {
        for (const auto& r : table)
            if (matches(r, address)) return &r;
        return nullptr;
    }
    for (std::uint8_t k : c) {
        if (k == 0) break;
        if (matches(table[k - 1], address)) return &table[k - 1];
    }
    // The address fell in a gap of its page, such as 0x84000040, just past real3d_status.
    return nullptr;
}

}  // namespace m3
