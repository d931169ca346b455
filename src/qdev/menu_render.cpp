// qdev menu-render: draws the menu's test page through the CPU rasteriser into a PNG.
#include "qdev/qdev.hpp"
#include "ui/doc/cpu_raster.hpp"
#include "ui/test_page.hpp"

#include <cstdio>
#include <cstdlib>

namespace {

int menu_render(const std::vector<std::string>& args) {
    int w = 1280, h = 720;
    std::string out, page = "rows";
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool has = i + 1 < args.size();
        if (a == "--size" && has) {
            if (std::sscanf(args[++i].c_str(), "%dx%d", &w, &h) != 2 || w < 16 || h < 16 || w > 8192 || h > 8192) {
                std::fprintf(stderr, "menu-render: --size takes WxH, from 16x16 to 8192x8192\n");
                return 2;
            }
        } else if (a == "--out" && has) {
            out = args[++i];
        } else if (a == "--page" && has) {
            page = args[++i];
        } else {
            std::fprintf(stderr, "menu-render: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (out.empty()) {
        std::fprintf(stderr, "menu-render: --out PNG is needed\n");
        return 2;
    }
    auto raster = std::make_unique<ui::doc::CpuRaster>(w, h);
    ui::doc::CpuRaster* cpu = raster.get();
    ui::Menu menu;
    if (!menu.start_menu_ui(std::move(raster), nullptr, w, h)) {
        std::fprintf(stderr, "menu-render: %s\n", menu.error.c_str());
        return 1;
    }
    menu.ui.dp_ratio = float(h) / 720.0f;
    menu.ui.context->set_density_independent_pixel_ratio(menu.ui.dp_ratio);
    if (!ui::fill_test_page(menu, page)) {
        std::fprintf(stderr, "menu-render: no page named %s (rows, loading)\n", page.c_str());
        return 2;
    }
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

QDEV_COMMAND("menu-render", "--size WxH --out page.png [--page rows|loading]: the menu's test page drawn on the CPU",
             menu_render);
