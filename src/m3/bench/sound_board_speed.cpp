// How fast the sound and music boards render: one second of 44,100 Hz sound with both SCSPs' 32 slots
// playing (LFOs, FM and DSP sends on), each chip's DSP running a full 128-step program with ring
// buffer traffic, the 68000 test program taking its interrupts, and the music board playing a looped
// Layer II track. The goal: under 100 ms per second of sound on one core (ten times real time).
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "m3/sound_board.hpp"

namespace {

std::vector<uint8_t> fixture(const std::string& name) {
    std::ifstream f(std::string(QUARREND_BINARY_DIR) + "/src/m3/sound_fixtures/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

struct Rig {
    std::vector<uint8_t> program = fixture("sound_board_program.bin");
    std::vector<uint8_t> samples = std::vector<uint8_t>(0x800000);
    std::vector<uint8_t> music_program = fixture("music_board_program.bin");
    std::vector<uint8_t> mpeg = fixture("stereo.mp2");
    std::unique_ptr<m3::SoundBoard> board;

    Rig(bool chips, bool music) {
        program.resize(0x10000);
        board = std::make_unique<m3::SoundBoard>(program.data(), program.size(), samples.data(), samples.size());
        if (music) {
            board->set_music(std::make_unique<m3::Dsb2>(music_program.data(), music_program.size(), mpeg.data(), mpeg.size()));
            const uint32_t n = uint32_t(mpeg.size());
            for (int b : {0x14, 0, 0, 0, 0x24, int(n >> 16), int(n >> 8 & 0xFF), int(n & 0xFF), 0x75, 0x14, 0, 0, 0})
                board->receive(uint8_t(b));
        }
        std::vector<int16_t> out(2 * 4410);
        board->render(out.data(), 4410, 2);  // the program sets itself up
        if (chips) {
            load_chip(board->scsp1, board->ram1);
            load_chip(board->scsp2, board->ram2);
        }
    }

    static void load_chip(m3::Scsp& chip, uint8_t* ram) {
        for (int i = 0; i < 0x8000; ++i) {
            const int16_t v = int16_t((i * 2654435761u) >> 16);
            ram[0x10000 + 2 * i] = uint8_t(uint16_t(v) >> 8);
            ram[0x10001 + 2 * i] = uint8_t(v);
        }
        for (int s = 0; s < 32; ++s) {
            auto reg = [&](int r, int v) { chip.write16(uint32_t(s * 0x20 + r * 2), uint16_t(v)); };
            reg(1, 0x0000 + s * 0x400);
            reg(2, 0x100);
            reg(3, 0x3F00);
            reg(4, 0x001F | 4 << 6);
            reg(5, 0x3C00 | 4 << 5 | 10);
            reg(6, s * 3);
            reg(7, s % 3 ? (6 << 12 | (s % 7) << 6 | (s % 5)) : 0);
            reg(8, (((s % 5) - 2) << 11 & 0x7800) | ((s * 37) & 0x3FF));
            reg(9, 20 << 10 | (s & 3) << 8 | 2 << 5 | (s & 3) << 3 | 2);
            reg(10, (s & 15) << 3 | 5);
            reg(11, 6 << 13 | (s & 31) << 8 | 5 << 5 | (s & 15));
            reg(0, 0x0800 | (1 + s % 3) << 5 | 0x1);
        }
        chip.write16(0x000, uint16_t(chip.slots[0].regs[0] | 0x1000));
        chip.write16(0x402, 0x0040 | 0x80);  // ring at word 0x40000, 16384 words
        for (int i = 0; i < 64; ++i) chip.write16(uint32_t(0x700 + 2 * i), uint16_t(0x1000 + i * 97));
        for (int i = 0; i < 32; ++i) chip.write16(uint32_t(0x780 + 2 * i), uint16_t(i * 311));
        for (int pass = 0; pass < 2; ++pass)
        for (int st = 0; st < 128; ++st) {
            const uint16_t w0 = uint16_t((st * 5 & 0x7F) << 8 | 0x80 | (st * 3 & 0x7F));
            const uint16_t w1 = uint16_t((st & 1) << 15 | 1 << 13 | (0x20 + (st & 15)) << 6 | (st % 4 == 1 ? 0x20 | (st & 31) : 0));
            const uint16_t w2 = uint16_t((st & 1 ? 0x6000 : 0) | 0x1000 | (st & 15) << 8 | (st % 3) << 4 | (st & 2 ? 1 : 0));
            const uint16_t w3 = uint16_t((st % 4 == 3 ? 0x8000 : 0) | (st & 63) << 9 | (st & 31) << 2 | (st & 1));
            const uint16_t words[4] = {w0, w1, w2, w3};
            for (int w = 0; w < 4; ++w) chip.write16(uint32_t(0x800 + st * 8 + w * 2), words[w]);
        }
    }
};

void render_second(benchmark::State& state, bool chips, bool music) {
    Rig rig(chips, music);
    std::vector<int16_t> out(2 * 44100);
    for (auto _ : state) {
        rig.board->render(out.data(), 44100, 2);
        benchmark::DoNotOptimize(out.data());
    }
    // Seconds of sound rendered per second of work: 10 or more meets the goal.
    state.counters["x_real_time"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["slots_playing"] = rig.board->scsp1.playing_slots() + rig.board->scsp2.playing_slots();
    state.counters["dsp_steps"] = rig.board->scsp1.dsp.step_count + rig.board->scsp2.dsp.step_count;
}

// One chip's DSP alone, a 128-step program: one second of samples, with the generated code or the
// step interpreter.
void dsp_only(benchmark::State& state, bool codegen) {
    m3::Scsp::Dsp::codegen = codegen;
    std::vector<uint8_t> ram(0x80000);
    m3::Scsp chip(ram.data(), ram.size(), true);
    Rig::load_chip(chip, ram.data());
    for (auto& slot : chip.slots) slot.playing = false;
    for (auto _ : state)
        for (int i = 0; i < 44100; ++i) benchmark::DoNotOptimize(chip.sample(0, 0));
    state.counters["steps_per_second"] = benchmark::Counter(double(state.iterations()) * 44100 * chip.dsp.step_count,
                                                            benchmark::Counter::kIsRate);
    m3::Scsp::Dsp::codegen = true;
}
void BM_DspOnly(benchmark::State& s) { dsp_only(s, true); }
void BM_DspOnlyInterpreted(benchmark::State& s) { dsp_only(s, false); }
BENCHMARK(BM_DspOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DspOnlyInterpreted)->Unit(benchmark::kMillisecond);

// One chip's 32 slots alone, the DSP stopped.
void BM_SlotsOnly(benchmark::State& state) {
    std::vector<uint8_t> ram(0x80000);
    m3::Scsp chip(ram.data(), ram.size(), true);
    Rig::load_chip(chip, ram.data());
    chip.dsp.stopped = true;
    for (auto _ : state)
        for (int i = 0; i < 44100; ++i) benchmark::DoNotOptimize(chip.sample(0, 0));
}
BENCHMARK(BM_SlotsOnly)->Unit(benchmark::kMillisecond);

void BM_SoundAndMusicBoards(benchmark::State& s) { render_second(s, true, true); }
void BM_SoundBoardOnly(benchmark::State& s) { render_second(s, true, false); }
void BM_MusicAndProgramOnly(benchmark::State& s) { render_second(s, false, true); }
BENCHMARK(BM_SoundAndMusicBoards)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoundBoardOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MusicAndProgramOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
