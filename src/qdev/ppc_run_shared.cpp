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
constexpr std::uint64_t longest_dump = 0x100000;

}  // namespace

int ppc_run_refuse(const char* text, const std::string& what) {
    std::fprintf(stderr, "ppc-run: %s%s\n", text, what.c_str());
    return 2;
}

Taken take_shared_option(const std::vector<std::string>& args, std::size_t& i, PpcRunOptions& o) {
    const std::string& a = args[i];
    const std::string& v = args[i + 1];
    auto refused = [](const char* text, const std::string& what) {
        ppc_run_refuse(text, what);
        return Taken::refused;
    };
    if (a == "--base" || a == "--entry" || a == "--seed" || a == "--sp") {
        auto x = parse_hex32(v);
        if (!x) return refused("not a hexadecimal address: ", v);
        if (a == "--base") o.base = x;
        else if (a == "--entry") o.entry = x;
        else if (a == "--seed") o.seeds.push_back(*x);
        else o.sp = *x;
    } else if (a == "--ram-load") {
        std::size_t cut = v.rfind('@');
        auto at = cut == std::string::npos ? std::nullopt : parse_hex32(std::string_view(v).substr(cut + 1));
        if (!at) return refused("expected FILE@ADDR, not ", v);
        o.loads.push_back({v.substr(0, cut), *at});
    } else if (a == "--dump") {
        std::size_t cut = v.rfind(':');
        auto at = cut == std::string::npos ? std::nullopt : parse_hex32(std::string_view(v).substr(0, cut));
        auto length = cut == std::string::npos ? std::nullopt : parse_count(std::string_view(v).substr(cut + 1));
        if (!at || !length || *length > longest_dump) return refused("expected ADDR:LEN (LEN up to 1048576), not ", v);
        o.dumps.push_back({*at, static_cast<std::uint32_t>(*length)});
    } else if (a == "--max-cycles") {
        o.max_cycles = parse_count(v);
        if (!o.max_cycles) return refused("not a count: ", v);
    } else if (a == "--opt" || a == "--threads") {
        auto n = parse_count(v);
        if (!n || (a == "--opt" && *n > 3) || *n > 1024) return refused("out of range: ", v);
        (a == "--opt" ? o.opt : o.threads) = static_cast<int>(*n);
    } else if (a == "--tiers") {
        if (v != "1" && v != "2") return refused("--tiers takes 1 or 2, not ", v);
        o.tiers = v[0] - '0';
    } else if (a == "--cache") {
        o.cache = v;
    } else {
        return Taken::no;
    }
    ++i;
    return Taken::yes;
}

int place_image(const std::string& path, const PpcRunOptions& o, m3::GameSpec& spec, m3::RomSet& rom) {
    if (*o.base < crom_base) return ppc_run_refuse("the image must lie in the ROM window (0xff800000 up)", "");
    std::vector<std::uint8_t> image;
    if (std::string why = read_image(path, crom_size, image); !why.empty())
        return ppc_run_refuse("", why);
    if (std::uint64_t{*o.base} + image.size() > 0x100000000ull) return ppc_run_refuse("the image runs past 0xffffffff", "");
    spec.code_addresses.push_back(*o.entry);
    spec.code_addresses.insert(spec.code_addresses.end(), o.seeds.begin(), o.seeds.end());
    rom.regions[m3::crom].assign(crom_size, 0);
    std::copy(image.begin(), image.end(), rom.regions[m3::crom].begin() + (*o.base - crom_base));
    return 0;
}

jit::Options translation_options(const PpcRunOptions& o) {
    jit::Options options;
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
            std::printf(" %02x", a < jit::work_ram_size ? bus.ram[a] : bus.read8(a) & 0xff);
        }
        std::printf("\n");
    }
}

}  // namespace qdev
