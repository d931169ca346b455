// The per-frame step without the guest, the drawing and the pace, and a line that neither draws
// nor meets, over a board that does nothing.
#include "run/frame_step.hpp"
#include "run/tests/support/still_board.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

struct NoPictures final : BoardPictures {
    std::vector<uint8_t> sheet = std::vector<uint8_t>(size_t(kTextureRows) * kTextureRowBytes, 1);
    void start_2d_frame() override {}
    void draw_2d_line(unsigned) override {}
    void build_gpu_picture(GpuPicture& p) override {
        p.tiles.below.assign(496 * 384, 0xFF000000u);
        p.tiles.above.assign(496 * 384, 0);
    }
    std::vector<std::pair<uint32_t, uint32_t>> take_changed_rows() override { return {}; }
    const uint8_t* texture_sheet() override { return sheet.data(); }
    void draw_soft_picture(std::vector<uint32_t>&, bool) override {}
    bool redraw_for_widths(int, int, GpuPicture&) override { return false; }
};

struct Rig {
    Shared shared;
    testsupport::StillBoard bus{0x800000, 1};
    NoPictures pictures;
    BoardTimes times;
    tools::Turns turns{1, false};
    StepSwitches switches;
    FrameStep step{FrameStep::Links{shared, 0, bus, pictures, turns, times, [] {}, nullptr, nullptr, nullptr, false, 1,
                                    &switches}};
    Rig() { step.pictures_wanted = false; }
};

void FrameEndStep(benchmark::State& state) {
    Rig rig;
    for (auto _ : state) {
        ++rig.bus.frame;
        rig.step.frame_end_step();
    }
}
BENCHMARK(FrameEndStep);

void QuietLine(benchmark::State& state) {
    Rig rig;
    unsigned line = 1;
    for (auto _ : state) {
        rig.step.line_step(line);
        line = line == 383 ? 1 : line + 1;
    }
}
BENCHMARK(QuietLine);

// A GPU picture that carries all 2048 texture rows: the 8 MB are copied before the game's lock;
// the counter is the time the lock was held.
void GpuPictureWithEveryRow(benchmark::State& state) {
    Rig rig;
    rig.shared.gpu_picture = true;
    rig.step.pictures_wanted = true;
    double held = 0, worst = 0;
    for (auto _ : state) {
        rig.step.upload_all_rows = true;
        ++rig.bus.frame;
        rig.step.frame_end_step();
        held += static_cast<double>(rig.step.publish_lock_ns);
        worst = std::max(worst, static_cast<double>(rig.step.publish_lock_ns));
        std::lock_guard<std::mutex> g(rig.shared.lock);
        rig.shared.texture_rows.clear();  // the window thread takes them
    }
    state.counters["lock_us"] = held / static_cast<double>(state.iterations()) / 1000;
    state.counters["worst_lock_us"] = worst / 1000;
}
BENCHMARK(GpuPictureWithEveryRow);

}  // namespace

BENCHMARK_MAIN();
