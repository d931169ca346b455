// qdev ppc-run: translates a flat image of PowerPC code placed in the ROM window, the way the game
// is translated, and runs it on a main board's bus from an entry address until it returns, traps or
// reaches its cycle limit; then prints the registers and the asked-for memory.
#include "qdev/qdev.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "jit/context.hpp"
#include "jit/loader.hpp"
#include "jit/prepare.hpp"
#include "jit/runtime_errors.hpp"
#include "jit/tier_one.hpp"
#include "m3/rom/game_spec.hpp"
#include "m3/rom/rom_set.hpp"
#include "qdev/ppc_run_board.hpp"
#include "qdev/ppc_run_shared.hpp"

namespace {

constexpr std::uint32_t trap_vector = 0xfff00700;
constexpr const char* usage =
    "usage: qdev ppc-run IMAGE --base ADDR --entry ADDR [--seed ADDR]... [--sp ADDR] [--ram-load FILE@ADDR]... "
    "[--dump ADDR:LEN]... [--max-cycles N] [--opt 0..3] [--tiers 1|2] [--threads N] [--cache DIR] [--time]\n"
    "  --max-cycles N: stop after N cycles (without it, after 10000000000)\n"
    "  --tiers 1: one translation at full speed; 2 (with --cache): a fast tier first, the full-speed\n"
    "    one compiled behind it into the cache (waited for after the run); --opt N: one at level N\n";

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
    qdev::PpcRunOptions o;
    bool timed = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--time") {
            timed = true;
            continue;
        }
        if (i + 1 >= args.size()) return qdev::ppc_run_refuse("missing the value of ", a);
        qdev::Taken taken = qdev::take_shared_option(args, i, o);
        if (taken == qdev::Taken::refused) return 2;
        if (taken == qdev::Taken::no) return qdev::ppc_run_refuse("unknown option ", a);
    }
    if (!o.base || !o.entry) {
        std::fputs(usage, stderr);
        return 2;
    }
    m3::GameSpec spec;
    spec.short_name = "ppc-run";
    m3::RomSet rom;
    if (int refused = qdev::place_image(args[0], o, spec, rom)) return refused;

    jit::Options options = qdev::translation_options(o);
    jit::PrepareResult prepared;
    try {
        prepared = jit::prepare(spec, rom, options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ppc-run: %s\n", e.what());
        return 1;
    }

    jit::Bus bus(rom);
    if (int refused = qdev::load_ram(o, bus.ram)) return refused;
    recomp::Context c(bus, jit::function_rows());
    c.set_block_rows(jit::block_rows());
    constexpr std::uint32_t stop = 0xfffffffc;
    c.regs.gpr[1] = o.sp;
    c.regs.lr = stop;
    c.cycle_limit = o.max_cycles.value_or(qdev::default_max_cycles);

    int exit_code = 0;
    auto run_start = std::chrono::steady_clock::now();
    try {
        c.run(*o.entry, false);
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
    qdev::print_dumps(o, bus);
    if (timed)
        std::printf("analyse: %.1f ms, translate: %.1f ms, compile: %.1f ms, load: %.1f ms, run: %.1f ms "
                    "(tier %d%s)\n",
                    prepared.analysis_seconds * 1e3, prepared.ir_seconds * 1e3, prepared.compile_seconds * 1e3,
                    prepared.link_seconds * 1e3, run_ms, prepared.tier, prepared.from_cache ? ", from the cache" : "");
    if (prepared.tier_one) {
        // The result stands; what follows only fills the cache for the next run.
        std::fflush(stdout);
        jit::TierOne::Outcome tier_one = prepared.tier_one->wait();
        if (tier_one.kind == jit::TierOne::Outcome::done)
            std::printf("tier 1: compiled in %.2f s at %s, in the cache\n", tier_one.seconds, tier_one.priority);
        else
            std::printf("tier 1: not finished: %s\n", tier_one.error.empty() ? "stopped" : tier_one.error.c_str());
    }
    return exit_code;
}

}  // namespace

QDEV_COMMAND("ppc-run",
             "IMAGE --base ADDR --entry ADDR [...]: translate and run PowerPC code, print the registers "
             "(at most 10000000000 cycles unless --max-cycles or --frames says)",
             ppc_run);
