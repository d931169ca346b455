// The Real3D's 3D picture drawn on the GPU: render targets at a whole multiple of the arcade's
// 496 x 384 pixels (widened by `side` columns on each side), the scene programs' pipelines, and
// the per-frame records the batch builder writes for them. The software renderer is the fallback
// whenever set-up fails. Everything here runs on the window thread.
#pragma once

#include "m3/real3d/scene.hpp"
#include "render/gpu_device.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// GPU records, shared with the scene programs (render/shaders/scene.glsl, std430 storage buffers).
struct GpuPolygonRecord {
    float colour[4];
    float values[4];     // h6_11, h0_26, mip bias, 0
    uint32_t tex[4];     // x, y, width, height
    uint32_t tex2[4];    // page y, mip levels, wrap u + 256 wrap v, format
    uint32_t flags[4];   // bits, packed small fields, viewport, 0
};
struct GpuViewportRecord {
    float rect[4], frustum[4], sun[4], light[4], fog_colour[4], fog_colour_set[4], spot[4], spot2[4],
        spot_colour[4], spot_fog_colour[4];
};
struct GpuQuadRecord {
    float position[4][4];  // position[0][3] holds the depth bound
    float texture[4][4];   // u, v, shade, 0
    float normal[4][4];
};
struct GpuVertex {
    float x, y, z, u, v, shade, nx, ny, nz;
    int32_t polygon;
    uint32_t quad;  // no_quad for none
};

// Polygon flag bits (flags[0]) that the programs read.
namespace polygon_flag {
constexpr uint32_t lit = 1u << 0, shade_light = 1u << 1, specular = 1u << 2, fixed_shine = 1u << 3,
                   textured = 1u << 4, contour = 1u << 5, texture_alpha = 1u << 6, not_opaque = 1u << 7,
                   marked = 1u << 8, microtexture = 1u << 9, inverted = 1u << 10;
}

struct GpuRenderer {
    static constexpr uint32_t no_quad = 0xFFFFFFFF;

    struct Batch {
        int32_t first_vertex = 0;
        int32_t vertex_count = 0;
        uint16_t viewport = 0;
        uint8_t marked = 0;
        uint8_t kind = 0;  // 0 triangles, 1 whole quads, 2 flat-depth quads
    };
    struct LayerGroup {
        std::vector<Batch> opaque, layer0, layer1;
    };

    GpuDevice* device = nullptr;
    int32_t scale = 1;
    int32_t side = 0;
    std::string error;
    gpu::GraphicsPipeline* fog_pipeline = nullptr;
    gpu::GraphicsPipeline* opaque_pipelines[6] = {};       // kind * 2 + marked
    gpu::GraphicsPipeline* opaque_keep_pipelines[6] = {};  // the two layers left untouched
    gpu::GraphicsPipeline* translucent_pipelines[6] = {};
    gpu::GraphicsPipeline* resolve_pipeline = nullptr;
    gpu::GraphicsPipeline* resolve_shown_pipeline = nullptr;
    gpu::Sampler* sampler = nullptr;
    gpu::Texture* colour = nullptr;
    gpu::Texture* layer0 = nullptr;
    gpu::Texture* layer1 = nullptr;
    gpu::Texture* depth_copy = nullptr;
    gpu::Texture* depth_main = nullptr;
    gpu::Texture* depth_second = nullptr;
    gpu::Texture* composite = nullptr;
    gpu::Texture* shown = nullptr;
    gpu::Texture* texture_memory = nullptr;
    gpu::Buffer* vertex_buffer = nullptr;
    gpu::Buffer* polygon_buffer = nullptr;
    gpu::Buffer* viewport_buffer = nullptr;
    gpu::Buffer* quad_buffer = nullptr;
    gpu::TransferBuffer* vertex_transfer = nullptr;
    gpu::TransferBuffer* polygon_transfer = nullptr;
    gpu::TransferBuffer* viewport_transfer = nullptr;
    gpu::TransferBuffer* quad_transfer = nullptr;
    gpu::TransferBuffer* texture_transfer = nullptr;
    gpu::TransferBuffer* readback_transfer = nullptr;
    uint32_t buffer_capacity[4] = {};
    int32_t shown_levels = 1;
    bool whole_quads = false;
    int64_t texture_source = -1;
    std::vector<std::pair<int32_t, int32_t>> dirty_runs;  // first row, row count
    std::vector<uint8_t> vertices, polygons, viewports, quads;
    uint64_t vertex_bytes = 0, quad_bytes = 0;
    double build_ms = 0, upload_ms = 0, draw_ms = 0;
    uint32_t passes = 0, draws = 0;
    int64_t picture_serial = 0;  // new with every picture drawn into `shown` (count_3d_picture)
    // `shown` holds a picture without polygons, of these viewports' backgrounds.
    bool shown_backgrounds = false;
    std::vector<m3::Real3dScene::Viewport> background_viewports;
    std::vector<LayerGroup> layer_groups;

    gpu::TextureFormat depth_format = gpu::TextureFormat::invalid;  // chosen at set-up

    int32_t width() const { return scale * (496 + 2 * side); }
    int32_t height() const { return scale * 384; }
};

// Gives the renderer a picture serial no renderer had before: `shown` changed.
void count_3d_picture(GpuRenderer& renderer);
// Creates the targets, the sampler, the upload buffers and every pipeline for this scale and side
// (at least 1 and 0). False with `error` set when anything is missing; the caller then destroys it.
bool setup_picture_pipelines(GpuRenderer& renderer, GpuDevice& device, int scale, int side);
// Waits for the GPU, releases whatever exists and frees the arrays; the object is fresh again.
void destroy_gpu_renderer(GpuRenderer& renderer);

// Draws one frame's 3D picture into `composite` and `shown` and submits it: the batches, the uploads
// (changed sheet rows only, while `source` stays the same), the background, each layer group's
// opaque and translucent passes and the resolve. With `readback` it waits for the GPU and fills it
// with the composite picture (0xAARRGGBB words, straight alpha, rows top first). A renderer whose
// set-up failed draws nothing. `passes` and `draws` count the scene's own passes and draws.
void submit_picture_passes(GpuRenderer& renderer, const m3::Real3dScene& scene, const uint16_t* sheet,
                           size_t sheet_texels, int64_t source, std::vector<uint32_t>* readback = nullptr);
// Makes sure `buffer` holds `length` bytes (growing by doubling, both buffers made again) and
// uploads them through `transfer` in the copy pass. False when a buffer can't be made (capacity 0)
// or mapped (the old contents stay).
bool upload_buffer(GpuRenderer& renderer, gpu::Buffer*& buffer, gpu::TransferBuffer*& transfer, uint32_t& capacity,
                   const void* bytes, uint64_t length, gpu::BufferUsage usage, gpu::CopyPass* pass);

// Turns a scene into the renderer's polygon, viewport, quad and vertex tables and its layer groups.
// CPU only: it reads `whole_quads` and never touches the GPU.
void build_picture_batches(GpuRenderer& renderer, const m3::Real3dScene& scene);
