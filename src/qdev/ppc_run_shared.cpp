/*
 * Turns the parsed options into what a run needs: a filled ROM window with its code addresses, the
 * translation settings, files in work RAM, and the dump text at the end. Callers use place_image
 * before jit::prepare, load_ram once a bus and its RAM exist, and print_dumps after the run.
 * Nothing is kept between calls. A refusal prints its reason and comes back as 2, which the caller
 * returns unchanged; 0 means go on.
 */
#include "qdev/ppc_run_shared.hpp"

#include <algorithm>
#include <cstdio>

#include "jit/bus.hpp"
#include "m3/rom/game_spec.hpp"
#include "m3/rom/rom_set.hpp"
#include "qdev/args.hpp"

namespace qdev {

namespace {

constexpr std::uint32_t crom_base = 0xff800000;
constexpr std::uint32_t crom_size = 0x800000;

}  // namespace

int ppc_run_refuse(const char* text, const std::string& what) {
    std::fprintf(stderr, "ppc-run: %s%s\n", text, what.c_str());
    return 2;
}

int place_image(const std::string& path, const PpcRunOptions& o, m3::GameSpec& spec, m3::RomSet& rom) {
    if (*o.base < crom_base) return ppc_run_refuse("the image must lie in the ROM window (0xff800000 up)", "");
    std::vector<std::uint8_t> image;
    if (std::string why = read_image(path, crom_size, image); !why.empty())
        return ppc_run_refuse("", why);
    // Added in 64 bits: base fffff000 with 0x2000 bytes ends at 0x100001000 and is refused, where
    // a 32-bit sum would wrap to 0x1000. This check and the one on the base keep the copy below
    // inside the window.
    if (std::uint64_t{*o.base} + image.size() > 0x100000000ull) return ppc_run_refuse("the image runs past 0xffffffff", "");
    spec.code_addresses.push_back(*o.entry);
    spec.code_addresses.insert(spec.code_addresses.end(), o.seeds.begin(), o.seeds.end());
    rom.regions[m3::crom].assign(crom_size, 0);
    std::copy(image.begin(), image.end(), rom.regions[m3::crom].begin() + (*o.base - crom_base));
    return 0;
}

jit::Options translation_options(const PpcRunOptions& o) {
    jit::Options options;
    // The "not given" values, -1 here and 0 for tiers and threads, pass through as they are for
    // the translator to settle.
    options.opt_level = o.opt;
    options.tiers = o.tiers;
    options.threads = o.threads;
    options.log = false;
    options.use_cache = !o.cache.empty();
    options.cache_folder = o.cache;
    return options;
}

int load_ram(const PpcRunOptions& o, std::uint8_t* ram) {
    for (const PpcRunOptions::RamLoad& load : o.loads) {
        std::vector<std::uint8_t> bytes;
        if (std::string why = read_image(load.path, jit::work_ram_size, bytes); !why.empty())
            return ppc_run_refuse("", why);
        if (std::uint64_t{load.address} + bytes.size() > jit::work_ram_size)
            return ppc_run_refuse("the data doesn't fit in work RAM: ", load.path);
        std::copy(bytes.begin(), bytes.end(), ram + load.address);
    }
    return 0;
}

void print_dumps(const PpcRunOptions& o, m3::Bus& bus) {
    for (const PpcRunOptions::Dump& d : o.dumps) {
        std::printf("%08x:", d.address);
        for (std::uint32_t i = 0; i < d.length; ++i) {
            std::uint32_t a = d.address + i;
            if (i && i % 16 == 0) std::printf("\n%08x:", a);
            // Work RAM is read directly and any other address through the bus, where only the low
            // 8 bits of the answer are kept.
            std::printf(" %02x", a < jit::work_ram_size ? bus.ram[a] : bus.read8(a) & 0xff);
        }
        std::printf("\n");
    }
}

}  // namespace qdev
