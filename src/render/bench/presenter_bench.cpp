// One presented frame at 1920 x 1080: the upload of a 496 x 384 picture (or a game frame's two planes),
// the look program and the present, on the windowless device without validation. The goal is the
// calling thread's CPU time (under 0.5 ms); the wall time and the whole process's CPU time (the
// software GPU's threads included) are printed beside it as counters.
#include "render/picture_presenter.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>

#include <sys/resource.h>
#include <vector>

namespace {

long minor_faults() {
    rusage u;
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_minflt;
}

double process_cpu_seconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct Fixture {
    GpuDevice gpu;
    PicturePresenter presenter;
    gpu::Texture* three_d = nullptr;
    std::vector<uint32_t> below, above;
    bool ok = false;
    Fixture() {
        if (!create_windowless_gpu_device(gpu) || !setup_presenter(presenter, gpu)) return;
        gpu::set_offscreen_swapchain_size(gpu.device, 1920, 1080);
        below.assign(496 * 384, 0xFF204060u);
        above.assign(496 * 384, 0);
        for (size_t i = 0; i < below.size(); i += 7) below[i] = 0xFFFFFFFFu;
        gpu::TextureCreateInfo ti;
        ti.format = gpu::TextureFormat::b8g8r8a8_unorm;
        ti.usage = gpu::texture_usage_sampler | gpu::texture_usage_color_target;
        ti.width = 496 * 2;
        ti.height = 384 * 2;
        three_d = gpu::create_texture(gpu.device, ti);
        ok = three_d != nullptr;
    }
    ~Fixture() {
        if (three_d) gpu::release_texture(gpu.device, three_d);
        destroy_presenter(presenter);
        destroy_gpu_device(gpu);
    }
};

void run(benchmark::State& state, bool layers, int look, int screen, int filter) {
    static Fixture f;
    if (!f.ok) {
        state.SkipWithError("no GPU device");
        return;
    }
    set_look(f.presenter, look, screen);
    set_2d_scaling(f.presenter, filter, 50);
    for (int i = 0; i < 5; i++)  // warm: textures made, pipelines used once
        present_picture(f.presenter, f.below.data(), f.below.size(), 496, 384);
    gpu::wait_for_idle(f.gpu.device);
    double cpu0 = process_cpu_seconds();
    long faults0 = minor_faults();
    auto wall0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (layers)
            present_layers(f.presenter, f.below.data(), f.below.size(), f.above.data(), f.above.size(), f.three_d, 496,
                           384, 0, 0, 0);
        else
            present_picture(f.presenter, f.below.data(), f.below.size(), 496, 384);
    }
    gpu::wait_for_idle(f.gpu.device);
    double frames = double(state.iterations());
    state.counters["wall_ms_per_frame"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count() / frames;
    state.counters["thread_page_faults_per_frame"] = double(minor_faults() - faults0) / frames;
    state.counters["process_cpu_ms_per_frame"] = (process_cpu_seconds() - cpu0) * 1000 / frames;
}

void BM_PresentPicture(benchmark::State& s) { run(s, false, 0, 0, 0); }
void BM_PresentPictureCrt(benchmark::State& s) { run(s, false, 1, 2, 0); }
void BM_PresentLayersBicubicCrt(benchmark::State& s) { run(s, true, 1, 2, 3); }

BENCHMARK(BM_PresentPicture)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PresentPictureCrt)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PresentLayersBicubicCrt)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
