// A whole main board: how it is put together, the sound commands at their sample times, and
// assembled programs run on it frame by frame (qdev ppc-run --board and in this process), taking
// the frame and decrementer interrupts the timing predicts, the loop restart, the idle skip, and a
// state saved mid-frame that continues as the original does.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "jit/board_build.hpp"
#include "jit/game_hooks.hpp"
#include "jit/loader.hpp"
#include "jit/prepare.hpp"
#include "jit/runtime_errors.hpp"
#include "m3/comm/comm_board.hpp"
#include "m3/rom/game_spec.hpp"
#include "m3/rom/rom_set.hpp"
#include "m3/link/link_ring.hpp"
#include "m3/link/sim_net_board.hpp"
#include "m3/state/state.hpp"
#include "platform/tests/support/run_program.hpp"
#include "ppc/cost.hpp"
#include "support/build_paths.hpp"

namespace {

constexpr std::uint32_t image_base = 0xfff00000;

std::string fixture(const char* name) {
    return testsupport::binary_dir() + "/fixtures/jit/board/" + name + ".bin";
}

std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

testsupport::RunResult board_run(std::vector<std::string> args, const testsupport::RunOptions& options = {}) {
    args.insert(args.begin(), {testsupport::built_program("qdev"), "ppc-run"});
    args.insert(args.end(), {"--board", "--base", "fff00000", "--threads", "2"});
    return testsupport::run_program(args, options);
}

std::string after(const std::string& text, const std::string& key) {
    std::size_t at = text.find(key);
    if (at == std::string::npos) return "(missing " + key + ")";
    return text.substr(at + key.size(), text.find('\n', at) - at - key.size());
}

recomp::BoardSettings fixed_clock(bool hook = true) {
    recomp::BoardSettings s;
    s.game_hook = hook;
    s.clock_seconds = 0;
    return s;
}

const m3::RomSet& empty_roms() {
    static const m3::RomSet roms;
    return roms;
}

TEST(BoardBuild, SettingsReachTheBoard) {
    std::array<std::uint16_t, 64> words{};
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint16_t>(0x1100 + i);
    recomp::BoardSettings s;
    s.midi_burst = true;
    s.dma_instant = true;
    s.eeprom = words;
    s.clock_seconds = 1234567890;
    recomp::Board b(empty_roms(), {}, {}, s);
    EXPECT_TRUE(b.bus().serial_direct);
    EXPECT_FALSE(b.bus().dma_timed);
    EXPECT_EQ(b.bus().eeprom.words, words);
    EXPECT_EQ(b.bus().rtc.seconds, 1234567890);
    EXPECT_EQ(b.bus().rtc.base_cycle, 0u);
    EXPECT_EQ(b.context().scheduler, &b.timing());
    EXPECT_EQ(b.context().scheduler_due, 0u);
    EXPECT_EQ(b.context().deadline, b.context().cycles);
    EXPECT_EQ(b.context().hook, &recomp::game_hook);
    EXPECT_EQ(b.context().hook_data, nullptr);
    EXPECT_EQ(b.timing().cycles_per_frame, 2885744u);
    // The comm board is the cabinet's net board unless the simulated one is asked for.
    EXPECT_NE(dynamic_cast<m3::CommBoard*>(b.bus().net_board.get()), nullptr);
    recomp::BoardSettings simulated;
    simulated.netboard_real = false;
    recomp::Board sim(empty_roms(), {}, {}, simulated);
    EXPECT_NE(dynamic_cast<m3::SimNetBoard*>(sim.bus().net_board.get()), nullptr);
    // Linked cabinets: the net board speaks over the ring's port for its board; the old link
    // option reaches the comm board.
    m3::LinkRing ring(2);
    for (bool real : {true, false}) {
        recomp::BoardSettings linked;
        linked.netboard_real = real;
        linked.ring = &ring;
        linked.ring_board = 1;
        linked.old_link = true;
        recomp::Board lb(empty_roms(), {}, {}, linked);
        if (real) {
            auto* comm = dynamic_cast<m3::CommBoard*>(lb.bus().net_board.get());
            ASSERT_NE(comm, nullptr);
            auto* port = dynamic_cast<m3::LinkRing::Port*>(comm->link.get());
            ASSERT_NE(port, nullptr);
            EXPECT_EQ(port->index, 1u);
            EXPECT_EQ(port->ring_state, ring.state);
            EXPECT_EQ(comm->config.relay, 0);
            EXPECT_EQ(comm->config.slave_frame_irqs, -1);
        } else {
            EXPECT_NE(dynamic_cast<m3::SimNetBoard*>(lb.bus().net_board.get()), nullptr);
        }
    }
    EXPECT_EQ(dynamic_cast<m3::CommBoard*>(b.bus().net_board.get())->config.relay, 1);
    // A link to other PCs wins over the ring and the comm board: the simulated board over it.
    for (bool real : {true, false}) {
        recomp::BoardSettings over_room;
        over_room.netboard_real = real;
        over_room.ring = &ring;
        m3::NetLink* made = nullptr;
        over_room.link_maker = [&made] {
            auto link = std::make_unique<m3::LoopbackLink>();
            made = link.get();
            return std::unique_ptr<m3::NetLink>(std::move(link));
        };
        recomp::Board rb(empty_roms(), {}, {}, over_room);
        auto* sim = dynamic_cast<m3::SimNetBoard*>(rb.bus().net_board.get());
        ASSERT_NE(sim, nullptr) << real;
        EXPECT_EQ(sim->link.get(), made);
    }

    recomp::Board plain(empty_roms(), {}, {}, fixed_clock(false));
    EXPECT_FALSE(plain.bus().serial_direct);
    EXPECT_TRUE(plain.bus().dma_timed);
    EXPECT_EQ(plain.context().hook, nullptr);
    // The context runs on the board's own bus.
    EXPECT_EQ(plain.context().bus, &plain.bus());
    plain.bus().pending = 0x0D;
    plain.bus().enabled = 0x0F;
    plain.bus().interrupt_changed();
    EXPECT_EQ(plain.context().bus->pending, 0x0Du);
    EXPECT_EQ(plain.context().bus->enabled, 0x0Fu);
    EXPECT_EQ(plain.context().deadline, plain.context().cycles);
    // A side run's write logging sends every store through the board's slow path.
    plain.bus().start_write_log();
    EXPECT_EQ(plain.context().bus->write_limit32, plain.bus().write_limit32);
    EXPECT_EQ(plain.context().bus->ram, plain.bus().ram);
    plain.context().bus->write(0x100, 0xAB, 1);
    EXPECT_EQ(plain.bus().ram[0x100], 0xAB);
    EXPECT_FALSE(plain.bus().write_log.empty());
    plain.bus().stop_write_log();
}

TEST(BoardBuild, SoundCommandsAtTheirSampleTimes) {
    recomp::Board b(empty_roms(), {}, {}, fixed_clock());
    const std::uint64_t big = 0xFFFFFFFFFFFFull * 166000000ull + 165999999ull;
    b.bus().serial_out = {{0x11, 0}, {0x22, 166000000}, {0x33, 3764}, {0x44, 3765}, {0x55, big}};
    std::vector<recomp::SoundCommand> got = b.take_sound_commands();
    // 44,100 / 166,000,000 of a cycle, rounded down: 3764 cycles are 0.99996 samples.
    const unsigned __int128 exact = static_cast<unsigned __int128>(big) * 44100 / 166000000;
    EXPECT_EQ(got, (std::vector<recomp::SoundCommand>{
                       {0x11, 0}, {0x22, 44100}, {0x33, 0}, {0x44, 1}, {0x55, static_cast<std::uint64_t>(exact)}}));
    EXPECT_TRUE(b.bus().serial_out.empty());
}

TEST(BoardBuild, FrameAndDecrementerInterruptsOnTheBoard) {
    // main returns after three frame ends: two external interrupts a frame (the first line's 0D,
    // line 383's 02), the last at 2 x 2,885,744 + 2,878,938 cycles = 859,831 time-base ticks, by
    // which the decrementer, reloaded with 65,536, has fired 13 times.
    auto r = board_run({fixture("frames"), "--entry", "fff01000", "--dump", "1000:12"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output.rfind("stop: returned\n", 0), 0u) << r.output;
    EXPECT_EQ(after(r.output, "frames: "), "2");
    EXPECT_EQ(after(r.output, "interrupts: "), "6 external, 13 decrementer");
    EXPECT_EQ(after(r.output, "r3: "), "00000006");
    EXPECT_EQ(after(r.output, "00001000: "), "00 00 00 06 00 00 00 03 00 00 00 0d");

    // spin never returns: two frames end it, with 2 x 2 external interrupts and 573,679 ticks.
    auto f = board_run({fixture("frames"), "--entry", "fff01100", "--frames", "2", "--dump", "1000:12"});
    ASSERT_EQ(f.exit_code, 0) << f.output;
    EXPECT_EQ(f.output.rfind("stop: 2 frames\n", 0), 0u) << f.output;
    EXPECT_EQ(after(f.output, "interrupts: "), "4 external, 8 decrementer");
    EXPECT_EQ(after(f.output, "00001000: "), "00 00 00 04 00 00 00 02 00 00 00 08");

    // Compiled C waiting for two frame ends: 4 external interrupts, and 8 decrementer ones by
    // 2,885,744 + 2,878,938 cycles (573,002 ticks).
    auto c = board_run({fixture("compiled"), "--entry", "fff01000"});
    ASSERT_EQ(c.exit_code, 0) << c.output;
    EXPECT_EQ(c.output.rfind("stop: returned\n", 0), 0u) << c.output;
    EXPECT_EQ(after(c.output, "r3: "), "00040208");

    auto bad = board_run({fixture("frames"), "--entry", "fff01100", "--frames", "0"});
    EXPECT_EQ(bad.exit_code, 2);
    auto copy = board_run({fixture("frames"), "--entry", "fff01100", "--ram-copy", "fff00000:7ff000:2000"});
    EXPECT_EQ(copy.exit_code, 2);
    EXPECT_NE(copy.output.find("ROM:RAM:LEN"), std::string::npos) << copy.output;
}

TEST(BoardBuild, LoopRestartTakesBackTheTranslatorsCharge) {
    // The loop head's block as the translator charges it.
    std::vector<std::uint8_t> image = read_bytes(fixture("loop"));
    ASSERT_GE(image.size(), 0x118bcu);
    std::vector<recomp::DecodedInsn> head;
    for (std::uint32_t at = 0x118ac; at < 0x118bc; at += 4)
        head.push_back(recomp::decode(std::uint32_t{image[at]} << 24 | image[at + 1] << 16 | image[at + 2] << 8 | image[at + 3]));
    const std::uint32_t charge = recomp::block_cost(head);

    const std::vector<std::string> args = {fixture("loop"), "--entry", "fff01000", "--ram-copy", "fff11800:11800:100",
                                           "--seed", "11800", "--frames", "1", "--dump", "2000:4"};
    std::vector<std::string> hooked = args;
    hooked.push_back("--hooks");
    auto on = board_run(hooked);
    ASSERT_EQ(on.exit_code, 0) << on.output;
    EXPECT_EQ(after(on.output, "loop restarts: "), "1 (the loop head's charge: " + std::to_string(charge) + " cycles)");
    EXPECT_EQ(on.output.find("loop restart at"), std::string::npos) << on.output;

    testsupport::RunOptions off_env;
    off_env.env["QUARREND_NO_LOOP_RESTART"] = "";
    auto off = board_run(hooked, off_env);
    auto none = board_run(args);
    ASSERT_EQ(off.exit_code, 0) << off.output;
    ASSERT_EQ(none.exit_code, 0) << none.output;
    EXPECT_EQ(after(off.output, "loop restarts: "), "0");
    EXPECT_EQ(after(none.output, "loop restarts: "), "0");
    // The restart leaves guest time as it was: the loop made as many passes in the frame.
    EXPECT_EQ(after(on.output, "00002000: "), after(off.output, "00002000: "));
    EXPECT_EQ(after(on.output, "00002000: "), after(none.output, "00002000: "));
    EXPECT_EQ(after(on.output, "cycles: "), after(none.output, "cycles: "));
}

TEST(BoardBuild, IdleSkipEndsInTheSameRam) {
    const std::vector<std::string> args = {fixture("idle"),   "--entry", "fff01000", "--ram-copy", "fff36ef0:36ef0:20",
                                           "--seed", "36ef0", "--hooks", "--dump",   "1000:20",    "--dump", "10000:4"};
    auto on = board_run(args);
    testsupport::RunOptions off_env;
    off_env.env["QUARREND_NO_IDLE_SKIP"] = "1";
    auto off = board_run(args, off_env);
    ASSERT_EQ(on.exit_code, 0) << on.output;
    ASSERT_EQ(off.exit_code, 0) << off.output;
    EXPECT_NE(after(on.output, "idle skipped: "), "0");
    EXPECT_EQ(after(off.output, "idle skipped: "), "0");
    EXPECT_EQ(after(on.output, "r3: "), "00000006");
    EXPECT_EQ(after(on.output, "00001000: "), after(off.output, "00001000: "));
    EXPECT_EQ(after(on.output, "00001010: "), after(off.output, "00001010: "));
    EXPECT_EQ(after(on.output, "00010000: "), after(off.output, "00010000: "));
}

TEST(BoardBuild, HudHookThroughTranslatedCode) {
    const std::vector<std::string> args = {fixture("hud"), "--entry", "fff01000", "--ram-copy", "fff07a68:7a68:8",
                                           "--seed", "7a68"};
    std::vector<std::string> hooked = args;
    hooked.push_back("--hooks");
    testsupport::RunOptions debug;
    debug.env["QUARREND_HUD_DEBUG"] = "";
    auto on = board_run(hooked, debug);
    ASSERT_EQ(on.exit_code, 0) << on.output;
    // The return address of main's call is the one entry of the guest call stack.
    EXPECT_EQ(on.output.rfind("hud 0 layer 1 x 10 y 5 w 2 h 3 pc 7a68 calls fff01030\nstop: returned\n", 0), 0u)
        << on.output;
    auto quiet = board_run(hooked);
    auto unhooked = board_run(args, debug);
    EXPECT_EQ(quiet.output.find("hud "), std::string::npos) << quiet.output;
    EXPECT_EQ(unhooked.output.find("hud "), std::string::npos) << unhooked.output;
    EXPECT_EQ(after(unhooked.output, "r3: "), "00000001");
}

// Translates the frames program in this process, for boards built here.
struct Translated {
    m3::RomSet rom;
    Translated() {
        std::vector<std::uint8_t> image = read_bytes(fixture("frames"));
        rom.regions[m3::crom].assign(0x800000, 0);
        std::copy(image.begin(), image.end(), rom.regions[m3::crom].begin() + (image_base - 0xff800000));
        m3::GameSpec spec;
        spec.short_name = "board-test";
        spec.code_addresses = {0xfff01100};
        jit::Options o;
        o.threads = 2;
        o.log = false;
        o.use_cache = false;
        jit::prepare(spec, rom, o);
    }
};

std::vector<std::uint8_t> saved(recomp::Board& b) {
    m3::State s;
    b.transfer_state(s);
    return s.out;
}

void run_to(recomp::Board& b, std::uint32_t pc, std::uint64_t cycle) {
    b.context().cycle_limit = cycle;
    EXPECT_THROW(b.run(pc, true), recomp::OutOfBudget);
}

TEST(BoardBuild, StateSavedMidFrameContinuesTheSame) {
    Translated t;
    recomp::BoardSettings settings = fixed_clock();
    recomp::Board a(t.rom, jit::function_rows(), jit::block_rows(), settings);
    const std::uint64_t frame = a.timing().cycles_per_frame;
    a.context().regs.gpr[1] = 0x7ffff0;
    run_to(a, 0xfff01100, frame + frame / 2);
    const std::uint32_t pc = a.context().regs.pc;
    ASSERT_EQ(pc, 0xfff01104u) << "stopped outside the spin loop";
    ASSERT_TRUE(a.context().exception_returns.empty());
    EXPECT_EQ(a.timing().phase, 2u);
    std::vector<std::uint8_t> mid = saved(a);

    recomp::Board b(t.rom, jit::function_rows(), jit::block_rows(), settings);
    m3::State in(mid.data(), mid.size());
    b.transfer_state(in);
    EXPECT_EQ(saved(b).size(), mid.size());

    // The saving counted the running block out; the original counts it in again as it resumes.
    a.context().block_count -= 1;
    run_to(a, pc, 3 * frame + 1000);
    run_to(b, pc, 3 * frame + 1000);
    EXPECT_EQ(a.timing().frames, 3u);
    EXPECT_EQ(b.context().external_interrupts, a.context().external_interrupts);
    EXPECT_EQ(b.context().decrementer_interrupts, a.context().decrementer_interrupts);
    EXPECT_EQ(std::memcmp(a.bus().ram + 0x1000, b.bus().ram + 0x1000, 12), 0);
    EXPECT_EQ(saved(a), saved(b));
}

}  // namespace
