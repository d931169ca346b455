// The comparison's verdict on small made-up pictures, and the two qdev commands that put the GPU 3D
// renderer beside the software one on a generated dump: r3d-compare's report and exit status, and
// r3d-render --gpu's picture read back into a PNG.
#include "render/picture_compare.hpp"
#include "render/png_reader.hpp"
#include "render/tests/gpu_test_support.hpp"

#include "m3/real3d/tests/scene_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>
#include "support/build_paths.hpp"

namespace {

// Where two pictures of 100 x 30 differ, and what the verdict is.
TEST(GpuCompareVerdict, PixelsBeyondTwoStepsPassOnlyOnEdgesAndFew) {
    constexpr int w = 100, h = 30;
    struct Case {
        const char* what;
        int changed_pixels;  // from the left of row 10, each by `by` in green
        int by;
        bool edge;  // the software picture has a grey and white edge at column 50
        bool acceptable;
        uint64_t beyond, off_edge;
    };
    const Case cases[] = {
        {"the same", 0, 0, false, true, 0, 0},
        {"two steps", 100, 2, false, true, 0, 0},
        {"three steps off an edge", 1, 3, false, false, 1, 1},
        {"beside an edge", 1, 3, true, true, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> software(w * h, 0xFF808080u);
        if (c.edge)
            for (int y = 0; y < h; y++) software[size_t(y) * w + 50] = 0xFFFFFFFFu;
        std::vector<uint32_t> gpu = software;
        for (int x = 0; x < c.changed_pixels; x++) gpu[10 * w + (c.edge ? 49 : 0) + x] += uint32_t(c.by) << 8;
        const auto d = picture_compare::compare(gpu.data(), software.data(), w, h);
        EXPECT_EQ(d.beyond, c.beyond);
        EXPECT_EQ(d.off_edge, c.off_edge);
        EXPECT_EQ(d.largest, c.by);
        EXPECT_EQ(picture_compare::acceptable(d), c.acceptable);
    }
    // Pixels on edges, but more than the share allows.
    std::vector<uint32_t> software(w * h), gpu(w * h);
    for (int i = 0; i < w * h; i++) software[size_t(i)] = (i & 1) ? 0xFF000000u : 0xFFFFFFFFu;
    for (int i = 0; i < w * h; i++) gpu[size_t(i)] = software[size_t(i)] ^ 0x00000010u;
    const auto d = picture_compare::compare(gpu.data(), software.data(), w, h);
    EXPECT_EQ(d.off_edge, 0u);
    EXPECT_EQ(d.beyond, uint64_t(w * h));
    EXPECT_FALSE(picture_compare::acceptable(d));
}

std::string qdev_path() { return testsupport::binary_dir() + "/bin/qdev"; }

std::string quoted(const std::string& s) {
    std::string q(1, '\'');
    q += s;
    q += '\'';
    return q;
}

// Runs qdev with the arguments on a generated dump; its exit status and standard output.
int run_qdev(const std::string& args, std::string& out) {
    gpu_test::want_validation();
    FILE* p = popen((quoted(qdev_path()) + " " + args + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buffer[512];
    out.clear();
    while (size_t n = fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
    const int rc = pclose(p);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string dump_args(const char* name) {
    const auto dir = m3::testing::scene_fixtures();
    return quoted((dir / (std::string(name) + ".dump")).string()) + " --vrom " +
           quoted((dir / (std::string(name) + ".vrom")).string());
}

TEST(GpuCompareQdev, R3dCompareReportsTheDifferenceAndPasses) {
    if (access(qdev_path().c_str(), X_OK) != 0) GTEST_SKIP() << "qdev is not built";
    std::string out;
    EXPECT_EQ(run_qdev("r3d-compare " + dump_args("picture") + " --quads", out), 0) << out;
    EXPECT_NE(out.find("whole quads: 0 pixels beyond 2 steps"), std::string::npos) << out;
    EXPECT_NE(out.find("largest difference 1, mean 0.0"), std::string::npos) << out;
    EXPECT_NE(out.find("within the thresholds"), std::string::npos) << out;
    EXPECT_EQ(run_qdev("r3d-compare /dev/null", out), 1) << out;
    EXPECT_EQ(run_qdev("r3d-compare", out), 2) << out;
}

TEST(GpuCompareQdev, R3dRenderOnTheGpuReadsThePictureBack) {
    if (access(qdev_path().c_str(), X_OK) != 0) GTEST_SKIP() << "qdev is not built";
    const std::string home = std::getenv("QUARREND_TEST_HOME") ? std::getenv("QUARREND_TEST_HOME") : "/tmp";
    const std::string base = home + "/r3d_render_gpu_" + std::to_string(getpid());
    std::string out;
    const std::string render = "r3d-render " + dump_args("picture");
    ASSERT_EQ(run_qdev(render + " --out " + quoted(base + "-soft.png"), out), 0) << out;
    ASSERT_EQ(run_qdev(render + " --gpu --out " + quoted(base + "-gpu.png"), out), 0) << out;
    EXPECT_NE(out.find("496x384: build: "), std::string::npos) << out;
    PngPicture soft, gpu;
    ASSERT_EQ(read_png_file(base + "-soft.png", soft), "");
    ASSERT_EQ(read_png_file(base + "-gpu.png", gpu), "");
    ASSERT_EQ(gpu.width, 496);
    ASSERT_EQ(gpu.height, 384);
    const auto d = picture_compare::compare(gpu.pixels.data(), soft.pixels.data(), 496, 384);
    EXPECT_TRUE(picture_compare::acceptable(d)) << picture_compare::describe(d, 496);

    ASSERT_EQ(run_qdev(render + " --gpu --scale 2 --side 48 --out " + quoted(base + "-wide.png"), out), 0) << out;
    PngPicture wide;
    ASSERT_EQ(read_png_file(base + "-wide.png", wide), "");
    EXPECT_EQ(wide.width, 1184);
    EXPECT_EQ(wide.height, 768);
    for (const char* kind : {"-soft.png", "-gpu.png", "-wide.png"}) unlink((base + kind).c_str());
    // Options of the other renderer are refused.
    EXPECT_EQ(run_qdev("r3d-render x --out y --scale 2", out), 2);
    EXPECT_EQ(run_qdev("r3d-render x --out y --gpu --workers 2", out), 2);
}

}  // namespace
