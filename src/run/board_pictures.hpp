// A board's pictures, as the line and frame steps make them: the tile generator's 2D layers drawn
// line by line while the guest runs, and at the frame end either the GPU picture record (the
// frame's 3D scene with the game's own records, the 2D planes with their wide sides, the changed
// rows of the device's texture sheet) for the window thread to draw, or the whole picture drawn
// here in software (the Real3D frame composed with the 2D planes).
//
// Everything belongs to one board thread: the scene builder with its model cache, the model names
// (loaded once), the game-state reader, the tile renderer, the side-fill caches and the software
// renderer. Nothing is locked; the frame step publishes what is built under the game's lock.
#pragma once

#include "m3/real3d/game_ram.hpp"
#include "m3/real3d/scene_builder.hpp"
#include "m3/render3d/real3d_renderer.hpp"
#include "m3/tiles/side_fill.hpp"
#include "m3/tiles/tile_memory.hpp"
#include "m3/tiles/tile_renderer.hpp"
#include "run/frame_step.hpp"

#include <cstdint>
#include <span>

namespace m3 {
class Bus;
class HudCorners;
struct RomSet;
}  // namespace m3

// What a board's pictures are made from; the program's come from the board's bus, tests give
// memories of their own.
struct PictureSources {
    m3::Real3d& device;
    m3::TileView tiles;
    const uint32_t* tile_regs;   // the register block as the bus keeps it
    const m3::HudCorners* hud;   // may be null: no HUD corner cells or moves
    std::span<const uint8_t> ram;  // work RAM, the game's byte order

    static PictureSources of(m3::Bus& bus);
};

// The GPU picture path: the scene and the 2D part of one picture.
class GpuFrameBuilder {
public:
    // The model names come from the ROM set once; without one, no model is named.
    explicit GpuFrameBuilder(const m3::RomSet* rom);

    // Fills `into` from the board as the frame ended: the Real3D scene widened by side_width
    // columns on each side, with the game's camera, bodies, effects and model names; the tile
    // renderer's planes with their wide sides and HUD corner moves, which also asks the renderer
    // for the next frame's widths. The frame and the sequence number are the caller's.
    void build_gpu_picture(const PictureSources& from, m3::TileRenderer& tiles, int side_width, int hud_width,
                           GpuPicture& into);

    // The one viewport the builder moves (the game's main view at its priority), and by how much;
    // nothing asks for a move yet.
    static constexpr uint32_t shift_node = 0x800000;
    static constexpr int32_t shift_priority = 3;
    int32_t shift_pixels = 0;

    const m3::ModelNames& names() const { return names_; }

private:
    m3::Real3dSceneBuilder builder_;
    m3::ModelNames names_;
    m3::FrameReader reader_;
    m3::SideFillCache below_cache_, above_cache_;
};

class GamePictures final : public BoardPictures {
public:
    // `software_workers` is the software renderer's row workers (0: its own choice).
    GamePictures(PictureSources from, Shared& shared, const m3::RomSet* rom, int32_t software_workers = 0);
    ~GamePictures() override;

    void start_2d_frame() override;
    void draw_2d_line(unsigned line) override;
    void build_gpu_picture(GpuPicture& into) override;
    std::vector<std::pair<uint32_t, uint32_t>> take_changed_rows() override;
    const uint8_t* texture_sheet() override;
    void draw_soft_picture(std::vector<uint32_t>& pixels, bool whole_quads) override;
    bool redraw_for_widths(int side_width, int hud_width, GpuPicture& into) override;

    const m3::TileRenderer& tile_renderer() const { return tiles_; }
    const m3::Real3dRenderer& software_renderer() const { return soft_; }
    const m3::ModelNames& gpu_names() const { return gpu_.names(); }

private:
    PictureSources from_;
    Shared& shared_;
    m3::TileRenderer tiles_;
    GpuFrameBuilder gpu_;
    m3::Real3dRenderer soft_;
    int drawn_side_ = 0;  // the side width of the last GPU picture built
};
