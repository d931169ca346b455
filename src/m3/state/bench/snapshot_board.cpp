// What a whole emulated board costs to snapshot and roll back, and to save and load whole, by page
// method: the write watch by each of its mechanisms (PAGEMAP_SCAN; write protection with its
// SIGSEGV handler) against "compared", which finds the changed pages by comparing every page of
// the board's memories with the store's copy. A frame writes one word into each of 64 pages
// spread over work RAM, the tile memory and the Real3D memories, through the bus; the writes
// (with their first-write faults) are left out of the other timings, and BM_FrameWrites times
// them alone.
// range(0): 0 PAGEMAP_SCAN, 1 write protection, 2 compared.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "m3/bus/board_state.hpp"
#include "m3/bus/bus.hpp"
#include "m3/rom/rom_set.hpp"
#include "m3/state/snapshots.hpp"
#include "m3/state/state.hpp"
#include "m3/state/tracked_memory.hpp"
#include "m3/state/write_watch.hpp"

namespace {

const m3::RomSet& roms() {
  static const m3::RomSet r = [] {
    m3::RomSet s;
    s.regions[m3::crom].assign(0x800000, 0x60);
    s.regions[m3::banked_crom].assign(0x1000000, 0x60);
    s.regions[m3::vrom].assign(0x1000000, 0x11);
    return s;
  }();
  return r;
}

const char* method_label(int64_t m) { return m == 0 ? "PAGEMAP_SCAN" : m == 1 ? "write protection" : "compared"; }

std::unique_ptr<m3::Bus> make_board(int64_t method) {
  m3::set_page_method(method == 2 ? m3::PageMethod::compared : m3::PageMethod::write_watch);
  m3::write_watch::prefer_write_protection(method == 1);
  auto bus = std::make_unique<m3::Bus>(roms());
  m3::write_watch::prefer_write_protection(false);
  m3::set_page_method(m3::PageMethod::write_watch);
  return bus;
}

struct Frames {
  uint32_t x = 12345;
  uint32_t next() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  }
  // 64 pages: 40 of work RAM, 8 of the tile memory, 8 of low culling RAM, 8 of polygon RAM.
  void frame(m3::Bus& bus) {
    for (int i = 0; i < 40; ++i) bus.write32((next() % 0x800) * 4096, next());
    for (int i = 0; i < 8; ++i) bus.write(0xF1000000 + (next() % 0x120) * 4096, next(), 4);
    for (int i = 0; i < 8; ++i) bus.write(0x8C000000 + (next() % 0x400) * 4096, next(), 4);
    for (int i = 0; i < 8; ++i) bus.write(0x98000000 + (next() % 0x400) * 4096, next(), 4);
  }
};

m3::BoardStateFn board_fn(m3::Bus& bus) {
  return [&bus](m3::State& s) { m3::serialize_game_state(s, {}, {}, bus, {}); };
}

void BM_IncrementalSave(benchmark::State& state) {
  auto bus = make_board(state.range(0));
  state.SetLabel(method_label(state.range(0)));
  const auto fn = board_fn(*bus);
  m3::Snapshots store;
  store.history = 16;
  uint64_t frame = 0;
  store.save(frame++, fn);
  Frames f;
  uint64_t pages = 0;
  for (auto _ : state) {
    state.PauseTiming();  // the guest's writes (and their first-write faults) are the frame's, not the save's
    f.frame(*bus);
    state.ResumeTiming();
    store.save(frame++, fn);
    pages += store.pages;
  }
  state.counters["pages"] = benchmark::Counter(double(pages), benchmark::Counter::kAvgIterations);
}

void BM_FrameWrites(benchmark::State& state) {
  auto bus = make_board(state.range(0));
  state.SetLabel(method_label(state.range(0)));
  const auto fn = board_fn(*bus);
  m3::Snapshots store;
  store.history = 16;
  uint64_t frame = 0;
  store.save(frame++, fn);
  Frames f;
  for (auto _ : state) {
    f.frame(*bus);
    state.PauseTiming();
    store.save(frame++, fn);
    state.ResumeTiming();
  }
}

void BM_Rollback8(benchmark::State& state) {
  auto bus = make_board(state.range(0));
  state.SetLabel(method_label(state.range(0)));
  const auto fn = board_fn(*bus);
  m3::Snapshots store;
  store.history = 16;
  uint64_t frame = 0;
  store.save(frame++, fn);
  Frames f;
  for (auto _ : state) {
    state.PauseTiming();
    const uint64_t target = frame - 1;
    for (int i = 0; i < 8; ++i) {
      f.frame(*bus);
      store.save(frame++, fn);
    }
    f.frame(*bus);  // and writes since the newest save
    state.ResumeTiming();
    store.restore(target, fn);
    frame = target + 1;
  }
}

void BM_SaveWhole(benchmark::State& state) {
  auto bus = make_board(state.range(0));
  state.SetLabel(method_label(state.range(0)));
  std::vector<uint8_t> buffer;
  for (auto _ : state) {
    m3::State s;
    s.out = std::move(buffer);
    s.out.clear();
    m3::serialize_game_state(s, {}, {}, *bus, {});
    buffer = std::move(s.out);
  }
  state.counters["bytes"] = double(buffer.size());
}

void BM_LoadWhole(benchmark::State& state) {
  auto bus = make_board(state.range(0));
  state.SetLabel(method_label(state.range(0)));
  m3::State saving;
  m3::serialize_game_state(saving, {}, {}, *bus, {});
  std::vector<uint64_t> pages;
  m3::watch_pages_default(bus->ram, m3::Bus::ram_size);
  for (auto _ : state) {
    m3::State s(saving.out.data(), saving.out.size());
    m3::serialize_game_state(s, {}, {}, *bus, {});
    state.PauseTiming();
    m3::pages_written_default(bus->ram, m3::Bus::ram_size, pages);  // the pages close again, as after a save
    state.ResumeTiming();
  }
}

// Two states that differ in every page of work RAM and the tile memory, loaded in turn.
void BM_LoadWholeChanging(benchmark::State& state) {
  auto bus = make_board(state.range(0));
  state.SetLabel(method_label(state.range(0)));
  std::vector<uint8_t> saved[2];
  for (int k = 0; k < 2; ++k) {
    for (uint32_t a = 0; a < m3::Bus::ram_size; a += 512) bus->write32(a, a + k);
    for (uint32_t a = 0; a < m3::Bus::vram_size; a += 512) bus->write(0xF1000000 + a, a + k, 4);
    m3::State s;
    m3::serialize_game_state(s, {}, {}, *bus, {});
    saved[k] = std::move(s.out);
  }
  std::vector<uint64_t> pages;
  m3::watch_pages_default(bus->ram, m3::Bus::ram_size);
  int k = 0;
  for (auto _ : state) {
    m3::State s(saved[k].data(), saved[k].size());
    m3::serialize_game_state(s, {}, {}, *bus, {});
    k ^= 1;
    state.PauseTiming();
    m3::pages_written_default(bus->ram, m3::Bus::ram_size, pages);
    m3::pages_written_default(bus->vram, m3::Bus::vram_size, pages);
    state.ResumeTiming();
  }
}

BENCHMARK(BM_IncrementalSave)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
// A fixed count: the untimed saves would otherwise make the run take minutes.
BENCHMARK(BM_FrameWrites)->DenseRange(0, 2)->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Rollback8)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveWhole)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadWhole)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadWholeChanging)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
