// The backups' costs on a whole test main board (the rollback tests' boards, 64 pages written a
// frame), each beside its reference in one run: `Maker::changes` of a frame's pages (goal: under
// 0.1 ms), `make_whole` beside a plain copy of the same bytes into one buffer (goal: at 0.8 times
// its speed or better, so 1.25x its time or less), and `Copy::apply` of a packed 64-page message
// beside `net::decompress` of it plus a copy of its pages (goal: 1.2x or less). The guest's writes
// are left out of the timings. And a backup frame with rollback, where the state is kept at its
// frame end until final and taken then (120 frames of the guest's writes between backups): kept as
// a whole copy, by the pages that differ from the last kept, or by the pages written since (the
// write marks); the keep and the take each timed. Ends with the figures against their goals.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "m3/state/tracked_memory.hpp"
#include "m3/state/write_watch.hpp"
#include "net/formats/pack.hpp"
#include "tools/backup/copies.hpp"
#include "tools/backup/maker.hpp"
#include "tools/backup/message.hpp"
#include "tools/bench/figures.hpp"
#include "tools/rollback/tests/linked_boards.hpp"

namespace {

struct Board {
    rollback_test::LinkedBoards boards{1};
    m3::BoardStateFn walk = boards.walk(0);
    tools::backup::Maker maker;
    uint64_t frame = 0;
    void step() {
        ++frame;
        boards.run_frame(0, frame, 0xFFFFFFFFu);
        maker.take(frame, walk, 0, 0);
    }
};

void BM_MakerChanges(benchmark::State& state) {
    Board b;
    b.step();
    uint64_t pages = 0;
    for (auto _ : state) {
        state.PauseTiming();
        b.step();
        state.ResumeTiming();
        benchmark::DoNotOptimize(b.maker.changes());
        pages += b.maker.snapshots.saves.back().undo.size();
    }
    state.counters["pages"] = double(pages) / double(state.iterations());
}

void BM_MakeWhole(benchmark::State& state) {
    Board b;
    b.step();
    for (auto _ : state) benchmark::DoNotOptimize(b.maker.make_whole());
    state.counters["MB"] = double(b.maker.make_whole().size()) / 1e6;
}

void BM_PlainCopyOfTheBytes(benchmark::State& state) {
    Board b;
    b.step();
    for (auto _ : state) {
        uint64_t total = 0;
        for (const auto& r : b.maker.snapshots.regions) total += r.size;
        // Not zero-filled first: the fastest plain copy there is.
        std::unique_ptr<uint8_t[]> out(new uint8_t[total]);
        uint8_t* at = out.get();
        for (const auto& r : b.maker.snapshots.regions) {
            std::memcpy(at, r.copy.data(), r.size);
            at += r.size;
        }
        benchmark::DoNotOptimize(out.get());
        benchmark::ClobberMemory();
    }
}

// A packed changes message of one frame's 64 pages and a copy it applies to (again and again: a
// message of the copy's own frame goes on it).
struct Applied {
    Board b;
    tools::backup::Copy copy;
    std::vector<uint8_t> packed;
    Applied() {
        b.step();
        copy.apply(net::compress(b.maker.make_whole(), tools::backup::pack_level));
        b.step();
        packed = net::compress(b.maker.changes(), tools::backup::pack_level);
    }
};

void BM_CopyApply(benchmark::State& state) {
    Applied a;
    for (auto _ : state)
        if (!a.copy.apply(a.packed)) state.SkipWithError("refused");
}

void BM_UnpackAndCopyPages(benchmark::State& state) {
    Applied a;
    const std::vector<uint64_t> sizes = [&] {
        std::vector<uint64_t> s;
        for (const auto& buffer : a.copy.buffers) s.push_back(buffer.size());
        return s;
    }();
    for (auto _ : state) {
        const auto bytes = net::decompress(a.packed, tools::backup::unpack_limit);
        // Where the pages sit is known from outside here: the reference skips reading the layout.
        tools::backup::Message m;
        state.PauseTiming();
        tools::backup::read_message(*bytes, sizes, m);
        state.ResumeTiming();
        for (const auto& p : m.pages)
            std::memcpy(a.copy.buffers[p.region].data() + uint64_t(p.page) * 4096, p.bytes.data(), p.bytes.size());
        a.copy.state.assign(m.state.begin(), m.state.end());
    }
}

// The board's frames between two backups, then the keep at the backup's frame end and the take
// once it is final (12 frames on), each timed; `whole` keeps as a plain copy of the board did.
void keep_and_take(benchmark::State& state, bool whole, m3::PageMethod method) {
    const m3::PageMethod was = m3::page_method();
    if (!m3::set_page_method(method)) {
        state.SkipWithError("page method not here");
        return;
    }
    {
        rollback_test::LinkedBoards boards{1};
        const m3::BoardStateFn walk = boards.walk(0);
        tools::backup::Maker maker;
        uint64_t frame = 0;
        auto run = [&](int frames) {
            for (int i = 0; i < frames; ++i) boards.run_frame(0, ++frame, 0xFFFFFFFFu);
        };
        auto keep = [&] {
            if (!whole) return maker.keep(frame, walk, 0, 0);
            tools::backup::SettledState& s = maker.settled_states[frame];
            m3::capture_state(walk, s.buffers, s.state);
        };
        // The first backups: whole copies once.
        for (int i = 0; i < 2; ++i) {
            run(120);
            keep();
            const uint64_t at = frame;
            run(12);
            maker.take_settled(at, walk);
        }
        double keep_s = 0, take_s = 0;
        for (auto _ : state) {
            run(120);
            const double k = bench::seconds_of(keep);
            const uint64_t at = frame;
            run(12);
            const double t = bench::seconds_of([&] { maker.take_settled(at, walk); });
            if (maker.frame != at) state.SkipWithError("not taken");
            keep_s += k;
            take_s += t;
            state.SetIterationTime(k + t);
        }
        const double n = double(state.iterations());
        state.counters["keep_ms"] = keep_s / n * 1e3;
        state.counters["take_ms"] = take_s / n * 1e3;
        state.counters["pages"] = double(maker.snapshots.saves.back().undo.size());
    }
    m3::set_page_method(was);
}

void BM_KeepWhole(benchmark::State& state) { keep_and_take(state, true, m3::PageMethod::write_watch); }
void BM_KeepDifferingPages(benchmark::State& state) { keep_and_take(state, false, m3::PageMethod::compared); }
void BM_KeepWrittenPages(benchmark::State& state) { keep_and_take(state, false, m3::PageMethod::write_watch); }

BENCHMARK(BM_MakerChanges)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MakeWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCopyOfTheBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyApply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnpackAndCopyPages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeepWhole)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_KeepDifferingPages)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_KeepWrittenPages)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::Figures figures;
    benchmark::RunSpecifiedBenchmarks(&figures);
    std::printf("\npages found by %s\n", m3::write_watch::mechanism_name());
    if (auto c = figures.ms.find("BM_MakerChanges"); c != figures.ms.end())
        std::printf("Maker::changes of a frame's pages: %.4f ms (goal under 0.1 ms)\n", c->second);
    figures.ratio("make_whole beside a plain copy of its bytes", "BM_MakeWhole", "BM_PlainCopyOfTheBytes", 1.25);
    figures.ratio("Copy::apply of a packed 64-page message beside unpacking and copying its pages", "BM_CopyApply",
          "BM_UnpackAndCopyPages", 1.2);
    for (const char* name : {"BM_KeepWhole", "BM_KeepDifferingPages", "BM_KeepWrittenPages"})
        if (auto k = figures.ms.find(std::string(name) + "/iterations:20/manual_time"); k != figures.ms.end())
            std::printf("a backup with rollback, %s: %.3f ms of keep and take (the guest's 120 frames of writes "
                        "between backups left out)\n",
                        name + 3, k->second);
    benchmark::Shutdown();
    return 0;
}
