// qdev ppc-run --board: translates a flat image in the ROM window like ppc-run, then runs it on a
// whole main board: the bus with its devices, the frame timing raising the frame's interrupts, and
// optionally the game hooks. It stops after N frames or when the entry returns, and prints the
// frame and interrupt counts, the registers and the asked-for memory.
#include "qdev/ppc_run_board.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "jit/board_build.hpp"
#include "jit/game_hooks.hpp"
#include "jit/loader.hpp"
#include "jit/prepare.hpp"
#include "jit/runtime_errors.hpp"
#include "jit/tier_one.hpp"
#include "m3/rom/game_spec.hpp"
#include "m3/rom/rom_set.hpp"
#include "qdev/args.hpp"
#include "qdev/ppc_run_shared.hpp"

namespace {

constexpr std::uint32_t crom_base = 0xff800000;
constexpr std::uint32_t crom_size = 0x800000;
constexpr std::uint32_t stop = 0xfffffffc;
constexpr const char* usage =
    "usage: qdev ppc-run IMAGE --board --base ADDR --entry ADDR [--frames N] [--ram-copy ROM:RAM:LEN]... "
    "[--hooks] [--midi-burst] [--seed ADDR]... [--sp ADDR] [--ram-load FILE@ADDR]... [--dump ADDR:LEN]... "
    "[--max-cycles N] [--opt 0..3] [--tiers 1|2] [--threads N] [--cache DIR]\n"
    "  --max-cycles N: stop after N cycles (without it or --frames, after 10000000000)\n";

}  // namespace

int ppc_run_board(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::fputs(usage, stderr);
        return 2;
    }
    qdev::PpcRunOptions o;
    std::vector<m3::RamCopy> copies;
    std::optional<std::uint64_t> frames;
    recomp::BoardSettings settings;
    settings.game_hook = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--board") continue;
        if (a == "--hooks" || a == "--midi-burst") {
            (a == "--hooks" ? settings.game_hook : settings.midi_burst) = true;
            continue;
        }
        if (i + 1 >= args.size()) return qdev::ppc_run_refuse("missing the value of ", a);
        qdev::Taken taken = qdev::take_shared_option(args, i, o);
        if (taken == qdev::Taken::refused) return 2;
        if (taken == qdev::Taken::yes) continue;
        const std::string& v = args[++i];
        if (a == "--ram-copy") {
            std::size_t c1 = v.find(':'), c2 = v.rfind(':');
            if (c1 == std::string::npos || c1 == c2) return qdev::ppc_run_refuse("expected ROM:RAM:LEN, not ", v);
            auto from = qdev::parse_hex32(std::string_view(v).substr(0, c1));
            auto to = qdev::parse_hex32(std::string_view(v).substr(c1 + 1, c2 - c1 - 1));
            auto length = qdev::parse_hex32(std::string_view(v).substr(c2 + 1));
            if (!from || !to || !length || *from < crom_base || *length == 0 ||
                std::uint64_t{*to} + *length > jit::work_ram_size || std::uint64_t{*from} + *length > 0x100000000ull)
                return qdev::ppc_run_refuse(
                    "expected ROM:RAM:LEN in hexadecimal, from the ROM window into work RAM, not ", v);
            copies.push_back({*to, *from, *length});
        } else if (a == "--frames") {
            frames = qdev::parse_count(v);
            if (!frames || *frames == 0) return qdev::ppc_run_refuse("not a count: ", v);
        } else {
            return qdev::ppc_run_refuse("unknown option ", a);
        }
    }
    if (!o.base || !o.entry) {
        std::fputs(usage, stderr);
        return 2;
    }
    m3::GameSpec spec;
    spec.short_name = "ppc-run-board";
    spec.ram_copies = copies;
    m3::RomSet rom;
    if (int refused = qdev::place_image(args[0], o, spec, rom)) return refused;

    jit::Options options = qdev::translation_options(o);
    std::span<const std::uint32_t> hooks;
    if (settings.game_hook) hooks = recomp::game_hook_addresses;
    jit::PrepareResult prepared;
    try {
        prepared = jit::prepare(spec, rom, options, hooks);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ppc-run: %s\n", e.what());
        return 1;
    }

    recomp::Board board(rom, jit::function_rows(), jit::block_rows(), settings);
    m3::Bus& bus = board.bus();
    if (int refused = qdev::load_ram(o, bus.ram)) return refused;
    for (const m3::RamCopy& copy : copies)
        std::copy_n(rom.regions[m3::crom].begin() + (copy.rom_address - crom_base),
                    std::min<std::uint64_t>(copy.length, crom_size - (copy.rom_address - crom_base)), bus.ram + copy.ram_address);

    recomp::Context& c = board.context();
    recomp::FrameTiming& timing = board.timing();
    c.regs.gpr[1] = o.sp;
    c.regs.lr = stop;
    if (o.max_cycles) c.cycle_limit = *o.max_cycles;
    else if (!frames) c.cycle_limit = qdev::default_max_cycles;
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
        board.run(*o.entry, false);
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
    qdev::print_dumps(o, bus);
    // The full-speed tier, when it is being compiled behind, goes into the cache for the next run.
    if (prepared.tier_one) prepared.tier_one->wait();
    return exit_code;
}
