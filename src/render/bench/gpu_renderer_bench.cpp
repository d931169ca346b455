// One frame of the GPU 3D picture for the generated heavy scene (about 10,000 visible polygons,
// three layers deep) on the windowless device without validation, at scale 1 and 2, with and
// without whole quads, the sheet unchanged or with 64 changed rows. The goal is the calling
// thread's CPU time in submit_picture_passes (submit_cpu_ms); the build, upload and draw times,
// passes, draws and the frame's wall time with the software GPU's work (lavapipe_ms) beside it, and
// in the same run the software 3D renderer drawing the same scene (software_ms, its set-up and rows).
#include "m3/real3d/scene_builder.hpp"
#include "m3/render3d/real3d_renderer.hpp"
#include "render/gpu_renderer.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> file_bytes(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

double thread_cpu_ms() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}

struct Heavy {
    std::vector<uint8_t> vrom;
    std::unique_ptr<m3::Real3d> device;
    m3::Real3dScene scene;
    GpuDevice gpu;
    bool ok = false;
    Heavy() {
        const auto dir = std::filesystem::path(QUARREND_BINARY_DIR) / "fixtures" / "real3d";
        vrom = file_bytes(dir / "heavy.vrom");
        device = std::make_unique<m3::Real3d>(vrom.data(), vrom.size());
        std::string message;
        if (!device->read_frame_dump(file_bytes(dir / "heavy.dump"), m3::frame_dump_game_tag, message)) return;
        m3::Real3dSceneBuilder builder;
        builder.build(*device, scene);
        ok = create_windowless_gpu_device(gpu);
    }
    ~Heavy() { destroy_gpu_device(gpu); }
};

void frame(benchmark::State& state, int scale, bool quads, bool changed_rows) {
    static Heavy h;
    if (!h.ok) {
        state.SkipWithError("no heavy scene (build the tests' fixtures first) or no GPU device");
        return;
    }
    GpuRenderer r;
    r.whole_quads = quads;
    if (!setup_picture_pipelines(r, h.gpu, scale, 0)) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    for (int i = 0; i < 3; i++) submit_picture_passes(r, h.scene, h.device->sheet, m3::Real3d::sheet_texels, 1);
    gpu::wait_for_idle(h.gpu.device);
    double cpu = 0, build = 0, upload = 0, draw = 0, lavapipe = 0;
    int row = 0;
    for (auto _ : state) {
        if (changed_rows) r.dirty_runs = {{row, 64}}, row = (row + 64) % 2048;
        const auto wall0 = std::chrono::steady_clock::now();
        const double cpu0 = thread_cpu_ms();
        submit_picture_passes(r, h.scene, h.device->sheet, m3::Real3d::sheet_texels, 1);
        cpu += thread_cpu_ms() - cpu0;
        gpu::wait_for_idle(h.gpu.device);  // one frame at a time, so each frame's GPU time is its own
        lavapipe += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count();
        build += r.build_ms, upload += r.upload_ms, draw += r.draw_ms;
    }
    const double n = double(state.iterations());
    state.counters["submit_cpu_ms"] = cpu / n;
    state.counters["build_ms"] = build / n;
    state.counters["upload_ms"] = upload / n;
    state.counters["draw_ms"] = draw / n;
    state.counters["lavapipe_ms"] = lavapipe / n;
    state.counters["passes"] = r.passes;
    state.counters["draws"] = r.draws;
    destroy_gpu_renderer(r);
}

// The batch building alone, on the CPU.
void batches(benchmark::State& state, bool quads) {
    static Heavy h;
    if (!h.ok) {
        state.SkipWithError("no heavy scene (build the tests' fixtures first) or no GPU device");
        return;
    }
    GpuRenderer r;
    r.whole_quads = quads;
    for (auto _ : state) {
        build_picture_batches(r, h.scene);
        benchmark::DoNotOptimize(r.vertices.data());
    }
    state.counters["polygons"] = double(h.scene.polygons.size());
    state.counters["quads"] = double(r.quad_bytes / sizeof(GpuQuadRecord));
}
// The software renderer on the same scene, already built: what the GPU frame stands in for.
void software(benchmark::State& state, int workers, bool quads) {
    static Heavy h;
    if (!h.ok) {
        state.SkipWithError("no heavy scene (build the tests' fixtures first) or no GPU device");
        return;
    }
    m3::Real3dRenderer r{workers};
    r.whole_quads = quads;
    r.scene = h.scene;
    r.draw_scene(*h.device);
    double wall = 0, setup = 0, rows = 0;
    for (auto _ : state) {
        const auto wall0 = std::chrono::steady_clock::now();
        r.draw_scene(*h.device);
        wall += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count();
        setup += r.times.setup_ms, rows += r.times.rows_ms;
    }
    const double n = double(state.iterations());
    state.counters["software_ms"] = wall / n;
    state.counters["setup_ms"] = setup / n;
    state.counters["rows_ms"] = rows / n;
    state.counters["workers"] = r.workers;
}

BENCHMARK_CAPTURE(batches, triangles, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(batches, quads, true)->Unit(benchmark::kMicrosecond);

BENCHMARK_CAPTURE(frame, scale1, 1, false, false)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(frame, scale2, 2, false, false)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(frame, scale1_quads, 1, true, false)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(frame, scale2_quads, 2, true, false)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(frame, scale1_changed_rows, 1, false, true)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(software, one_worker, 1, false)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(software, workers, 0, false)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(software, workers_quads, 0, true)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
