// qdev r3d-show on a generated frame dump: windowless with a capture and no display, and in a window
// under an Xvfb of the test's own; each writes the picture it showed.
#include "render/png_reader.hpp"
#include "render/tests/gpu_test_support.hpp"
#include "render/tests/xvfb.hpp"

#include "m3/real3d/tests/scene_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include "support/build_paths.hpp"

namespace {

std::string qdev_path() { return testsupport::binary_dir() + "/bin/qdev"; }

// Runs r3d-show on the cases dump with `env` before it; the exit status and the capture.
int show(const std::string& env, const std::string& options, PngPicture& shot) {
    const auto dir = m3::testing::scene_fixtures();
    const std::string home = std::getenv("QUARREND_TEST_HOME") ? std::getenv("QUARREND_TEST_HOME") : "/tmp";
    const std::string out = home + "/r3d_show_" + std::to_string(getpid()) + ".png";
    unlink(out.c_str());
    gpu_test::want_validation();
    const std::string cmd = env + " '" + qdev_path() + "' r3d-show '" + (dir / "cases.dump").string() + "' --vrom '" +
                            (dir / "cases.vrom").string() + "' " + options + " --capture '" + out + "' > /dev/null";
    const int rc = std::system(cmd.c_str());
    read_png_file(out, shot);
    unlink(out.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

size_t colours(const PngPicture& p) {
    std::vector<uint32_t> px = p.pixels;
    std::sort(px.begin(), px.end());
    return size_t(std::unique(px.begin(), px.end()) - px.begin());
}

TEST(GpuR3dShow, WindowlessWithACapture) {
    if (access(qdev_path().c_str(), X_OK) != 0) GTEST_SKIP() << "qdev is not built";
    PngPicture shot;
    ASSERT_EQ(show("env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=dummy", "--scale 2 --side 48", shot), 0);
    EXPECT_EQ(shot.width, 2 * (496 + 2 * 48));
    EXPECT_EQ(shot.height, 768);
    EXPECT_GE(colours(shot), 3u);  // the background and the scene's grey and red polygons
}

TEST(GpuR3dShow, InAWindowUnderXvfb) {
    if (access(qdev_path().c_str(), X_OK) != 0) GTEST_SKIP() << "qdev is not built";
    gpu_test::Xvfb xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << "no Xvfb here";
    PngPicture shot;
    ASSERT_EQ(show("DISPLAY=" + xvfb.display() + " SDL_VIDEODRIVER=x11", "--frames 3", shot), 0);
    EXPECT_EQ(shot.width, 992);
    EXPECT_EQ(shot.height, 768);
    EXPECT_GE(colours(shot), 3u);

    // Refusals: a file that is not a dump, and an option out of range.
    EXPECT_NE(std::system(("'" + qdev_path() + "' r3d-show /dev/null 2> /dev/null").c_str()), 0);
    EXPECT_NE(std::system(("'" + qdev_path() + "' r3d-show x --scale 0 2> /dev/null").c_str()), 0);
}

}  // namespace
