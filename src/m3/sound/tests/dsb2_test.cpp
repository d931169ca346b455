// The music board with its assembled 68000 program (music_board_program.s): command-byte delivery and
// its interrupt, the 1 ms timer, the clock against the output, the memory map, and the saved record.
#include "m3/sound/dsb2.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "m3/state/state.hpp"
#include "support/build_paths.hpp"

namespace {

using m3::Dsb2;

std::string error_of(auto&& fn) {
    try {
        fn();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

std::vector<uint8_t> fixture(const std::string& name) {
    std::ifstream f(testsupport::binary_dir() + "/src/m3/sound_fixtures/" + name, std::ios::binary);
    EXPECT_TRUE(f) << name;
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

struct Board {
    std::vector<uint8_t> program = fixture("music_board_program.bin");
    std::vector<uint8_t> mpeg = fixture("stereo.mp2");
    Dsb2 dsb2{program.data(), program.size(), mpeg.data(), mpeg.size()};
    std::vector<int16_t> render(size_t frames) {
        std::vector<int16_t> out(2 * frames);
        dsb2.render(frames, out.data());
        return out;
    }
    uint32_t timers() const { return be32(&dsb2.ram[0]); }
    uint32_t bytes_read() const { return be32(&dsb2.ram[4]); }
};

TEST(Dsb2, DeliversBytesNoFasterThanTheProgramReadsThem) {
    Board b;
    b.render(500);  // let the program lower its mask
    for (int byte : {0xA3, 0x11, 0xB0}) b.dsb2.receive(uint8_t(byte));
    std::vector<int64_t> seen;
    for (int frame = 0; frame < 200 && seen.size() < 3; ++frame) {
        const uint64_t before = b.dsb2.player.decoder_bytes;
        b.render(1);
        if (b.dsb2.player.decoder_bytes != before) seen.push_back(b.dsb2.cpu->clock());
        ASSERT_LE(b.dsb2.player.decoder_bytes - before, 1u);
    }
    ASSERT_EQ(seen.size(), 3u);
    // Seen at the ends of output frames (about 249 cycles each).
    EXPECT_GT(seen[1] - seen[0], int64_t(Dsb2::byte_spacing - 250));
    EXPECT_GT(seen[2] - seen[1], int64_t(Dsb2::byte_spacing - 250));
    EXPECT_LT(seen[2] - seen[1], int64_t(Dsb2::byte_spacing + 600));
    EXPECT_EQ(b.bytes_read(), 3u);
    EXPECT_EQ(b.dsb2.irq_taken[1], 3u);
    EXPECT_EQ(b.dsb2.player.parser_state, 9u);  // 0xA3 swallowed 0x11; 0xB0 waits for its operand
}

TEST(Dsb2, TimerAndClockFollowTheOutput) {
    Board b;
    for (int k = 1; k <= 3; ++k) {
        b.render(441);
        const int64_t c = b.dsb2.cpu->clock();
        EXPECT_GE(c, 110000 * k);
        EXPECT_LT(c, 110000 * k + 200);  // past it by less than one instruction or interrupt entry
    }
    EXPECT_EQ(b.dsb2.output_samples, 3 * 441u);
    // One a millisecond: the 30th has just fired and waits for the next instruction.
    EXPECT_EQ(b.timers(), 29u);
    EXPECT_EQ(b.dsb2.irq_taken[2], 29u);
    EXPECT_TRUE(b.dsb2.timer_pending);
    EXPECT_EQ(b.dsb2.next_timer, 31 * 11000u);
    EXPECT_GT(be32(&b.dsb2.ram[8]), 1000u);
}

// A ROM that ends inside an instruction and short of its 64 KB page: the missing byte and the words
// after the end are executed as zeros, as the memory map reads them.
TEST(Dsb2, CodeRunsOnPastTheRomEndAsZeros) {
    std::vector<uint8_t> program(0x103);
    program[1] = 0xF2, program[6] = 0x01;                                // stack 0x00F20000, start 0x100
    program[0x100] = 0x30, program[0x101] = 0x3C, program[0x102] = 0x12;  // move.w #0x12.., d0
    std::vector<uint8_t> mpeg(64);
    Dsb2 d(program.data(), program.size(), mpeg.data(), mpeg.size());
    d.cpu->set_d(0, 0xFFFFFFFF);
    d.cpu->execute_one();
    EXPECT_EQ(d.cpu->d(0), 0xFFFF1200u);
    d.cpu->execute_one();  // ori.b #0, d0
    EXPECT_EQ(d.cpu->pc(), 0x108u);
    EXPECT_EQ(d.cpu->d(0), 0xFFFF1200u);
}

TEST(Dsb2, RegistersAndMemoryMap) {
    std::vector<uint8_t> program(0x1FFFF, 0x11);
    program[3] = 0x00, program[2] = 0x00, program[1] = 0xF2, program[0] = 0x00;  // stack 0x00F20000
    program[4] = 0, program[5] = 0, program[6] = 0x01, program[7] = 0x00;        // start at 0x100
    program[0x100] = 0x60, program[0x101] = 0xFE;                                // bra.s to itself
    std::vector<uint8_t> mpeg(64);
    Dsb2 d(program.data(), program.size(), mpeg.data(), mpeg.size());  // never runs: SR stays 0x2700
    Dsb2::Cpu& cpu = *d.cpu;
    EXPECT_EQ(cpu.read16(0x01FFFE), 0x1100);  // the byte past the ROM reads 0
    cpu.write16(0x000200, 0xFFFF);  // ROM writes are dropped
    EXPECT_EQ(cpu.read8(0x000200), 0x11);
    cpu.write16(0xF1FFFE, 0xBEEF);
    EXPECT_EQ(cpu.read16(0xF1FFFE), 0xBEEF);
    EXPECT_EQ(d.ram[0x1FFFE], 0xBE);
    EXPECT_EQ(cpu.read8(0xE80001), 1);
    EXPECT_EQ(cpu.read16(0xE80000), 1);
    cpu.write8(0xD00001, 0x42);
    EXPECT_EQ(d.aux_register, 0x42);
    EXPECT_EQ(cpu.read8(0xD00001), 0);

    d.receive(0x5A);
    d.receive(0x6B);
    std::vector<int16_t> out(2 * 50);
    d.render(50, out.data());
    EXPECT_TRUE(d.byte_pending);
    EXPECT_EQ(cpu.read8(0xC00003), 7);
    EXPECT_EQ(cpu.interrupt_level(), 2);  // the timer is pending too
    cpu.interrupt_taken(2);
    EXPECT_EQ(cpu.interrupt_level(), 1);  // down to the byte
    EXPECT_EQ(cpu.read16(0xC00000), 0x5A);
    EXPECT_EQ(cpu.read8(0xC00001), 0x5A);  // reading twice gives the same byte
    EXPECT_EQ(cpu.read8(0xC00003), 5);
    EXPECT_EQ(cpu.interrupt_level(), 0);
    cpu.write16(0xE00002, 0x0014);  // a word write reaches the decoder with its low byte
    EXPECT_EQ(d.player.parser_state, 1u);

    // The timer keeps its period while it is not taken, and only one is pending.
    d.render(441 * 5, std::vector<int16_t>(2 * 441 * 5).data());
    EXPECT_EQ(d.next_timer, (uint64_t(cpu.clock()) / 11000 + 1) * 11000);
    EXPECT_TRUE(d.timer_pending);
    EXPECT_EQ(d.irq_taken[2], 1u);
    EXPECT_EQ(d.latch, 0x6B);  // the second byte came once the first was read
    EXPECT_TRUE(d.byte_pending);

    // A reset keeps the clock, the queue, the latch and the next delivery time.
    d.receive(0x7C);
    const int64_t clock = cpu.clock();
    const uint64_t delivery = d.next_delivery;
    d.reset();
    EXPECT_EQ(cpu.clock(), clock);
    EXPECT_EQ(d.next_delivery, delivery);
    EXPECT_EQ(d.latch, 0x6B);
    EXPECT_EQ(d.queue.size(), 1u);
    EXPECT_FALSE(d.byte_pending);
    EXPECT_FALSE(d.timer_pending);
    EXPECT_EQ(d.next_timer, uint64_t(clock) + 11000);
    EXPECT_EQ(d.player.parser_state, 0u);
}

TEST(Dsb2, PlaysMusicAndContinuesAfterLoading) {
    Board a;
    const uint32_t size = uint32_t(a.mpeg.size());
    for (int byte : {0x14, 0, 0, 0, 0x24, int(size >> 16), int(size >> 8 & 0xFF), int(size & 0xFF), 0x75})
        a.dsb2.receive(uint8_t(byte));
    a.render(30000);
    EXPECT_TRUE(a.dsb2.player.playing);
    m3::State save;
    a.dsb2.transfer_state(save);

    Board b;
    m3::State load(save.out.data(), save.out.size());
    b.dsb2.transfer_state(load);
    EXPECT_EQ(load.pos, save.out.size());
    const std::vector<int16_t> x = a.render(70000), y = b.render(70000);
    EXPECT_TRUE(x == y);
    int loud = 0;
    for (int16_t v : x) loud += std::abs(v) > 1000;
    EXPECT_GT(loud, 10000);
    EXPECT_FALSE(a.dsb2.player.playing);  // the 2 s track has ended
}

TEST(Dsb2, LoadChecks) {
    Board a;
    a.dsb2.receive(0x33);
    a.render(5000);
    m3::State save;
    a.dsb2.transfer_state(save);
    const std::vector<uint8_t> good = save.out;
    const size_t block = 5 + 8 + 0x20000;     // the 68000 block's tag
    const size_t clock_at = block + 6;
    const size_t decoder = block + 160;
    const size_t queue = decoder + 6667;
    const size_t n = a.dsb2.queue.size();
    const size_t parser = queue + 8 + n + 1 + 1 + 1 + 8 + 8 + 1;
    const size_t loop_start = parser + 4 + 4 + 4 + 1 + 1 + 1 + 1 + 1;
    const size_t pcm = loop_start + 12;
    const size_t channels = pcm + 8 + 4608 + 8;
    const size_t phase = channels + 12 + 16;
    const int64_t clock = a.dsb2.cpu->clock();

    auto le = [](uint64_t v, int width) {
        std::vector<uint8_t> out;
        for (int i = 0; i < width; ++i) out.push_back(uint8_t(v >> (8 * i)));
        return out;
    };
    struct Case {
        const char* what;
        size_t at;
        std::vector<uint8_t> bytes;
        const char* message;
    } cases[] = {
        {"loop start past the stop", loop_start, le(0x100, 4), "save state: the music's place outside the MPEG ROM"},
        {"position past the ROM", loop_start + 8, le(0x100000, 4), "save state: the music's place outside the MPEG ROM"},
        {"three channels", channels, le(3, 4), "save state: the music's decoded samples out of range"},
        {"index past the frame", channels - 4, le(1153, 4), "save state: the music's decoded samples out of range"},
        {"reservoir", decoder + 6144, le(512, 4), "save state: the music decoder's frame state out of range"},
        {"free format", decoder + 6148, le(2305, 4), "save state: the music decoder's frame state out of range"},
        {"clock", clock_at, le(uint64_t(1) << 51, 8), "save state: the music board's clock out of range"},
        {"clock far from the samples", clock_at, le(uint64_t(clock + 11000001 + 11000), 8),
         "save state: the music board's clock and its samples disagree"},
        {"phase", phase, le(0x10000, 4), "save state: the music board's output out of range"},
        {"sample", phase - 4, le(65537, 4), "save state: the music board's output out of range"},
        {"mode", parser + 12, le(3, 1), "save state: the music board's output out of range"},
        {"parser state", parser, le(14, 4), "save state: the music player's command state out of range"},
        {"queue count", queue, le(1u << 30, 8), "save state: ends early"},
    };
    for (auto& k : cases) {
        std::vector<uint8_t> bad = good;
        std::copy(k.bytes.begin(), k.bytes.end(), bad.begin() + long(k.at));
        Board b;
        m3::State load(bad.data(), bad.size());
        EXPECT_EQ(error_of([&] { b.dsb2.transfer_state(load); }), k.message) << k.what;
    }

    // 2303 decoded samples: the record is two bytes shorter and still refused.
    std::vector<uint8_t> short_pcm = good;
    short_pcm.erase(short_pcm.begin() + long(pcm + 8), short_pcm.begin() + long(pcm + 10));
    std::copy_n(le(2303, 8).begin(), 8, short_pcm.begin() + long(pcm));
    Board b;
    m3::State load(short_pcm.data(), short_pcm.size());
    EXPECT_EQ(error_of([&] { b.dsb2.transfer_state(load); }), "save state: the music's decoded samples out of range");
}

}  // namespace
