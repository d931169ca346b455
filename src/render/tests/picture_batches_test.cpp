// The batch builder on the CPU: its records byte for byte against the programs' layout written out
// from the field tables, the program kinds with whole quads off and on, the depth bound, the drawing
// order inside a stretch, the layer lists, the groups of a priority, the batch-kinds switch (in a
// child process, as the switch is read once), and the generator's scenes.
#include "render/gpu_renderer.hpp"
#include "render/shader_code.hpp"

#include "m3/real3d/scene_builder.hpp"
#include "m3/real3d/tests/scene_expect.hpp"
#include "m3/real3d/tests/scene_fixtures.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <map>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Scene = m3::Real3dScene;

// Little-endian writer for the expected record bytes.
struct Bytes {
    std::vector<uint8_t> b;
    void u32(uint32_t v) {
        for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
    }
    void f32(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        u32(v);
    }
};

Scene::Viewport full_viewport() {
    Scene::Viewport v;
    v.x = 0, v.y = 0, v.width = 496, v.height = 384;
    v.left = -1, v.right = 1, v.bottom = -0.774f, v.top = 0.774f;
    return v;
}

// A scene of one viewport; polygons are added with their corners.
struct SceneMaker {
    Scene scene;
    SceneMaker() { scene.viewports.push_back(full_viewport()); }
    Scene::Polygon& add(std::vector<Scene::Vertex> corners, int viewport = 0, int priority = 0) {
        Scene::Polygon p;
        p.viewport = int16_t(viewport);
        p.priority = priority;
        p.first_vertex = int32_t(scene.vertices.size());
        p.vertex_count = uint8_t(corners.size());
        for (auto& c : corners) scene.vertices.push_back(c);
        scene.polygons.push_back(p);
        return scene.polygons.back();
    }
    Scene::Polygon& triangle(int viewport = 0, int priority = 0) {
        return add({{-1, -1, -5}, {1, -1, -5}, {0, 1, -5}}, viewport, priority);
    }
};

Scene::Vertex corner(float x, float y, float z, float shade = 0) {
    Scene::Vertex v;
    v.x = x, v.y = y, v.z = z, v.shade = shade;
    return v;
}

// A square facing the camera whose shading doesn't vary linearly (so it is no flat quad); its last
// corner may be moved nearer along its line of sight, which keeps the projected square.
std::vector<Scene::Vertex> square(float z, float near_z = 0) {
    const float k = near_z ? near_z / z : 1;
    return {corner(-1, -1, z, 0), corner(1, -1, z, 0), corner(1, 1, z, 0), corner(-k, k, z * k, 1)};
}

TEST(GpuBatch, RecordsAreLaidOutAsTheProgramsReadThem) {
    SceneMaker m;
    Scene::Viewport& v = m.scene.viewports[0];
    v.x = 1, v.y = 2, v.width = 3, v.height = 4, v.left = 5, v.right = 6, v.bottom = 7, v.top = 8;
    v.dir_x = 9, v.dir_y = 10, v.dir_z = 11, v.w7_level = 12, v.w36_b1 = 13, v.w35_abs = 14, v.w37_lo = 15;
    v.w36_b2 = 16, v.tint_r = 17, v.tint_g = 18, v.tint_b = 19, v.colour_r = 20, v.colour_g = 21, v.colour_b = 22;
    v.spot_x = 23, v.spot_y = 24, v.spot_w = 25, v.spot_h = 26, v.inv_w33 = 27, v.spot_range_w31 = 28;
    v.mask_a[0] = 29, v.mask_a[1] = 30, v.mask_a[2] = 31, v.mask_b[0] = 32, v.mask_b[1] = 33, v.mask_b[2] = 34;
    v.spot_on = 1, v.w32_b0 = 99, v.lod_w3 = 98;  // not in the record

    m.scene.viewports.push_back(full_viewport());
    Scene::Polygon& p = m.add({corner(1, 2, -3), corner(4, 5, -6), corner(7, 8, -9)}, 1);
    p.colour[0] = 0.25f, p.colour[1] = 0.5f, p.colour[2] = 0.75f, p.colour[3] = 0.125f;
    p.h6_11 = 1.5f, p.h0_26 = 0.375f, p.mip_bias = -2.5f;
    p.texture_x = 96, p.texture_y = 160, p.texture_width = 64, p.texture_height = 256, p.texture_page_y = 1024;
    p.mip_levels = 4, p.wrap_u = 2, p.wrap_v = 1, p.texture_format = 11;
    p.not_h6_16 = 1, p.h0_7 = 1, p.h6_10 = 1, p.h6_low3 = 1, p.h6_3 = 1, p.h6_kind2 = 1;  // bits 0 2 4 6 8 10
    p.h2_5 = 13, p.h2_2 = 6, p.h6_5 = 7;  // each masked to its width
    m.scene.vertices[0].u = 10, m.scene.vertices[0].v = 11, m.scene.vertices[0].shade = 0.5f;
    m.scene.vertices[0].nx = 0.25f, m.scene.vertices[0].ny = -1, m.scene.vertices[0].nz = 2;

    GpuRenderer r;
    build_picture_batches(r, m.scene);

    Bytes want_polygon;
    for (float f : {0.25f, 0.5f, 0.75f, 0.125f, 1.5f, 0.375f, -2.5f, 0.0f}) want_polygon.f32(f);
    for (uint32_t u : {96u, 160u, 64u, 256u, 1024u, 4u, 2u + 256u, 11u}) want_polygon.u32(u);
    for (uint32_t u : {0x555u, 5u + 256u * 2 + 65536u * 3, 1u, 0u}) want_polygon.u32(u);
    ASSERT_EQ(r.polygons.size(), 80u);
    EXPECT_EQ(r.polygons, want_polygon.b);

    ASSERT_EQ(r.viewports.size(), 320u);
    Bytes want_viewport;
    // Unused fourth floats are 0; spot2.z is the spot_on flag.
    for (float f : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0,
                    20, 21, 22, 0, 23, 24, 25, 26, 27, 28, 1, 0, 29, 30, 31, 0, 32, 33, 34, 0})
        want_viewport.f32(f);
    EXPECT_EQ(std::vector<uint8_t>(r.viewports.begin(), r.viewports.begin() + 160), want_viewport.b);

    Bytes want_vertex;
    for (float f : {1.0f, 2.0f, -3.0f, 10.0f, 11.0f, 0.5f, 0.25f, -1.0f, 2.0f}) want_vertex.f32(f);
    want_vertex.u32(0);
    want_vertex.u32(0xFFFFFFFF);
    ASSERT_EQ(r.vertex_bytes, 6u * 44);  // texture alpha: opaque and layer 0
    EXPECT_EQ(std::vector<uint8_t>(r.vertices.begin(), r.vertices.begin() + 44), want_vertex.b);

    // A whole quad: corners in order, the depth bound in position[0]'s fourth float.
    SceneMaker q;
    q.add(square(-2));
    GpuRenderer rq;
    rq.whole_quads = true;
    build_picture_batches(rq, q.scene);
    ASSERT_EQ(rq.quad_bytes, 192u);
    Bytes want_quad;
    const auto corners = square(-2);
    for (int i = 0; i < 4; i++) {
        want_quad.f32(corners[i].x), want_quad.f32(corners[i].y), want_quad.f32(corners[i].z);
        want_quad.f32(i == 0 ? 1.00001f * (0.001f * 0.5f) : 0.0f);
    }
    for (int i = 0; i < 4; i++) want_quad.f32(0), want_quad.f32(0), want_quad.f32(corners[i].shade), want_quad.f32(0);
    for (int i = 0; i < 16; i++) want_quad.f32(0);
    EXPECT_EQ(std::vector<uint8_t>(rq.quads.begin(), rq.quads.begin() + 192), want_quad.b);
    // The quad's six vertices carry its index.
    uint32_t quad_index;
    std::memcpy(&quad_index, rq.vertices.data() + 5 * 44 + 40, 4);
    EXPECT_EQ(quad_index, 0u);
}

// The record layouts as glslc laid out the storage tables of the compiled programs: each runtime
// array's stride and its element's member offsets, read from the SPIR-V decorations.
std::map<uint32_t, std::vector<uint32_t>> storage_layouts(const ShaderCode& code) {
    std::vector<uint32_t> words(code.spirv_size / 4);
    std::memcpy(words.data(), code.spirv, words.size() * 4);
    std::map<uint32_t, std::map<uint32_t, uint32_t>> member_offsets;  // struct id: member: offset
    std::map<uint32_t, uint32_t> strides;                             // array id: stride
    std::map<uint32_t, uint32_t> elements;                            // runtime array id: element id
    for (size_t i = 5; i < words.size();) {
        const uint32_t n = words[i] >> 16, op = words[i] & 0xFFFF;
        if (n == 0) break;
        if (op == 72 && words[i + 3] == 35) member_offsets[words[i + 1]][words[i + 2]] = words[i + 4];  // Offset
        if (op == 71 && words[i + 2] == 6) strides[words[i + 1]] = words[i + 3];                        // ArrayStride
        if (op == 29) elements[words[i + 1]] = words[i + 2];                                           // RuntimeArray
        i += n;
    }
    std::map<uint32_t, std::vector<uint32_t>> out;  // stride: member offsets
    for (auto [array, element] : elements) {
        std::vector<uint32_t> offsets;
        for (auto [member, offset] : member_offsets[element]) offsets.push_back(offset);
        out[strides[array]] = offsets;
    }
    return out;
}

TEST(GpuBatch, RecordsMatchTheCompiledProgramsLayout) {
    const std::map<uint32_t, std::vector<uint32_t>> want = {
        {uint32_t(sizeof(GpuPolygonRecord)),
         {0, offsetof(GpuPolygonRecord, values), offsetof(GpuPolygonRecord, tex), offsetof(GpuPolygonRecord, tex2),
          offsetof(GpuPolygonRecord, flags)}},
        {uint32_t(sizeof(GpuViewportRecord)),
         {0, offsetof(GpuViewportRecord, frustum), offsetof(GpuViewportRecord, sun), offsetof(GpuViewportRecord, light),
          offsetof(GpuViewportRecord, fog_colour), offsetof(GpuViewportRecord, fog_colour_set),
          offsetof(GpuViewportRecord, spot), offsetof(GpuViewportRecord, spot2),
          offsetof(GpuViewportRecord, spot_colour), offsetof(GpuViewportRecord, spot_fog_colour)}},
        {uint32_t(sizeof(GpuQuadRecord)), {0, offsetof(GpuQuadRecord, texture), offsetof(GpuQuadRecord, normal)}},
    };
    EXPECT_EQ(storage_layouts(scene_vertex_code), want);
    for (int kind = 1; kind < 3; kind++) EXPECT_EQ(storage_layouts(scene_fragment_code[kind * 2 + 1]), want);
}

TEST(GpuBatch, KindsWithWholeQuadsOffAndOn) {
    struct Case {
        const char* name;
        std::vector<Scene::Vertex> corners;
        int kind_with_quads;
        bool quad_record;
    };
    const Case cases[] = {
        {"triangle", {corner(-1, -1, -5), corner(1, -1, -5), corner(0, 1, -5)}, 2, false},
        {"convex quad in front", square(-5), 2, true},
        {"non-convex quad", {corner(-1, -1, -5), corner(1, -1, -5, 1), corner(0, -0.5f, -5), corner(-1, 1, -5)}, 1,
         true},
        {"corner too near for a bound", square(-5, -0.001f), 1, true},
        {"corner behind the near limit", square(-5, -0.0009f), 2, false},
        {"corner projecting 100000 pixels away", {corner(-1, -1, -5), corner(1, -1, -5), corner(1, 1, -5),
                                                  corner(-1000, 1, -0.01f, 1)}, 2, false},
        {"flat quad", {corner(-1, -1, -5), corner(1, -1, -5), corner(1, 1, -5), corner(-1, 1, -5)}, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneMaker m;
        m.add(c.corners);
        for (bool quads : {false, true}) {
            GpuRenderer r;
            r.whole_quads = quads;
            build_picture_batches(r, m.scene);
            ASSERT_EQ(r.layer_groups.size(), 1u);
            ASSERT_EQ(r.layer_groups[0].opaque.size(), 1u);
            const GpuRenderer::Batch& b = r.layer_groups[0].opaque[0];
            EXPECT_EQ(b.kind, quads ? c.kind_with_quads : 0);
            EXPECT_EQ(b.vertex_count, c.corners.size() == 4 ? 6 : 3);
            EXPECT_EQ(r.quad_bytes, quads && c.quad_record ? 192u : 0u);
        }
    }
}

TEST(GpuBatch, DepthBoundIsTheNearestCornerScaledForMarkedPolygons) {
    for (int marked : {0, 1}) {
        SceneMaker m;
        m.add(square(-4, -2)).h6_3 = uint8_t(marked);
        GpuRenderer r;
        r.whole_quads = true;
        build_picture_batches(r, m.scene);
        ASSERT_EQ(r.quad_bytes, 192u);
        float bound;
        std::memcpy(&bound, r.quads.data() + 12, 4);
        EXPECT_FLOAT_EQ(bound, 1.00001f * 0.5f * (marked ? 0.0010019531f : 0.001f));
        EXPECT_EQ(r.layer_groups[0].opaque[0].marked, marked);
    }
}

std::vector<int32_t> polygons_in(const GpuRenderer& r, const std::vector<GpuRenderer::Batch>& list) {
    std::vector<int32_t> out;
    for (const auto& b : list)
        for (int32_t v = b.first_vertex; v < b.first_vertex + b.vertex_count; v += 3) {
            int32_t p;
            std::memcpy(&p, r.vertices.data() + size_t(v) * 44 + 36, 4);
            if (out.empty() || out.back() != p) out.push_back(p);
        }
    return out;
}

TEST(GpuBatch, MarkedPolygonsComeLastInTheirStretchAndRunsMerge) {
    SceneMaker m;
    m.scene.viewports.push_back(full_viewport());
    m.triangle();             // A
    m.triangle().h6_3 = 1;    // B, marked
    m.triangle();             // C
    m.triangle(1);            // D, another viewport: a stretch of its own
    m.triangle(0).h6_3 = 1;   // E, back in the first viewport: a third stretch
    GpuRenderer r;
    build_picture_batches(r, m.scene);
    ASSERT_EQ(r.layer_groups.size(), 1u);
    const auto& list = r.layer_groups[0].opaque;
    EXPECT_EQ(polygons_in(r, list), (std::vector<int32_t>{0, 2, 1, 3, 4}));
    // A and C merge; B, D and E each differ from the batch before in marking or viewport.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].vertex_count, 6);
    EXPECT_EQ(list[1].marked, 1);
    EXPECT_EQ(list[2].viewport, 1);
}

TEST(GpuBatch, LayerListsAndGroupsOfAPriority) {
    struct Case {
        const char* name;
        uint8_t not_opaque, h6_low3, h6_17;
        size_t opaque, layer0, layer1;
    };
    const Case cases[] = {
        {"opaque", 0, 0, 0, 1, 0, 0},
        {"translucent", 1, 0, 0, 0, 1, 0},
        {"translucent, second layer", 1, 0, 1, 0, 0, 1},
        {"texture alpha: opaque texels and the rest", 0, 1, 0, 1, 1, 0},
        {"texture alpha on the second layer", 0, 1, 1, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneMaker m;
        Scene::Polygon& p = m.triangle();
        p.not_opaque = c.not_opaque, p.h6_low3 = c.h6_low3, p.h6_17 = c.h6_17;
        GpuRenderer r;
        build_picture_batches(r, m.scene);
        ASSERT_EQ(r.layer_groups.size(), 1u);
        EXPECT_EQ(r.layer_groups[0].opaque.size(), c.opaque);
        EXPECT_EQ(r.layer_groups[0].layer0.size(), c.layer0);
        EXPECT_EQ(r.layer_groups[0].layer1.size(), c.layer1);
        EXPECT_EQ(r.vertex_bytes, 44u * 3 * (c.opaque + c.layer0 + c.layer1));
        // Copies in the layer lists follow the group's opaque list in the stream.
        if (c.opaque && (c.layer0 || c.layer1)) {
            EXPECT_EQ((c.layer0 ? r.layer_groups[0].layer0 : r.layer_groups[0].layer1)[0].first_vertex, 3);
        }
    }

    // Priorities 1 and 3; priority 3's polygons all have h6_4: an empty first group, then theirs.
    SceneMaker m;
    m.triangle(0, 1);
    m.triangle(0, 3).h6_4 = 1;
    m.triangle(0, 3).h6_4 = 1;
    GpuRenderer r;
    build_picture_batches(r, m.scene);
    ASSERT_EQ(r.layer_groups.size(), 3u);
    EXPECT_EQ(polygons_in(r, r.layer_groups[0].opaque), (std::vector<int32_t>{0}));
    EXPECT_TRUE(r.layer_groups[1].opaque.empty() && r.layer_groups[1].layer0.empty() &&
                r.layer_groups[1].layer1.empty());
    EXPECT_EQ(polygons_in(r, r.layer_groups[2].opaque), (std::vector<int32_t>{1, 2}));

    // A rebuild reuses the arrays and starts over.
    const uint8_t* before = r.vertices.data();
    build_picture_batches(r, m.scene);
    EXPECT_EQ(r.layer_groups.size(), 3u);
    EXPECT_EQ(r.vertex_bytes, 3u * 3 * 44);
    EXPECT_EQ(r.vertices.data(), before);
}

TEST(GpuBatch, DamagedPolygonsAreLeftOut) {
    SceneMaker m;
    m.triangle().first_vertex = 1000;
    m.add(square(-5)).vertex_count = 7;
    m.triangle();
    m.triangle().viewport = 1;
    m.triangle().viewport = -1;
    GpuRenderer r;
    r.whole_quads = true;
    build_picture_batches(r, m.scene);
    ASSERT_EQ(r.layer_groups.size(), 1u);
    EXPECT_EQ(polygons_in(r, r.layer_groups[0].opaque), (std::vector<int32_t>{2}));
}

// Run in a child with QUARREND_BATCH_KINDS set (see the test below); skipped otherwise.
TEST(GpuBatch, KindsSwitchChild) {
    if (!std::getenv("QUARREND_BATCH_KINDS")) GTEST_SKIP() << "runs in the switch test's child";
    SceneMaker m;
    m.add(square(-5, -0.001f));  // class 1: a quad without a bound
    m.triangle();                // class 0
    m.add(square(-5));           // class 2
    m.triangle();                // class 0
    GpuRenderer r;
    r.whole_quads = true;
    build_picture_batches(r, m.scene);
    EXPECT_EQ(polygons_in(r, r.layer_groups[0].opaque), (std::vector<int32_t>{1, 3, 0, 2}));
    // The two class 0 triangles (kind 2 with quads on) now merge into one draw.
    EXPECT_EQ(r.layer_groups[0].opaque.size(), 3u);
}

TEST(GpuBatch, KindsSwitchOrdersEachStretchByClass) {
    const std::string cmd = "QUARREND_BATCH_KINDS=1 /proc/" + std::to_string(getpid()) +
                            "/exe --gtest_filter=GpuBatch.KindsSwitchChild > /dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// The generator's scenes: every polygon drawn as often as its lists say, in priority order, and the
// batches tile the vertex stream.
TEST(GpuBatch, GeneratorScenesCoverEveryPolygon) {
    const auto dir = m3::testing::scene_fixtures();
    for (const char* name : {"cases", "heavy"})
        for (bool quads : {false, true}) {
            SCOPED_TRACE(std::string(name) + (quads ? " with quads" : ""));
            auto dump = m3::testing::load_dump(dir, name);
            m3::Real3dSceneBuilder builder;
            Scene scene;
            builder.build(*dump.device, scene);
            ASSERT_FALSE(scene.polygons.empty());
            GpuRenderer r;
            r.whole_quads = quads;
            build_picture_batches(r, scene);

            std::vector<int> seen(scene.polygons.size());
            int32_t next = 0, last_priority = -1;
            uint64_t quads_used = 0;
            for (const auto& g : r.layer_groups)
                for (const auto* list : {&g.opaque, &g.layer0, &g.layer1})
                    for (const auto& b : *list) {
                        ASSERT_EQ(b.first_vertex, next);
                        next += b.vertex_count;
                        for (int32_t v = b.first_vertex; v < next; v++) {
                            GpuVertex gv;
                            std::memcpy(&gv, r.vertices.data() + size_t(v) * 44, 44);
                            ASSERT_LT(size_t(gv.polygon), scene.polygons.size());
                            const Scene::Polygon& p = scene.polygons[size_t(gv.polygon)];
                            ASSERT_EQ(b.viewport, uint16_t(p.viewport));
                            ASSERT_EQ(b.marked, p.h6_3);
                            ASSERT_GE(p.priority, last_priority);
                            last_priority = p.priority;
                            if (gv.quad != GpuRenderer::no_quad) quads_used++;
                            if ((v - b.first_vertex) % 3 == 0) seen[size_t(gv.polygon)]++;
                        }
                    }
            EXPECT_EQ(uint64_t(next) * 44, r.vertex_bytes);
            for (size_t i = 0; i < scene.polygons.size(); i++) {
                const Scene::Polygon& p = scene.polygons[i];
                const int copies = (p.not_opaque ? 0 : 1) + ((p.h6_low3 || p.not_opaque) ? 1 : 0);
                ASSERT_EQ(seen[i], copies * (p.vertex_count == 4 ? 2 : 1)) << "polygon " << i;
            }
            if (!quads) {
                EXPECT_EQ(quads_used, 0u);
            } else if (std::string(name) == "heavy") {
                EXPECT_GT(quads_used, 0u);
            }
        }
}

}  // namespace
