// The Sound page on a PulseAudio of the bench's own (two null sinks, "Pair" and "Quad"): the
// Speakers value's device query, and a Speakers or output step with the next menu frame (its layout
// and geometry at 1920x1080, handed to a render interface that keeps nothing), timed from the key to
// the frame's end, with what the reopen's thread then took to close the old devices beside it.
#include <benchmark/benchmark.h>

#include "audio/tests/pulse_server.hpp"
#include "ui/bench/null_render.hpp"
#include "ui/pages/sound_page.hpp"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

// Silence: the bench measures the devices, not the board.
struct Silence final : audio::SoundSource {
    void render(std::int16_t* out, std::size_t count, int channels) override {
        std::fill(out, out + count * std::size_t(channels == 4 ? 4 : 2), std::int16_t(0));
    }
    void receive(std::uint8_t) override {}
    std::uint8_t midi_waiting() const override { return 0; }
    void set_levels(std::int32_t, std::int32_t) override {}
    void transfer_state(m3::State&) override {}
};

void BM_SpeakersDeviceQuery(benchmark::State& state) {
    const char* names[] = {"", "Quad", "Gone"};
    const std::string name = names[state.range(0)];
    int channels = 0;
    for (auto _ : state) benchmark::DoNotOptimize(channels = audio::sdl_device_channels(name));
    state.SetLabel((name.empty() ? std::string("the default") : name) + ": " + std::to_string(channels) +
                   " channels");
}
BENCHMARK(BM_SpeakersDeviceQuery)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// Arg 0: "Speakers" through its three layouts; 1: "Front output" in Four channels through Default,
// Pair and Quad.
void BM_StepToNextFrame(benchmark::State& state) {
    const bool output_row = state.range(0) == 1;
    ui::Menu menu;
    menu.start_menu_ui(std::make_unique<ui::bench::NullRender>(), nullptr, 1920, 1080);
    tools::Settings settings;
    settings.speakers = output_row ? 1 : 0;
    bool changed = false;
    auto output = audio::make_audio_output(std::make_unique<Silence>(), 100, 100, audio::sound_outputs_of(settings));
    const ui::SoundPageInputs in{menu, settings, changed, output.get(), nullptr, nullptr};
    menu.open(ui::MenuPage("", "", {ui::MenuItem("Resume", "")}));
    ui::open_sound_page(in);
    menu.select_row(output_row ? 4 : 3);
    menu.draw_menu_frame(nullptr, nullptr, 1920, 1080);
    SDL_Event right{};
    right.type = SDL_KEYDOWN;
    right.key.keysym.scancode = SDL_SCANCODE_RIGHT;
    double close_total = 0, close_most = 0, frame_most = 0;
    int closes = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        menu.handle_event(right);
        menu.draw_menu_frame(nullptr, nullptr, 1920, 1080);
        const auto t1 = std::chrono::steady_clock::now();
        const double took = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(took);
        frame_most = std::max(frame_most, took);
        output->wait_for_reopen();
        const double close = output->streams().close_seconds;
        close_total += close;
        close_most = std::max(close_most, close);
        closes += 1;
    }
    state.counters["frame_most_ms"] = frame_most * 1e3;
    state.counters["close_mean_ms"] = closes ? close_total / closes * 1e3 : 0;
    state.counters["close_most_ms"] = close_most * 1e3;
    state.SetLabel(output_row ? "Front output" : "Speakers");
}
BENCHMARK(BM_StepToNextFrame)->Arg(0)->Arg(1)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    audio_test::PulseServer pulse;
    if (!pulse.up) {
        std::fprintf(stderr, "no PulseAudio to measure on: %s\n", pulse.why_not.c_str());
        return 1;
    }
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "SDL's audio: %s\n", SDL_GetError());
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    benchmark::Shutdown();
    return 0;
}
