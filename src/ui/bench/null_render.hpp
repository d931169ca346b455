// A render interface that keeps nothing: the benchmarks time the menu's own work (layout, the
// geometry it hands over), not a rasteriser's.
#pragma once

#include "ui/doc/doc.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace ui::bench {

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

}  // namespace ui::bench
