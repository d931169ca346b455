// A network game's recording played back (replay_net_recording, as qdev run-game --net-replay
// runs it) beside the same boards from the same state on released inputs without a check value to
// compare (a recording of the old form, which holds none), in turns in one run: the frames a
// second of each, their ratio (the goal: the replay at least 0.9 of the other) and each as a
// multiple of the arcade's 57.52 frames a second; a third run on the recorded inputs unchecked
// says how much of the difference is the game's own work on pressed controls. Without BASE, two qdev run-game processes on
// loopback record 3,000 frames of the card set first, their bots playing from frame 60.
//
//   bench_app_net_replay [--rounds N] [BASE]
#include "play/game_wiring.hpp"
#include "play/net_replay.hpp"
#include "run/frame_pace.hpp"
#include "run/tests/support/translated_set.hpp"
#include "support/build_paths.hpp"
#include "tools/net_recordings.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr uint64_t kFrames = 3000;

pid_t spawn(const std::vector<std::string>& args, const std::string& log, const std::string& data_home) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_text = {"XDG_DATA_HOME=" + data_home, "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "XDG_DATA_HOME=", 14) != 0) env_text.push_back(*e);
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

std::string text_of(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Two PCs' game recorded; the host's recording's base, or empty with the reason printed.
std::string record(const std::string& set, const std::string& work) {
    const std::string qdev = testsupport::binary_dir() + "/bin/qdev";
    const std::string frames = std::to_string(kFrames);
    fs::create_directories(work + "/a");
    fs::create_directories(work + "/b");
    const pid_t host = spawn({qdev, "run-game", set, "--frames", frames, "--net", "host:2", "--bot", "1@60",
                              "--net-record"}, work + "/a.log", work + "/a");
    std::string room, port;
    for (int i = 0; i < 1200 && room.empty() && host > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::istringstream lines(text_of(work + "/a.log"));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("run-game: hosting room ", 0) == 0) {
                std::istringstream words(line);
                std::string w;
                std::vector<std::string> all;
                while (words >> w) all.push_back(w);
                if (all.size() > 9) {
                    room = all[3];
                    port = all[9];
                    if (!port.empty() && port.back() == ',') port.pop_back();
                }
            }
    }
    if (room.empty()) {
        std::printf("bench_app_net_replay: no room from the host:\n%s", text_of(work + "/a.log").c_str());
        if (host > 0) kill(host, SIGKILL), waitpid(host, nullptr, 0);
        return {};
    }
    const pid_t joiner = spawn({qdev, "run-game", set, "--frames", frames, "--net", "join:" + room + "@127.0.0.1:" + port,
                                "--bot", "2@60"}, work + "/b.log", work + "/b");
    int a = 0, b = 0;
    waitpid(host, &a, 0);
    if (joiner > 0) waitpid(joiner, &b, 0);
    for (const auto& e : fs::recursive_directory_iterator(work + "/a"))
        if (e.path().extension() == ".inputs") return fs::path(e.path()).replace_extension().string();
    std::printf("bench_app_net_replay: no recording:\n%s", text_of(work + "/a.log").c_str());
    return {};
}

// The reference: the same boards, first frame and length, every input released (or, to see where
// the time goes, the recorded ones), no check value.
std::string unchecked_copy(const std::string& base, const std::string& work, bool released) {
    tools::NetRecording r;
    if (const std::string error = tools::read_recording(base + ".inputs", r); !error.empty()) {
        std::printf("bench_app_net_replay: %s\n", error.c_str());
        return {};
    }
    const std::string out = work + (released ? "/released" : "/unchecked");
    std::vector<uint8_t> file = {'Q', 'R', 'D', 'N', 'E', 'T', 'I', 'N', 1, 0, 0, 0};
    for (int i = 0; i < 4; ++i) file.push_back(uint8_t(r.boards >> (8 * i)));
    for (int i = 0; i < 8; ++i) file.push_back(uint8_t(r.first_frame >> (8 * i)));
    if (released)
        file.insert(file.end(), 4 * r.inputs.size(), 0xFF);
    else
        for (uint32_t w : r.inputs)
            for (int i = 0; i < 4; ++i) file.push_back(uint8_t(w >> (8 * i)));
    std::ofstream(out + ".inputs", std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                            static_cast<std::streamsize>(file.size()));
    fs::copy_file(base + ".state", out + ".state", fs::copy_options::overwrite_existing);
    return out;
}

// One run's frames a second, or 0 when it didn't end as it should.
double frames_a_second(const m3::RomSet& rom, const std::string& base, uint64_t frames, bool compared) {
    GameShared shared;
    NetReplay replay;
    replay.base = base;
    std::string verdict;
    replay.print = [&](const std::string& line) {
        if (line.rfind("run-game: replay: ", 0) == 0) verdict = line;
    };
    const auto t0 = std::chrono::steady_clock::now();
    const int code = replay_net_recording(shared, rom, replay);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The reference has nothing to compare: it says so, exit 1.
    if (compared ? code != 0 : verdict.find("nothing compared") == std::string::npos) {
        std::printf("bench_app_net_replay: %s", verdict.c_str());
        return 0;
    }
    return double(frames) / s;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    std::string base;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else
            base = argv[i];
    }
    // One translation at full speed: with two tiers the first rounds would run on the fast tier's
    // code until the full-speed one came, and whichever ran first would look slower.
    setenv("QUARREND_JIT_TIERS", "1", 1);
    const std::string work = (fs::temp_directory_path() / ("bench-net-replay-" + std::to_string(getpid()))).string();
    fs::create_directories(work);
    const std::string set = m3::testing::synthetic_set("card", "--program card").string();
    const auto rom = testsupport::translated_synthetic_set("card", "--program card");
    int code = 1;
    if (base.empty()) base = record(set, work);
    tools::NetRecording r;
    const std::string released = base.empty() ? "" : unchecked_copy(base, work, true);
    const std::string unchecked = base.empty() ? "" : unchecked_copy(base, work, false);
    if (!released.empty() && !unchecked.empty() && tools::read_recording(base + ".inputs", r).empty()) {
        const uint64_t frames = r.frames() - 1;  // the boards run from the first frame's end
        std::vector<double> replayed, reference, recorded;
        // Each round's order the last one's reversed: none of the three always runs first.
        const auto one = [&](int which) {
            if (which == 0) replayed.push_back(frames_a_second(*rom, base, frames, true));
            if (which == 1) reference.push_back(frames_a_second(*rom, released, frames, false));
            if (which == 2) recorded.push_back(frames_a_second(*rom, unchecked, frames, false));
        };
        for (int i = 0; i < rounds; ++i)
            for (int k = 0; k < 3; ++k) one(i % 2 ? 2 - k : k);

        const double a = median(replayed), b = median(reference), c = median(recorded);
        if (a > 0 && b > 0 && c > 0) {
            std::printf("replay of %llu frames of %llu boards: %.0f frames a second (%.1f times the arcade's %.2f); "
                        "the same boards and state on released inputs, unchecked: %.0f (%.1f times); ratio %.3f "
                        "(goal at least 0.9); %d rounds in turns, medians; %u hardware threads\n",
                        static_cast<unsigned long long>(frames), static_cast<unsigned long long>(r.boards), a,
                        a / kArcadeRate, kArcadeRate, b, b / kArcadeRate, a / b, rounds,
                        std::thread::hardware_concurrency());
            std::printf("  where the time goes: the recorded inputs unchecked run %.0f frames a second (%.3f of the "
                        "released ones'; the checks' share %.3f)\n",
                        c, c / b, 1 - a / c);
            code = 0;
        }
    }
    std::error_code ec;
    fs::remove_all(work, ec);
    return code;
}
