// qdev sound-out from end to end through SDL's disk driver: the sound board's test program in each
// layout, with a byte sent, and the files the devices wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "audio/tests/audio_fakes.hpp"
#include "support/run_program.hpp"

namespace {

TEST(SoundOutQdev, PlaysTheTestProgramInEachLayout) {
    const std::string qdev = testsupport::built_program("qdev");
    if (access(qdev.c_str(), X_OK) != 0) GTEST_SKIP() << "qdev is not built";
    const std::string program = std::string(QUARREND_BINARY_DIR) + "/src/m3/sound_fixtures/sound_board_program.bin";
    struct Case {
        const char* speakers;
        const char* front_line;
        int channels;
    };
    const Case cases[] = {
        {"0", "front: the default output, 2 channels\n", 2},
        {"1", "front: the default output, 6 channels\n", 6},
        {"2", "front: FRONT, 2 channels\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speakers);
        const std::string dir = testsupport::fresh_folder("sound-out");
        const std::string front = dir + "/front.raw", rear = dir + "/rear.raw";
        std::vector<std::string> argv = {qdev, "sound-out", "--sound-program", program, "--speakers", c.speakers,
                                         "--seconds", "0.4", "--send", "0x42@50"};
        if (std::string(c.speakers) == "2") argv.insert(argv.end(), {"--front", front, "--rear", rear});
        testsupport::RunOptions options;
        options.env = {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", front}};
        const testsupport::RunResult r = testsupport::run_program(argv, options);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        std::string want = c.front_line;
        if (auto at = want.find("FRONT"); at != std::string::npos) want.replace(at, 5, front);
        EXPECT_NE(r.output.find(want), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("byte 0x42 sent at 50.000 ms (frame 2205.0): fed at frame "), std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("\nlevel: peak "), std::string::npos) << r.output;  // the sawtooth plays throughout
        const auto size = std::filesystem::file_size(front);
        EXPECT_GT(size, 0.2 * 44100 * 2 * c.channels);
        EXPECT_EQ(size % (2 * std::uint64_t(c.channels)), 0u);
        if (std::string(c.speakers) == "2") {
            EXPECT_NE(r.output.find("rear: " + rear + ", 2 channels\n"), std::string::npos) << r.output;
            EXPECT_NE(r.output.find("rear clears: "), std::string::npos) << r.output;
            EXPECT_GT(std::filesystem::file_size(rear), 0.2 * 44100 * 4);
        }
        std::filesystem::remove_all(dir);
    }
}

TEST(SoundOutQdev, RefusesWhatItCannotUse) {
    const std::string qdev = testsupport::built_program("qdev");
    if (access(qdev.c_str(), X_OK) != 0) GTEST_SKIP() << "qdev is not built";
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {{}, "--rom or --sound-program is needed"},
        {{"--sound-program", "/nonexistent/program.bin"}, "can't open /nonexistent/program.bin"},
        {{"--sound-program", "x", "--speakers", "3"}, "--speakers is 0, 1 or 2"},
        {{"--sound-program", "x", "--send", "0x100@5"}, "--send needs BYTE@MS"},
        {{"--sound-program", "x", "--send", "0x10@-5"}, "--send needs BYTE@MS"},
        {{"--rom", "a.zip", "--sound-program", "x"}, "not both"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {qdev, "sound-out"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        testsupport::RunOptions options;
        options.env = {{"SDL_AUDIODRIVER", "dummy"}};
        const testsupport::RunResult r = testsupport::run_program(argv, options);
        EXPECT_NE(r.exit_code, 0);
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
}

}  // namespace
