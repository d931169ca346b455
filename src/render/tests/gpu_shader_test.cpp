// The scene programs' texel, depth and translucency rules on single polygons that cover the
// picture, each sampling one known point of the texture sheet, read back through the whole frame.
#include "render/gpu_renderer.hpp"

#include "render/tests/gpu_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using Scene = m3::Real3dScene;

struct Cover {
    float colour[4] = {1, 1, 1, 1};
    float u = 0.5f, v = 0.5f;  // the same on every corner: every pixel samples one point
    float z = -5;
    int format = 0;
    uint8_t textured = 1, contour = 0, texture_alpha = 0, not_opaque = 0, marked = 0, wrap_u = 0;
    int16_t viewport = 0;
};

void add(Scene& s, const Cover& c) {
    Scene::Polygon p;
    for (int i = 0; i < 4; i++) p.colour[i] = c.colour[i];
    p.viewport = c.viewport;
    p.first_vertex = int32_t(s.vertices.size());
    p.vertex_count = 3;
    p.h6_10 = c.textured;
    p.h6_31_not7 = c.contour;
    p.h6_low3 = c.texture_alpha;
    p.not_opaque = c.not_opaque;
    p.h6_3 = c.marked;
    p.texture_format = c.format;
    p.texture_width = p.texture_height = 32;
    p.wrap_u = c.wrap_u;
    p.mip_levels = 0;  // level 0 at any distance
    s.polygons.push_back(p);
    for (auto [x, y] : {std::pair{-100.0f, -100.0f}, {100.0f, -100.0f}, {0.0f, 100.0f}}) {
        Scene::Vertex v;
        v.x = x, v.y = y, v.z = c.z, v.u = c.u, v.v = c.v;
        s.vertices.push_back(v);
    }
}

Scene scene_of(std::vector<Cover> covers) {
    Scene s;
    for (int i = 0; i < 2; i++) {
        Scene::Viewport v;
        v.width = 496, v.height = 384, v.left = -1, v.right = 1, v.bottom = -1, v.top = 1;
        s.viewports.push_back(v);
    }
    for (const Cover& c : covers) add(s, c);
    return s;
}

struct Sheet {
    std::vector<uint16_t> texels = std::vector<uint16_t>(2048 * 2048);
    void fill(uint16_t t) { std::fill(texels.begin(), texels.begin() + 32 * 2048, t); }
};

class GpuShader : public testing::Test {
protected:
    gpu_test::ValidatedDevice dev;
    GpuRenderer r;
    Sheet sheet;
    int64_t source = 0;
    void SetUp() override { ASSERT_TRUE(setup_picture_pipelines(r, dev.gpu, 1, 0)) << r.error; }
    void TearDown() override { destroy_gpu_renderer(r); }
    uint32_t centre(const Scene& s) {
        std::vector<uint32_t> px;
        submit_picture_passes(r, s, sheet.texels.data(), sheet.texels.size(), ++source, &px);  // sheet sent whole
        return px.empty() ? 0xDEADBEEF : px[192 * 496 + 248];
    }
};

TEST_F(GpuShader, TexelFormatsDecodeAndKeyedWhiteIsTransparent) {
    struct Case {
        int format;
        uint16_t texel;
        uint8_t contour;
        uint32_t want;  // 0: the texel was discarded, nothing drawn
    };
    const Case cases[] = {
        {0, 0x7FFF, 0, 0xFFFFFFFF}, {0, 0x8000, 1, 0},          {0, 0x8000, 0, 0xFF000000}, {0, 0x7C00, 0, 0xFFFF0000},
        {7, 0xF00F, 1, 0xFFFF0000}, {7, 0x0F0F, 1, 0xFF00FF00}, {1, 0x00F8, 1, 0xFF888888}, {2, 0x008F, 1, 0xFF888888},
        {3, 0xF800, 1, 0xFF888888}, {4, 0x8F00, 1, 0xFF888888}, {1, 0x001F, 1, 0},
        {5, 0x00FF, 1, 0},          {5, 0x0080, 1, 0xFF808080}, {6, 0xFF00, 1, 0},          {6, 0x80FF, 1, 0xFF808080},
        {8, 0x000F, 1, 0},          {9, 0x00F0, 1, 0},          {10, 0x0F00, 1, 0},         {11, 0xF000, 1, 0},
        {11, 0x8000, 1, 0xFF888888},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << ", texel 0x" << std::hex << c.texel);
        sheet.fill(c.texel);
        Cover cover;
        cover.format = c.format;
        cover.contour = c.contour;
        EXPECT_EQ(centre(scene_of({cover})), c.want);
    }
}

TEST_F(GpuShader, WrapModesPickTheirTaps) {
    // Texel 31 of row 0 red, texel 0 blue: u = -0.25 sits a quarter of the way from 31 to 0.
    sheet.fill(0);
    sheet.texels[31] = 0x7C00;
    sheet.texels[0] = 0x001F;
    sheet.texels[2048] = 0x001F;  // row 1 too, as v's second tap (weight 0)
    sheet.texels[2048 + 31] = 0x7C00;
    Cover wrap;
    wrap.u = -0.25f;
    wrap.v = 0.5f;
    EXPECT_EQ(centre(scene_of({wrap})), 0xFFBF003Fu);  // 192/256 of red, 64/256 of blue
    wrap.wrap_u = 1;  // clamped: both taps on the last texel
    EXPECT_EQ(centre(scene_of({wrap})), 0xFFFF0000u);
}

TEST_F(GpuShader, MarkedPolygonsWinTiesInDepth) {
    sheet.fill(0x7FFF);
    Cover green, red;
    green.colour[0] = 0, green.colour[2] = 0;
    red.colour[1] = 0, red.colour[2] = 0;
    red.viewport = 1;  // drawn after green (another stretch)
    EXPECT_EQ(centre(scene_of({green, red})), 0xFFFF0000u);  // an equal depth passes: the later one
    green.marked = 1;
    EXPECT_EQ(centre(scene_of({green, red})), 0xFF00FF00u);
}

TEST_F(GpuShader, TranslucentFragmentsAndTheOpaquePassesShare) {
    sheet.fill(0x7FFF);
    Cover under;  // opaque white
    Cover glass;
    glass.not_opaque = 1;
    glass.colour[0] = 0, glass.colour[1] = 0;
    glass.z = -4;             // nearer: translucent fragments must be in front of the opaque depth
    glass.colour[3] = 0.03f;  // too faint: discarded
    EXPECT_EQ(centre(scene_of({under, glass})), 0xFFFFFFFFu);
    glass.colour[3] = 0.5f;  // blue, half over white
    // The layer keeps alpha 128/255, so 127/255 of the white shows through.
    EXPECT_EQ(centre(scene_of({under, glass})), 0xFF7F7FFFu);
    glass.z = -5;  // at the opaque depth: behind it
    EXPECT_EQ(centre(scene_of({under, glass})), 0xFFFFFFFFu);

    // Texture alpha: a fully opaque texel is the opaque pass's, a clear one nobody's.
    Cover cut;
    cut.texture_alpha = 1;
    EXPECT_EQ(centre(scene_of({cut})), 0xFFFFFFFFu);
    sheet.fill(0x8000);
    EXPECT_EQ(centre(scene_of({cut})), 0u);
}

TEST_F(GpuShader, LightAndFog) {
    sheet.fill(0x7FFF);
    Scene s = scene_of({Cover{}});
    s.polygons[0].not_h6_16 = 1;  // lit
    for (auto& v : s.vertices) v.nz = 1;
    Scene::Viewport& v = s.viewports[0];
    v.dir_z = 1, v.w7_level = 0.5f, v.w36_b1 = 0.25f;  // sun straight on at half strength, a quarter ambient
    EXPECT_EQ(centre(s), 0xFFBFBFBFu);                  // 0.75 of white
    s.polygons[0].h1_5 = 1;                             // the vertex shade instead of the sun's angle
    for (auto& vx : s.vertices) vx.shade = 0.5f;
    EXPECT_EQ(centre(s), 0xFF808080u);  // 0.5
    // Fog halfway to red: a fog factor 1, starting at 0.5 with no growth over distance.
    s.polygons[0].h6_11 = 1;
    v.w37_lo = 0.5f;
    v.tint_r = 1;
    EXPECT_EQ(centre(s), 0xFFBF4040u);  // (0.5 + 1) / 2 red, 0.25 green and blue
}

// Mean value coordinates of a point in a polygon of four corners (all at one depth), in double.
double mean_value(const double (&x)[4], const double (&y)[4], const double (&value)[4], double px, double py) {
    double vx[4], vy[4], r[4], t[4], sum = 0, total = 0;
    for (int i = 0; i < 4; i++) vx[i] = x[i] - px, vy[i] = y[i] - py, r[i] = std::hypot(vx[i], vy[i]);
    for (int i = 0; i < 4; i++) {
        const int j = (i + 1) % 4;
        t[i] = (r[i] * r[j] - (vx[i] * vx[j] + vy[i] * vy[j])) / (vx[i] * vy[j] - vx[j] * vy[i]);
    }
    for (int i = 0; i < 4; i++) {
        const double w = (t[(i + 3) % 4] + t[i]) / r[i];
        sum += w * value[i];
        total += w;
    }
    return sum / total;
}

// A square whose shade is 1 at one corner only: drawn whole, its middle takes the mean of the four
// corners; split into two triangles along the diagonal of the dark corners, it is dark there.
TEST_F(GpuShader, WholeQuadsInterpolateOverAllFourCorners) {
    Scene s = scene_of({});
    Scene::Viewport& v = s.viewports[0];
    v.w7_level = 1;  // the shade as it is, no ambient
    Scene::Polygon p;
    p.colour[0] = p.colour[1] = p.colour[2] = p.colour[3] = 1;
    p.not_h6_16 = 1, p.h1_5 = 1;  // lit by the vertex shade
    p.vertex_count = 4;
    s.polygons.push_back(p);
    for (auto [x, y, shade] : {std::tuple{-1.0f, -1.0f, 0.0f}, {1.0f, -1.0f, 0.0f}, {1.0f, 1.0f, 0.0f}, {-1.0f, 1.0f, 1.0f}}) {
        Scene::Vertex c;
        c.x = x, c.y = y, c.z = -5, c.shade = shade;
        s.vertices.push_back(c);
    }
    for (bool quads : {false, true}) {
        SCOPED_TRACE(quads ? "whole" : "two triangles");
        r.whole_quads = quads;
        const uint32_t grey = centre(s) & 0xFF;
        if (quads) {
            // The corners 49.6 pixels either side of (248, 192), y down; the pixel's centre.
            const double x[4] = {198.4, 297.6, 297.6, 198.4}, y[4] = {241.6, 241.6, 142.4, 142.4};
            const double shade[4] = {0, 0, 0, 1};
            EXPECT_NEAR(double(grey), mean_value(x, y, shade, 248.5, 192.5) * 255, 1);
            ASSERT_EQ(r.quad_bytes, 192u);
            EXPECT_EQ(r.layer_groups[0].opaque[0].kind, 2);  // convex and in front: drawn at its depth bound
        } else {
            EXPECT_LE(grey, 1u);
        }
    }
}

}  // namespace
