// What the rollback adds to the snapshot store's own costs: `Linked::save` of one board on the
// store benchmark's frames (64 pages written a frame) beside the store's own incremental save,
// and `Linked::between` going 8 frames back on 2 and 4 linked boards, restored side by side on the
// crew, beside one store's own 8-frame restore. All run serially in one process on whole test
// boards (the write watch by PAGEMAP_SCAN where the system has it); the guest's writes are left
// out of the timings. Ends with the ratios and their goals (1.2x for the save, 1.3x for the going
// back) and the machine's hardware thread count. The stores' restores alone, side by side on a
// crew, show how much of a going back is theirs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "m3/state/write_watch.hpp"
#include "tools/bench/figures.hpp"
#include "tools/rollback/linked.hpp"
#include "tools/rollback/tests/linked_boards.hpp"

namespace {

// The store benchmark's frames: one word into each of 64 pages, 40 of work RAM, 8 of the tile
// memory, 8 of low culling RAM, 8 of polygon RAM.
struct Frames {
    uint32_t x = 12345;
    uint32_t next() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }
    void frame(m3::Bus& bus) {
        for (int i = 0; i < 40; ++i) bus.write32((next() % 0x800) * 4096, next());
        for (int i = 0; i < 8; ++i) bus.write(0xF1000000 + (next() % 0x120) * 4096, next(), 4);
        for (int i = 0; i < 8; ++i) bus.write(0x8C000000 + (next() % 0x400) * 4096, next(), 4);
        for (int i = 0; i < 8; ++i) bus.write(0x98000000 + (next() % 0x400) * 4096, next(), 4);
    }
};

void BM_StoreSave(benchmark::State& state) {
    rollback_test::LinkedBoards boards(1);
    const auto fn = boards.walk(0);
    m3::Snapshots store;
    store.history = 16;
    uint64_t frame = 0;
    store.save(frame++, fn);
    Frames f;
    for (auto _ : state) {
        state.PauseTiming();
        f.frame(*boards.buses[0]);
        state.ResumeTiming();
        store.save(frame++, fn);
    }
}

void BM_LinkedSave(benchmark::State& state) {
    rollback_test::LinkedBoards boards(1);
    tools::InputTable table;
    tools::rollback::Linked linked(16, &boards.ring, table, 1);
    linked.boards[0].walk = boards.walk(0);
    uint64_t frame = 0;
    linked.save(0, frame++);
    Frames f;
    for (auto _ : state) {
        state.PauseTiming();
        f.frame(*boards.buses[0]);
        state.ResumeTiming();
        linked.save(0, frame++);
    }
}

void BM_StoreRollback8(benchmark::State& state) {
    rollback_test::LinkedBoards boards(1);
    const auto fn = boards.walk(0);
    m3::Snapshots store;
    store.history = 16;
    uint64_t frame = 0;
    store.save(frame++, fn);
    Frames f;
    for (auto _ : state) {
        state.PauseTiming();
        const uint64_t target = frame - 1;
        for (int i = 0; i < 8; ++i) {
            f.frame(*boards.buses[0]);
            store.save(frame++, fn);
        }
        f.frame(*boards.buses[0]);  // and writes since the newest save
        state.ResumeTiming();
        store.restore(target, fn);
        frame = target + 1;
    }
}

// The stores alone: range(0) boards' stores put back 8 frames at once on a crew, as `between`
// does, without the rest of it. Where this is slower than one store alone, the restores slow each
// other down (the memory they copy, the kernel's page-protection work for one process).
void BM_StoresRollback8Together(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    rollback_test::LinkedBoards boards(n);
    std::vector<m3::Snapshots> stores(n);
    std::vector<m3::BoardStateFn> fns;
    std::vector<Frames> frames(n);
    for (size_t i = 0; i < n; ++i) {
        fns.push_back(boards.walk(i));
        stores[i].history = 16;
        stores[i].save(0, fns[i]);
        frames[i].x += uint32_t(i * 7919);
    }
    tools::rollback::Crew crew(n - 1);
    uint64_t frame = 1;
    for (auto _ : state) {
        state.PauseTiming();
        const uint64_t target = frame - 1;
        for (int k = 0; k < 8; ++k, ++frame)
            for (size_t i = 0; i < n; ++i) {
                frames[i].frame(*boards.buses[i]);
                stores[i].save(frame, fns[i]);
            }
        for (size_t i = 0; i < n; ++i) frames[i].frame(*boards.buses[i]);
        state.ResumeTiming();
        crew.run(n, [&](unsigned long long p) { stores[p].restore(target, fns[p]); });
        frame = target + 1;
    }
}

// range(0) boards; every board writes the frames above, and the ring carries nothing.
void BM_LinkedBetween8(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    rollback_test::LinkedBoards boards(n);
    tools::InputTable table;
    tools::rollback::Linked linked(40, &boards.ring, table, n);
    for (size_t i = 0; i < n; ++i) linked.boards[i].walk = boards.walk(i);
    std::vector<Frames> frames(n);
    for (size_t i = 0; i < n; ++i) frames[i].x += uint32_t(i * 7919);
    uint64_t frame = 0;
    for (size_t i = 0; i < n; ++i) linked.save(i, frame);
    linked.between();
    ++frame;
    for (auto _ : state) {
        state.PauseTiming();
        const uint64_t target = frame - 1;
        for (int k = 0; k < 8; ++k, ++frame) {
            for (size_t i = 0; i < n; ++i) {
                frames[i].frame(*boards.buses[i]);
                linked.save(i, frame);
            }
            linked.between();
        }
        for (size_t i = 0; i < n; ++i) frames[i].frame(*boards.buses[i]);
        {
            std::lock_guard<std::mutex> g(table.mutex);
            table.wrong_from = target + 1;
        }
        state.ResumeTiming();
        const uint64_t back = linked.between();
        state.PauseTiming();
        if (back != target) state.SkipWithError("the boards went back to another frame");
        for (size_t i = 0; i < n; ++i) linked.take_rewound(i);
        frame = target + 1;
        state.ResumeTiming();
    }
    state.counters["crew"] = double(linked.crew ? linked.crew->size() : 0);
}

BENCHMARK(BM_StoreSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinkedSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreRollback8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoresRollback8Together)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinkedBetween8)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::Figures figures;
    benchmark::RunSpecifiedBenchmarks(&figures);
    std::printf("\npages found by %s; %u hardware threads\n", m3::write_watch::mechanism_name(),
                std::thread::hardware_concurrency());
    figures.ratio("Linked::save of one board", "BM_LinkedSave", "BM_StoreSave", 1.2);
    figures.ratio("between 8 frames back, 2 boards", "BM_LinkedBetween8/2", "BM_StoreRollback8", 1.3);
    figures.ratio("between 8 frames back, 4 boards", "BM_LinkedBetween8/4", "BM_StoreRollback8", 1.3);
    figures.ratio("2 stores' restores at once (no Linked)", "BM_StoresRollback8Together/2", "BM_StoreRollback8", 1.3);
    figures.ratio("4 stores' restores at once (no Linked)", "BM_StoresRollback8Together/4", "BM_StoreRollback8", 1.3);
    benchmark::Shutdown();
    return 0;
}
