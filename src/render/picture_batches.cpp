// The frame's GPU records and draw batches, built from the scene on the CPU. The vertex stream holds
// each layer group's opaque list, then its layer 0 and layer 1 copies; consecutive polygons of one
// viewport, marking and program kind merge into one draw.
#include "render/gpu_renderer.hpp"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

// The programs read these as std430 arrays of vec4 / uvec4 groups: every member starts at a multiple
// of 16 and the records have no tail padding. The vertex is read through vertex attributes 0-5.
static_assert(sizeof(GpuPolygonRecord) == 80 && offsetof(GpuPolygonRecord, values) == 16 &&
              offsetof(GpuPolygonRecord, tex) == 32 && offsetof(GpuPolygonRecord, tex2) == 48 &&
              offsetof(GpuPolygonRecord, flags) == 64);
// Ten groups of 16 bytes. viewport_record fills them by position, where swapped members would
// still compile; these offsets catch that.
static_assert(sizeof(GpuViewportRecord) == 160 && offsetof(GpuViewportRecord, frustum) == 16 &&
              offsetof(GpuViewportRecord, sun) == 32 && offsetof(GpuViewportRecord, light) == 48 &&
              offsetof(GpuViewportRecord, fog_colour) == 64 && offsetof(GpuViewportRecord, fog_colour_set) == 80 &&
              offsetof(GpuViewportRecord, spot) == 96 && offsetof(GpuViewportRecord, spot2) == 112 &&
              offsetof(GpuViewportRecord, spot_colour) == 128 && offsetof(GpuViewportRecord, spot_fog_colour) == 144);
static_assert(sizeof(GpuQuadRecord) == 192 && offsetof(GpuQuadRecord, texture) == 64 &&
              offsetof(GpuQuadRecord, normal) == 128);
static_assert(sizeof(GpuVertex) == 44 && offsetof(GpuVertex, u) == 12 && offsetof(GpuVertex, shade) == 20 &&
              offsetof(GpuVertex, nx) == 24 && offsetof(GpuVertex, polygon) == 36 && offsetof(GpuVertex, quad) == 40);

namespace {

using Scene = m3::Real3dScene;

// Read once, so a change while the program runs has no effect. The variable only has to exist:
// even "0" turns the switch on.
bool batch_kinds_switch() {
    static const bool on = std::getenv("QUARREND_BATCH_KINDS") != nullptr;
    return on;
}

// Grows a byte array by doubling so that a steady scene stops allocating.
uint8_t* reserve_bytes(std::vector<uint8_t>& a, uint64_t used, size_t more) {
    // `used` counts the real data, as the array's size is only its high-water mark: size 100, used
    // 90 and 30 more need 120 and give 200. The caller advances `used` itself, and the pointer
    // holds only until the next growth.
    const uint64_t need = used + more;
    if (a.size() < need) a.resize(size_t(std::max<uint64_t>(need, 2 * uint64_t(a.size()))));
    return a.data() + used;
}

GpuPolygonRecord polygon_record(const Scene::Polygon& p) {
    GpuPolygonRecord r{};
    std::memcpy(r.colour, p.colour, sizeof r.colour);
    r.values[0] = p.h6_11;
    r.values[1] = p.h0_26;
    r.values[2] = p.mip_bias;
    r.tex[0] = uint32_t(p.texture_x);
    r.tex[1] = uint32_t(p.texture_y);
    r.tex[2] = uint32_t(p.texture_width);
    r.tex[3] = uint32_t(p.texture_height);
    r.tex2[0] = uint32_t(p.texture_page_y);
    r.tex2[1] = uint32_t(p.mip_levels);
    // One byte each: wrap_u 3 and wrap_v 2 give 3 + 512 = 515.
    r.tex2[2] = uint32_t(p.wrap_u) + 256u * p.wrap_v;
    r.tex2[3] = uint32_t(p.texture_format);
    using namespace polygon_flag;
    uint32_t f = 0;
    if (p.not_h6_16) f |= lit;
    if (p.h1_5) f |= shade_light;
    if (p.h0_7) f |= specular;
    if (p.smooth) f |= fixed_shine;
    if (p.h6_10) f |= textured;
    if (p.h6_31_not7) f |= contour;
    if (p.h6_low3) f |= texture_alpha;
    if (p.not_opaque) f |= polygon_flag::not_opaque;
    if (p.h6_3) f |= marked;
    if (p.h6_10_h2_4) f |= microtexture;
    if (p.h6_kind2) f |= inverted;
    r.flags[0] = f;
    // The masks keep each field inside its own byte: 5, 2 and 1 pack to 5 + 512 + 65536 = 66053.
    r.flags[1] = (uint32_t(p.h2_5) & 7) + 256u * (uint32_t(p.h2_2) & 3) + 65536u * (uint32_t(p.h6_5) & 3);
    // A negative viewport turns into a huge number here, but emit drops such a polygon, so no
    // vertex leads to this record.
    r.flags[2] = uint32_t(int32_t(p.viewport));
    return r;
}

// Filled by position in the member order of GpuViewportRecord. The record holds nothing but
// floats, hence `spot_on` as 1 or 0.
GpuViewportRecord viewport_record(const Scene::Viewport& v) {
    return GpuViewportRecord{
        {v.x, v.y, v.width, v.height},
        {v.left, v.right, v.bottom, v.top},
        {v.dir_x, v.dir_y, v.dir_z, v.w7_level},
        {v.w36_b1, v.w35_abs, v.w37_lo, v.w36_b2},
        {v.tint_r, v.tint_g, v.tint_b, 0},
        {v.colour_r, v.colour_g, v.colour_b, 0},
        {v.spot_x, v.spot_y, v.spot_w, v.spot_h},
        {v.inv_w33, v.spot_range_w31, v.spot_on ? 1.0f : 0.0f, 0},
        {v.mask_a[0], v.mask_a[1], v.mask_a[2], 0},
        {v.mask_b[0], v.mask_b[1], v.mask_b[2], 0},
    };
}

// Its sign tells which way the path turns from a to b; it is 0 when they lie in line.
float cross(float ax, float ay, float bx, float by) { return ax * by - ay * bx; }

// The quad record of a four-corner polygon, or false when it is drawn as two triangles. `bound`
// is the depth the whole quad rasterises at (0: its corners' own).
bool make_quad(const Scene::Polygon& p, const Scene::Viewport& vp, const Scene::Vertex* c, GpuQuadRecord& q,
               float& bound) {
    float px[4], py[4];
    for (int i = 0; i < 4; i++) {
        // The view looks along negative z, so this turns away corners behind the eye or almost at
        // it before the divisions by w. Written as a negation so that a NaN is refused too.
        if (!(c[i].z <= -0.001f)) return false;
        const float w = -c[i].z;
        // The left edge of the frustum maps to vp.x and the right one to vp.x + width. With left
        // -1, right 1, vp.x 0 and width 496, a corner at x 1, z -2 lands at 496 x 1.5 / 2 = 372.
        px[i] = vp.x + vp.width * (c[i].x / w - vp.left) / (vp.right - vp.left);
        py[i] = vp.y + vp.height * (vp.top - c[i].y / w) / (vp.top - vp.bottom);
        // This also refuses the infinities and NaNs that a frustum of no width or height produces.
        if (!(std::fabs(px[i]) < 100000.0f && std::fabs(py[i]) < 100000.0f)) return false;
    }
    if (m3::is_flat_quad(c[0], c[1], c[2], c[3])) return false;

    float d = 0;
    // The largest -1 / z belongs to the nearest corner: z -2 gives 0.5, scaled to 0.0005. Marked
    // polygons get a slightly larger factor, which puts their bound a little nearer.
    for (int i = 0; i < 4; i++) d = std::max(d, std::max(0.0f, -1.0f / c[i].z));
    d *= p.h6_3 ? 0.0010019531f : 0.001f;
    int positive = 0, negative = 0;
    // Takes the turn at each corner on screen. The unit square turns the same way four times and
    // is convex; a bow tie turns twice each way, and three corners in line count for neither side.
    for (int i = 0; i < 4; i++) {
        const int j = (i + 1) % 4, k = (i + 2) % 4;
        const float z = cross(px[j] - px[i], py[j] - py[i], px[k] - px[j], py[k] - py[j]);
        positive += z > 0;
        negative += z < 0;
    }
    // Only a convex outline gets a bound, set a hair nearer than its nearest corner: 0.0005
    // becomes 0.000500005. The 0.999 limit keeps the raised value below 1, where it would be
    // clipped.
    bound = d < 0.999f && (positive == 4 || negative == 4) ? 1.00001f * d : 0.0f;

    for (int i = 0; i < 4; i++) {
        const float position[4] = {c[i].x, c[i].y, c[i].z, i == 0 ? bound : 0.0f};
        const float texture[4] = {c[i].u, c[i].v, c[i].shade, 0};
        const float normal[4] = {c[i].nx, c[i].ny, c[i].nz, 0};
        std::memcpy(q.position[i], position, sizeof position);
        std::memcpy(q.texture[i], texture, sizeof texture);
        std::memcpy(q.normal[i], normal, sizeof normal);
    }
    return true;
}

// Serves one build_picture_batches call and only refers to the tables there, so quad_of and
// bounded must be complete before the first group is built.
struct Builder {
    GpuRenderer& r;
    const Scene& scene;
    const std::vector<uint32_t>& quad_of;  // per polygon
    const std::vector<uint8_t>& bounded;   // per quad
    std::vector<uint32_t> order;           // the group's polygons in drawing order

    // With whole quads on, the remaining triangles share kind 2 with the bounded quads so that
    // neighbours can merge into one draw. Kind 0 therefore appears only when whole quads are off.
    uint8_t kind_of(size_t i) const {
        if (quad_of[i] == GpuRenderer::no_quad) return r.whole_quads ? 2 : 0;
        return bounded[quad_of[i]] ? 2 : 1;
    }
    // Unlike kind_of, this tells plain triangles from bounded quads, so the two are sorted apart
    // even where they share a program.
    uint8_t class_of(size_t i) const {
        if (quad_of[i] == GpuRenderer::no_quad) return 0;
        return bounded[quad_of[i]] ? 2 : 1;
    }

    // The run's polygons that belong to the group, stretch by stretch of one viewport: unmarked
    // ones first, then marked ones (each split by class with the batch-kinds switch).
    void order_group(size_t begin, size_t end, int h6_4) {
        order.clear();
        const bool by_class = batch_kinds_switch();
        for (size_t s = begin; s < end;) {
            size_t e = s + 1;
            while (e < end && scene.polygons[e].viewport == scene.polygons[s].viewport) e++;
            // Each pass over the stretch takes one share and keeps the scene's order within it:
            // unmarked A, marked B, unmarked C come out as A, C, B.
            for (int mark = 0; mark < 2; mark++)
                for (int cls = 0; cls < (by_class ? 3 : 1); cls++)
                    for (size_t i = s; i < e; i++) {
                        const Scene::Polygon& p = scene.polygons[i];
                        // -1 takes the whole run; otherwise only polygons with this very value
                        // belong.
                        if (h6_4 >= 0 && p.h6_4 != h6_4) continue;
                        if ((p.h6_3 != 0) != (mark != 0)) continue;
                        if (by_class && class_of(i) != cls) continue;
                        order.push_back(uint32_t(i));
                    }
            s = e;
        }
    }

    void emit(std::vector<GpuRenderer::Batch>& list, uint32_t index) {
        const Scene::Polygon& p = scene.polygons[index];
        static constexpr int triangle[3] = {0, 1, 2};
        // Two triangles sharing the diagonal 0-2. Whole quads are sent this way too; their
        // vertices also carry the quad number that leads to all four corners.
        static constexpr int split[6] = {0, 1, 2, 0, 2, 3};
        const bool four = p.vertex_count == 4;
        const int* corners = four ? split : triangle;
        const int n = four ? 6 : 3;
        // A damaged scene's polygon is left out rather than have the programs read past a table.
        if (p.first_vertex < 0 || size_t(p.first_vertex) + p.vertex_count > scene.vertices.size() ||
            (p.vertex_count != 3 && p.vertex_count != 4) || p.viewport < 0 ||
            size_t(p.viewport) >= scene.viewports.size())
            return;
        // Taken before vertex_bytes moves on: it is the number of vertices already in the stream,
        // counted across all groups.
        const int32_t first = int32_t(r.vertex_bytes / sizeof(GpuVertex));
        auto* out = reinterpret_cast<GpuVertex*>(reserve_bytes(r.vertices, r.vertex_bytes, n * sizeof(GpuVertex)));
        for (int k = 0; k < n; k++) {
            const Scene::Vertex& v = scene.vertices[size_t(p.first_vertex) + corners[k]];
            GpuVertex g{v.x, v.y, v.z, v.u, v.v, v.shade, v.nx, v.ny, v.nz, int32_t(index), quad_of[index]};
            std::memcpy(out + k, &g, sizeof g);
        }
        r.vertex_bytes += n * sizeof(GpuVertex);

        const GpuRenderer::Batch b{first, n, uint16_t(p.viewport), p.h6_3, kind_of(index)};
        if (!list.empty()) {
            GpuRenderer::Batch& last = list.back();
            // A draw covers one unbroken range of vertices, so the new ones must also follow
            // directly on the last batch. Three matching triangles in a row become one batch of 9
            // vertices.
            if (last.viewport == b.viewport && last.marked == b.marked && last.kind == b.kind &&
                last.first_vertex + last.vertex_count == first) {
                last.vertex_count += n;
                return;
            }
        }
        list.push_back(b);
    }

    void build_group(size_t begin, size_t end, int h6_4) {
        order_group(begin, end, h6_4);
        GpuRenderer::LayerGroup g;
        for (uint32_t i : order)
            if (!scene.polygons[i].not_opaque) emit(g.opaque, i);
        // A polygon with h6_low3 set that isn't `not_opaque` is in the opaque list already and
        // gets its vertices written a second time here. The outer loop finishes layer 0 before
        // layer 1 starts, which keeps each list's vertices together for merging.
        for (int layer = 0; layer < 2; layer++)
            for (uint32_t i : order) {
                const Scene::Polygon& p = scene.polygons[i];
                if ((p.h6_low3 || p.not_opaque) && (p.h6_17 != 0) == (layer == 1))
                    emit(layer ? g.layer1 : g.layer0, i);
            }
        r.layer_groups.push_back(std::move(g));
    }
};

}  // namespace

void build_picture_batches(GpuRenderer& r, const m3::Real3dScene& scene) {
    // Only the counts restart. `vertices` and `quads` keep their size and old contents, so
    // vertex_bytes and quad_bytes tell how much belongs to this frame, not size().
    r.vertex_bytes = 0;
    r.quad_bytes = 0;
    r.layer_groups.clear();

    const size_t np = scene.polygons.size();
    // One record for each scene polygon, even those emit will drop, so that a polygon's number in
    // the scene is also its place in this table.
    r.polygons.resize(np * sizeof(GpuPolygonRecord));
    for (size_t i = 0; i < np; i++) {
        const GpuPolygonRecord rec = polygon_record(scene.polygons[i]);
        std::memcpy(r.polygons.data() + i * sizeof rec, &rec, sizeof rec);
    }
    r.viewports.resize(scene.viewports.size() * sizeof(GpuViewportRecord));
    for (size_t i = 0; i < scene.viewports.size(); i++) {
        const GpuViewportRecord rec = viewport_record(scene.viewports[i]);
        std::memcpy(r.viewports.data() + i * sizeof rec, &rec, sizeof rec);
    }

    // Per-frame scratch, kept across frames like the arrays.
    static thread_local std::vector<uint32_t> quad_of;
    static thread_local std::vector<uint8_t> bounded;
    quad_of.assign(np, GpuRenderer::no_quad);
    bounded.clear();
    if (r.whole_quads) {
        for (size_t i = 0; i < np; i++) {
            const Scene::Polygon& p = scene.polygons[i];
            // make_quad reads four corners and the viewport without checks of its own, so a
            // damaged polygon has to be skipped first. It keeps no_quad.
            if (p.vertex_count != 4 || p.first_vertex < 0 || size_t(p.first_vertex) + 4 > scene.vertices.size() ||
                p.viewport < 0 || size_t(p.viewport) >= scene.viewports.size())
                continue;
            // Written in place; kept only when the polygon makes a quad.
            auto* q = reinterpret_cast<GpuQuadRecord*>(reserve_bytes(r.quads, r.quad_bytes, sizeof(GpuQuadRecord)));
            float bound = 0;
            // quad_bytes hasn't moved yet, so the next candidate overwrites this slot.
            if (!make_quad(p, scene.viewports[size_t(p.viewport)], &scene.vertices[size_t(p.first_vertex)], *q, bound))
                continue;
            // The number comes from the bytes before this record: the third quad finds 384 and
            // gets 384 / 192 = 2. `bounded` grows in the same step because it is indexed by that
            // number.
            quad_of[i] = uint32_t(r.quad_bytes / sizeof(GpuQuadRecord));
            r.quad_bytes += sizeof(GpuQuadRecord);
            bounded.push_back(bound > 0);
        }
    }

    Builder b{r, scene, quad_of, bounded, {}};
    size_t at = 0;
    // Walks the polygons once and relies on them being sorted by priority. Priorities 0, 0, 2 give
    // the runs [0, 2) and [2, 3), with nothing for 1 and 3.
    for (int32_t priority = 0; priority < 4; priority++) {
        size_t end = at;
        bool any_h6_4 = false;
        while (end < np && scene.polygons[end].priority == priority) any_h6_4 |= scene.polygons[end++].h6_4 != 0;
        if (end == at) continue;
        if (!any_h6_4) {
            b.build_group(at, end, -1);
        } else {
            // The same run is gone through twice, so polygons with h6_4 clear form a complete
            // group, layers included, ahead of those with it set. At most eight groups result.
            b.build_group(at, end, 0);
            b.build_group(at, end, 1);
        }
        at = end;
    }
}
