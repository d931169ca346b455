// qdev ppc-run: translates a flat image of PowerPC code placed in the ROM window, the way the game
// is translated, and runs it on a main board's bus from an entry address until it returns, traps or
// reaches its cycle limit; then prints the registers and the asked-for memory.
#include "qdev/qdev.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include "jit/context.hpp"
#include "jit/loader.hpp"
#include "jit/prepare.hpp"
#include "jit/runtime_errors.hpp"
#include "m3/game_spec.hpp"
#include "m3/rom_set.hpp"
#include "qdev/ppc_run_board.hpp"

namespace {

constexpr std::uint32_t crom_base = 0xff800000;
constexpr std::uint32_t crom_size = 0x800000;
constexpr std::uint32_t trap_vector = 0xfff00700;
constexpr const char* usage =
    "usage: qdev ppc-run IMAGE --base ADDR --entry ADDR [--seed ADDR]... [--sp ADDR] [--ram-load FILE@ADDR]... "
    "[--dump ADDR:LEN]... [--max-cycles N] [--opt 0..3] [--threads N] [--cache DIR] [--time]\n";

std::optional<std::uint32_t> parse_hex(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 16);
    if (*end || v > 0xffffffffull) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

std::optional<std::uint64_t> parse_decimal(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (*end) return std::nullopt;
    return v;
}

bool read_file(const std::string& path, std::vector<std::uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

struct RamLoad {
    std::string path;
    std::uint32_t address;
};

struct Dump {
    std::uint32_t address, length;
};

int fail(const char* text, const std::string& what) {
    std::fprintf(stderr, "ppc-run: %s%s\n", text, what.c_str());
    return 2;
}

void print_state(const recomp::Context& c) {
    std::printf("r3: %08x\n", c.regs.gpr[3]);
    for (int i = 0; i < 32; ++i) std::printf("r%-2d %08x%s", i, c.regs.gpr[i], i % 8 == 7 ? "\n" : "  ");
    std::printf("cr: %08x  xer: %08x  lr: %08x  ctr: %08x\n", c.regs.cr, c.regs.xer, c.regs.lr, c.regs.ctr);
    for (int i = 0; i < 32; ++i)
        std::printf("f%-2d %016llx%s", i, static_cast<unsigned long long>(c.regs.fpr[i]), i % 4 == 3 ? "\n" : "  ");
    std::printf("fpscr: %08x\n", recomp::fpscr_with_fprf(c.regs));
}

int ppc_run(const std::vector<std::string>& args) {
    if (std::find(args.begin(), args.end(), "--board") != args.end()) return ppc_run_board(args);
    if (args.empty()) {
        std::fputs(usage, stderr);
        return 2;
    }
    std::optional<std::uint32_t> base, entry;
    std::vector<std::uint32_t> seeds;
    std::uint32_t sp = 0x007ffff0;
    std::vector<RamLoad> loads;
    std::vector<Dump> dumps;
    std::optional<std::uint64_t> max_cycles;
    int opt = 1;
    int threads = 0;
    std::string cache;
    bool timed = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool has_value = i + 1 < args.size();
        if (a == "--time") {
            timed = true;
            continue;
        }
        if (!has_value) return fail("missing the value of ", a);
        const std::string& v = args[++i];
        if (a == "--base" || a == "--entry" || a == "--seed" || a == "--sp") {
            auto x = parse_hex(v);
            if (!x) return fail("not a hexadecimal address: ", v);
            if (a == "--base") base = x;
            else if (a == "--entry") entry = x;
            else if (a == "--seed") seeds.push_back(*x);
            else sp = *x;
        } else if (a == "--ram-load" || a == "--dump") {
            std::size_t cut = v.rfind(a == "--dump" ? ':' : '@');
            if (cut == std::string::npos) return fail("expected FILE@ADDR or ADDR:LEN, not ", v);
            if (a == "--ram-load") {
                auto at = parse_hex(v.substr(cut + 1));
                if (!at) return fail("not a hexadecimal address: ", v.substr(cut + 1));
                loads.push_back({v.substr(0, cut), *at});
            } else {
                auto at = parse_hex(v.substr(0, cut));
                auto length = parse_decimal(v.substr(cut + 1));
                if (!at || !length || *length > 0x100000) return fail("expected ADDR:LEN (LEN up to 1048576), not ", v);
                dumps.push_back({*at, static_cast<std::uint32_t>(*length)});
            }
        } else if (a == "--max-cycles") {
            max_cycles = parse_decimal(v);
            if (!max_cycles) return fail("not a number: ", v);
        } else if (a == "--opt" || a == "--threads") {
            auto n = parse_decimal(v);
            if (!n || (a == "--opt" && *n > 3) || *n > 1024) return fail("out of range: ", v);
            (a == "--opt" ? opt : threads) = static_cast<int>(*n);
        } else if (a == "--cache") {
            cache = v;
        } else {
            return fail("unknown option ", a);
        }
    }
    if (!base || !entry) {
        std::fputs(usage, stderr);
        return 2;
    }
    std::vector<std::uint8_t> image;
    if (!read_file(args[0], image)) return fail("can't read ", args[0]);
    if (*base < crom_base) return fail("the image must lie in the ROM window (0xff800000 up)", "");
    if (std::uint64_t{*base} + image.size() > 0x100000000ull)
        return fail("the image runs past 0xffffffff", "");

    m3::GameSpec spec;
    spec.short_name = "ppc-run";
    spec.code_addresses.push_back(*entry);
    spec.code_addresses.insert(spec.code_addresses.end(), seeds.begin(), seeds.end());
    m3::RomSet rom;
    rom.regions[m3::crom].assign(crom_size, 0);
    std::copy(image.begin(), image.end(), rom.regions[m3::crom].begin() + (*base - crom_base));

    jit::Options options;
    options.opt_level = opt;
    options.threads = threads;
    options.log = false;
    options.use_cache = !cache.empty();
    options.cache_folder = cache;
    jit::PrepareResult prepared;
    try {
        prepared = jit::prepare(spec, rom, options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ppc-run: %s\n", e.what());
        return 1;
    }

    jit::Bus bus(rom);
    for (const RamLoad& load : loads) {
        std::vector<std::uint8_t> bytes;
        if (!read_file(load.path, bytes)) return fail("can't read ", load.path);
        if (std::uint64_t{load.address} + bytes.size() > jit::work_ram_size)
            return fail("the data doesn't fit in work RAM: ", load.path);
        std::copy(bytes.begin(), bytes.end(), bus.ram + load.address);
    }
    recomp::Context c(bus, jit::function_rows());
    c.set_block_rows(jit::block_rows());
    constexpr std::uint32_t stop = 0xfffffffc;
    c.regs.gpr[1] = sp;
    c.regs.lr = stop;
    if (max_cycles) c.cycle_limit = *max_cycles;

    int exit_code = 0;
    auto run_start = std::chrono::steady_clock::now();
    try {
        c.run(*entry, false);
        if (c.next_pc == stop) std::printf("stop: returned\n");
        else std::printf("stop: returned to %08x\n", c.next_pc);
    } catch (const recomp::MissingCode& e) {
        if (e.address == trap_vector) {
            std::printf("stop: trap at %08x\n", c.regs.srr0);
        } else {
            std::printf("stop: %s\n", e.what());
            exit_code = 1;
        }
    } catch (const recomp::OutOfBudget& e) {
        std::printf("stop: cycle limit at %08x (%llu cycles)\n", e.address, static_cast<unsigned long long>(c.cycles));
    } catch (const recomp::GuestError& e) {
        std::printf("stop: %s\n", e.what());
        exit_code = 1;
    }
    double run_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - run_start).count();

    print_state(c);
    for (const Dump& d : dumps) {
        std::printf("%08x:", d.address);
        for (std::uint32_t i = 0; i < d.length; ++i) {
            std::uint32_t a = d.address + i;
            if (i && i % 16 == 0) std::printf("\n%08x:", a);
            std::printf(" %02x", a < jit::work_ram_size ? bus.ram[a] : bus.read8(a));
        }
        std::printf("\n");
    }
    if (timed)
        std::printf("analyse: %.1f ms, translate: %.1f ms, compile: %.1f ms, load: %.1f ms, run: %.1f ms\n",
                    prepared.analysis_seconds * 1e3, prepared.ir_seconds * 1e3, prepared.compile_seconds * 1e3,
                    prepared.link_seconds * 1e3, run_ms);
    return exit_code;
}

}  // namespace

QDEV_COMMAND("ppc-run", "IMAGE --base ADDR --entry ADDR [...]: translate and run PowerPC code, print the registers",
             ppc_run);
