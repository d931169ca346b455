// What a frame's snapshot costs to find and copy the pages a board wrote, by page method: the
// write watch by each of its mechanisms (PAGEMAP_SCAN, and write protection with its SIGSEGV
// handler), against comparing every page of the board's memory with the snapshot's copy. 26 MiB
// is a board's tracked memory; the pages written are spread over all of it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "m3/state/tracked_memory.hpp"
#include "m3/state/write_watch.hpp"

namespace {

constexpr size_t board_bytes = 26u << 20;
constexpr size_t pages = board_bytes / m3::tracked_page_size;

struct Board {
  uint8_t* memory;
  std::vector<uint8_t> copy = std::vector<uint8_t>(board_bytes);
  std::vector<uint64_t> order;
  std::mt19937 rng{42};
  size_t next = 0;

  Board(m3::PageMethod method, bool protection) {
    m3::set_page_method(method);
    m3::write_watch::prefer_write_protection(protection);
    memory = static_cast<uint8_t*>(m3::tracked_allocate(board_bytes));
    m3::write_watch::prefer_write_protection(false);
    m3::set_page_method(m3::PageMethod::write_watch);
    for (uint64_t i = 0; i < pages; ++i) order.push_back(i);
    std::shuffle(order.begin(), order.end(), rng);
  }
  ~Board() { m3::tracked_release(memory, board_bytes); }

  // The guest's frame: one write to each of `n` pages.
  void frame(int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
      uint64_t p = order[next++ % pages];
      memory[p * m3::tracked_page_size + (p & 0xFFF)] += 1;
    }
  }
};

// range(0): pages written a frame; range(1): 1 for write protection, 0 for PAGEMAP_SCAN.
void BM_WriteWatch(benchmark::State& state) {
  Board b(m3::PageMethod::write_watch, state.range(1) != 0);
  std::vector<uint64_t> list;
  m3::watch_pages_default(b.memory, board_bytes);
  if (!b.memory || !m3::pages_written_default(b.memory, board_bytes, list)) {
    state.SkipWithError("no write watch here");
    return;
  }
  state.SetLabel(state.range(1) ? "write protection" : m3::write_watch::mechanism_name());
  size_t found = 0;
  for (auto _ : state) {
    b.frame(state.range(0));
    m3::pages_written_default(b.memory, board_bytes, list);
    for (uint64_t p : list) {
      size_t at = p * m3::tracked_page_size;
      std::memcpy(b.copy.data() + at, b.memory + at, m3::tracked_page_size);
    }
    found += list.size();
  }
  state.counters["pages_found"] = benchmark::Counter(double(found), benchmark::Counter::kAvgIterations);
}

void BM_Compared(benchmark::State& state) {
  Board b(m3::PageMethod::compared, false);
  std::memcpy(b.copy.data(), b.memory, board_bytes);
  size_t found = 0;
  for (auto _ : state) {
    b.frame(state.range(0));
    for (uint64_t p = 0; p < pages; ++p) {
      size_t at = p * m3::tracked_page_size;
      if (std::memcmp(b.copy.data() + at, b.memory + at, m3::tracked_page_size) != 0) {
        std::memcpy(b.copy.data() + at, b.memory + at, m3::tracked_page_size);
        ++found;
      }
    }
  }
  state.counters["pages_found"] = benchmark::Counter(double(found), benchmark::Counter::kAvgIterations);
}

// The guest's writes alone, without the question: what tracking adds to the frame itself.
// range(1): 0 PAGEMAP_SCAN, 1 write protection, 2 plain memory.
void BM_WritesOnly(benchmark::State& state) {
  Board b(state.range(1) == 2 ? m3::PageMethod::compared : m3::PageMethod::write_watch, state.range(1) == 1);
  std::vector<uint64_t> list;
  m3::watch_pages_default(b.memory, board_bytes);
  for (auto _ : state) {
    b.frame(state.range(0));
    state.PauseTiming();
    m3::pages_written_default(b.memory, board_bytes, list);
    state.ResumeTiming();
  }
}

BENCHMARK(BM_WriteWatch)->ArgsProduct({{64, 2048}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Compared)->Arg(64)->Arg(2048)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WritesOnly)->ArgsProduct({{2048}, {0, 1, 2}})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
