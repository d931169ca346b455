// The main board's address space as one constant table of regions, and the lookup the bus makes on
// every general read and write. A map of the 65536 pages of 64 KB answers most addresses with one
// table read; only pages shared by several regions, or partly covered, try a short candidate list.
#pragma once

#include <cstdint>
#include <span>

namespace m3 {

enum class AddressRegionId : std::uint8_t {
    work_ram = 0,
    real3d_status = 1,
    real3d_command = 2,
    real3d_cull_low = 3,
    real3d_cull_high = 4,
    real3d_tex_port = 5,
    real3d_tex_fifo = 6,
    real3d_polygon = 7,
    real3d_config = 8,
    real3d_dma = 9,
    netboard = 10,
    io = 11,
    sound_uart = 12,
    backup_ram = 13,
    system = 14,
    rtc = 15,
    tile_char = 18,
    tile_map = 19,
    palette = 20,
    tile_regs = 21,
    mpc106_addr = 22,
    mpc106_data = 23,
    mpc106_regs = 24,
    banked_crom = 25,
    fixed_crom = 26,
};

enum : std::uint32_t { region_read = 1, region_write = 2 };

struct AddressRegion {
    AddressRegionId id;
    const char* name;  // for the bus's reports of bad accesses
    std::uint32_t first;
    std::uint32_t last;         // inclusive
    std::uint32_t mirror_mask;  // address bits ignored before comparing
    std::uint32_t access;       // region_read | region_write
};

// The whole table, in lookup order (which is not id order).
std::span<const AddressRegion> address_regions();

// The region holding the address (after its mirror bits are cleared), or null.
const AddressRegion* find_region(std::uint32_t address);

}  // namespace m3
