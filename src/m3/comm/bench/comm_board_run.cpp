// What the comm board costs the main board. The PowerPC polls the board's registers, and every such
// access first runs the 68000 up to the access's time, so the caught-up call must be nearly free and
// a poll a few 68000 cycles later cheap; a linked frame of four boards waiting on their ring is run
// with and without the idle-loop skip. The boards run the tests' assembled 68000 program.
#include <benchmark/benchmark.h>

#include "m3/switches.hpp"
#include "m3/comm/tests/comm_board_ring_fixture.hpp"

namespace {

using m3::CommBoard;
using namespace m3::testing;

void caught_up(benchmark::State& state) {
  CommRing r(2, CommBoard::standard_preset(), false);
  r.run(2);
  CommBoard& b = *r.boards[0];
  const uint64_t t = 2 * frame_link_time;
  for (auto _ : state) {
    b.run_until(t);
    benchmark::DoNotOptimize(b.read32(host_regs + 4 * 0x44));
  }
}
BENCHMARK(caught_up);

// A poll every 100 link ticks (six 68000 cycles), as a PowerPC spinning on a status register does.
void polling(benchmark::State& state) {
  m3::set_net_idle_skip(state.range(0) != 0);
  CommRing r(2, CommBoard::standard_preset(), false);
  r.run(2);
  CommBoard& b = *r.boards[0];
  uint64_t t = 2 * frame_link_time;
  for (auto _ : state) {
    t += 100;
    b.run_until(t);
    benchmark::DoNotOptimize(b.read32(host_regs + 4 * 0x44));
  }
  state.counters["68000 cycles"] = benchmark::Counter(double(state.iterations()) * 100 / 16.6, benchmark::Counter::kIsRate,
                                                   benchmark::Counter::kIs1000);
  m3::set_net_idle_skip(true);
}
BENCHMARK(polling)->Arg(0)->Arg(1);

void ring_frame(benchmark::State& state) {
  m3::set_net_idle_skip(state.range(0) != 0);
  CommRing r(4, CommBoard::standard_preset(), false);
  for (auto _ : state) r.run(1);
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  m3::set_net_idle_skip(true);
}
BENCHMARK(ring_frame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
