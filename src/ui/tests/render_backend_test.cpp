// The menu's GPU backend on lavapipe under the validation layer (any message fails): the menu's page
// drawn by the GPU against the CPU rasteriser's picture, the frame's passes, scissors, transforms,
// picture loading with premultiplication, the buffer pool, and uploads outside a frame.
#include "src/render/tests/gpu_test_support.hpp"
#include "ui/doc/cpu_raster.hpp"
#include "ui/render_backend.hpp"
#include "ui/test_page.hpp"
#include "support/run_program.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace ui;
namespace fs = std::filesystem;

namespace {

// Owns one texture to draw on and releases it at the end of the scope. It must be declared after
// the device, so that it goes first, and passed by reference, since a copy would release the same
// texture twice.
struct Target {
    gpu::Device* d;
    gpu::Texture* tex = nullptr;
    uint32_t w, h;
    // The fill colour is written as 0xAARRGGBB, which lies in memory as B, G, R, A on a
    // little-endian machine. The default is therefore red 0x20, green 0x30 and blue 0x40.
    Target(gpu::Device* dev, uint32_t width, uint32_t height, uint32_t bgra = 0xFF203040) : d(dev), w(width), h(height) {
        gpu::TextureCreateInfo ti;
        ti.format = gpu::TextureFormat::b8g8r8a8_unorm;
        ti.usage = gpu::texture_usage_sampler | gpu::texture_usage_color_target;
        ti.width = w;
        ti.height = h;
        tex = gpu::create_texture(d, ti);
        std::vector<uint32_t> fill(size_t(w) * h, bgra);
        // The texture starts with known pixels, so a test can tell an untouched pixel from a drawn
        // one.
        gpu_test::upload_texture(d, tex, fill.data(), w, h);
    }
    ~Target() { gpu::release_texture(d, tex); }
    std::vector<uint8_t> read() { return gpu_test::read_texture(d, tex, w, h); }  // B, G, R, A
};

// One frame: the body runs between BeginFrame and EndFrame, then the buffer is submitted and waited for.
template <class F>
void frame(gpu::Device* d, RenderInterface_SDL_GPU& r, Target& t, F body) {
    // The fence is waited for before returning, so the caller can read the target or the counters
    // straight away. EndFrame has to come before the submit, as it closes what is recorded into
    // this buffer.
    gpu::CommandBuffer* cb = gpu::acquire_command_buffer(d);
    r.BeginFrame(cb, t.tex, t.w, t.h);
    body();
    r.EndFrame();
    gpu::Fence* f = gpu::submit_command_buffer_and_acquire_fence(cb);
    gpu::wait_for_fences(d, true, &f, 1);
    gpu::release_fence(d, f);
}

// Two triangles share the diagonal from the top left to the bottom right corner. The caller owns
// the handle and has to release it.
doc::GeometryHandle quad(doc::RenderInterface& r, float x0, float y0, float x1, float y1, uint8_t cr, uint8_t cg,
                         uint8_t cb, uint8_t ca = 255) {
    doc::Vertex v[4] = {{x0, y0, cr, cg, cb, ca, 0, 0}, {x1, y0, cr, cg, cb, ca, 1, 0}, {x1, y1, cr, cg, cb, ca, 1, 1},
                        {x0, y1, cr, cg, cb, ca, 0, 1}};
    int i[6] = {0, 1, 2, 0, 2, 3};
    return r.compile_geometry(v, i);
}

// Reorders the B, G, R bytes into 0xRRGGBB and leaves alpha out. The width is needed to find the
// start of a row, and there is no range check on x and y.
uint32_t px(const std::vector<uint8_t>& bgra, uint32_t w, uint32_t x, uint32_t y) {
    const uint8_t* p = &bgra[(size_t(y) * w + x) * 4];
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];  // 0xRRGGBB
}

TEST(RenderBackend, PageMatchesTheCpuPicture) {
    gpu_test::ValidatedDevice dev;
    ASSERT_TRUE(dev.get());
    const int w = 640, h = 360;
    Target t(dev.get(), w, h, 0xFF203040);
    // The menu takes ownership of the backend below, so a plain pointer is kept for the frame and
    // its counters. It is last used before stop_menu_ui.
    auto backend = std::make_unique<RenderInterface_SDL_GPU>(dev.get(), nullptr);
    RenderInterface_SDL_GPU* r = backend.get();
    ASSERT_TRUE(r->has_pipelines());
    Menu menu;
    ASSERT_TRUE(menu.start_menu_ui(std::move(backend), nullptr, w, h)) << menu.error;
    // The page is laid out for a height of 720, so 360 / 720 gives a ratio of 0.5. The second menu
    // gets the same ratio, or the two pictures could not match.
    menu.ui.dp_ratio = float(h) / 720;
    menu.ui.context->set_density_independent_pixel_ratio(menu.ui.dp_ratio);
    ASSERT_TRUE(fill_test_page(menu, "rows", 17));
    frame(dev.get(), *r, t, [&] {
        // Both menus are updated with the same time, 0.4, so anything that moves with time stands
        // at the same point in both pictures.
        menu.ui.context->update(0.4);
        menu.ui.context->render();
    });
    std::vector<uint8_t> gpu_px = t.read();
    EXPECT_EQ(r->stats().render_passes, 1u);

    // The same page through the CPU rasteriser, in a menu of its own.
    auto cpu_backend = std::make_unique<doc::CpuRaster>(w, h);
    doc::CpuRaster* cpu = cpu_backend.get();
    menu.stop_menu_ui();
    Menu other;
    ASSERT_TRUE(other.start_menu_ui(std::move(cpu_backend), nullptr, w, h));
    other.ui.dp_ratio = float(h) / 720;
    other.ui.context->set_density_independent_pixel_ratio(other.ui.dp_ratio);
    ASSERT_TRUE(fill_test_page(other, "rows", 17));
    // The same colour the GPU target was filled with, so the parts of the page that let the
    // background through agree as well.
    cpu->clear(0x20, 0x30, 0x40, 0xff);
    other.ui.context->update(0.4);
    other.ui.context->render();
    int differing = 0;
    for (int i = 0; i < w * h; ++i) {
        const uint8_t* g = &gpu_px[size_t(i) * 4];
        const uint8_t* c = &cpu->pixels()[size_t(i) * 4];
        // The GPU's bytes are B, G, R, A and the rasteriser's are R, G, B, A, hence index 2
        // against index 0. The largest difference of the three colours decides; alpha is not
        // compared.
        int d = std::max({std::abs(g[2] - c[0]), std::abs(g[1] - c[1]), std::abs(g[0] - c[2])});
        if (d > 12) ++differing;
    }
    // Up to 640 * 360 / 200 = 1152 pixels, half a percent, may differ by more than 12 steps, which
    // leaves room for edges and text to be smoothed a little differently.
    EXPECT_LT(differing, w * h / 200) << differing << " pixels differ";
    RecordProperty("differing_pixels", differing);
}

TEST(RenderBackend, OneCopyPassThenOneRenderPassWithDrawsInOrder) {
    gpu_test::ValidatedDevice dev;
    RenderInterface_SDL_GPU r(dev.get(), nullptr);
    Target t(dev.get(), 32, 16);
    frame(dev.get(), r, t, [&] {
        doc::GeometryHandle a = quad(r, 0, 0, 32, 16, 255, 0, 0);
        r.render_geometry(a, 0, 0, 0);
        // The second quad needs an upload after the first draw has been asked for. The counters
        // below expect one copy pass and one render pass, so uploads have to be gathered ahead of
        // all the draws.
        doc::GeometryHandle b = quad(r, 0, 0, 16, 16, 0, 255, 0);  // compiled between two draws
        r.render_geometry(b, 0, 0, 0);
        // The geometry is released before the frame ends, yet both draws must still find their
        // buffers when the work runs.
        r.release_geometry(a);
        r.release_geometry(b);
    });
    EXPECT_EQ(r.stats().copy_passes, 1u);
    EXPECT_EQ(r.stats().render_passes, 1u);
    EXPECT_EQ(r.stats().draws, 2u);
    auto p = t.read();
    // The green quad covers the left half and was drawn second, so it wins at x = 4; at x = 24 the
    // red one beneath is left.
    EXPECT_EQ(px(p, 32, 4, 8), 0x00ff00u);
    EXPECT_EQ(px(p, 32, 24, 8), 0xff0000u);
    r.Shutdown();
}

TEST(RenderBackend, ScissorEnableDisableEnableReusesTheRegion) {
    gpu_test::ValidatedDevice dev;
    RenderInterface_SDL_GPU r(dev.get(), nullptr);
    Target t(dev.get(), 40, 20, 0xFF000000);
    frame(dev.get(), r, t, [&] {
        doc::GeometryHandle full = quad(r, 0, 0, 40, 20, 255, 0, 0);
        doc::GeometryHandle corner = quad(r, 0, 0, 4, 4, 0, 0, 255);
        doc::GeometryHandle green = quad(r, 0, 0, 40, 20, 0, 255, 0);
        r.enable_scissor_region(true);
        r.set_scissor_region({10, 5, 20, 15});
        r.render_geometry(full, 0, 0, 0);
        // The small blue quad lies wholly outside the region, so it shows up only if switching the
        // scissor off really takes effect.
        r.enable_scissor_region(false);
        r.render_geometry(corner, 0, 0, 0);
        // The region is not set again here: enabling must bring back the one given earlier.
        r.enable_scissor_region(true);
        r.render_geometry(green, 0, 0, 0);
        for (auto g : {full, corner, green}) r.release_geometry(g);
    });
    auto p = t.read();
    EXPECT_EQ(px(p, 40, 15, 10), 0x00ff00u);  // inside the region: the last draw
    EXPECT_EQ(px(p, 40, 1, 1), 0x0000ffu);    // the full frame while disabled
    // Both large quads cover this pixel, so black here proves that each of them was clipped.
    EXPECT_EQ(px(p, 40, 30, 10), 0x000000u);  // outside: untouched
    r.Shutdown();
}

TEST(RenderBackend, TransformWithAndWithoutAMatrix) {
    gpu_test::ValidatedDevice dev;
    RenderInterface_SDL_GPU r(dev.get(), nullptr);
    Target t(dev.get(), 40, 20, 0xFF000000);
    doc::Matrix4 m = doc::Matrix4::translate(20, 0);
    frame(dev.get(), r, t, [&] {
        doc::GeometryHandle g = quad(r, 0, 0, 4, 4, 255, 255, 255);
        // The same geometry is drawn twice in one frame, before and after the matrix is set, so
        // each draw has to keep the transform that held when it was asked for.
        r.render_geometry(g, 2, 2, 0);  // window pixels: at 2..6
        r.set_transform(&m);
        r.render_geometry(g, 2, 2, 0);  // the translation first, then the matrix: at 22..26
        r.release_geometry(g);
    });
    auto p = t.read();
    EXPECT_EQ(px(p, 40, 3, 3), 0xffffffu);
    EXPECT_EQ(px(p, 40, 23, 3), 0xffffffu);
    EXPECT_EQ(px(p, 40, 12, 3), 0x000000u);
    const float* now = r.transform_now();
    // The projection maps 40 pixels onto the range -1 to 1, a scale of 2 / 40 = 0.05. Element 12
    // holds the shift in x: 0.05 * 20 - 1 = 0. The offset of 2 given to render_geometry is not
    // part of this matrix.
    EXPECT_FLOAT_EQ(now[0], 2.0f / 40);
    EXPECT_FLOAT_EQ(now[12], 2.0f / 40 * 20 - 1);
    r.Shutdown();
}

TEST(RenderBackend, PicturesArePremultipliedAndPngSignatureAloneGoesToTheBmpLoader) {
    gpu_test::ValidatedDevice dev;
    RenderInterface_SDL_GPU r(dev.get(), nullptr);
    // The file interface is a global pointer to this local object, so it is set back to null
    // before the test ends.
    AssetFiles files;
    doc::set_file_interface(&files);
    fs::path dir = fs::temp_directory_path() / ("ui-backend-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // Two straight-alpha pixels. The first has half alpha, so its red becomes 255 * 128 / 255 =
    // 128; the second has alpha 0, so its colour must vanish altogether.
    std::vector<uint8_t> two = {255, 0, 0, 128, 10, 20, 30, 0};
    ASSERT_TRUE(doc::write_png_file((dir / "two.png").string(), 2, 1, [&] {
        // write_png_file takes premultiplied pixels: give it the straight ones it will write back.
        return std::vector<uint8_t>{128, 0, 0, 128, 0, 0, 0, 0};
    }()));
    int w = 0, h = 0;
    doc::TextureHandle tex = r.load_texture(w, h, (dir / "two.png").string());
    ASSERT_NE(tex, 0u);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    // The texture handle is the texture's address as a number, which lets the test read back what
    // was uploaded. The red value comes first here, unlike in the frame targets.
    auto back = gpu_test::read_texture(dev.get(), reinterpret_cast<gpu::Texture*>(tex), 2, 1);
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.end()), (std::vector<uint8_t>{128, 0, 0, 128, 0, 0, 0, 0}));
    std::vector<uint8_t> direct = two;
    // The same two pixels go through the helper directly, so an error in the arithmetic can be
    // told from one in loading.
    premultiply(direct);
    EXPECT_EQ(direct, (std::vector<uint8_t>{128, 0, 0, 128, 0, 0, 0, 0}));
    r.release_texture(tex);

    // This holds seven of the eight bytes of a PNG signature, one short of being taken for a PNG.
    // The stream is a temporary, so the file is written and closed before the next line loads it.
    std::ofstream(dir / "short.png", std::ios::binary) << std::string("\x89PNG\r\n\x1a", 7);
    EXPECT_EQ(r.load_texture(w, h, (dir / "short.png").string()), 0u);
    // An opaque green picture of 3 by 2, whose unequal sides would show a swapped width and
    // height.
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 3, 2, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_FillRect(s, nullptr, 0xFF00FF00);
    ASSERT_EQ(SDL_SaveBMP(s, (dir / "pic.bmp").c_str()), 0);
    SDL_FreeSurface(s);
    tex = r.load_texture(w, h, (dir / "pic.bmp").string());
    ASSERT_NE(tex, 0u);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    back = gpu_test::read_texture(dev.get(), reinterpret_cast<gpu::Texture*>(tex), 3, 2);
    // Green is the second byte in both RGBA and BGRA, so its value does not depend on the channel
    // order.
    EXPECT_EQ(back[0], 0);
    EXPECT_EQ(back[1], 255);
    r.release_texture(tex);
    Target t(dev.get(), 4, 4);
    frame(dev.get(), r, t, [] {});  // the queued releases run
    r.Shutdown();
    doc::set_file_interface(nullptr);
    fs::remove_all(dir);
}

// Pictures beside a shared save are anyone's: a file over 16 MiB, or a header saying more than 4096
// pixels a side, is refused by both loaders before anything is allocated for its pixels.
TEST(RenderBackend, BothLoadersRefuseHugePictures) {
    gpu_test::ValidatedDevice dev;
    RenderInterface_SDL_GPU r(dev.get(), nullptr);
    doc::CpuRaster cpu(4, 4);
    AssetFiles files;
    doc::set_file_interface(&files);
    // The folder is joined to the names without a separator, both in the script and below, so it
    // has to end in one.
    const std::string dir = testsupport::fresh_folder("huge-pictures");
    // PNGs of any declared size from a tiny stream, and a BMP header, made by python3 itself.
    auto made = testsupport::run_program({"/usr/bin/python3", "-c", R"(
import struct, sys, zlib
def png(path, w, h, pad=0):
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    rows = zlib.compress(b'\0' * (1 + w) * min(h, 1))
    data = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 0, 0, 0, 0))
    data += chunk(b'IDAT', rows) + chunk(b'IEND', b'') + b'\0' * pad
    open(path, 'wb').write(data)
d = sys.argv[1]
png(d + 'side-4096.png', 4096, 1)
png(d + 'side-4097.png', 4097, 1)
png(d + 'huge.png', 60000, 60000)
png(d + 'long.png', 2, 1, pad=16 << 20)
bmp = b'BM' + struct.pack('<IHHI', 54, 0, 0, 54) + struct.pack('<IiiHHIIiiII', 40, 60000, 60000, 1, 32, 0, 0, 0, 0, 0, 0)
open(d + 'huge.bmp', 'wb').write(bmp)
)", dir});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    struct Case {
        const char* name;
        bool loads;
    };
    // The limit is inclusive: 4096 loads and 4097 does not. Both files have a complete single row,
    // so the width is the one thing that can make the second fail.
    const Case cases[] = {{"side-4096.png", true}, {"side-4097.png", false}, {"huge.png", false},
                          {"long.png", false},     {"huge.bmp", false}};
    for (const Case& c : cases) {
        int w = 0, h = 0;
        doc::TextureHandle gpu_tex = r.load_texture(w, h, dir + c.name);
        EXPECT_EQ(gpu_tex != 0, c.loads) << c.name << " (GPU)";
        // A refused picture gives handle 0, which has nothing to release.
        if (gpu_tex) r.release_texture(gpu_tex);
        doc::TextureHandle cpu_tex = cpu.load_texture(w, h, dir + c.name);
        // The rasteriser is expected to load PNG names alone. Among these cases that leaves
        // side-4096.png, the same one the GPU loader takes.
        EXPECT_EQ(cpu_tex != 0, c.loads && std::string(c.name).find(".png") != std::string::npos) << c.name << " (CPU)";
        if (cpu_tex) cpu.release_texture(cpu_tex);
    }
    Target t(dev.get(), 4, 4);
    frame(dev.get(), r, t, [] {});
    r.Shutdown();
    doc::set_file_interface(nullptr);
}

TEST(RenderBackend, BufferPoolReusesBySizeAndUsage) {
    gpu_test::ValidatedDevice dev;
    RenderInterface_SDL_GPU r(dev.get(), nullptr);
    Target t(dev.get(), 8, 8);
    doc::GeometryHandle a = 0;
    frame(dev.get(), r, t, [&] { a = quad(r, 0, 0, 8, 8, 1, 2, 3); });
    // One quad takes two buffers, one for its vertices and one for its indices.
    ASSERT_EQ(r.pool_size(), 2u);
    const auto* vb = r.pool_entry(0)->buffer;
    const auto* ib = r.pool_entry(1)->buffer;
    // The release gets a frame of its own, so the buffers are free again by the time the next
    // frame asks for some.
    frame(dev.get(), r, t, [&] { r.release_geometry(a); });
    doc::GeometryHandle b = 0, c = 0;
    frame(dev.get(), r, t, [&] {
        // The coordinates differ, but four vertices and six indices need the same number of bytes
        // as before, and size is what the pool goes by.
        b = quad(r, 0, 0, 4, 4, 1, 2, 3);  // the same size: the same buffers
        // Five vertices and nine indices fit neither of the free buffers, so the pool has to grow
        // by two.
        doc::Vertex v[5] = {};
        int i[9] = {0, 1, 2, 0, 2, 3, 0, 3, 4};
        c = r.compile_geometry(v, i);  // larger: new ones
    });
    // A geometry handle is the address of its CompiledGeometry. Neither of the two has been
    // released yet, so both can be looked into here.
    auto* gb = reinterpret_cast<RenderInterface_SDL_GPU::CompiledGeometry*>(b);
    auto* gc = reinterpret_cast<RenderInterface_SDL_GPU::CompiledGeometry*>(c);
    // The pool is kept in order of size, not of creation, so the first entry need not be the
    // vertex buffer. Either assignment counts as reuse.
    EXPECT_TRUE((gb->vertices->buffer == vb && gb->indices->buffer == ib) ||
                (gb->vertices->buffer == ib && gb->indices->buffer == vb));
    EXPECT_NE(gc->vertices->buffer, vb);
    EXPECT_EQ(r.pool_size(), 4u);
    // Entries must stay in ascending order of size after the new ones are put in; equal sizes may
    // stand side by side.
    for (size_t i = 1; i < r.pool_size(); ++i) EXPECT_LE(r.pool_entry(i - 1)->size, r.pool_entry(i)->size);
    frame(dev.get(), r, t, [&] {
        r.release_geometry(b);
        r.release_geometry(c);
    });
    r.Shutdown();
}

TEST(RenderBackend, GeometryOutsideAFrameUploadsOnItsOwnAndShutdownDrawsNothing) {
    gpu_test::ValidatedDevice dev;
    RenderInterface_SDL_GPU r(dev.get(), nullptr);
    Target t(dev.get(), 16, 16, 0xFF000000);
    doc::GeometryHandle before = quad(r, 0, 0, 8, 16, 255, 0, 0);  // no frame yet
    ASSERT_NE(before, 0u);
    frame(dev.get(), r, t, [&] { r.render_geometry(before, 0, 0, 0); });
    doc::GeometryHandle after = quad(r, 8, 0, 16, 16, 0, 0, 255);  // the frame's buffer is submitted
    ASSERT_NE(after, 0u);
    // One upload for the quad made before the first frame and one for the quad made after it:
    // neither could join a frame's command buffer.
    EXPECT_EQ(r.stats().own_uploads, 2u);
    frame(dev.get(), r, t, [&] { r.render_geometry(after, 0, 0, 0); });
    auto p = t.read();
    // The red half comes from the first frame and is still there after the second, so beginning a
    // frame keeps what the target already holds.
    EXPECT_EQ(px(p, 16, 2, 8), 0xff0000u);
    EXPECT_EQ(px(p, 16, 12, 8), 0x0000ffu);
    // The draw is asked for, then its geometry is released, then the backend is shut down. The
    // draw must be dropped and counted as skipped, not run with buffers that are gone.
    r.render_geometry(after, 0, 0, 0);  // queued with no frame to come
    r.release_geometry(before);
    r.release_geometry(after);
    r.Shutdown();
    EXPECT_EQ(r.stats().skipped_draws, 1u);
}

TEST(RenderBackend, WithoutPipelinesDrawsAreSkipped) {
    gpu_test::ValidatedDevice dev;
    // The override has to be in place before the constructor runs, since that is where the
    // pipelines are made. It is set back to 0 right afterwards, and the backend stays without
    // pipelines.
    gpu::override_shader_formats(dev.get(), gpu::shader_format_dxbc);  // a format the table has no code for
    RenderInterface_SDL_GPU r(dev.get(), nullptr);
    gpu::override_shader_formats(dev.get(), 0);
    EXPECT_FALSE(r.has_pipelines());
    Target t(dev.get(), 8, 8, 0xFF000000);
    frame(dev.get(), r, t, [&] {
        doc::GeometryHandle g = quad(r, 0, 0, 8, 8, 255, 255, 255);
        r.render_geometry(g, 0, 0, 0);
        r.release_geometry(g);
    });
    // The frame still runs to its end: the draw moves from one counter to the other and the target
    // keeps its black fill.
    EXPECT_EQ(r.stats().draws, 0u);
    EXPECT_EQ(r.stats().skipped_draws, 1u);
    EXPECT_EQ(px(t.read(), 8, 4, 4), 0x000000u);
    r.Shutdown();
}

}  // namespace

namespace {

// Edges exactly through pixel centres: both rasterisers must give every such pixel to the same triangle.
TEST(RenderBackend, CpuRasteriserFollowsTheGpuFillRule) {
    gpu_test::ValidatedDevice dev;
    RenderInterface_SDL_GPU r(dev.get(), nullptr);
    doc::CpuRaster cpu(24, 16);
    cpu.clear(0, 0, 0, 255);
    Target t(dev.get(), 24, 16, 0xFF000000);
    // The first two triangles share a diagonal through pixel centres, for example (3.5, 9.5), and
    // so do the next two; the last has slanted edges on all sides. Each has its own red value, so
    // a pixel shows which triangle it was given to.
    struct Tri {
        float x0, y0, x1, y1, x2, y2;
        uint8_t c;
    } tris[] = {
        {2.5f, 2.5f, 10.5f, 2.5f, 2.5f, 10.5f, 60},    {10.5f, 2.5f, 10.5f, 10.5f, 2.5f, 10.5f, 120},
        {12.5f, 1.5f, 20.5f, 1.5f, 12.5f, 9.5f, 200}, {12.5f, 9.5f, 20.5f, 1.5f, 20.5f, 9.5f, 90},
        {1.5f, 12.5f, 22.5f, 11.5f, 12.0f, 15.5f, 250},
    };
    // Taking the base interface lets both backends receive exactly the same calls with the same
    // vertices.
    auto draw = [&](doc::RenderInterface& ri) {
        for (auto& k : tris) {
            doc::Vertex v[3] = {{k.x0, k.y0, k.c, 0, 0, 255, 0, 0}, {k.x1, k.y1, k.c, 0, 0, 255, 0, 0},
                                {k.x2, k.y2, k.c, 0, 0, 255, 0, 0}};
            int i[3] = {0, 1, 2};
            doc::GeometryHandle g = ri.compile_geometry(v, i);
            ri.render_geometry(g, 0, 0, 0);
            ri.release_geometry(g);
        }
    };
    draw(cpu);
    // The rasteriser was called without a frame, while the GPU's draws have to stand between
    // BeginFrame and EndFrame.
    frame(dev.get(), r, t, [&] { draw(r); });
    auto p = t.read();
    // Red is byte 2 on the GPU and byte 0 in the rasteriser. All pixels are compared with no
    // tolerance, the uncovered ones too, since both pictures start black.
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 24; ++x)
            EXPECT_EQ(p[(y * 24 + x) * 4 + 2], cpu.pixels()[(y * 24 + x) * 4]) << "at " << x << "," << y;
    r.Shutdown();
}

}  // namespace
