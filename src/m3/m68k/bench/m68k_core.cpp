// The 68000 core's speed on a mixed instruction stream: moves, arithmetic, logic, shifts, bit
// tests, compares, taken and untaken branches, a subroutine call, memory through several modes
// and a DBRA loop (the code below, assembled with m68k-linux-gnu-as -m68000). Prints the 68000
// instructions run per second of host time; the goal is at least 60 million on one core.
//
//  start: lea 0x2000,%a0            loop: ...
//         moveq #63,%d0                   move.w (%a0)+,%d1      add.w %d1,%d2
//                                         move.b 4(%a1),%d3      andi.w #0xff,%d3
//                                         lsl.w #2,%d3           move.l 0(%a2,%d3.w),%d4
//                                         cmp.l %d4,%d5          beq.s 1f
//                                         move.l %d4,(%a3)
//                                     1:  addq.l #1,%d6          btst #3,%d6
//                                         bne.s 2f
//                                         move.w %d2,-(%a4)      move.w (%a4)+,%d7
//                                     2:  swap %d2               ext.l %d3
//                                         tst.w %d1              bsr.s sub
//                                         dbra %d0,loop          bra.s start
//  sub:   move.l %d6,%d5
//         rts
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "m3/m68k/saved_m68k.hpp"

namespace {

constexpr uint16_t kProgram[] = {0x41f8, 0x2000, 0x703f, 0x3218, 0xd441, 0x1629, 0x0004, 0x0243, 0x00ff, 0xe54b,
                                 0x2832, 0x3000, 0xba84, 0x6702, 0x2684, 0x5286, 0x0806, 0x0003, 0x6604, 0x3902,
                                 0x3e1c, 0x4842, 0x48c3, 0x4a41, 0x6106, 0x51c8, 0xffd2, 0x60c8, 0x2a06, 0x4e75};

// A board-like CPU: 64 KiB of RAM behind virtual byte and word callbacks for data.
class Cpu : public m3::SavedM68k {
public:
    std::unique_ptr<uint8_t[]> ram{new uint8_t[0x10000]()};
    uint8_t read8(uint32_t a) const override { return ram[a & 0xFFFF]; }
    uint16_t read16(uint32_t a) const override {
        a &= 0xFFFE;
        return static_cast<uint16_t>(ram[a] << 8 | ram[a + 1]);
    }
    void write8(uint32_t a, uint8_t v) const override { ram[a & 0xFFFF] = v; }
    void write16(uint32_t a, uint16_t v) const override {
        a &= 0xFFFE;
        ram[a] = static_cast<uint8_t>(v >> 8);
        ram[a + 1] = static_cast<uint8_t>(v);
    }

    Cpu() {
        ram[2] = 0x80;  // stack at 0x8000
        ram[6] = 0x10;  // start at 0x1000
        for (size_t i = 0; i < sizeof kProgram / 2; i++) {
            ram[0x1000 + 2 * i] = static_cast<uint8_t>(kProgram[i] >> 8);
            ram[0x1001 + 2 * i] = static_cast<uint8_t>(kProgram[i]);
        }
        for (uint32_t i = 0x2000; i < 0x3000; i++) ram[i] = static_cast<uint8_t>(i * 37 + 11);
        // Instruction words straight from the RAM, which repeats every 64 KiB, as the boards fetch.
        for (uint32_t page = 0; page < 0x100; page++) set_fetch_page(page, ram.get());
        reset();
        set_a(1, 0x2100);
        set_a(2, 0x2200);
        set_a(3, 0x4000);
        set_a(4, 0x5000);
    }
};

// Instructions in `cycles` of this stream, counted one step at a time (the stream is the same on
// every run, so the ratio holds for the timed runs).
double instructions_per_cycle(int64_t cycles) {
    Cpu cpu;
    int64_t n = 0;
    while (cpu.clock() < cycles) {
        cpu.execute_one();
        n++;
    }
    return static_cast<double>(n) / static_cast<double>(cpu.clock());
}

// slice: the cycles per execute_until call (the sound board runs 256 per output sample).
void BM_MixedStream(benchmark::State& state) {
    const int64_t slice = state.range(0);
    const int64_t per_iteration = 1'000'000;
    Cpu cpu;
    static const double ratio = instructions_per_cycle(10'000'000);
    for (auto _ : state) {
        int64_t end = cpu.clock() + per_iteration;
        while (cpu.clock() < end) cpu.execute_until(cpu.clock() + slice);
        benchmark::DoNotOptimize(cpu.d(2));
    }
    double instructions = ratio * static_cast<double>(per_iteration) * static_cast<double>(state.iterations());
    state.counters["instructions/s"] = benchmark::Counter(instructions, benchmark::Counter::kIsRate);
    state.counters["68000 cycles/s"] =
        benchmark::Counter(static_cast<double>(per_iteration) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["cycles/instruction"] = 1.0 / ratio;
}
BENCHMARK(BM_MixedStream)->Arg(256)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
