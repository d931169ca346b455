// A board's pictures: see board_pictures.hpp.
#include "run/board_pictures.hpp"

#include "m3/bus/bus.hpp"
#include "m3/tiles/compose.hpp"
#include "m3/tiles/tile_frame.hpp"

#include <algorithm>

PictureSources PictureSources::of(m3::Bus& bus) {
    // Nothing is copied here: the reference, the pointers and the span lead into the bus's own
    // memory, so the bus must outlive the result and every picture made from it.
    return {bus.real3d, m3::TileView{bus.vram, m3::Bus::vram_size}, bus.tile_regs, &bus.tilegen,
            {bus.ram, m3::Bus::ram_size}};
}

GpuFrameBuilder::GpuFrameBuilder(const m3::RomSet* rom) {
    if (rom) names_.load(*rom);
}

void GpuFrameBuilder::build_gpu_picture(const PictureSources& from, m3::TileRenderer& tiles, int side_width,
                                        int hud_width, GpuPicture& into) {
    // A negative width counts as 0, so the scene and the tile planes get the same side width.
    const int s = std::max(side_width, 0);
    // The builder keeps its settings between pictures, so all four are handed over before each
    // build; a new `shift_pixels` takes effect with the next picture.
    builder_.set_extra_width(s);
    builder_.set_shift_node(shift_node);
    builder_.set_shift_priority(shift_priority);
    builder_.set_shift_pixels(shift_pixels);
    m3::build_scene(builder_, from.device, from.ram, names_, reader_, into.scene);
    m3::end_tile_frame(tiles, below_cache_, above_cache_, from.tile_regs, s, hud_width, into.tiles);
}

GamePictures::GamePictures(PictureSources from, Shared& shared, const m3::RomSet* rom, int32_t software_workers)
    : from_(from), shared_(shared), gpu_(rom), soft_(software_workers) {}

GamePictures::~GamePictures() = default;

void GamePictures::start_2d_frame() {
    // Only the GPU picture has sides; the software one is the arcade's own width.
    const bool gpu = shared_.gpu_picture;
    tiles_.request_side_width(gpu ? shared_.side_width.load() : 0);
    tiles_.request_hud_width(gpu ? shared_.hud_width.load() : 0);
    tiles_.reset_frame();
}

void GamePictures::draw_2d_line(unsigned line) {
    tiles_.render_line(from_.tiles, from_.tile_regs, static_cast<int>(line), from_.hud);
}

void GamePictures::build_gpu_picture(GpuPicture& into) {
    gpu_.build_gpu_picture(from_, tiles_, shared_.side_width, shared_.hud_width, into);
    // Taken from the finished picture, since the shared width may have changed by now;
    // `redraw_for_widths` compares against it.
    drawn_side_ = into.tiles.side_width;
}

std::vector<std::pair<uint32_t, uint32_t>> GamePictures::take_changed_rows() { return from_.device.take_dirty_rows(); }

const uint8_t* GamePictures::texture_sheet() { return reinterpret_cast<const uint8_t*>(from_.device.sheet); }

void GamePictures::draw_soft_picture(std::vector<uint32_t>& pixels, bool whole_quads) {
    soft_.whole_quads = whole_quads;
    soft_.render(from_.device);
    pixels.resize(m3::Real3dRenderer::pixels);
    // The planes hold what `draw_2d_line` drew during the frame, so the lines must have been drawn
    // before this call.
    m3::compose_2d(pixels, tiles_.plane(0), tiles_.plane(1), soft_.colour);
}

bool GamePictures::redraw_for_widths(int side_width, int hud_width, GpuPicture& into) {
    // The HUD width is held within 0 and the side width: sides of 64 with a HUD width of 100 give
    // 64, and sides of -5 give 0 for both.
    const int s = std::max(side_width, 0), w = std::max(std::min(s, hud_width), 0);
    // When the last picture and the renderer already have these widths, `into` is left untouched.
    if (s == drawn_side_ && s == tiles_.side_width() && w == tiles_.hud_width()) return false;
    tiles_.request_side_width(s);
    tiles_.request_hud_width(w);
    // Every line is drawn anew from tile memory and registers as they stand now, not as they stood
    // when the guest reached that line.
    tiles_.render_all_lines(from_.tiles, from_.tile_regs, from_.hud);
    gpu_.build_gpu_picture(from_, tiles_, s, hud_width, into);
    drawn_side_ = s;
    return true;
}
