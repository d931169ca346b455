// The main thread's work in a pass and the game's rate, on the composite path with one board in a
// 992 x 768 window: SDL's 2D renderer ("--no-gpu"), then, when a window can have the GPU, the
// presenter with the 3D drawn by the boards. Per pass the work is the pass less its wait for the
// board's picture and less the drawing and present. Prints its figures.
// usage: bench_app_main_pass ROMSET [--seconds N]  (the synthetic set: make_synthetic_set.py OUT.zip)
#include "play/game_wiring.hpp"
#include "play/main_pass.hpp"
#include "play/tests/harness/game_window.hpp"
#include "tools/settings.hpp"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Figures {
    std::vector<double> work_ms;
    uint64_t first_frame = 0, last_frame = 0;
    double seconds = 0;
    bool ran = false;
};

Figures measure(const std::string& rom, bool gpu, double seconds) {
    Figures f;
    bool started = false, asked = false;
    std::chrono::steady_clock::time_point from;
    std::vector<std::string> args{rom, "--mute"};
    if (!gpu) args.push_back("--no-gpu");
    const int code = run_game_in_window(
        args, [](tools::Settings& s) { s.gpu_3d = false; },
        [&](const MainLoop& loop) {
            GameShared* g = current_game().load();
            if (!g) return;
            const uint64_t frame = g->frame_now.load();
            if (!started) {
                if (frame < 30) return;  // past the start's first pictures
                started = true;
                f.first_frame = frame;
                from = std::chrono::steady_clock::now();
                return;
            }
            f.work_ms.push_back(loop.last_work_ms);
            f.last_frame = frame;
            f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
            if (f.seconds >= seconds && !asked) {
                asked = true;
                SDL_Event quit{};
                quit.type = SDL_QUIT;
                SDL_PushEvent(&quit);
            }
        });
    f.ran = code == 0 && !f.work_ms.empty();
    return f;
}

void print(const char* way, Figures& f) {
    if (!f.ran) {
        std::printf("%-34s not run here\n", way);
        return;
    }
    std::vector<double>& w = f.work_ms;
    std::sort(w.begin(), w.end());
    double sum = 0;
    for (double v : w) sum += v;
    auto at = [&](double q) { return w[std::min(w.size() - 1, size_t(q * double(w.size())))]; };
    std::printf("%-34s %6zu passes: work a pass %.3f ms mean, %.3f median, %.3f at 99%%, %.3f at most; "
                "%.2f frames a second over %.0f s\n",
                way, w.size(), sum / double(w.size()), at(0.5), at(0.99), w.back(),
                double(f.last_frame - f.first_frame) / f.seconds, f.seconds);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_app_main_pass ROMSET [--seconds N]\n");
        return 2;
    }
    double seconds = 60;
    for (int i = 2; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--seconds") seconds = std::atof(argv[i + 1]);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Figures sdl = measure(argv[1], false, seconds);
    Figures presenter = std::getenv("DISPLAY") ? measure(argv[1], true, seconds) : Figures{};
    std::printf("\nthe composite path, one board, 992 x 768 (the goal: under 1 ms of work, 57.5 a second):\n");
    print("SDL's 2D renderer (--no-gpu)", sdl);
    print("the GPU presenter, software 3D", presenter);
    return 0;
}
