// What the shown board hands the window thread for the GPU renderer each frame: the frame's 3D
// scene and its 2D planes, the frame it shows with the sequence number of a picture redrawn while
// paused, and the changed rows of the texture sheet.
#pragma once

#include "m3/real3d/scene.hpp"
#include "m3/tiles/tile_frame.hpp"

#include <cstdint>
#include <vector>

struct GpuPicture {
    m3::Real3dScene scene;
    m3::TileFrame tiles;
    uint64_t frame = 0;        // F of the frame it shows
    uint64_t picture_seq = 0;  // grows with every picture redrawn while paused
};

// Rows of the texture sheet (2048 rows of 4096 bytes) that changed, as one run of consecutive rows.
struct TextureRowRun {
    uint32_t first = 0, count = 0;
    std::vector<uint8_t> bytes;  // count x 4096
};

inline constexpr uint32_t kTextureRows = 2048, kTextureRowBytes = 4096;
