// A "--frames" run through play_game (the window harness on SDL's dummy driver, without the GPU):
// it ends by itself with the shown board's picture in the screenshots folder, or with 1 when that
// picture can't be written.
#include "m3/rom/tests/synthetic_set.hpp"
#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include "support/build_paths.hpp"

namespace {

testsupport::RunResult run_frames(const std::string& data) {
    testsupport::RunOptions o;
    o.env = {{"HARNESS_DATA", data},
             {"SDL_VIDEODRIVER", "dummy"},
             {"SDL_AUDIODRIVER", "dummy"},
             {"QUARREND_JIT_CACHE", testsupport::binary_dir() + "/fixtures/game-window-cache"}};
    o.timeout_seconds = 120;
    return testsupport::run_program({testsupport::binary_dir() + "/tests/game_window_harness",
                                     m3::testing::synthetic_set("plain").string(), "--no-gpu", "--frames", "12"},
                                    o);
}

}  // namespace

TEST(FramesRun, WritesTheLastPictureAndEnds) {
    const std::string data = testsupport::fresh_folder("frames-run") + "/";
    auto r = run_frames(data);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const std::string png = data + "screenshots/quarrend-12.png";
    EXPECT_NE(r.output.find("quarrend: board 0 stopped at frame 12: quit\nscreenshot: " + png + "\n"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("quarrend: closed normally\n"), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(data + "settings.ini"));  // never written in a --frames run
    auto check = testsupport::run_program(
        {"/usr/bin/python3", "-c", "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
                                   "print(im.size, im.getpixel((0, 0)), im.getpixel((495, 383)))",
         png});
    EXPECT_EQ(check.output, "(496, 384) (0, 0, 0) (0, 0, 0)\n") << check.output;
}

TEST(FramesRun, APictureThatCantBeWrittenEndsWithOne) {
    const std::string data = testsupport::fresh_folder("frames-run") + "/";
    std::ofstream(data + "screenshots") << "a file where the folder goes";
    auto r = run_frames(data);
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("screenshot: can't write " + data + "screenshots/quarrend-12.png\n"), std::string::npos)
        << r.output;
}
