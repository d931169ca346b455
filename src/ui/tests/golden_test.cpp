// Golden images of the menu from the CPU rasteriser: a page of rows (a long value cut at its label,
// a scrolled list with its bar, gradients in rounded boxes, flags, outlined text, the rotated link
// lines of a room ring, the seat panel) and the loading screen. The pictures were looked at when they
// were made; QUARREND_UPDATE_GOLDEN=1 writes them again.
#include "ui/doc/cpu_raster.hpp"
#include "ui/test_page.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace ui;

namespace {

std::vector<uint8_t> render(const std::string& page, int w, int h) {
    auto r = std::make_unique<doc::CpuRaster>(w, h);
    doc::CpuRaster* cpu = r.get();
    Menu menu;
    EXPECT_TRUE(menu.start_menu_ui(std::move(r), nullptr, w, h)) << menu.error;
    menu.ui.dp_ratio = float(h) / 720;
    menu.ui.context->set_density_independent_pixel_ratio(menu.ui.dp_ratio);
    EXPECT_TRUE(fill_test_page(menu, page, 17));
    draw_test_picture(cpu->pixels(), w, h);
    menu.ui.context->update(0.4);
    menu.ui.context->render();
    return cpu->pixels();
}

class Golden : public testing::TestWithParam<const char*> {};

TEST_P(Golden, MatchesTheImage) {
    const int w = 1280, h = 720;
    std::string name = GetParam();
    std::vector<uint8_t> got = render(name, w, h);
    std::string path = std::string(QUARREND_SOURCE_DIR) + "/src/ui/tests/golden/" + name + ".png";
    const char* update = std::getenv("QUARREND_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        ASSERT_TRUE(doc::write_png_file(path, w, h, got));
        GTEST_SKIP() << "written " << path;
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    int gw, gh;
    std::vector<uint8_t> want;
    ASSERT_TRUE(doc::decode_png(bytes.str(), gw, gh, want)) << path;
    ASSERT_EQ(gw, w);
    ASSERT_EQ(gh, h);
    // Opaque pictures: premultiplied and straight agree. A handful of edge pixels may move by rounding.
    int differing = 0;
    for (size_t i = 0; i < got.size(); i += 4) {
        int d = 0;
        for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(int(got[i + size_t(c)]) - int(want[i + size_t(c)])));
        if (d > 3) ++differing;
    }
    if (differing > 20) doc::write_png_file(std::string(QUARREND_BINARY_DIR) + "/golden-" + name + "-got.png", w, h, got);
    EXPECT_LE(differing, 20) << "see " << QUARREND_BINARY_DIR << "/golden-" << name << "-got.png";
}

INSTANTIATE_TEST_SUITE_P(Pages, Golden, testing::Values("rows", "loading"));

}  // namespace
