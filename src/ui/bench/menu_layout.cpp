// Layout of a 17-row page at 1920x1080 and its geometry calls into a render interface that keeps
// nothing, per frame; and a frame where nothing changed, which must lay out nothing.
#include "ui/test_page.hpp"

#include <benchmark/benchmark.h>

namespace {

struct NullRender : ui::doc::RenderInterface {
    uintptr_t next = 1;
    ui::doc::GeometryHandle compile_geometry(std::span<const ui::doc::Vertex>, std::span<const int>) override { return next++; }
    void render_geometry(ui::doc::GeometryHandle, float, float, ui::doc::TextureHandle) override {}
    void release_geometry(ui::doc::GeometryHandle) override {}
    ui::doc::TextureHandle load_texture(int& w, int& h, const std::string&) override {
        w = h = 64;
        return next++;
    }
    ui::doc::TextureHandle generate_texture(std::span<const uint8_t>, int, int) override { return next++; }
    void release_texture(ui::doc::TextureHandle) override {}
    void enable_scissor_region(bool) override {}
    void set_scissor_region(ui::doc::ScissorRect) override {}
    void set_transform(const ui::doc::Matrix4*) override {}
};

struct Page {
    ui::Menu menu;
    Page() {
        menu.start_menu_ui(std::make_unique<NullRender>(), nullptr, 1920, 1080);
        menu.ui.dp_ratio = 1.5f;
        menu.ui.context->set_density_independent_pixel_ratio(1.5f);
        ui::fill_test_page(menu, "rows", 17);
        menu.ui.page->get_element_by_id("sf")->set_inner_rml("");
        menu.ui.context->update(0);
        menu.ui.context->render();
    }
};

void BM_LayoutAndGeometry(benchmark::State& state) {
    Page p;
    double t = 1;
    auto* rows = p.menu.ui.page->get_element_by_id("rows");
    for (auto _ : state) {
        // Something changes every frame: the selected row's class, so the whole page lays out again.
        rows->child(3)->set_class("dim", int(t) % 2 == 0);
        p.menu.ui.context->update(t);
        p.menu.ui.context->render();
        t += 1;
    }
    state.counters["layouts"] = double(p.menu.ui.context->layout_count());
}
BENCHMARK(BM_LayoutAndGeometry)->Unit(benchmark::kMicrosecond);

void BM_UnchangedFrame(benchmark::State& state) {
    Page p;
    uint64_t before = p.menu.ui.context->layout_count();
    double t = 1;
    for (auto _ : state) {
        p.menu.ui.context->update(t);
        p.menu.ui.context->render();
        t += 1.0 / 60;
    }
    state.counters["layouts_done"] = double(p.menu.ui.context->layout_count() - before);
}
BENCHMARK(BM_UnchangedFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
