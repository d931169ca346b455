// Geometry of the laid-out boxes: backgrounds and two-colour gradients in rounded boxes, per-side
// borders, pictures and sprites, text with its outline, and scroll bars; then the draw calls in
// painting order with scissors for clipped boxes and transforms for rotated ones. Geometry is made once
// per layout and reused on every frame until something changes.
#include "ui/doc/internal.hpp"

#include <algorithm>
#include <cmath>

namespace ui::doc {

// paint_document sets this before any geometry is made; the resolve calls below read it instead of
// taking the ratio as a parameter.
float g_paint_dp = 1;  // the dp ratio of the document being painted

namespace {

struct Mesh {
    std::vector<Vertex> v;
    std::vector<int> i;
};

struct Pt {
    float x, y;
};

// Colours leave here premultiplied: alpha and opacity are combined, then scale each channel.
// Example: red 255 with alpha 128 at opacity 0.5 gives a = 0.251, so r and alpha both become 64. c
// is taken as straight alpha; an already multiplied colour would be darkened a second time.
Vertex vertex(float x, float y, Colour c, float opacity, float u = 0, float v = 0) {
    float a = c.a / 255.0f * opacity;
    auto ch = [&](uint8_t k) { return uint8_t(std::lround(k * a)); };
    return {x, y, ch(c.r), ch(c.g), ch(c.b), uint8_t(std::lround(255 * a)), u, v};
}

// Blends straight colours, alpha included; vertex multiplies afterwards. t has to lie in 0 to 1,
// since a result outside 0 to 255 would not survive the uint8_t cast; fill clamps it.
Colour mix(Colour a, Colour b, float t) {
    auto m = [&](uint8_t x, uint8_t y) { return uint8_t(std::lround(x + (float(y) - float(x)) * t)); };
    return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b), m(a.a, b.a)};
}

// Steps per quarter circle, growing with the radius: 1 gives 2, 10 gives 5, and 100 stops at 24.
// Zero marks a sharp corner, for which rounded emits a single point.
int segments(float r) { return r <= 0.01f ? 0 : std::clamp(int(std::ceil(r * 0.5f)), 2, 24); }

// The outline of a box with elliptical corners (rx, ry per corner: tl tr br bl), n points per corner.
std::vector<Pt> rounded(float x, float y, float w, float h, const float rx[4], const float ry[4], const int n[4]) {
    std::vector<Pt> p;
    // Centres of the corner arcs. With y pointing down, the start angles make the outline run
    // clockwise on screen from the left end of the top left arc. A corner yields n + 1 points, or
    // one when n is 0, so two calls with the same n return outlines that can be paired point by
    // point.
    const float cx[4] = {x + rx[0], x + w - rx[1], x + w - rx[2], x + rx[3]};
    const float cy[4] = {y + ry[0], y + ry[1], y + h - ry[2], y + h - ry[3]};
    const float start[4] = {3.14159265f, 4.71238898f, 0, 1.57079633f};
    for (int c = 0; c < 4; ++c) {
        if (n[c] == 0) {
            p.push_back({cx[c], cy[c]});
            continue;
        }
        for (int k = 0; k <= n[c]; ++k) {
            float a = start[c] + 1.57079633f * float(k) / float(n[c]);
            p.push_back({cx[c] + rx[c] * std::cos(a), cy[c] + ry[c] * std::sin(a)});
        }
    }
    return p;
}

// Radii scaled down so that neighbouring corners never overlap, as browsers do.
void fit_radii(float w, float h, float r[4]) {
    // One factor for all four radii keeps their proportions. Example: a 100 by 200 box with radii
    // of 80 needs 160 along the top, so f = 100 / 160 = 0.625 and each radius becomes 50.
    float f = 1;
    auto side = [&](float a, float b, float len) {
        if (a + b > len && a + b > 0) f = std::min(f, len / (a + b));
    };
    side(r[0], r[1], w);
    side(r[3], r[2], w);
    side(r[0], r[3], h);
    side(r[1], r[2], h);
    for (int i = 0; i < 4; ++i) r[i] *= f;
}

// Builds a triangle fan around the centre of the box, which works because the rounded path is
// convex and encloses that point. Gradient colours are worked out per vertex. A zero width or
// height gives t = 0 in place of a division by zero.
void fill(Mesh& m, const std::vector<Pt>& path, float x, float y, float w, float h, const ComputedStyle& s,
          bool gradient, float opacity) {
    if (path.size() < 3) return;
    auto colour_at = [&](Pt p) {
        if (!gradient) return s.background;
        float t = s.gradient == Gradient::horizontal ? (w > 0 ? (p.x - x) / w : 0) : (h > 0 ? (p.y - y) / h : 0);
        return mix(s.gradient_colour[0], s.gradient_colour[1], std::clamp(t, 0.0f, 1.0f));
    };
    int base = int(m.v.size());
    Pt c{x + w / 2, y + h / 2};
    m.v.push_back(vertex(c.x, c.y, colour_at(c), opacity));
    for (Pt p : path) m.v.push_back(vertex(p.x, p.y, colour_at(p), opacity));
    int n = int(path.size());
    for (int k = 0; k < n; ++k) {
        m.i.push_back(base);
        m.i.push_back(base + 1 + k);
        m.i.push_back(base + 1 + (k + 1) % n);
    }
}

// Adds background, then gradient, then borders to m, so that later triangles cover earlier ones.
// It reads the size from d.w and d.h and works from (0, 0); build and the scroll bar functions
// rely on this when they set a size first and shift the vertices afterwards.
void box_geometry(Element& e, Mesh& m) {
    ElementData& d = e.data();
    const ComputedStyle& s = d.style;
    float op = d.opacity;
    float w = d.w, h = d.h;
    if (w <= 0 || h <= 0) return;
    float r[4];
    for (int k = 0; k < 4; ++k) r[k] = std::max(0.0f, resolve(s.radius[k], g_paint_dp, w));
    fit_radii(w, h, r);
    const Edges& b = d.border;
    int n[4];
    for (int k = 0; k < 4; ++k) n[k] = segments(r[k]);
    // The padding box, with the inner radii the borders leave.
    float ix = b.left, iy = b.top, iw = std::max(0.0f, w - b.left - b.right), ih = std::max(0.0f, h - b.top - b.bottom);
    float irx[4] = {std::max(0.0f, r[0] - b.left), std::max(0.0f, r[1] - b.right), std::max(0.0f, r[2] - b.right),
                    std::max(0.0f, r[3] - b.left)};
    float iry[4] = {std::max(0.0f, r[0] - b.top), std::max(0.0f, r[1] - b.top), std::max(0.0f, r[2] - b.bottom),
                    std::max(0.0f, r[3] - b.bottom)};
    bool has_bg = s.background.a > 0;
    bool has_grad = s.gradient != Gradient::none;
    if (has_bg || has_grad) {
        // The inner outline reuses n from the outer radii even where the border leaves an inner
        // radius of 0. Radius 4 with a border of 6 still gives three inner points, all in one
        // place, which keep step with the three outer ones.
        std::vector<Pt> inner = rounded(ix, iy, iw, ih, irx, iry, n);
        if (has_bg) fill(m, inner, ix, iy, iw, ih, s, false, op);
        if (has_grad) fill(m, inner, ix, iy, iw, ih, s, true, op);
    }
    bool any_border = false;
    for (int k = 0; k < 4; ++k) any_border = any_border || (d.border.top + d.border.right + d.border.bottom + d.border.left > 0 && s.border_colour[k].a > 0);
    if (!any_border) return;
    std::vector<Pt> outer = rounded(0, 0, w, h, r, r, n);
    std::vector<Pt> inner = rounded(ix, iy, iw, ih, irx, iry, n);
    // Walk both outlines together; each segment takes the colour of the side it belongs to.
    size_t count = outer.size();
    std::vector<int> side(count);
    {
        size_t at = 0;
        const int before[4] = {3, 0, 1, 2};  // the side that ends at each corner: left, top, right, bottom
        const int after[4] = {0, 1, 2, 3};
        for (int c = 0; c < 4; ++c) {
            int pts = n[c] == 0 ? 1 : n[c] + 1;
            for (int k = 0; k < pts; ++k, ++at) {
                // Segment from this point to the next: inside a corner, halves go to the sides around it.
                bool last = k == pts - 1;
                // Halves the arc between two sides. With n = 4 there are 5 points: segments 0 and
                // 1 go to the side before the corner, 2 and 3 to the side after it, and the last
                // point starts the straight edge.
                side[at] = last ? after[c] : (k < pts / 2 ? before[c] : after[c]);
            }
        }
    }
    const int colour_index[4] = {0, 1, 2, 3};  // top right bottom left
    for (size_t k = 0; k < count; ++k) {
        size_t j = (k + 1) % count;
        int sd = side[k];
        Colour c = s.border_colour[colour_index[sd]];
        float width = sd == 0 ? b.top : sd == 1 ? b.right : sd == 2 ? b.bottom : b.left;
        if (c.a == 0 || width <= 0) continue;
        int base = int(m.v.size());
        m.v.push_back(vertex(outer[k].x, outer[k].y, c, op));
        m.v.push_back(vertex(outer[j].x, outer[j].y, c, op));
        m.v.push_back(vertex(inner[j].x, inner[j].y, c, op));
        m.v.push_back(vertex(inner[k].x, inner[k].y, c, op));
        for (int q : {0, 1, 2, 0, 2, 3}) m.i.push_back(base + q);
    }
}

// Appends one quad per visible glyph. The atlas size is read once, so the glyphs have to be in the
// atlas already: growth inside the loop would leave coordinates divided by an old size.
// load_glyphs sees to that before painting.
void text_geometry(Element& t, Font& f, bool outline, float outline_px, Colour colour, Mesh& m) {
    ElementData& d = t.data();
    auto [aw, ah] = atlas_size(f, outline, outline_px);
    // Glyphs go on whole pixels of the window so that the atlas is sampled texel for texel.
    float ox = d.abs_x, oy = d.abs_y;
    for (const TextRun& run : d.runs) {
        float pen = run.x;
        for (size_t i = 0; i < run.text.size();) {
            const Glyph& g = f.glyph(next_codepoint(run.text, i), outline, outline_px);
            if (g.w > 0 && g.h > 0) {
                // Rounds the position in the window, then takes the origin off again because draw
                // adds it back. Example: ox 10.3, pen 5.5 and left 1 sum to 16.8, round to 17 and
                // store 6.7.
                float x0 = std::round(ox + pen + float(g.left)) - ox;
                float y0 = std::round(oy + run.baseline) - oy - float(g.top);
                float x1 = x0 + float(g.w), y1 = y0 + float(g.h);
                float u0 = float(g.ax) / float(aw), v0 = float(g.ay) / float(ah);
                float u1 = float(g.ax + g.w) / float(aw), v1 = float(g.ay + g.h) / float(ah);
                int base = int(m.v.size());
                m.v.push_back(vertex(x0, y0, colour, d.opacity, u0, v0));
                m.v.push_back(vertex(x1, y0, colour, d.opacity, u1, v0));
                m.v.push_back(vertex(x1, y1, colour, d.opacity, u1, v1));
                m.v.push_back(vertex(x0, y1, colour, d.opacity, u0, v1));
                for (int q : {0, 1, 2, 0, 2, 3}) m.i.push_back(base + q);
            }
            pen += g.advance;
        }
    }
}

// Compiles a mesh and records it in d.paints. An empty mesh, no render interface or a zero handle
// records nothing. For text, tex is 0 and the font with its outline settings is kept, so that
// Painter::draw can ask for the atlas texture at draw time.
void emit(Context* ctx, ElementData& d, Mesh& m, TextureHandle tex, Font* font = nullptr, bool outline = false,
          float outline_px = 0) {
    if (m.i.empty()) return;
    RenderInterface* r = render_interface();
    if (!r) return;
    GeometryHandle h = r->compile_geometry(m.v, m.i);
    if (ctx) ++ctx->compiles_;
    if (h) d.paints.push_back({h, tex, font, outline, outline_px});
}

}  // namespace

// Gives back the compiled geometry of e and everything below it, and marks it for rebuilding at
// the next paint. The scroll bar track and slider are reached through d.scroll. Handles are
// released before the list is cleared, since clearing first would lose them.
void Engine::release_paints(Element& e) {
    ElementData& d = e.data();
    if (!d.paints.empty())
        if (RenderInterface* r = render_interface())
            for (auto& p : d.paints) r->release_geometry(p.handle);
    d.paints.clear();
    d.paint_valid = false;
    for (auto& c : e.children_) release_paints(*c);
    if (d.scroll.track) release_paints(*d.scroll.track);
    if (d.scroll.slider) release_paints(*d.scroll.slider);
}

namespace {

void build(Context* ctx, Element& e) {
    ElementData& d = e.data();
    // Set before the early returns, so an element with nothing to draw is not built again on each
    // frame.
    d.paint_valid = true;
    if (d.is_text) {
        Font* f = d.font;
        d.atlas_stamp = atlas_growth();
        if (!f || d.runs.empty()) return;
        const ComputedStyle& s = d.style;
        // The outline goes into paints first and is therefore drawn beneath the letters.
        if (s.outline && s.outline_width.value > 0) {
            Mesh m;
            text_geometry(e, *f, true, s.outline_width.value, s.outline_colour, m);
            emit(ctx, d, m, 0, f, true, s.outline_width.value);
        }
        Mesh m;
        text_geometry(e, *f, false, 0, s.colour, m);
        emit(ctx, d, m, 0, f, false, 0);
        return;
    }
    const ComputedStyle& s = d.style;
    if (d.inline_box) {
        // An inline box paints a background on each of its fragments.
        for (auto& fr : d.frags) {
            // box_geometry takes its size from d, so the fragment's size is lent to it and the
            // real one is put back afterwards.
            float sw = d.w, sh = d.h;
            d.w = fr.w, d.h = fr.h;
            Mesh m;
            box_geometry(e, m);
            for (auto& v : m.v) v.x += fr.x, v.y += fr.y;
            d.w = sw, d.h = sh;
            emit(ctx, d, m, 0);
        }
        return;
    }
    Mesh m;
    box_geometry(e, m);
    emit(ctx, d, m, 0);
    if (e.tag() == "img" && d.texture) {
        float x0 = d.border.left + d.padding.left, y0 = d.border.top + d.padding.top;
        float x1 = d.w - d.border.right - d.padding.right, y1 = d.h - d.border.bottom - d.padding.bottom;
        Mesh q;
        Colour c = s.image_colour;
        q.v = {vertex(x0, y0, c, d.opacity, d.u0, d.v0), vertex(x1, y0, c, d.opacity, d.u1, d.v0),
               vertex(x1, y1, c, d.opacity, d.u1, d.v1), vertex(x0, y1, c, d.opacity, d.u0, d.v1)};
        q.i = {0, 1, 2, 0, 2, 3};
        emit(ctx, d, q, d.texture);
    }
}

void build_scrollbar(Context* ctx, Element& e) {
    ElementData& d = e.data();
    Scrollbar& sb = d.scroll;
    if (!sb.shown || !sb.track || !sb.slider) return;
    auto part = [&](Element& p, float x, float y, float w, float h) {
        ElementData& pd = p.data();
        pd.paint_valid = true;
        pd.w = w;
        pd.h = h;
        pd.border = {};
        Mesh m;
        box_geometry(p, m);
        for (auto& v : m.v) v.x += x, v.y += y;
        emit(ctx, pd, m, 0);
    };
    ElementData& bd = sb.bar->data();
    float bw = resolve(bd.style.width, g_paint_dp, d.w);
    part(*sb.track, d.bar_x, d.border.top, bw, d.bar_h);
}

// Rebuilds just the slider, since scrolling moves it while the track stays. Example: a view of
// 200, content with padding of 800 and a slider of 50 leave room for 150; a scroll_top of 300 out
// of 600 puts it at y = 75.
void slider_geometry(Context* ctx, Element& e) {
    ElementData& d = e.data();
    Scrollbar& sb = d.scroll;
    ElementData& sd = sb.slider->data();
    Engine::release_paints(*sb.slider);
    sd.paint_valid = true;
    ElementData& bd = sb.bar->data();
    float bw = resolve(bd.style.width, g_paint_dp, d.w);
    float view = d.bar_h;
    float full = std::max(view, d.content_h + d.padding.top + d.padding.bottom);
    float room = view - d.slider_h;
    float y = full > view ? room * d.scroll_top / (full - view) : 0;
    // Painter::element compares its own result with this value and rebuilds on a difference, so
    // both places must use the same formula.
    d.slider_y = y;
    sd.w = bw;
    sd.h = d.slider_h;
    sd.border = {};
    Mesh m;
    box_geometry(*sb.slider, m);
    for (auto& v : m.v) v.x += d.bar_x, v.y += d.border.top + y;
    emit(ctx, sd, m, 0);
}

// Walks the tree and tracks the renderer's current scissor and transform. element puts back what
// it changed before it returns, so siblings start from the same state. transform points at a
// matrix in the stack frame of an element still being painted.
struct Painter {
    Context* ctx;
    RenderInterface* r;
    bool scissor = false;
    ScissorRect clip{};
    const Matrix4* transform = nullptr;

    void draw(ElementData& d, float x, float y) {
        for (auto& p : d.paints) {
            TextureHandle t = p.texture;
            if (p.font) t = p.font->texture(p.outline, p.outline_px);
            r->render_geometry(p.handle, x, y, t);
        }
    }

    void element(Element& e) {
        ElementData& d = e.data();
        if (!d.laid_out || (!d.is_text && d.style.display == Display::none)) return;
        const ComputedStyle& s = d.style;
        Matrix4 m;
        const Matrix4* saved_t = transform;
        if (s.has_transform) {
            float ox = d.abs_x + resolve(s.origin_x, g_paint_dp, d.w);
            float oy = d.abs_y + resolve(s.origin_y, g_paint_dp, d.h);
            // Moves the origin to (0, 0), rotates, and moves it back; an outer transform is
            // multiplied on the left so that it applies last. m lives until this call ends, which
            // covers the children.
            m = Matrix4::translate(ox, oy) * Matrix4::rotate_z(s.rotate) * Matrix4::translate(-ox, -oy);
            if (transform) m = *transform * m;
            transform = &m;
            r->set_transform(transform);
        }
        if (d.is_text && d.paint_valid && d.atlas_stamp != atlas_growth()) {
            // An atlas grew since this text was made: its texture coordinates are stale.
            if (RenderInterface* ri = render_interface())
                for (auto& p : d.paints) ri->release_geometry(p.handle);
            d.paints.clear();
            d.paint_valid = false;
        }
        if (!d.paint_valid) build(ctx, e);
        // Text geometry sits at the text's own place; boxes at their border box.
        draw(d, d.abs_x, d.abs_y);
        // Hiding one axis clips both. The element's own box was drawn above and is not cut by this
        // scissor.
        bool clips = s.overflow_x != Overflow::visible || s.overflow_y != Overflow::visible;
        bool saved_s = scissor;
        ScissorRect saved_c = clip;
        if (clips) {
            // The padding box; scrolled content is placed with the scroll already taken off.
            ScissorRect c{int(std::floor(d.abs_x + d.border.left)), int(std::floor(d.abs_y + d.border.top)),
                          int(std::ceil(d.abs_x + d.w - d.border.right)), int(std::ceil(d.abs_y + d.h - d.border.bottom))};
            // Nested clips intersect, so a child's region cannot reach outside its ancestor's.
            // Where the two do not overlap the result is inverted, and the checks that follow turn
            // it into an empty one.
            if (scissor) {
                c.left = std::max(c.left, clip.left);
                c.top = std::max(c.top, clip.top);
                c.right = std::min(c.right, clip.right);
                c.bottom = std::min(c.bottom, clip.bottom);
            }
            if (c.right < c.left) c.right = c.left;
            if (c.bottom < c.top) c.bottom = c.top;
            clip = c;
            scissor = true;
            r->enable_scissor_region(true);
            r->set_scissor_region(clip);
        }
        // Boxes in the flow first, then the positioned ones, each group in document order.
        for (int pass = 0; pass < 2; ++pass)
            for (auto& c : e.children()) {
                const ComputedStyle& cs = c->data().style;
                bool positioned = !c->data().is_text && cs.position != Position::static_;
                if (positioned == (pass == 1)) element(*c);
            }
        if (clips) {
            scissor = saved_s;
            clip = saved_c;
            r->enable_scissor_region(scissor);
            if (scissor) r->set_scissor_region(clip);
        }
        // Drawn after the clip is undone, so the bar is limited by ancestors but not by its own
        // element.
        if (d.scroll.shown && d.scroll.track) {
            if (!d.scroll.track->data().paint_valid) build_scrollbar(ctx, e);
            draw(d.scroll.track->data(), d.abs_x, d.abs_y);
            ElementData& sd = d.scroll.slider->data();
            float full = std::max(d.bar_h, d.content_h + d.padding.top + d.padding.bottom);
            float want = full > d.bar_h ? (d.bar_h - d.slider_h) * d.scroll_top / (full - d.bar_h) : 0;
            if (!sd.paint_valid || want != d.slider_y) slider_geometry(ctx, e);
            draw(sd, d.abs_x, d.abs_y);
        }
        if (s.has_transform) {
            transform = saved_t;
            r->set_transform(transform);
        }
    }
};

}  // namespace

namespace {

// Every glyph the document will draw goes into the atlases before any text is made, so that no atlas
// grows under text made earlier in the same pass.
void load_glyphs(Element& e) {
    // Text with valid paints is skipped, since its glyphs were loaded when it was made. An
    // outlined glyph is requested on its own, in addition to the plain one.
    ElementData& d = e.data();
    if (d.is_text && !d.paint_valid && d.font) {
        bool outline = d.style.outline && d.style.outline_width.value > 0;
        for (const TextRun& run : d.runs)
            for (size_t i = 0; i < run.text.size();) {
                uint32_t cp = next_codepoint(run.text, i);
                d.font->glyph(cp, false, 0);
                if (outline) d.font->glyph(cp, true, d.style.outline_width.value);
            }
    }
    for (auto& c : e.children()) load_glyphs(*c);
}

}  // namespace

// The dp ratio and the glyphs must be ready before Painter starts, because it builds missing
// geometry on the way.
void Engine::paint_document(Document& doc) {
    RenderInterface* r = render_interface();
    if (!r || !doc.data().laid_out) return;
    g_paint_dp = doc.context() ? doc.context()->density_independent_pixel_ratio() : 1;
    load_glyphs(doc);
    Painter p{doc.context(), r};
    p.element(doc);
}

// Finds the topmost element at a point by walking in the reverse of painting order and returning
// the first match, children before their parent. Text is passed over, so a point on it gives the
// element around it. The root itself counts as a miss.
Element* Engine::hit(Element& e, float x, float y, bool is_root) {
    ElementData& d = e.data();
    if (!d.laid_out || d.is_text || d.style.display == Display::none) return nullptr;
    const ComputedStyle& s = d.style;
    // Half-open ranges: where two boxes meet at x = 50, the point 50 belongs to the right one
    // only.
    bool inside = x >= d.abs_x && x < d.abs_x + d.w && y >= d.abs_y && y < d.abs_y + d.h;
    bool clips = s.overflow_x != Overflow::visible || s.overflow_y != Overflow::visible;
    // Children may stick out of a box that does not clip, so they are tried even when the point is
    // outside it.
    if (!clips || inside) {
        // The last painted is on top: positioned boxes, then the flow, each from the end.
        for (int pass = 1; pass >= 0; --pass)
            for (size_t i = e.children().size(); i-- > 0;) {
                Element& c = *e.children()[i];
                bool positioned = !c.data().is_text && c.data().style.position != Position::static_;
                if (positioned != (pass == 1)) continue;
                if (Element* h = hit(c, x, y, false)) return h;
            }
    }
    if (is_root) return nullptr;
    if (d.inline_box) {
        for (auto& f : d.frags)
            if (x >= d.abs_x + f.x && x < d.abs_x + f.x + f.w && y >= d.abs_y + f.y && y < d.abs_y + f.y + f.h)
                return &e;
        return nullptr;
    }
    return inside ? &e : nullptr;
}

}  // namespace ui::doc
