// The test card's sounds as a user hears them: quarrend itself on the card set, its sound written by
// SDL's disk driver to a file that test_card.py's sound check reads (numpy's FFT of each tone), in
// stereo and in the four-channel layout; and the level qdev sound-out reports over the same set.
#include "m3/rom/tests/synthetic_set.hpp"
#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string card_checker = std::string(QUARREND_SOURCE_DIR) + "/src/m3/rom/tests/tools/test_card.py";

#ifdef QUARREND_SANITIZED
// The sanitizers slow the board down to a tenth of the arcade's pace: four commands, each pair
// twice.
constexpr int kFrames = 130;
#else
constexpr int kFrames = 400;
#endif

// Whether the run's own account says the board kept the arcade's pace without a stall of three
// frames, so that each command left the board when its frame says.
bool kept_pace(const std::string& output) {
    std::smatch m;
    static const std::regex speed(R"(speed: in all, frames \d+-\d+ in [\d.]+ s: ([\d.]+) a second \(the arcade's )"
                                  R"(57\.52\), \d+ stutters, the longest gap (\d+) ms)");
    if (!std::regex_search(output, m, speed)) return false;
    return std::stod(m[1]) >= 57.52 * 0.99 && std::stoi(m[2]) <= 50;
}

// The stream's seconds a second while the game runs, from the file's growth: SDL's disk driver
// paces it only roughly (and stalls with its thread on a busy machine), and the output follows the
// stream.
class StreamRate {
public:
    StreamRate(std::string path, int channels) : path_(std::move(path)), frame_bytes_(2 * channels) {}
    void watch(const std::string& output) {
        if (output.find("start: the first picture shown\n") == std::string::npos ||
            output.find(" stopped at frame ") != std::string::npos)
            return;
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(path_, ec);
        if (!ec) seen_.push_back({std::chrono::steady_clock::now(), bytes});
    }
    // 0 when the run was too short to tell, or the stream strayed from its rate by more than three
    // arcade frames on the way (more than the file's buffering can hide).
    double steady_rate() const {
        if (seen_.size() < 2) return 0;
        const auto seconds = [&](const Seen& s) { return std::chrono::duration<double>(s.at - seen_[0].at).count(); };
        const auto frames = [&](const Seen& s) { return double(s.bytes - seen_[0].bytes) / frame_bytes_; };
        if (seconds(seen_.back()) < 1) return 0;
        const double per_second = frames(seen_.back()) / seconds(seen_.back());
        for (const Seen& s : seen_)
            if (std::abs(frames(s) - per_second * seconds(s)) > 3 * 44100 / 57.52416) return 0;
        return per_second / 44100;
    }

private:
    struct Seen {
        std::chrono::steady_clock::time_point at;
        std::uintmax_t bytes;
    };
    std::string path_;
    int frame_bytes_;
    std::vector<Seen> seen_;
};

// quarrend on the card set for kFrames frames without the GPU, with the speaker layout given, and
// test_card.py's sound check of what it played.
void play_and_check(int speakers, int channels) {
    const std::string home = testsupport::fresh_folder("card-sound");
    const std::string data = home + "quarrend-recomp/Quarrend/";
    std::filesystem::create_directories(data);
    std::ofstream(data + "settings.ini") << "speakers = " << speakers << "\n";
    const std::string raw = home + "sound.raw";
    testsupport::RunOptions o;
    o.env = {{"XDG_DATA_HOME", home},
             {"SDL_VIDEODRIVER", "dummy"},
             {"SDL_AUDIODRIVER", "disk"},
             {"SDL_DISKAUDIOFILE", raw},
             {"QUARREND_JIT_CACHE", home + "cache"}};
    o.close_stdin = true;
    o.timeout_seconds = 300;
    StreamRate stream(raw, channels);
    o.watch = [&](const std::string& output, int) { stream.watch(output); };
    const std::string set = m3::testing::synthetic_set("card", "--program card").string();
    const testsupport::RunResult r = testsupport::run_program(
        {testsupport::built_program("quarrend"), set, "--frames", std::to_string(kFrames), "--no-gpu"}, o);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    ASSERT_NE(r.output.find("quarrend: board 0 stopped at frame " + std::to_string(kFrames) + ": quit\n"),
              std::string::npos)
        << r.output;
    std::vector<std::string> check{"/usr/bin/python3", card_checker, "sound", raw, "--channels",
                                   std::to_string(channels), "--frames", std::to_string(kFrames)};
    // Slower than the arcade, the commands leave the board later than their frames say; what the
    // board played is checked all the same.
    const double rate = stream.steady_rate();
    if (!kept_pace(r.output)) {
        std::printf("the board didn't keep the arcade's pace: the tones' times are not checked\n");
    } else if (rate == 0) {
        std::printf("the stream didn't keep a steady pace: the tones' times are not checked\n");
    } else {
        check.insert(check.end(), {"--paced", std::to_string(rate)});
        std::printf("the stream played %.3f s a second\n", rate);
    }
    const testsupport::RunResult c = testsupport::run_program(check);
    EXPECT_EQ(c.exit_code, 0) << c.output << "\nquarrend said:\n" << r.output;
    EXPECT_TRUE(c.output.size() >= 3 && c.output.compare(c.output.size() - 3, 3, "ok\n") == 0) << c.output;
    std::filesystem::remove_all(home);
}

TEST(CardSound, EachCommandsToneInStereo) { play_and_check(0, 2); }

TEST(CardSound, FourChannelsPutOddCommandsInFrontAndEvenBehind) { play_and_check(1, 6); }

TEST(CardSound, SoundOutReportsTheLevel) {
    const std::string set = m3::testing::synthetic_set("card", "--program card").string();
    struct Case {
        std::vector<std::string> sends;
        const char* frames;  // of sound made, not of time: a slow machine plays the same
        std::regex level;
    };
    // A quarter-scale sine on one chip, the stereo mix halving it: an eighth of full scale, less
    // what the interpolation between the wave's samples takes off its top.
    const Case cases[] = {
        {{"--send", "1@100", "--send", "2@500"}, "44100",
         std::regex(R"(\nlevel: peak 8(0\d\d|1[0-8]\d|19[0-2]) \(-12\.\d dB of full scale\), RMS -\d+\.\d dB\n)")},
        {{}, "13230", std::regex(R"(\nlevel: silence\n)")},
    };
    for (const Case& c : cases) {
        const std::string dir = testsupport::fresh_folder("card-sound-out");
        std::vector<std::string> argv{testsupport::built_program("qdev"), "sound-out", "--rom", set, "--frames",
                                      c.frames};
        argv.insert(argv.end(), c.sends.begin(), c.sends.end());
        testsupport::RunOptions o;
        o.env = {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", dir + "sound.raw"}};
        const testsupport::RunResult r = testsupport::run_program(argv, o);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_TRUE(std::regex_search(r.output, c.level)) << r.output;
        std::filesystem::remove_all(dir);
    }
}

}  // namespace
