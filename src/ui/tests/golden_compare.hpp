// A picture against its golden image, which was looked at when it was made: a handful of edge
// pixels may move by rounding. QUARREND_UPDATE_GOLDEN=1 writes the image again; a mismatch is
// written to the build folder as golden-NAME-got.png.
#pragma once

#include "ui/doc/cpu_raster.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "support/build_paths.hpp"

namespace ui::test {

inline void expect_like_golden(const std::vector<uint8_t>& got, int w, int h, const std::string& path,
                               const std::string& name) {
    const char* update = std::getenv("QUARREND_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        ASSERT_TRUE(doc::write_png_file(path, w, h, got));
        GTEST_SKIP() << "written " << path;
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    int gw = 0, gh = 0;
    std::vector<uint8_t> want;
    ASSERT_TRUE(doc::decode_png(bytes.str(), gw, gh, want)) << path;
    ASSERT_EQ(gw, w);
    ASSERT_EQ(gh, h);
    int differing = 0;
    for (size_t i = 0; i < got.size(); i += 4) {
        int d = 0;
        for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(int(got[i + size_t(c)]) - int(want[i + size_t(c)])));
        if (d > 3) ++differing;
    }
    const std::string out = testsupport::binary_dir() + "/golden-" + name + "-got.png";
    if (differing > 20) doc::write_png_file(out, w, h, got);
    EXPECT_LE(differing, 20) << "see " << out;
}

}  // namespace ui::test
