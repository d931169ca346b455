// qdev menu-render: draws the menu's test page through the CPU rasteriser into a PNG.
#include "qdev/args.hpp"
#include "qdev/qdev.hpp"
#include "ui/doc/cpu_raster.hpp"
#include "ui/test_page.hpp"

#include <cstdio>

namespace {

// Renders one picture of the menu's test page on the CPU, with no window or GPU, and saves it as a
// PNG. table binds the command line to Options, and menu_render reads them to start a menu on a
// CpuRaster, fill the page, paint the backdrop, render and write. Its result is 0 on success, 1
// when the menu can't start or the PNG can't be written, and 2 for an unknown page.
struct Options {
    int w = 1280, h = 720;
    std::string out, page = "rows";
};

void table(qdev::OptionTable& t, Options& o) {
    t.value("--size", "WxH", "the picture's size, from 16x16 to 8192x8192 (1280x720 without it)",
            qdev::size(o.w, o.h, 16, 8192, "--size takes WxH, from 16x16 to 8192x8192"));
    t.value("--out", "PNG", "the picture to write", o.out).required("--out PNG is needed");
    t.value("--page", "PAGE", "rows (the default) or loading", o.page);
}

int menu_render(Options& o) {
    const int w = o.w, h = o.h;
    const std::string &out = o.out, &page = o.page;
    auto raster = std::make_unique<ui::doc::CpuRaster>(w, h);
    // Taken before the move below, since raster no longer holds the object afterwards and the
    // pixels are still needed.
    ui::doc::CpuRaster* cpu = raster.get();
    ui::Menu menu;
    if (!menu.start_menu_ui(std::move(raster), nullptr, w, h)) {
        std::fprintf(stderr, "menu-render: %s\n", menu.error.c_str());
        return 1;
    }
    // Only the height sets the scale: 1440 rows give 2.0, 720 give 1.0.
    menu.ui.dp_ratio = float(h) / 720.0f;
    menu.ui.context->set_density_independent_pixel_ratio(menu.ui.dp_ratio);
    if (!ui::fill_test_page(menu, page)) {
        std::fprintf(stderr, "menu-render: no page named %s (rows, loading)\n", page.c_str());
        return 2;
    }
    // The backdrop must be in the pixels before render, which draws the menu over it.
    ui::draw_test_picture(cpu->pixels(), w, h);
    menu.ui.context->update(0.4);
    menu.ui.context->render();
    if (!cpu->write_png(out)) {
        std::fprintf(stderr, "menu-render: couldn't write %s\n", out.c_str());
        return 1;
    }
    std::printf("menu-render: %dx%d page \"%s\" written to %s\n", w, h, page.c_str(), out.c_str());
    return 0;
}

}  // namespace

QDEV_COMMAND("menu-render", "the menu's test page drawn on the CPU", Options, table, menu_render);
