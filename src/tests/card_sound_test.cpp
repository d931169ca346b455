// The test card's sounds as a user hears them: quarrend itself on the card set, its sound written by
// SDL's disk driver to a file that test_card.py's sound check reads (numpy's FFT of each tone), in
// stereo and in the four-channel layout; and the level qdev sound-out reports over the same set.
#include "m3/rom/tests/synthetic_set.hpp"
#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>
#include "support/build_paths.hpp"

namespace {

const std::string card_checker = testsupport::source_dir() + "/src/m3/rom/tests/tools/test_card.py";

#ifdef QUARREND_SANITIZED
// The sanitizers slow the board down to a tenth of the arcade's pace: four commands, each pair
// twice.
constexpr int kFrames = 130;
#else
constexpr int kFrames = 400;
#endif

// quarrend on the card set for kFrames frames without the GPU, with the speaker layout given, and
// test_card.py's sound check of what it played: each command's tone, its pitch, length and pair,
// and silence elsewhere. Not the tones' times: they follow SDL's disk driver, which paces its
// stream only roughly and stalls with its thread on a busy machine (`test_card.py sound --paced
// RATE` checks them by hand on a quiet one).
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
    const std::string set = m3::testing::synthetic_set("card", "--program card").string();
    const testsupport::RunResult r = testsupport::run_program(
        {testsupport::built_program("quarrend"), set, "--frames", std::to_string(kFrames), "--no-gpu"}, o);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    ASSERT_NE(r.output.find("quarrend: board 0 stopped at frame " + std::to_string(kFrames) + ": quit\n"),
              std::string::npos)
        << r.output;
    const std::vector<std::string> check{"/usr/bin/python3", card_checker, "sound", raw, "--channels",
                                         std::to_string(channels), "--frames", std::to_string(kFrames)};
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
