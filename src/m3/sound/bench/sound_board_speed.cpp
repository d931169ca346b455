// How fast the sound and music boards render: one second of 44,100 Hz sound with both SCSPs' 32 slots
// playing (LFOs, FM and DSP sends on), each chip's DSP running a full 128-step program with ring
// buffer traffic, the 68000 test program taking its interrupts, and the music board playing a looped
// Layer II track. The goal: under 100 ms per second of sound on one core (ten times real time).
#include <benchmark/benchmark.h>

#include <vector>

#include "m3/sound/bench/sound_board_rig.hpp"

namespace {

using sound_bench::Rig;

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
