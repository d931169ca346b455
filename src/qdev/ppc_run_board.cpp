// qdev ppc-run --board: translates a flat image in the ROM window like ppc-run, then runs it on a
// whole main board: the bus with its devices, the frame timing raising the frame's interrupts, and
// optionally the game hooks. It stops after N frames or when the entry returns, and prints the
// frame and interrupt counts, the registers and the asked-for memory.
#include "qdev/ppc_run_board.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

#include "jit/board_build.hpp"
#include "jit/game_hooks.hpp"
#include "jit/loader.hpp"
#include "jit/prepare.hpp"
#include "jit/runtime_errors.hpp"
#include "m3/game_spec.hpp"
#include "m3/rom_set.hpp"

namespace {

constexpr std::uint32_t crom_base = 0xff800000;
constexpr std::uint32_t crom_size = 0x800000;
constexpr std::uint32_t stop = 0xfffffffc;
constexpr const char* usage =
    "usage: qdev ppc-run IMAGE --board --base ADDR --entry ADDR [--frames N] [--ram-copy ROM:RAM:LEN]... "
    "[--hooks] [--midi-burst] [--seed ADDR]... [--sp ADDR] [--ram-load FILE@ADDR]... [--dump ADDR:LEN]... "
    "[--max-cycles N] [--opt 0..3] [--threads N] [--cache DIR]\n";

std::optional<std::uint32_t> parse_hex(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 16);
    if (*end || v > 0xffffffffull) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

std::optional<std::uint64_t> parse_decimal(const std::string& text) {
    if (text.empty() || text[0] == '-') return std::nullopt;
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

int fail(const char* text, const std::string& what) {
    std::fprintf(stderr, "ppc-run: %s%s\n", text, what.c_str());
    return 2;
}

struct RamLoad {
    std::string path;
    std::uint32_t address;
};

struct Dump {
    std::uint32_t address, length;
};

}  // namespace

int ppc_run_board(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::fputs(usage, stderr);
        return 2;
    }
    std::optional<std::uint32_t> base, entry;
    std::vector<std::uint32_t> seeds;
    std::uint32_t sp = 0x007ffff0;
    std::vector<RamLoad> loads;
    std::vector<m3::RamCopy> copies;
    std::vector<Dump> dumps;
    std::optional<std::uint64_t> max_cycles, frames;
    int opt = 1, threads = 0;
    std::string cache;
    recomp::BoardSettings settings;
    settings.game_hook = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--board") continue;
        if (a == "--hooks" || a == "--midi-burst") {
            (a == "--hooks" ? settings.game_hook : settings.midi_burst) = true;
            continue;
        }
        if (i + 1 >= args.size()) return fail("missing the value of ", a);
        const std::string& v = args[++i];
        if (a == "--base" || a == "--entry" || a == "--seed" || a == "--sp") {
            auto x = parse_hex(v);
            if (!x) return fail("not a hexadecimal address: ", v);
            if (a == "--base") base = x;
            else if (a == "--entry") entry = x;
            else if (a == "--seed") seeds.push_back(*x);
            else sp = *x;
        } else if (a == "--ram-load") {
            std::size_t cut = v.rfind('@');
            auto at = cut == std::string::npos ? std::nullopt : parse_hex(v.substr(cut + 1));
            if (!at) return fail("expected FILE@ADDR, not ", v);
            loads.push_back({v.substr(0, cut), *at});
        } else if (a == "--ram-copy") {
            std::size_t c1 = v.find(':'), c2 = v.rfind(':');
            if (c1 == std::string::npos || c1 == c2) return fail("expected ROM:RAM:LEN, not ", v);
            auto from = parse_hex(v.substr(0, c1));
            auto to = parse_hex(v.substr(c1 + 1, c2 - c1 - 1));
            auto length = parse_hex(v.substr(c2 + 1));
            if (!from || !to || !length || *from < crom_base || *length == 0 ||
                std::uint64_t{*to} + *length > jit::work_ram_size || std::uint64_t{*from} + *length > 0x100000000ull)
                return fail("expected ROM:RAM:LEN in hexadecimal, from the ROM window into work RAM, not ", v);
            copies.push_back({*to, *from, *length});
        } else if (a == "--dump") {
            std::size_t cut = v.rfind(':');
            auto at = cut == std::string::npos ? std::nullopt : parse_hex(v.substr(0, cut));
            auto length = cut == std::string::npos ? std::nullopt : parse_decimal(v.substr(cut + 1));
            if (!at || !length || *length > 0x100000) return fail("expected ADDR:LEN (LEN up to 1048576), not ", v);
            dumps.push_back({*at, static_cast<std::uint32_t>(*length)});
        } else if (a == "--max-cycles" || a == "--frames") {
            auto n = parse_decimal(v);
            if (!n || (a == "--frames" && *n == 0)) return fail("not a count: ", v);
            (a == "--frames" ? frames : max_cycles) = n;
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
    if (std::uint64_t{*base} + image.size() > 0x100000000ull) return fail("the image runs past 0xffffffff", "");

    m3::GameSpec spec;
    spec.short_name = "ppc-run-board";
    spec.code_addresses.push_back(*entry);
    spec.code_addresses.insert(spec.code_addresses.end(), seeds.begin(), seeds.end());
    spec.ram_copies = copies;
    m3::RomSet rom;
    rom.regions[m3::crom].assign(crom_size, 0);
    std::copy(image.begin(), image.end(), rom.regions[m3::crom].begin() + (*base - crom_base));

    jit::Options options;
    options.opt_level = opt;
    options.threads = threads;
    options.log = false;
    options.use_cache = !cache.empty();
    options.cache_folder = cache;
    std::span<const std::uint32_t> hooks;
    if (settings.game_hook) hooks = recomp::game_hook_addresses;
    try {
        jit::prepare(spec, rom, options, hooks);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ppc-run: %s\n", e.what());
        return 1;
    }

    recomp::Board board(rom, jit::function_rows(), jit::block_rows(), settings);
    m3::Bus& bus = board.bus();
    for (const RamLoad& load : loads) {
        std::vector<std::uint8_t> bytes;
        if (!read_file(load.path, bytes)) return fail("can't read ", load.path);
        if (std::uint64_t{load.address} + bytes.size() > jit::work_ram_size)
            return fail("the data doesn't fit in work RAM: ", load.path);
        std::copy(bytes.begin(), bytes.end(), bus.ram + load.address);
    }
    for (const m3::RamCopy& copy : copies)
        std::copy_n(rom.regions[m3::crom].begin() + (copy.rom_address - crom_base),
                    std::min<std::uint64_t>(copy.length, crom_size - (copy.rom_address - crom_base)), bus.ram + copy.ram_address);

    recomp::Context& c = board.context();
    recomp::FrameTiming& timing = board.timing();
    c.regs.gpr[1] = sp;
    c.regs.lr = stop;
    if (max_cycles) c.cycle_limit = *max_cycles;
    bool frames_done = false;
    timing.on_frame = [&] {
        board.take_sound_commands();
        if (frames && timing.frames >= *frames) {
            // The run ends at the next block.
            frames_done = true;
            c.cycle_limit = c.cycles;
            c.deadline = c.cycles;
        }
    };

    int exit_code = 0;
    try {
        board.run(*entry, false);
        if (c.next_pc == stop) std::printf("stop: returned\n");
        else std::printf("stop: returned to %08x\n", c.next_pc);
    } catch (const recomp::OutOfBudget& e) {
        if (frames_done) std::printf("stop: %llu frames\n", static_cast<unsigned long long>(timing.frames));
        else std::printf("stop: cycle limit at %08x\n", e.address);
    } catch (const recomp::MissingCode& e) {
        std::printf("stop: %s\n", e.what());
        exit_code = 1;
    } catch (const recomp::GuestError& e) {
        std::printf("stop: %s\n", e.what());
        exit_code = 1;
    }
    std::printf("frames: %llu\ncycles: %llu\n", static_cast<unsigned long long>(timing.frames),
                static_cast<unsigned long long>(c.cycles));
    std::printf("interrupts: %llu external, %llu decrementer\n", static_cast<unsigned long long>(c.external_interrupts),
                static_cast<unsigned long long>(c.decrementer_interrupts));
    std::printf("idle skipped: %llu\nloop restarts: %llu", static_cast<unsigned long long>(c.idle_skipped),
                static_cast<unsigned long long>(c.loop_restarts));
    if (c.loop_restarts) std::printf(" (the loop head's charge: %u cycles)", recomp::loop_head_cost());
    std::printf("\n");
    std::printf("r3: %08x\n", c.regs.gpr[3]);
    for (const Dump& d : dumps) {
        std::printf("%08x:", d.address);
        for (std::uint32_t i = 0; i < d.length; ++i) {
            std::uint32_t a = d.address + i;
            if (i && i % 16 == 0) std::printf("\n%08x:", a);
            std::printf(" %02x", a < jit::work_ram_size ? bus.ram[a] : bus.read8(a) & 0xFF);
        }
        std::printf("\n");
    }
    return exit_code;
}
