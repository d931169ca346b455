// Golden images of the menu from the CPU rasteriser: a page of rows (a long value cut at its label,
// a scrolled list with its bar, gradients in rounded boxes, flags, outlined text, the rotated link
// lines of a room ring, the seat panel) and the loading screen. The pictures were looked at when they
// were made; QUARREND_UPDATE_GOLDEN=1 writes them again.
#include "ui/doc/cpu_raster.hpp"
#include "ui/test_page.hpp"
#include "ui/test_stack.hpp"
#include "ui/tests/golden_compare.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include "support/build_paths.hpp"

using namespace ui;

namespace {

// The pages of the menu's own test stack, written by the page writers: "stack-" and the page's name,
// or "stack-cover" (the switch cover over the rows).
std::vector<uint8_t> render_stack(const std::string& name, int w, int h) {
    auto r = std::make_unique<doc::CpuRaster>(w, h);
    doc::CpuRaster* cpu = r.get();
    Menu menu;
    EXPECT_TRUE(menu.start_menu_ui(std::move(r), nullptr, w, h)) << menu.error;
    menu.clock_ns = [] { return int64_t(400000000); };
    NoticeBoard notices;
    notices.clock = [] { return int64_t(0); };
    TestStack stack(menu, notices);
    std::string page = name.substr(6);
    EXPECT_TRUE(open_test_stack(stack, page == "cover" ? "rows" : page));
    if (page == "rows" || page == "cover") {
        show_test_overlay(stack, true);
        post_notice(notices, "KEY ALREADY USED", 3);
        menu.show_notice(notices);
        menu.move_selection(1);
        menu.refresh_page();
    }
    if (page == "cover") menu.show_switch_cover("SWITCHING TO BOB...");
    if (page == "text") menu.type_text("The game stopped at stage 4\nafter a <long> wait & a beep.");
    if (page == "code") menu.type_code("K7");
    draw_test_picture(cpu->pixels(), w, h);
    menu.draw_menu_frame(nullptr, nullptr, unsigned(w), unsigned(h));
    return cpu->pixels();
}

std::vector<uint8_t> render(const std::string& page, int w, int h) {
    if (page.rfind("stack-", 0) == 0) return render_stack(page, w, h);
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
    std::string path = testsupport::source_dir() + "/src/ui/tests/golden/" + name + ".png";
    ui::test::expect_like_golden(got, w, h, path, name);
}

INSTANTIATE_TEST_SUITE_P(Pages, Golden,
                         testing::Values("rows", "loading", "stack-rows", "stack-text", "stack-code", "stack-qr",
                                         "stack-room", "stack-cover"),
                         [](const auto& info) {
                             std::string n = info.param;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

}  // namespace
