// qdev tile-render: draws a tile generator memory and its registers through the per-line renderer
// and the frame end, and writes the planes as PNG files.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "m3/state/state.hpp"
#include "m3/tiles/hud_corners.hpp"
#include "m3/tiles/side_fill.hpp"
#include "m3/tiles/tile_frame.hpp"
#include "m3/tiles/tile_memory.hpp"
#include "m3/tiles/tile_renderer.hpp"
#include "qdev/args.hpp"
#include "qdev/qdev.hpp"
#include "render/png_writer.hpp"

namespace {

// Draws one fixed picture of tile memory and registers and saves the result as PNG files. The
// input files are read and checked before the output folder is made, so bad input leaves no new
// folder behind. Each frame resets the renderer, draws its lines from the top down and ends the
// frame, which fills the planes; just the last frame's planes are written. The renderer and the
// two side fill caches are kept from frame to frame, so a higher --frames runs them with what
// earlier frames left in them.
struct Options {
    std::string vram, regs, out, hud;
    int side = 0, hud_width = 0, layer = -1;
    int frames = 1;
};

void table(qdev::OptionTable& t, Options& o) {
    const char* files = "give the memory and the register file";
    t.word("VRAM", "the tile generator's memory", o.vram).required(files);
    t.word("REGS", "its 64 register words (256 bytes)", o.regs).required(files);
    t.value("--out", "DIR", "the folder the pictures go to", o.out).required("--out DIR is needed");
    t.value("--side", "S", "the side width, 0 to 1000", qdev::whole("--side", o.side, 0, 1000));
    t.value("--hud", "FILE", "a HUD corners record (a save state's)", o.hud);
    // The HUD width may be negative: the renderer takes that as 0.
    t.value("--hud-width", "W", "the HUD's width, up to 1000", [&o](const std::string& v) {
        // The sign is taken off before the digits are parsed and put back after the range check,
        // so one limit serves both directions: -5 is kept as -5, while -2000 is refused because
        // 2000 is over 1000.
        const bool negative = !v.empty() && v[0] == '-';
        const auto n = qdev::parse_count(negative ? v.substr(1) : v);
        if (!n || *n > 1000) throw qdev::Refusal("--hud-width takes a whole number from 0 to 1000");
        o.hud_width = negative ? -int(*n) : int(*n);
    });
    t.value("--frames", "N", "frames drawn, 1 to 100000", qdev::whole("--frames", o.frames, 1, 100000));
    // The field stays -1 when the option is not given, which is how the end of the command tells
    // no layer from layer 0.
    t.value("--layer", "L", "also draws layer L (0 to 3) whole", qdev::whole("--layer", o.layer, 0, 3));
}

// Saves one picture and prints its name and size. The height is worked out from the pixel count:
// 262144 pixels at width 512 give 512 rows. The width must not be 0 and should divide the count,
// as the division drops a remainder.
bool write(const std::filesystem::path& dir, const char* name, const std::vector<uint32_t>& pixels, int width) {
    const std::string file = (dir / name).string();
    if (!render::write_png(file, pixels.data(), width, int(pixels.size() / size_t(width)))) {
        std::fprintf(stderr, "tile-render: can't write %s\n", file.c_str());
        return false;
    }
    std::printf("%s (%dx%zu)\n", file.c_str(), width, pixels.size() / size_t(width));
    return true;
}

int tile_render(Options& o) {
    std::vector<uint8_t> vram, regs_file, hud_file;
    if (const std::string why = qdev::read_image(o.vram, m3::tile_memory_size, vram); !why.empty()) {
        std::fprintf(stderr, "tile-render: %s\n", why.c_str());
        return 1;
    }
    if (const std::string why = qdev::read_image(o.regs, 256, regs_file); !why.empty()) {
        std::fprintf(stderr, "tile-render: %s\n", why.c_str());
        return 1;
    }
    // The loop below reads up to byte 4 * 63 + 3 = 255, so all 256 bytes must be there before it
    // runs.
    if (regs_file.size() != 256) {
        std::fprintf(stderr, "tile-render: %s must hold the 64 register words (256 bytes)\n", o.regs.c_str());
        return 1;
    }
    // The registers as the board keeps them: each word's little-endian reading.
    uint32_t regs[64];
    // The bytes 78 56 34 12 become 0x12345678 whatever the host's own byte order. Each byte is
    // widened to uint32_t before its shift, so a top byte of 0x80 or more does not run into the
    // sign of an int.
    for (int k = 0; k < 64; ++k)
        regs[k] = uint32_t(regs_file[4 * k]) | uint32_t(regs_file[4 * k + 1]) << 8 |
                  uint32_t(regs_file[4 * k + 2]) << 16 | uint32_t(regs_file[4 * k + 3]) << 24;
    auto hud = std::make_unique<m3::HudCorners>();
    if (!o.hud.empty()) {
        // The size passed for this file is 16 MiB (16 << 20 = 16777216 bytes).
        if (const std::string why = qdev::read_image(o.hud, 16u << 20, hud_file); !why.empty()) {
            std::fprintf(stderr, "tile-render: %s\n", why.c_str());
            return 1;
        }
        // The loading reports a bad record by throwing; caught here, it becomes a message and exit
        // code 1 like the other input errors.
        try {
            m3::State s(hud_file.data(), hud_file.size());
            hud->save_or_load(s);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tile-render: %s: %s\n", o.hud.c_str(), e.what());
            return 1;
        }
    }
    std::error_code ec;
    // A folder that is already there is no error, so the same --out can be used again. With ec
    // given, a failure is returned and not thrown.
    std::filesystem::create_directories(o.out, ec);
    if (ec) {
        std::fprintf(stderr, "tile-render: can't make %s: %s\n", o.out.c_str(), ec.message().c_str());
        return 1;
    }

    // The view is built on vram's own buffer, so the vector must not be resized or freed while the
    // view is in use.
    const m3::TileView view{vram.data(), vram.size()};
    // A null record tells the renderer there is no HUD record, which differs from passing the
    // freshly made one.
    const m3::HudCorners* record = o.hud.empty() ? nullptr : hud.get();
    m3::TileRenderer renderer;
    renderer.request_side_width(o.side);
    // The request is held to the side width: --side 100 with --hud-width 300 asks for 100. A
    // negative width is below any side and passes through unchanged.
    renderer.request_hud_width(std::min(o.hud_width, o.side));
    auto below = std::make_unique<m3::SideFillCache>(), above = std::make_unique<m3::SideFillCache>();
    m3::TileFrame frame;
    for (int f = 0; f < o.frames; ++f) {
        // The order matters: the reset opens the frame, and the frame end takes the renderer after
        // its last line is drawn.
        renderer.reset_frame();
        for (int y = 0; y < m3::TileRenderer::height; ++y) renderer.render_line(view, regs, y, record);
        m3::end_tile_frame(renderer, *below, *above, regs, o.side, o.hud_width, frame);
    }
    const std::filesystem::path dir(o.out);
    // The && stops at the first picture that can't be written; the later ones are then not tried
    // and the command returns 1.
    bool ok = write(dir, "below.png", frame.below, m3::TileRenderer::width) &&
              write(dir, "above.png", frame.above, m3::TileRenderer::width);
    if (ok && o.side > 0) {
        // Two side widths are added to the normal width, so --side 100 makes these pictures 200
        // pixels wider.
        const int wide = m3::TileRenderer::width + 2 * o.side;
        ok = write(dir, "wide-below.png", frame.wide_below, wide) &&
             write(dir, "wide-above.png", frame.wide_above, wide);
    }
    // This picture comes straight from the memory and registers, not from the renderer, so --side,
    // --frames and the HUD options don't change it.
    if (ok && o.layer >= 0) {
        std::vector<uint32_t> layer;
        m3::draw_whole_layer(view, regs, o.layer, layer);
        const std::string name = "layer-" + std::to_string(o.layer) + ".png";
        ok = write(dir, name.c_str(), layer, 512);
    }
    return ok ? 0 : 1;
}

QDEV_COMMAND("tile-render",
             "draws the tile layers through the per-line renderer and the frame end and writes below.png, above.png "
             "(and wide-below.png, wide-above.png with S > 0, layer-L.png with --layer)",
             Options, table, tile_render);

}  // namespace
