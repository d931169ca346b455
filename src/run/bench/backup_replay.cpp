// A board run on from its backup copy beside the board's own run, one run each way over the same
// frames of the synthetic set's card program (the net board stepped every 8 lines in both): the
// replay builds its board, loads the copy and runs 600 frames; the board's own run goes from reset
// to as many frames on. Goal: the replay at 0.9 times the frames a second of the board's own run or
// better, so 1.11x its time or less.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "run/backup_replay.hpp"
#include "run/tests/support/card_backup.hpp"
#include "run/tests/support/translated_set.hpp"
#include "tools/bench/figures.hpp"

namespace {

constexpr uint64_t kCopyFrame = 60, kFrames = 600;
m3::RomSet* rom = nullptr;
tools::backup::Copy copy;

void BM_OwnRun(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(testsupport::run_card(*rom, 0, kCopyFrame + kFrames));
    state.counters["frames"] = double(kCopyFrame + kFrames);
}

void BM_Replay(benchmark::State& state) {
    tools::backup::PacketHistory history;
    tools::backup::Replay r;
    r.roms = rom;
    r.board_settings = testsupport::card_settings();
    r.start_copy = &copy;
    r.packet_history = &history;
    r.inputs_for = [](uint64_t f) { return std::optional<testsupport::CardInputs>(testsupport::card_input(f)); };
    r.go_on = [](uint64_t) { return true; };
    for (auto _ : state) {
        auto result = r.run(kCopyFrame + kFrames);
        if (!result) state.SkipWithError("the replay stopped");
        benchmark::DoNotOptimize(result);
    }
    state.counters["frames"] = double(kFrames);
}

BENCHMARK(BM_OwnRun)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Replay)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    auto set = testsupport::translated_synthetic_set("card", "--program card");
    rom = set.get();
    copy = testsupport::run_card(*rom, kCopyFrame, kCopyFrame + 1).copy;
    bench::Figures figures;
    benchmark::RunSpecifiedBenchmarks(&figures);
    const auto own = figures.ms.find("BM_OwnRun/iterations:3"), replay = figures.ms.find("BM_Replay/iterations:3");
    if (own != figures.ms.end() && replay != figures.ms.end() && own->second > 0 && replay->second > 0) {
        const double own_fps = double(kCopyFrame + kFrames) / own->second * 1000;
        const double replay_fps = double(kFrames) / replay->second * 1000;
        std::printf("replay %.0f frames a second beside its own run's %.0f: %.2f times (goal 0.9 or more)\n",
                    replay_fps, own_fps, replay_fps / own_fps);
    }
    benchmark::Shutdown();
    return 0;
}
