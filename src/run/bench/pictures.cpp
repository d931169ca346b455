// The shown board's GPU picture of a heavy generated scene (about 10,000 polygons), with all 2048
// texture rows each frame: how long the game's lock is held to publish it (the rows are copied
// and the scene built before the lock; the median, the 99th percentile and the worst frame), and
// the frame end's whole time.
#include "run/board_pictures.hpp"
#include "run/tests/support/still_board.hpp"

#include "m3/real3d/tests/scene_expect.hpp"
#include "m3/real3d/tests/scene_fixtures.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace {

using testsupport::StillBoard;

void HeavyGpuPictureWithEveryRow(benchmark::State& state) {
    m3::testing::LoadedDump dump = m3::testing::load_dump(m3::testing::scene_fixtures(), "heavy");
    std::vector<uint8_t> vram(m3::tile_memory_size), ram(0x200000);
    uint32_t regs[64] = {};
    Shared shared;
    shared.gpu_picture = true;
    shared.side_width = static_cast<int>(state.range(0));
    StillBoard board;
    BoardTimes times;
    StepSwitches switches;
    tools::Turns turns{1, true, nullptr, 0};
    auto pictures = std::make_unique<GamePictures>(
        PictureSources{*dump.device, m3::TileView{vram.data(), vram.size()}, regs, nullptr, ram}, shared, nullptr);
    FrameStep::Links l{shared, 0, board, *pictures, turns, times};
    l.pace = [] {};
    l.switches = &switches;
    auto step = std::make_unique<FrameStep>(std::move(l));
    std::vector<double> held_us;
    double frame_ms = 0;
    size_t polygons = 0;
    for (auto _ : state) {
        step->upload_all_rows = true;
        ++board.frame;
        const auto t0 = std::chrono::steady_clock::now();
        step->frame_end_step();
        frame_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        held_us.push_back(static_cast<double>(step->publish_lock_ns) / 1000);
        std::lock_guard<std::mutex> g(shared.lock);
        polygons = shared.picture.scene.polygons.size();
        size_t bytes = 0;
        for (const TextureRowRun& r : shared.texture_rows) bytes += r.bytes.size();
        if (bytes != size_t(kTextureRows) * kTextureRowBytes) state.SkipWithError("not every row was handed over");
        shared.texture_rows.clear();  // the window thread takes them
    }
    const double n = static_cast<double>(state.iterations());
    std::sort(held_us.begin(), held_us.end());
    if (!held_us.empty()) {
        state.counters["lock_median_us"] = held_us[held_us.size() / 2];
        state.counters["lock_p99_us"] = held_us[held_us.size() * 99 / 100];
        state.counters["lock_worst_us"] = held_us.back();
    }
    state.counters["frame_end_ms"] = frame_ms / n;
    state.counters["polygons"] = static_cast<double>(polygons);
}
BENCHMARK(HeavyGpuPictureWithEveryRow)->Arg(0)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
