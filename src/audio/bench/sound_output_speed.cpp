// What the audio output costs over the sound board's own rendering, with both SCSPs' 32 slots, their
// DSPs and the music board busy (the sound board benchmark's rig).
//
// 1. The callback against the board's render of the same 1,024-frame requests, per layout: each on a
//    board of its own, both built alike and stepped in turns of the same frames so that they stay in
//    the same state, timed on this thread's CPU clock; the medians of the turns are compared. The
//    devices are the disk driver's, paused, so that in two outputs the rear queue is really fed.
// 2. Ten seconds of sound through SDL's disk driver, unthrottled into /dev/null, per layout: the
//    process's CPU time from the output's making to its closing, beside the board alone rendering
//    the same frames.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <memory>
#include <thread>
#include <vector>

#include "audio/audio_output.hpp"
#include "m3/sound/bench/sound_board_rig.hpp"

#include <unistd.h>

namespace {

double cpu_seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// CPU seconds of this process's threads whose name starts with `prefix`, one entry each, in the order
// /proc lists them (SDL names its device threads "SDLAudioP1", "SDLAudioP2", ...).
std::vector<std::pair<std::string, double>> thread_seconds(const std::string& prefix) {
    std::vector<std::pair<std::string, double>> out;
    const double tick = double(sysconf(_SC_CLK_TCK));
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind(prefix, 0) != 0) continue;
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The fields after the name in parentheses: state is the 3rd, utime and stime the 14th and 15th.
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        std::string field;
        double utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::stod(field);
            if (i == 15) stime = std::stod(field);
        }
        out.emplace_back(name, (utime + stime) / tick);
    }
    return out;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

constexpr std::size_t kRequest = 1024;

struct Layout {
    const char* name;
    int mode;
};
constexpr Layout kLayouts[] = {{"stereo", audio::stereo}, {"four channels", audio::four_channels},
                               {"two outputs", audio::two_outputs}};

struct Output {
    sound_bench::Rig rig{true, true};
    std::unique_ptr<audio::AudioOutput> output;
    std::vector<std::uint8_t> stream;
    explicit Output(int mode) {
        // Both devices paused: the benchmark calls the callback itself, and the rear queue fills and is
        // cleared as for a rear device that stopped playing.
        output = audio::make_audio_output(audio::make_board_source(std::move(rig.board)), 100, 100,
                                          {mode, "/dev/null", "/dev/null"},
                                          [] { return std::vector<std::string>{"/dev/null"}; });
        output->pause();
        stream.resize(kRequest * std::size_t(audio::output_frame_bytes(mode)));
    }
};

void compare_callback(int turns, int requests_per_turn) {
    std::printf("the callback against the board's render, %zu-frame requests, %d turns of %d requests:\n", kRequest,
                turns, requests_per_turn);
    for (const Layout& layout : kLayouts) {
        const int channels = audio::rendered_channels(layout.mode);
        sound_bench::Rig plain(true, true);
        std::vector<std::int16_t> out(kRequest * 4);
        SDL_InitSubSystem(SDL_INIT_AUDIO);
        auto o = std::make_unique<Output>(layout.mode);
        std::vector<double> board_s, callback_s;
        for (int t = 0; t < turns; ++t) {
            double t0 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
            for (int r = 0; r < requests_per_turn; ++r) plain.board->render(out.data(), kRequest, channels);
            double t1 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
            for (int r = 0; r < requests_per_turn; ++r)
                audio::fill_sound_stream(o->output.get(), o->stream.data(), int(o->stream.size()));
            double t2 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
            board_s.push_back(t1 - t0);
            callback_s.push_back(t2 - t1);
        }
        o.reset();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        const double b = median(board_s), c = median(callback_s);
        const double per_second = 44100.0 / double(kRequest * std::size_t(requests_per_turn));
        std::printf("  %-14s board %.2f ms, callback %.2f ms a second of sound: %+.2f %%\n", layout.name,
                    b * per_second * 1e3, c * per_second * 1e3, (c / b - 1) * 100);
    }
}

void disk_run(double seconds) {
    const std::uint64_t frames = std::uint64_t(seconds * 44100);
    std::printf("%.0f seconds of sound through the disk driver (unthrottled, into /dev/null):\n", seconds);
    {
        sound_bench::Rig plain(true, true);
        std::vector<std::int16_t> out(kRequest * 4);
        const double t0 = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
        for (std::uint64_t done = 0; done < frames; done += kRequest) plain.board->render(out.data(), kRequest, 4);
        std::printf("  the board alone    %.3f s of CPU\n", cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - t0);
    }
    for (const Layout& layout : kLayouts) {
        sound_bench::Rig rig(true, true);
        SDL_InitSubSystem(SDL_INIT_AUDIO);
        // Two outputs: the rear device is a second file, also /dev/null.
        const audio::SoundOutputs outputs{layout.mode, "/dev/null", "/dev/null"};
        const double t0 = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
        const auto w0 = std::chrono::steady_clock::now();
        auto o = audio::make_audio_output(audio::make_board_source(std::move(rig.board)), 100, 100, outputs,
                                          [] { return std::vector<std::string>{"/dev/null"}; });
        while (o->frames_made() < frames) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto threads = thread_seconds("SDLAudio");
        o.reset();
        const double cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - t0;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        std::printf("  %-18s %.3f s of CPU (%.3f s of wall time); by thread:", layout.name, cpu, wall);
        // The front device's thread does the work; an unthrottled rear device spins on silence
        // whenever its queue is empty, which a real device, waiting for its hardware, would not.
        for (const auto& [name, t] : threads) std::printf(" %s %.2f s", name.c_str(), t);
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int turns = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);
    compare_callback(turns, 43);  // a second of sound a turn
    disk_run(10);
    return 0;
}
