/*
 * Paints indexed triangles into an RGBA buffer in memory and moves PNG pictures in and out of it.
 * Geometry and textures are copied into maps under handles, which render_geometry looks up at each
 * draw. Scissor and transform are state that lasts until changed, so they must be set before the
 * draw they should affect. A picture goes from the file interface to bytes, through decode_png to
 * pixels, and on to generate_texture. Colours stay premultiplied throughout memory: decode_png
 * converts on the way in and write_png_file converts back on the way out.
 */
#include "ui/doc/cpu_raster.hpp"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace ui::doc {

// A size below 1 becomes 1, so the buffer holds at least one pixel. The buffer size uses the
// clamped members, which works because width_ and height_ are declared before pixels_.
CpuRaster::CpuRaster(int width, int height)
    : width_(std::max(1, width)), height_(std::max(1, height)), pixels_(size_t(width_) * height_ * 4, 0) {}

// The bytes are stored as given, so the colour must already be premultiplied: half-transparent
// white is 128, 128, 128, 128. The scissor is ignored.
void CpuRaster::clear(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    for (size_t i = 0; i < pixels_.size(); i += 4) {
        pixels_[i] = r;
        pixels_[i + 1] = g;
        pixels_[i + 2] = b;
        pixels_[i + 3] = a;
    }
}

GeometryHandle CpuRaster::compile_geometry(std::span<const Vertex> v, std::span<const int> i) {
    // Geometries and textures share one counter. It starts at 1, which leaves 0 free to mean no
    // handle.
    GeometryHandle h = next_++;
    geometries_[h] = {{v.begin(), v.end()}, {i.begin(), i.end()}};
    return h;
}

void CpuRaster::release_geometry(GeometryHandle g) { geometries_.erase(g); }

TextureHandle CpuRaster::generate_texture(std::span<const uint8_t> px, int w, int h) {
    // The cast comes first so that the product is computed in size_t rather than int. Too few
    // bytes give 0; bytes beyond w x h x 4 are dropped.
    if (w <= 0 || h <= 0 || px.size() < size_t(w) * h * 4) return 0;
    TextureHandle t = next_++;
    textures_[t] = {w, h, {px.begin(), px.begin() + long(size_t(w) * h * 4)}};
    return t;
}

void CpuRaster::release_texture(TextureHandle t) { textures_.erase(t); }

TextureHandle CpuRaster::load_texture(int& w, int& h, const std::string& source) {
    FileInterface* files = file_interface();
    std::string bytes;
    if (!files || !load_picture_file(*files, source, bytes)) return 0;
    std::vector<uint8_t> rgba;
    // w and h are written only when decoding succeeds, so a failed load leaves the caller's values
    // alone.
    if (!decode_png(bytes, w, h, rgba)) return 0;
    return generate_texture(rgba, w, h);
}

void CpuRaster::enable_scissor_region(bool enable) { scissor_ = enable; }
void CpuRaster::set_scissor_region(ScissorRect r) { region_ = r; }

// The matrix is copied, so the pointer need not outlive the call.
void CpuRaster::set_transform(const Matrix4* t) {
    has_transform_ = t != nullptr;
    if (t) transform_ = *t;
}

namespace {

struct Sample {
    float r, g, b, a;
};

Sample sample(const std::vector<uint8_t>& px, int w, int h, float u, float v) {
    // Linear filtering between the four nearest texels, wrapping at the edges.
    float x = u * float(w) - 0.5f, y = v * float(h) - 0.5f;
    // Texel centres lie at half coordinates, hence the half subtracted above. With w = 4 and u =
    // 0, x is -0.5, fx is -1 and ax is 0.5: an even mix of texel -1, which wraps to 3, and texel
    // 0.
    float fx = std::floor(x), fy = std::floor(y);
    float ax = x - fx, ay = y - fy;
    auto at = [&](int ix, int iy, int c) {
        // The remainder of a negative number is negative in C++, so w is added before the second
        // remainder: -1 with w = 4 gives 3.
        ix = ((ix % w) + w) % w;
        iy = ((iy % h) + h) % h;
        return float(px[(size_t(iy) * w + ix) * 4 + c]);
    };
    Sample s;
    float* out[4] = {&s.r, &s.g, &s.b, &s.a};
    int x0 = int(fx), y0 = int(fy);
    for (int c = 0; c < 4; ++c) {
        float top = at(x0, y0, c) * (1 - ax) + at(x0 + 1, y0, c) * ax;
        float bot = at(x0, y0 + 1, c) * (1 - ax) + at(x0 + 1, y0 + 1, c) * ax;
        *out[c] = (top * (1 - ay) + bot * ay) / 255.0f;
    }
    return s;
}

}  // namespace

void CpuRaster::render_geometry(GeometryHandle gh, float tx, float ty, TextureHandle th) {
    auto git = geometries_.find(gh);
    if (git == geometries_.end()) return;
    // Counts every call with a known geometry, even one that is clipped away entirely.
    ++draws_;
    const Texture* tex = nullptr;
    if (th) {
        auto it = textures_.find(th);
        // An unknown texture handle leaves tex null, and the triangles are drawn in their vertex
        // colours alone.
        if (it != textures_.end()) tex = &it->second;
    }
    const Geometry& g = git->second;
    // The clip box is in window pixels with right and bottom exclusive. It starts as the whole
    // buffer and can only shrink, which keeps the pixel writes below in bounds.
    int cl = 0, ct = 0, cr = width_, cb = height_;
    if (scissor_) {
        cl = std::max(cl, region_.left);
        ct = std::max(ct, region_.top);
        cr = std::min(cr, region_.right);
        cb = std::min(cb, region_.bottom);
    }
    // One or two indices left over at the end are ignored.
    for (size_t k = 0; k + 2 < g.i.size(); k += 3) {
        const Vertex* v[3];
        bool ok = true;
        for (int n = 0; n < 3; ++n) {
            int idx = g.i[k + size_t(n)];
            if (idx < 0 || size_t(idx) >= g.v.size()) ok = false;
            else v[n] = &g.v[size_t(idx)];
        }
        // An index out of range drops its own triangle only; v[n] is unset in that case and must
        // not be read.
        if (!ok) continue;
        float px[3], py[3];
        for (int n = 0; n < 3; ++n) {
            px[n] = v[n]->x + tx;
            py[n] = v[n]->y + ty;
            // The translation is added first, so the matrix acts on the moved position.
            if (has_transform_) transform_.apply(px[n], py[n]);
        }
        // Twice the signed area. Corners (0,0), (4,0), (0,4) give 4 * 4 - 0 = 16. Zero means a
        // degenerate triangle, which would divide by zero further down.
        float area = (px[1] - px[0]) * (py[2] - py[0]) - (py[1] - py[0]) * (px[2] - px[0]);
        if (area == 0 || !std::isfinite(area)) continue;
        int order[3] = {0, 1, 2};
        // Swapping two corners gives both windings a positive area, so one inside test serves for
        // both. order remembers which vertex each corner came from, for the colours and texture
        // coordinates.
        if (area < 0) std::swap(order[1], order[2]), area = -area;
        float X[3], Y[3];
        for (int n = 0; n < 3; ++n) X[n] = px[order[n]], Y[n] = py[order[n]];
        int x0 = std::max(cl, int(std::floor(std::min({X[0], X[1], X[2]}))));
        int x1 = std::min(cr - 1, int(std::ceil(std::max({X[0], X[1], X[2]}))));
        int y0 = std::max(ct, int(std::floor(std::min({Y[0], Y[1], Y[2]}))));
        int y1 = std::min(cb - 1, int(std::ceil(std::max({Y[0], Y[1], Y[2]}))));
        // Edge functions with the top-left rule: a pixel centre exactly on an edge belongs to the triangle
        // only for a top edge (horizontal, going right in this winding) or a left edge.
        auto edge = [&](int a, int b, float x, float y) {
            return (X[b] - X[a]) * (y - Y[a]) - (Y[b] - Y[a]) * (x - X[a]);
        };
        // Two triangles that share an edge walk it in opposite directions, so exactly one of them
        // claims a centre lying on it. Without this, translucent quads would show a seam or a
        // doubly blended line along the diagonal.
        auto top_left = [&](int a, int b) {
            float dx = X[b] - X[a], dy = Y[b] - Y[a];
            return (dy == 0 && dx > 0) || dy < 0;
        };
        // In window coordinates (y down) a positive area means the vertices go clockwise on screen.
        bool tl[3] = {top_left(1, 2), top_left(2, 0), top_left(0, 1)};
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
                float w0 = edge(1, 2, cx, cy), w1 = edge(2, 0, cx, cy), w2 = edge(0, 1, cx, cy);
                if (w0 < 0 || w1 < 0 || w2 < 0) continue;
                if ((w0 == 0 && !tl[0]) || (w1 == 0 && !tl[1]) || (w2 == 0 && !tl[2])) continue;
                // Each edge value belongs to the corner opposite, and the three sum to area, so
                // the weights sum to 1. In the triangle of area 16 above, the centre (0.5, 0.5)
                // gives 12, 2 and 2, so weights 0.75, 0.125 and 0.125.
                float b0 = w0 / area, b1 = w1 / area, b2 = w2 / area;
                const Vertex& A = *v[order[0]];
                const Vertex& B = *v[order[1]];
                const Vertex& C = *v[order[2]];
                float sr = (A.r * b0 + B.r * b1 + C.r * b2) / 255.0f;
                float sg = (A.g * b0 + B.g * b1 + C.g * b2) / 255.0f;
                float sb = (A.b * b0 + B.b * b1 + C.b * b2) / 255.0f;
                float sa = (A.a * b0 + B.a * b1 + C.a * b2) / 255.0f;
                if (tex) {
                    float u = A.u * b0 + B.u * b1 + C.u * b2;
                    float vv = A.v * b0 + B.v * b1 + C.v * b2;
                    Sample t = sample(tex->px, tex->w, tex->h, u, vv);
                    sr *= t.r, sg *= t.g, sb *= t.b, sa *= t.a;
                }
                uint8_t* d = &pixels_[(size_t(y) * width_ + x) * 4];
                float inv = 1 - sa;
                // The source is not multiplied by its alpha again, as it is premultiplied.
                // Half-transparent white (0.5 in each channel) over 255 gives 127.5 + 127.5 = 255.
                // Alpha follows the same formula.
                auto blend = [&](uint8_t& dst, float src) {
                    float out = src * 255.0f + float(dst) * inv;
                    dst = uint8_t(std::clamp(std::lround(out), 0L, 255L));
                };
                blend(d[0], sr);
                blend(d[1], sg);
                blend(d[2], sb);
                blend(d[3], sa);
            }
    }
}

bool load_picture_file(FileInterface& files, const std::string& path, std::string& bytes) {
    FileHandle f = files.open(path);
    if (!f) return false;
    const size_t length = files.length(f);
    // The length is checked before the buffer is sized, so an oversized file costs no memory and
    // leaves bytes untouched.
    bool ok = length <= kMaxPictureBytes;
    if (ok) {
        bytes.resize(length);
        const size_t got = length ? files.read(bytes.data(), length, f) : 0;
        // A short read trims bytes to what arrived. An empty file succeeds with empty bytes.
        bytes.resize(got);
    }
    files.close(f);
    return ok;
}

bool decode_png(const std::string& bytes, int& width, int& height, std::vector<uint8_t>& rgba) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return false;
    // Only the header has been read so far, so the size is judged before the pixel buffer is
    // allocated.
    if (img.width > kMaxPictureSide || img.height > kMaxPictureSide) {
        png_image_free(&img);
        return false;
    }
    // Must be set before PNG_IMAGE_SIZE, which works out the buffer size from the format.
    img.format = PNG_FORMAT_RGBA;
    rgba.assign(PNG_IMAGE_SIZE(img), 0);
    if (!png_image_finish_read(&img, nullptr, rgba.data(), 0, nullptr)) {
        png_image_free(&img);
        return false;
    }
    width = int(img.width);
    height = int(img.height);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        unsigned a = rgba[i + 3];
        // Rounds down: 200 at alpha 128 becomes 100.
        for (int c = 0; c < 3; ++c) rgba[i + size_t(c)] = uint8_t(rgba[i + size_t(c)] * a / 255);
    }
    return true;
}

bool write_png_file(const std::string& path, int width, int height, const std::vector<uint8_t>& premultiplied) {
    // Works on a copy, as the caller's pixels must stay premultiplied. Each colour is divided by
    // alpha with rounding: 100 at alpha 128 becomes 199. Colours above their alpha are capped at
    // 255, and alpha 0 gives black instead of a division by zero.
    std::vector<uint8_t> straight(premultiplied);
    for (size_t i = 0; i < straight.size(); i += 4) {
        unsigned a = straight[i + 3];
        for (int c = 0; c < 3; ++c)
            straight[i + size_t(c)] = a ? uint8_t(std::min(255u, (straight[i + size_t(c)] * 255u + a / 2) / a)) : 0;
    }
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = png_uint_32(width);
    img.height = png_uint_32(height);
    img.format = PNG_FORMAT_RGBA;
    // The zero stride means tightly packed rows, so the vector must hold width x height x 4 bytes.
    return png_image_write_to_file(&img, path.c_str(), 0, straight.data(), 0, nullptr) != 0;
}

bool CpuRaster::write_png(const std::string& path) const { return write_png_file(path, width_, height_, pixels_); }

}  // namespace ui::doc
