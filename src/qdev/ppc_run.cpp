// qdev ppc-run: translates a flat image of PowerPC code placed in the ROM window, the way the game
// is translated, and runs it on a main board's bus from an entry address until it returns, traps or
// reaches its cycle limit; then prints the registers and the asked-for memory.
#include "qdev/qdev.hpp"

#include <chrono>
#include <cstdio>

#include "jit/bus.hpp"
#include "jit/context.hpp"
#include "jit/loader.hpp"
#include "jit/prepare.hpp"
#include "jit/runtime_errors.hpp"
#include "jit/tier_one.hpp"
#include "m3/rom/game_spec.hpp"
#include "m3/rom/rom_set.hpp"
#include "qdev/args.hpp"
#include "qdev/ppc_run_board.hpp"
#include "qdev/ppc_run_shared.hpp"

namespace {

// A trap in the running code sends it to this PowerPC program exception vector. ppc_run compares a
// MissingCode address with it to tell a trap from a jump to code that was not translated.
constexpr std::uint32_t trap_vector = 0xfff00700;
// Here it only bounds where a --ram-copy may read from; place_image checks --base against a
// constant of its own.
constexpr std::uint32_t crom_base = 0xff800000;
// 0x100000 is the 1048576 written out in the refusal text of --dump, so the two change together.
constexpr std::uint64_t longest_dump = 0x100000;

// Both forms' options, and the board's.
void table(qdev::OptionTable& t, qdev::PpcRunOptions& o) {
    const char* not_hex = "not a hexadecimal address: {}";
    t.word("IMAGE", "the flat image of PowerPC code", o.image).required();
    t.value("--base", "ADDR", "where the image lies in the ROM window (0xff800000 up)", qdev::hex(o.base, not_hex))
        .required();
    t.value("--entry", "ADDR", "where the run starts", qdev::hex(o.entry, not_hex)).required();
    t.value("--seed", "ADDR", "more code to translate", qdev::hex(o.seeds, not_hex)).repeated();
    t.value("--sp", "ADDR", "the stack pointer (0x007ffff0 without it)", qdev::hex(o.sp, not_hex));
    t.value("--ram-load", "FILE@ADDR", "a file put into work RAM before the run", [&o](const std::string& v) {
         const std::size_t cut = v.rfind('@');
         // The npos test has to come before substr: npos + 1 wraps to 0, and a text without any @
         // would be parsed whole as an address.
         const auto at = cut == std::string::npos ? std::nullopt : qdev::parse_hex32(std::string_view(v).substr(cut + 1));
         if (!at) throw qdev::refusal("expected FILE@ADDR, not {}", v);
         o.loads.push_back({v.substr(0, cut), *at});
     }).repeated();
    t.value("--dump", "ADDR:LEN", "memory printed after the run", [&o](const std::string& v) {
         const std::size_t cut = v.rfind(':');
         const auto at = cut == std::string::npos ? std::nullopt : qdev::parse_hex32(std::string_view(v).substr(0, cut));
         const auto length = cut == std::string::npos ? std::nullopt : qdev::parse_count(std::string_view(v).substr(cut + 1));
         // The length is compared while still at parse_count's width, so the cast to 32 bits below
         // loses nothing. The address is not limited to work RAM, because print_dumps reads other
         // addresses through the bus.
         if (!at || !length || *length > longest_dump)
             throw qdev::refusal("expected ADDR:LEN (LEN up to 1048576), not {}", v);
         o.dumps.push_back({*at, static_cast<std::uint32_t>(*length)});
     }).repeated();
    // The field is an optional: left out, it stays empty and ppc_run puts in default_max_cycles,
    // while a typed 0 counts as a real limit. The number in the help text is that constant written
    // by hand.
    t.value("--max-cycles", "N", "stop after N cycles (without it, or on the board without --frames, after 10000000000)",
            qdev::count(o.max_cycles, 0, UINT64_MAX, "not a count: {}"));
    // The field starts at -1, which can't be typed here, so the translator can tell "not given"
    // from level 0.
    t.value("--opt", "0..3", "one translation at this optimisation level (without it: --tiers' choice at 1)",
            qdev::count(o.opt, 0, 3, "out of range: {}"));
    t.value("--tiers", "1|2",
            "1: one translation at full speed; 2, the default with --cache: a fast tier first, the full-speed one "
            "compiled behind it into the cache (waited for after the run)",
            qdev::count(o.tiers, 1, 2, "--tiers takes 1 or 2, not {}"));
    t.value("--threads", "N",
            "threads translating (0, the default: QUARREND_JIT_THREADS, else as many as the machine has)",
            qdev::count(o.threads, 0, 1024, "out of range: {}"));
    t.value("--cache", "DIR", "keeps the translation in this folder", o.cache);
    // The row is kept because later rows refer to it: options for the board alone need it, and
    // those handled only by the plain run exclude it.
    const qdev::Row board = t.flag("--board", "runs on a whole main board, with its devices and frame timing", o.board);
    t.flag("--time", "prints how long each step took", o.timed).excludes(board);
    t.value("--quit-in-tier-1", "N",
            "quit the way the program does once tier 1 has compiled N parts and has one more in hand, leaving the "
            "parts still being compiled (a test of the quit)",
            qdev::whole("--quit-in-tier-1", o.quit_in_tier_one, 0, 1000))
        .excludes(board);
    t.value("--frames", "N", "on the board: stop after N frames", qdev::count(o.frames, 1, UINT64_MAX, "not a count: {}"))
        .needs(board);
    t.value("--ram-copy", "ROM:RAM:LEN",
            "on the board: code the game copies from the ROM window into work RAM (hexadecimal)",
            [&o](const std::string& v) {
                // The first and the last colon cut the text in three. With a single colon both
                // searches find the same place, and the value is refused.
                const std::size_t c1 = v.find(':'), c2 = v.rfind(':');
                if (c1 == std::string::npos || c1 == c2) throw qdev::refusal("expected ROM:RAM:LEN, not {}", v);
                const auto from = qdev::parse_hex32(std::string_view(v).substr(0, c1));
                const auto to = qdev::parse_hex32(std::string_view(v).substr(c1 + 1, c2 - c1 - 1));
                const auto length = qdev::parse_hex32(std::string_view(v).substr(c2 + 1));
                // The sums are made in 64 bits, since 32 would wrap: from fffffff0 with length 20
                // the end is 0x100000010 and is refused, where a wrapped 0x10 would pass. An end
                // of exactly 0x100000000, or exactly at the end of work RAM, is allowed.
                if (!from || !to || !length || *from < crom_base || *length == 0 ||
                    std::uint64_t{*to} + *length > jit::work_ram_size || std::uint64_t{*from} + *length > 0x100000000ull)
                    throw qdev::refusal("expected ROM:RAM:LEN in hexadecimal, from the ROM window into work RAM, not {}", v);
                // The RAM address goes first here, the reverse of the command line's order. All
                // three values have one type, so the compiler would not notice a swap.
                o.copies.push_back({*to, *from, *length});
            })
        .repeated()
        .needs(board);
    t.flag("--hooks", "on the board: the game's hooks", o.hooks).needs(board);
    t.flag("--midi-burst", "on the board: sound commands skip the serial port's timing", o.midi_burst).needs(board);
}

// Called after every kind of stop, so the registers can also be those at a trap, a cycle limit or
// an error.
void print_state(const recomp::Context& c) {
    std::printf("r3: %08x\n", c.regs.gpr[3]);
    for (int i = 0; i < 32; ++i) std::printf("r%-2d %08x%s", i, c.regs.gpr[i], i % 8 == 7 ? "\n" : "  ");
    std::printf("cr: %08x  xer: %08x  lr: %08x  ctr: %08x\n", c.regs.cr, c.regs.xer, c.regs.lr, c.regs.ctr);
    for (int i = 0; i < 32; ++i)
        std::printf("f%-2d %016llx%s", i, static_cast<unsigned long long>(c.regs.fpr[i]), i % 4 == 3 ? "\n" : "  ");
    // This word is put together from the registers by fpscr_with_fprf, not read from one field as
    // cr and xer are.
    std::printf("fpscr: %08x\n", recomp::fpscr_with_fprf(c.regs));
}

// Exit codes: 0 when the code returned, trapped or used up its cycles; 1 when the translation
// failed or the run hit missing code or a guest error; 2, from the shared helpers, for input that
// was refused.
int ppc_run(qdev::PpcRunOptions& o) {
    if (o.board) return ppc_run_board(o);
    const bool timed = o.timed;
    m3::GameSpec spec;
    spec.short_name = "ppc-run";
    m3::RomSet rom;
    // Fills both spec and rom, which prepare reads next. It dereferences --base and --entry, which
    // the table's required() rows guarantee.
    if (int refused = qdev::place_image(o.image, o, spec, rom)) return refused;

    jit::Options options = qdev::translation_options(o);
    jit::PrepareResult prepared;
    try {
        prepared = jit::prepare(spec, rom, options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ppc-run: %s\n", e.what());
        return 1;
    }

    jit::Bus bus(rom);
    // The files go straight into the bus's RAM, so this comes after the bus is built and before
    // the run starts.
    if (int refused = qdev::load_ram(o, bus.ram)) return refused;
    recomp::Context c(bus, jit::function_rows());
    c.set_block_rows(jit::block_rows());
    // Serves as the return address of the entry. When the code returns through an unchanged lr,
    // the run ends with next_pc equal to it; any other end address is printed, still with exit
    // code 0.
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
        // srr0 holds the address the exception was taken at, so it names the trapping instruction
        // and not the vector. A trap is an ordinary way to end and leaves the exit code at 0.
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
    // Read after the handlers, so a run ended by an exception is timed too.
    double run_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - run_start).count();

    print_state(c);
    qdev::print_dumps(o, bus);
    if (timed)
        std::printf("analyse: %.1f ms, translate: %.1f ms, compile: %.1f ms, load: %.1f ms, run: %.1f ms "
                    "(tier %d%s)\n",
                    prepared.analysis_seconds * 1e3, prepared.ir_seconds * 1e3, prepared.compile_seconds * 1e3,
                    prepared.link_seconds * 1e3, run_ms, prepared.tier, prepared.from_cache ? ", from the cache" : "");
    // Tests that the option was given, not its value, so 0 parts also takes this branch. Without a
    // tier 1 at work both branches are skipped.
    if (prepared.tier_one && o.quit_in_tier_one) {
        // A generous bound on tier 1 reaching the point: it is a hang, not a measure.
        constexpr auto hang_bound = std::chrono::minutes(5);
        jit::TierOne& tier_one = *prepared.tier_one;
        // Running out of time or parts is only reported; the quit below goes ahead all the same.
        if (!tier_one.wait_for_parts(*o.quit_in_tier_one, hang_bound))
            std::printf("tier 1: ended or stuck before %u parts\n", *o.quit_in_tier_one);
        const bool left = tier_one.leave();
        const jit::TierOne::Parts parts = tier_one.parts();
        std::printf("tier 1: %s with %u of %u parts compiled and %u taken at the exit\n",
                    left ? "left running" : "ended", parts.done, parts.total, parts.taken);
        // Gets the exit code itself; the return at the end is reached only if this call comes
        // back.
        jit::end_now_if_tier_one_left(exit_code);
    } else if (prepared.tier_one) {
        // The result stands; what follows only fills the cache for the next run.
        std::fflush(stdout);
        // The wait can be long, and output to a pipe would otherwise sit in the buffer, hence the
        // flush just before. Whatever the outcome, exit_code stays that of the run.
        jit::TierOne::Outcome tier_one = prepared.tier_one->wait();
        if (tier_one.kind == jit::TierOne::Outcome::done)
            std::printf("tier 1: compiled in %.2f s at %s, in the cache\n", tier_one.seconds, tier_one.priority);
        else
            std::printf("tier 1: not finished: %s\n", tier_one.error.empty() ? "stopped" : tier_one.error.c_str());
    }
    return exit_code;
}

}  // namespace

// Both forms are this one command, and --board chooses between them inside ppc_run. The limit in
// the text repeats default_max_cycles by hand.
QDEV_COMMAND("ppc-run",
             "translate and run PowerPC code, alone on the bus or on a whole main board, and print the registers "
             "(at most 10000000000 cycles unless --max-cycles or --frames says)",
             qdev::PpcRunOptions, table, ppc_run);
