// This game's ROM set, as the chips sit on the boards. The sample ROM's chips .22, .24, .23, .25
// really go in that order.
#include "m3/rom/game_spec.hpp"

namespace m3 {

// The table is indexed by the RegionKind value, so its order must follow the enum: 2 gives "vrom".
// The argument is unsigned, so one upper-bound test is enough, and 7 gives "?".
const char* region_kind_name(std::uint8_t kind) {
    // The length comes from region_count, so raising that without adding a name here would leave a
    // null pointer in the last slot, which the range test would let through.
    static constexpr const char* names[region_count] = {
        "crom", "banked_crom", "vrom", "sound_program", "sound_samples", "mpeg_program", "mpeg_music"};
    return kind < region_count ? names[kind] : "?";
}

static GameSpec make_spec() {
    GameSpec s;
    s.short_name = "tolvenix";
    s.title = "Quarrend";
    // A region lists kind, size, stride, chunk and swap16, then its files as name, offset, size
    // and CRC. In crom four chips each supply 2 bytes of every 8, so the chip at offset 2 fills
    // 0x2, 0xA, 0x12 and so on, and 4 * 0x200000 bytes make 0x800000. banked_crom repeats that in
    // groups of four starting 0x2000000 apart; the chips of its last group are half as long, so it
    // ends at 0x7000000. In vrom 16 chips of 2 bytes give the stride of 32.
    s.regions = {
        {crom, 0x800000, 8, 2, true,
         {
             {"epr-21656.20", 0x0, 0x200000, 0xBD2AAF64},
             {"epr-21655.19", 0x2, 0x200000, 0x68A9E417},
             {"epr-21654.18", 0x4, 0x200000, 0x5BE245A3},
             {"epr-21653.17", 0x6, 0x200000, 0xF4BD9C3C},
         }},
        {banked_crom, 0x7000000, 8, 2, true,
         {
             {"mpr-21616.4", 0x0, 0x800000, 0x2900BDD8},
             {"mpr-21615.3", 0x2, 0x800000, 0x7727A6FC},
             {"mpr-21614.2", 0x4, 0x800000, 0xE21D619B},
             {"mpr-21613.1", 0x6, 0x800000, 0xD039E608},
             {"mpr-21620.8", 0x2000000, 0x800000, 0x476F027F},
             {"mpr-21619.7", 0x2000002, 0x800000, 0xE1076F47},
             {"mpr-21618.6", 0x2000004, 0x800000, 0x633530FA},
             {"mpr-21617.5", 0x2000006, 0x800000, 0xA08C6790},
             {"mpr-21624.12", 0x4000000, 0x800000, 0xA158B7DA},
             {"mpr-21623.11", 0x4000002, 0x800000, 0xD9301674},
             {"mpr-21622.10", 0x4000004, 0x800000, 0x5F5A1563},
             {"mpr-21621.9", 0x4000006, 0x800000, 0x551A444D},
             {"mpr-21628.16", 0x6000000, 0x400000, 0xDE3866EA},
             {"mpr-21627.15", 0x6000002, 0x400000, 0xEFE94608},
             {"mpr-21626.14", 0x6000004, 0x400000, 0x1861652E},
             {"mpr-21625.13", 0x6000006, 0x400000, 0x72A34707},
         }},
        {vrom, 0x4000000, 32, 2, false,
         {
             {"mpr-21633.26", 0x0, 0x400000, 0x735FB67D},
             {"mpr-21634.27", 0x2, 0x400000, 0x876E6788},
             {"mpr-21635.28", 0x4, 0x400000, 0x093534A8},
             {"mpr-21636.29", 0x6, 0x400000, 0x2433F21C},
             {"mpr-21637.30", 0x8, 0x400000, 0xEDB8F2B8},
             {"mpr-21638.31", 0xA, 0x400000, 0x3773A215},
             {"mpr-21639.32", 0xC, 0x400000, 0x313D1872},
             {"mpr-21640.33", 0xE, 0x400000, 0x271366BE},
             {"mpr-21641.34", 0x10, 0x400000, 0x782147E4},
             {"mpr-21642.35", 0x12, 0x400000, 0x844732C9},
             {"mpr-21643.36", 0x14, 0x400000, 0x9E922E9D},
             {"mpr-21644.37", 0x16, 0x400000, 0x617AA65A},
             {"mpr-21645.38", 0x18, 0x400000, 0x71396F52},
             {"mpr-21646.39", 0x1A, 0x400000, 0x90FD9C87},
             {"mpr-21647.40", 0x1C, 0x400000, 0xCF87991F},
             {"mpr-21648.41", 0x1E, 0x400000, 0x30F974A1},
         }},
        {sound_program, 0x80000, 1, 1, true, {{"epr-21657.21", 0x0, 0x80000, 0x7242E8FD}}},
        {sound_samples, 0x1000000, 1, 1, true,
         {
             {"mpr-21629.22", 0x0, 0x400000, 0xBC9701C4},
             {"mpr-21630.24", 0x400000, 0x400000, 0x9F2DEADD},
             {"mpr-21631.23", 0x800000, 0x400000, 0x299036C5},
             {"mpr-21632.25", 0xC00000, 0x400000, 0xFF162F0D},
         }},
        {mpeg_program, 0x20000, 1, 1, true, {{"epr-21658.ic2", 0x0, 0x20000, 0x50BAD8CB}}},
        {mpeg_music, 0x1000000, 1, 1, false,
         {
             {"mpr-21649.ic18", 0x0, 0x400000, 0xDAC87F47},
             {"mpr-21650.ic20", 0x400000, 0x400000, 0x86D90123},
             {"mpr-21651.ic22", 0x800000, 0x400000, 0x81715565},
             {"mpr-21652.ic24", 0xC00000, 0x400000, 0xE7C8C9BF},
         }},
    };
    // The source lies in the fixed ROM's window, which starts at 0xFF800000, so the copy begins at
    // crom offset 0x600000. RAM address 0x40DC therefore holds what the ROM has at 0xFFE040DC.
    s.ram_copies = {{0x00000000, 0xFFE00000, 0x100000}};
    // The first six addresses are in the ROM window, the other twelve inside the RAM copy above.
    // They come in threes with the same spacing: the second is 0xC after the first, the third 0x18
    // after the second.
    s.code_addresses = {0xFFF030E4, 0xFFF030F0, 0xFFF03108, 0xFFF03144, 0xFFF03150, 0xFFF03168,
                        0x000040DC, 0x000040E8, 0x00004100, 0x00004194, 0x000041A0, 0x000041B8,
                        0x00002AD0, 0x00002ADC, 0x00002AF4, 0x00002B44, 0x00002B50, 0x00002B68};
    // These are RAM addresses, word-aligned and below the copy's length of 0x100000; a seed
    // outside that range would have no ROM bytes behind it in ram_copies.
    s.function_seeds = {0x00009628, 0x00007E34, 0x00008230, 0x0000795C, 0x0002C4DC, 0x00033A6C, 0x00032578,
                        0x0000C670, 0x0005AB18, 0x0005A874, 0x0006DA90, 0x00021C88, 0x00022750, 0x00026070,
                        0x000492AC, 0x00036E94, 0x00036E04, 0x00062AF4, 0x00036E08, 0x00004DD8, 0x00036F24,
                        0x00036EF8, 0x00036F44, 0x000118AC, 0x0006F434, 0x0006F504, 0x0006DCB0, 0x00008954,
                        0x00007A68, 0x0001A804, 0x0001ADE8, 0x0001B67C, 0x0001BCE8, 0x0002A4AC, 0x0006252C,
                        0x0001DC48, 0x000137DC, 0x00013804, 0x0001381C, 0x00013828, 0x00013834, 0x00011D8C};
    return s;
}

const GameSpec& game_spec() {
    // A function-local static is initialised once even when threads race to the first call, and
    // the reference stays valid until the program exits, so callers may keep it.
    static const GameSpec spec = make_spec();
    return spec;
}

// Counts the same lists that survey_rom_set walks, which lets check_rom_set compare its number of
// missing files with this total.
std::size_t total_files(const GameSpec& spec) {
    std::size_t n = 0;
    for (const auto& r : spec.regions) n += r.files.size();
    return n;
}

}  // namespace m3
