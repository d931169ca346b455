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
#include "qdev/ppc_run_shared.hpp"

namespace {

constexpr std::uint32_t crom_base = 0xff800000;
constexpr std::uint32_t crom_size = 0x800000;
constexpr std::uint32_t stop = 0xfffffffc;

}  // namespace

int ppc_run_board(const qdev::PpcRunOptions& o) {
    const std::vector<m3::RamCopy>& copies = o.copies;
    const std::optional<std::uint64_t>& frames = o.frames;
    recomp::BoardSettings settings;
    settings.game_hook = o.hooks;
    settings.midi_burst = o.midi_burst;
    m3::GameSpec spec;
    spec.short_name = "ppc-run-board";
    spec.ram_copies = copies;
    m3::RomSet rom;
    if (int refused = qdev::place_image(o.image, o, spec, rom)) return refused;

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
