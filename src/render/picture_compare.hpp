// The GPU 3D picture against the software renderer's, on one frame of a Real3D device: both draw it
// at scale 1 and side 0, each with a fresh scene builder, and the two pictures are compared channel
// by channel. The render tests hold the two renderers to these thresholds and `qdev r3d-compare`
// reports against them, so both read them from here.
#pragma once

#include "m3/real3d/real3d.hpp"
#include "m3/render3d/real3d_renderer.hpp"
#include "render/gpu_device.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace picture_compare {

// A pixel agrees when every channel (B, G, R and A) is within this many steps of 255.
constexpr int close_steps = 2;
// A software pixel lies on an edge when a neighbour differs from it by more than this in a channel.
constexpr int edge_steps = 16;
// The share of pixels that may disagree. Each of them must lie on an edge of the software picture,
// or have its centre on a triangle's edge, where the two rasterisers' fill rules differ: the software
// draws such a pixel for both triangles, the GPU for one, and its sub-pixel grid (1/256 pixel on
// lavapipe) puts centres this near an edge on it.
constexpr double max_beyond_share = 0.0005;
constexpr float fill_rule_pixels = 1.0f / 128;

struct Difference {
    uint64_t pixels = 0;
    uint64_t beyond = 0;    // pixels with a channel more than close_steps apart
    uint64_t on_triangle_edge = 0;  // of those, pixels off a picture edge whose centre is on a triangle's
    uint64_t off_edge = 0;  // pixels beyond that are on neither kind of edge
    int largest = 0;        // the largest difference of one channel, in steps
    double mean = 0;        // the mean over the pixels of each pixel's largest channel difference
    int64_t first_off_edge = -1;  // index of the first pixel off an edge, or -1
};

// The largest difference of one channel between two words 0xAARRGGBB, in steps.
int largest_step(uint32_t a, uint32_t b);

// Both pictures are width x height words 0xAARRGGBB (the read-back's B, G, R, A bytes). With the
// software renderer that drew its picture, a pixel whose centre lies on one of its triangles' edges
// counts as on an edge too.
Difference compare(const uint32_t* gpu, const uint32_t* software, int width, int height,
                   const m3::Real3dRenderer* renderer = nullptr);
// Whether pixel (x, y)'s centre lies within fill_rule_pixels of an edge of one of the renderer's
// set-up triangles.
bool centre_on_triangle_edge(const m3::Real3dRenderer& renderer, int x, int y);
// Whether the difference stays within the thresholds above.
bool acceptable(const Difference& d);
// One line: the pixels beyond close_steps (and their share), those off an edge, the largest and the
// mean difference.
std::string describe(const Difference& d, int width);

struct Comparison {
    std::vector<uint32_t> gpu, software;  // 496 x 384 each
    Difference difference;
};

// Draws the device's frame on the GPU (scale 1, side 0) and in software, each from its own fresh
// scene builder, with or without whole quads, and compares the two. False with `error` set when the
// GPU renderer can't be set up.
bool compare_renderers(GpuDevice& gpu, const m3::Real3d& device, bool whole_quads, Comparison& out,
                       std::string& error);

}  // namespace picture_compare
