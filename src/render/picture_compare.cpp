/*
 * Measures how far apart two 32-bit pictures of one frame are, and sorts the pixels that disagree
 * by where they lie. compare_renderers draws the frame on the GPU and then in software, and hands
 * both pictures to compare together with the software renderer, whose set-up triangles the edge
 * test still needs. compare fills a Difference, which acceptable judges against the header's
 * thresholds and describe turns into text.
 */
#include "render/picture_compare.hpp"

#include "m3/real3d/scene_builder.hpp"
#include "m3/render3d/real3d_renderer.hpp"
#include "render/gpu_renderer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace picture_compare {

int largest_step(uint32_t a, uint32_t b) {
    int most = 0;
    // The words are taken apart by shifts, so the channel order plays no part: 0xFF102030 against
    // 0xFF0E2038 gives steps of 8, 0, 2 and 0, so 8.
    for (int shift = 0; shift < 32; shift += 8)
        most = std::max(most, std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)));
    return most;
}

namespace {

bool on_edge(const uint32_t* software, int width, int height, int x, int y) {
    const uint32_t here = software[size_t(y) * size_t(width) + size_t(x)];
    for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++) {
            const int nx = x + dx, ny = y + dy;
            // Neighbours outside the picture are left out, so a corner pixel is judged by three
            // neighbours instead of eight.
            if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
            if (largest_step(here, software[size_t(ny) * size_t(width) + size_t(nx)]) > edge_steps) return true;
        }
    return false;
}

}  // namespace

bool centre_on_triangle_edge(const m3::Real3dRenderer& renderer, int x, int y) {
    const float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
    for (const m3::TriangleSetup& t : renderer.triangles) {
        if (x < t.x_begin || x >= t.x_end || y < t.y_begin || y >= t.y_end) continue;
        // Each weight's distance from its edge in pixels: the weight over the length of its slope.
        const float a[3] = {-(t.b1.a + t.b2.a), t.b1.a, t.b2.a}, b[3] = {-(t.b1.b + t.b2.b), t.b1.b, t.b2.b};
        const float b1 = t.b1.at(cx, cy), b2 = t.b2.at(cx, cy);
        const float weight[3] = {(1.0f - b1) - b2, b1, b2};
        float nearest = 1e30f, inside = 1e30f;
        for (int k = 0; k < 3; k++) {
            const float slope = std::sqrt(a[k] * a[k] + b[k] * b[k]);
            // A weight that is constant over the picture has no edge to measure from; the negated
            // test drops a NaN slope too.
            if (!(slope > 0)) continue;
            const float pixels = weight[k] / slope;
            nearest = std::min(nearest, std::fabs(pixels));
            inside = std::min(inside, pixels);
        }
        // An edge's line runs on past the triangle's corners, so being near a line isn't enough.
        // With 1/128 pixel allowed, distances of 0.005, 3 and 4 pass, while 0.005, -2 and 6 fail
        // on the -2.
        if (nearest < fill_rule_pixels && inside > -fill_rule_pixels) return true;
    }
    return false;
}

Difference compare(const uint32_t* gpu, const uint32_t* software, int width, int height,
                   const m3::Real3dRenderer* renderer) {
    Difference d;
    d.pixels = uint64_t(width) * uint64_t(height);
    double sum = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const size_t i = size_t(y) * size_t(width) + size_t(x);
            const int diff = largest_step(gpu[i], software[i]);
            sum += diff;
            d.largest = std::max(d.largest, diff);
            if (diff <= close_steps) continue;
            d.beyond++;
            // A pixel on a picture edge counts in `beyond` alone. The walk over the triangles is
            // left for the pixels this cheaper test doesn't settle.
            if (on_edge(software, width, height, x, y)) continue;
            if (renderer && centre_on_triangle_edge(*renderer, x, y)) {
                d.on_triangle_edge++;
                continue;
            }
            if (d.off_edge++ == 0) d.first_off_edge = int64_t(i);
        }
    d.mean = d.pixels ? sum / double(d.pixels) : 0;
    return d;
}

bool acceptable(const Difference& d) {
    // Multiplying instead of dividing lets an empty picture pass. At 496 x 384 the limit is 95.232
    // pixels, so 95 pass and 96 don't.
    return d.off_edge == 0 && double(d.beyond) <= max_beyond_share * double(d.pixels);
}

std::string describe(const Difference& d, int width) {
    char line[256];
    const double share = d.pixels ? 100.0 * double(d.beyond) / double(d.pixels) : 0;
    int n = std::snprintf(line, sizeof line,
                          "%llu pixels beyond %d steps (%.3f%%, at most %.3f%%): %llu on a triangle's edge, %llu off "
                          "any edge; largest difference %d, mean %.4f",
                          static_cast<unsigned long long>(d.beyond), close_steps, share, 100 * max_beyond_share,
                          static_cast<unsigned long long>(d.on_triangle_edge),
                          static_cast<unsigned long long>(d.off_edge), d.largest, d.mean);
    // snprintf returns the length it wanted, so a cut-off line would put the next write past the
    // buffer.
    if (d.first_off_edge >= 0 && width > 0 && n > 0 && size_t(n) < sizeof line)
        std::snprintf(line + n, sizeof line - size_t(n), "; the first off an edge at (%lld, %lld)",
                      static_cast<long long>(d.first_off_edge % width),
                      static_cast<long long>(d.first_off_edge / width));
    return line;
}

bool compare_renderers(GpuDevice& gpu, const m3::Real3d& device, bool whole_quads, Comparison& out,
                       std::string& error) {
    out = Comparison{};
    m3::Real3dSceneBuilder builder;
    m3::Real3dScene scene;
    builder.build(device, scene);
    GpuRenderer renderer;
    renderer.whole_quads = whole_quads;
    if (!setup_picture_pipelines(renderer, gpu, 1, 0)) {
        error = renderer.error;
        destroy_gpu_renderer(renderer);
        return false;
    }
    submit_picture_passes(renderer, scene, device.sheet, m3::Real3d::sheet_texels, 1, &out.gpu);
    destroy_gpu_renderer(renderer);

    auto software = std::make_unique<m3::Real3dRenderer>(0);
    software->whole_quads = whole_quads;
    software->render(device);
    out.software = software->colour;
    // submit_picture_passes returns nothing and leaves the vector empty when it can't draw or read
    // back, so the size is what tells a failure.
    if (out.gpu.size() != out.software.size()) {
        error = "the GPU picture wasn't read back";
        return false;
    }
    out.difference = compare(out.gpu.data(), out.software.data(), m3::Real3dRenderer::width,
                             m3::Real3dRenderer::height, software.get());
    return true;
}

}  // namespace picture_compare
