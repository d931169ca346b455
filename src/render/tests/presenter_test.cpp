// The presenter's pixels against a CPU model of its formulas: letterboxing, the 2D filters, the CRT
// colours and the screen filters, the 2D shift and the 3D picture's sides, on the windowless device
// under validation. The GPU filters linearly with its own sub-texel precision, so channels may differ
// by a few steps, and pixels whose sampling point sits on a texel edge may take either neighbour.
#include "render/picture_presenter.hpp"
#include "render/tests/gpu_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

namespace {

// Channels run from 0 to 1. Alpha is carried along but not multiplied in here; pictures that need
// it premultiplied are stored that way.
struct Rgba {
    double r, g, b, a;
};

// The pixel layout is 0xAARRGGBB: 0xFF804000 gives red 128/255, green 64/255, blue 0 and alpha 1.
Rgba unpack(uint32_t p) {
    return {((p >> 16) & 255) / 255.0, ((p >> 8) & 255) / 255.0, (p & 255) / 255.0, (p >> 24) / 255.0};
}

struct Image {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    // Coordinates outside the picture take the nearest edge pixel, like a clamp-to-edge sampler.
    // The image must have at least one pixel, or the clamp range is upside down.
    Rgba at(int x, int y) const {
        x = std::clamp(x, 0, w - 1), y = std::clamp(y, 0, h - 1);
        return unpack(px[size_t(y) * w + x]);
    }
    Rgba nearest(double u, double v) const { return at(int(std::floor(u * w)), int(std::floor(v * h))); }
    // Linear filtering with clamp to edge at texture coordinates (u, v) in 0..1.
    Rgba linear(double u, double v) const {
        // Texel centres lie at halves, hence the 0.5. In a picture 4 wide, u = 0.5 gives x = 1.5,
        // an even mix of texels 1 and 2.
        double x = u * w - 0.5, y = v * h - 0.5;
        int x0 = int(std::floor(x)), y0 = int(std::floor(y));
        double fx = x - x0, fy = y - y0;
        Rgba a = at(x0, y0), b = at(x0 + 1, y0), c = at(x0, y0 + 1), d = at(x0 + 1, y0 + 1);
        auto mix = [](Rgba p, Rgba q, double t) {
            return Rgba{p.r + (q.r - p.r) * t, p.g + (q.g - p.g) * t, p.b + (q.b - p.b) * t, p.a + (q.a - p.a) * t};
        };
        return mix(mix(a, b, fx), mix(c, d, fx), fy);
    }
};

// Blocks of random colours, some pixels left empty (0) so the "nothing drawn" rules are exercised.
Image pattern(int w, int h, unsigned seed, int block, double empty, bool alpha_varies) {
    Image im{w, h, std::vector<uint32_t>(size_t(w) * h)};
    std::mt19937 rng(seed);
    // Rounds up so a partial block at the right or bottom edge has a cell too: 124 pixels in
    // blocks of 3 need 42 cells.
    int bw = (w + block - 1) / block, bh = (h + block - 1) / block;
    std::vector<uint32_t> cells(size_t(bw) * bh);
    for (auto& c : cells) {
        // The seed fixes the whole picture, but the draws happen in sequence and an empty cell
        // skips the colour draws. Changing the empty share or the order of the draws therefore
        // changes the cells that follow.
        if (std::uniform_real_distribution<>(0, 1)(rng) < empty) {
            c = 0;
            continue;
        }
        // Varying alpha runs from 0x40 to 0xFF, so a cell that isn't empty is never fully
        // transparent.
        uint32_t a = alpha_varies ? 0x40u + rng() % 0xC0u : 0xFFu;
        uint32_t r = rng() % 256, g = rng() % 256, b = rng() % 256;
        if (alpha_varies) r = r * a / 255, g = g * a / 255, b = b * a / 255;  // premultiplied, like the 3D
        c = (a << 24) | (r << 16) | (g << 8) | b;
    }
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) im.px[size_t(y) * w + x] = cells[size_t(y / block) * bw + x / block];
    return im;
}

// One presentation to test. The tests fill it by position, so the order of the fields matters.
// look picks a row of crt_presets and 0 leaves the colours alone; screen 1 darkens between lines,
// and 2 adds colour stripes and dim corners; filter 0 is sharp and 1 to 4 are the smoothing
// filters, with percent as their softness.
struct Shown {
    int look = 0, screen = 0, filter = 0, percent = 25;
    int tw = 0, th = 0;
    int c = 0, d = 0, e = 0;  // picture width, height, extend
    // The shift is in picture pixels and moves the bottom layer alone.
    float shift_x = 0, shift_y = 0;
    bool layered = false;
};

// The sRGB curve and its inverse, each with a straight piece near black.
double srgb_to_linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double linear_to_srgb(double c) { return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055; }

struct Model {
    // Held by reference, and the pictures by pointer: the setup and the images must outlive the
    // model.
    const Shown& s;
    const Image* bottom = nullptr;  // or the finished picture
    const Image* three_d = nullptr;
    const Image* top = nullptr;
    double vx = 0, vy = 0, vw = 0, vh = 0;
    float brightness = 1;

    explicit Model(const Shown& setup) : s(setup) {
        int u = s.c + 2 * s.e;
        // The smaller ratio wins, so the whole picture fits. 124 x 96 in 400 x 150 scales by
        // min(1.5625, 3.23), giving 193.75 x 150 with 103.125 of bar on each side. The ratios are
        // divided as floats first, which keeps single-precision rounding in the model.
        double sc = std::min(double(float(s.th) / float(s.d)), double(float(s.tw) / float(u)));
        vw = u * sc, vh = s.d * sc;
        vx = (s.tw - vw) / 2, vy = (s.th - vh) / 2;
        // Needs the viewport size, so it comes after vw and vh.
        brightness = s.screen ? screen_brightness(s.screen, float(vw), float(vh), s.d) : 1.0f;
    }

    void apply_look(double c[3], int px, int py) const {
        // Must come before the curves: pow of a negative number with a fractional exponent is not
        // a number.
        for (int i = 0; i < 3; i++) c[i] = std::clamp(c[i], 0.0, 1.0);
        if (s.look) {
            // The first entry is a gamma, or the sRGB curve if it isn't positive. The next nine
            // are a 3 x 3 matrix, row by row, applied in linear light.
            const float* p = crt_presets[s.look];
            double lin[3];
            // All three channels are converted before any is overwritten, because each output
            // mixes all of them.
            for (int i = 0; i < 3; i++) lin[i] = p[0] > 0 ? std::pow(c[i], double(p[0])) : srgb_to_linear(c[i]);
            for (int i = 0; i < 3; i++) {
                double v = p[1 + i * 3] * lin[0] + p[2 + i * 3] * lin[1] + p[3 + i * 3] * lin[2];
                c[i] = linear_to_srgb(std::clamp(v, 0.0, 1.0));
            }
        }
        if (s.screen) {
            int ax = int(px + 0.5 - vx), ay = int(py + 0.5 - vy);
            double p = vh / s.d;
            // p is the number of target pixels per picture line. Lines don't darken at 1.5 or
            // below and reach full depth at 3; with p = 2 scanlines get 0.6 * 0.5 / 1.5 = 0.2.
            double depth = (s.screen == 2 ? 0.45 : 0.6) * std::clamp((p - 1.5) / 1.5, 0.0, 1.0);
            double period = std::max(1.0, std::floor(p + 0.5));
            // A period of 2 needs its own rule. The general one would give 0.25 and 0.75, whose
            // sines are equal, so both rows would be equally dark and no line would show. With 0
            // and 0.5 one row is darkened fully and the other not at all. A period of 3 gives
            // sines of 0.5, 1 and 0.5.
            double f = period == 2 ? (ay % 2) * 0.5 : (std::fmod(ay, period) + 0.5) / period;
            double glass[3];
            for (double& g : glass) g = 1 - depth * (1 - std::sin(f * 3.1415927));
            if (s.screen == 2) {
                // Each target column keeps one channel in full and dims the other two, repeating
                // every three columns.
                for (int i = 0; i < 3; i++)
                    if (i != ax % 3) glass[i] *= 0.78;
                // qx and qy run from -1 to 1 across the viewport. In a corner k is close to 1 and
                // the factor close to 0.78; in the middle of an edge k is about 0.5 and the factor
                // about 0.945.
                double qx = 2 * (ax + 0.5) / vw - 1, qy = 2 * (ay + 0.5) / vh - 1;
                double k = std::min(1.0, (qx * qx + qy * qy) / 2);
                for (double& g : glass) g *= 1 - 0.22 * k * k;
            }
            for (int i = 0; i < 3; i++) c[i] = std::min(c[i] * glass[i] * brightness, 1.0);
        }
    }

    // Samples one 2D layer at (px, py), given in texels. fx and fy are the texels that one target
    // pixel spans.
    Rgba layer(const Image& t, double px, double py, double fx, double fy) const {
        double softness = s.percent / 100.0;
        Rgba filtered;
        if (s.filter == 3) {
            // Cubic B-spline weights for four neighbouring texels, adding up to 1. At v = 0 they
            // are 1/6, 4/6, 1/6 and 0.
            auto cubic = [](double v, double out[4]) {
                double n[4] = {1 - v, 2 - v, 3 - v, 4 - v}, q[4];
                for (int i = 0; i < 4; i++) q[i] = n[i] * n[i] * n[i];
                out[0] = q[0];
                out[1] = q[1] - 4 * q[0];
                out[2] = q[2] - 4 * q[1] + 6 * q[0];
                out[3] = 6 - out[0] - out[1] - out[2];
                for (int i = 0; i < 4; i++) out[i] /= 6;
            };
            double qx = px - 0.5, qy = py - 0.5, ix = std::floor(qx), iy = std::floor(qy);
            double X[4], Y[4];
            cubic(qx - ix, X);
            cubic(qy - iy, Y);
            // Replaces sixteen texel reads with four linear ones. Each pair of weights becomes a
            // single sample placed between its two texels, at X[1] / S[0] of the way; for v = 0
            // that is 0.8.
            double S[4] = {X[0] + X[1], X[2] + X[3], Y[0] + Y[1], Y[2] + Y[3]};
            double o[4] = {(ix - 0.5 + X[1] / S[0]) / t.w, (ix + 1.5 + X[3] / S[1]) / t.w, (iy - 0.5 + Y[1] / S[2]) / t.h,
                           (iy + 1.5 + Y[3] / S[3]) / t.h};
            Rgba s0 = t.linear(o[0], o[2]), s1 = t.linear(o[1], o[2]), s2 = t.linear(o[0], o[3]),
                 s3 = t.linear(o[1], o[3]);
            double sx = S[0] / (S[0] + S[1]), sy = S[2] / (S[2] + S[3]);
            auto mix = [](Rgba a, Rgba b, double w) {
                return Rgba{a.r + (b.r - a.r) * w, a.g + (b.g - a.g) * w, a.b + (b.b - a.b) * w, a.a + (b.a - a.a) * w};
            };
            // sx and sy are the weights of the left and upper samples, so each mix starts from the
            // right or lower one.
            filtered = mix(mix(s3, s2, sx), mix(s1, s0, sx), sy);
        } else {
            double qx = px, qy = py;
            if (s.filter == 1) {
                // sx and sy are the nearest texel borders. Blending is confined to a band of k
                // target pixels around a border, and outside it the clamp lands on a texel centre.
                // At 25 percent k is 1, so edges are one target pixel wide; the floor of 0.001
                // avoids dividing by zero at 0 percent.
                double sx = std::floor(qx + 0.5), sy = std::floor(qy + 0.5);
                double k = std::max(4 * softness, 0.001);
                qx = sx + std::clamp((qx - sx) / (fx * k), -0.5, 0.5);
                qy = sy + std::clamp((qy - sy) / (fy * k), -0.5, 0.5);
            } else if (s.filter == 4) {
                // Bends the position between two texel centres so it lingers near each: a quarter
                // of the way becomes about 0.10, while halfway stays 0.5.
                auto quintic = [](double v) {
                    double r = v + 0.5, i = std::floor(r), f = r - i;
                    return i + f * f * f * (f * (6 * f - 15) + 10) - 0.5;
                };
                qx = quintic(qx), qy = quintic(qy);
            }
            filtered = t.linear(qx / t.w, qy / t.h);
        }
        // Filter 1 has already spent softness on its band width. The others fade from the nearest
        // texel at 0 percent to the full filter at 100.
        if (s.filter != 1 && softness < 1) {
            Rgba n = t.at(int(std::floor(px)), int(std::floor(py)));
            filtered = {n.r + (filtered.r - n.r) * softness, n.g + (filtered.g - n.g) * softness,
                        n.b + (filtered.b - n.b) * softness, n.a + (filtered.a - n.a) * softness};
        }
        return filtered;
    }

    // Tells whether the 3D picture has any coverage in the column at u, looking at 48 evenly
    // spaced heights. A gap between those heights goes unseen.
    bool reaches(double u) const {
        for (int i = 0; i < 48; i++)
            if (three_d->linear(u, (i + 0.5) / 48).a > 0) return true;
        return false;
    }

    // The colour at a target pixel, sampling at uv nudged by (du, dv) texels of the picture.
    void colour(int px, int py, double du, double dv, double out[3]) const {
        double cx = px + 0.5, cy = py + 0.5;
        // Bars are plain black and skip the look and the screen filter. The test uses the true
        // pixel centre, so a nudge can't move a pixel across the viewport's edge.
        if (cx < vx || cx >= vx + vw || cy < vy || cy >= vy + vh) {
            out[0] = out[1] = out[2] = 0;
            return;
        }
        const Image& pic = s.layered ? *top : *bottom;
        double u = (cx - vx) / vw + du / pic.w, v = (cy - vy) / vh + dv / pic.h;
        if (!s.layered) {
            Rgba c = bottom->nearest(u, v);
            out[0] = c.r, out[1] = c.g, out[2] = c.b;
            apply_look(out, px, py);
            return;
        }
        Rgba q = three_d->linear(u, v);
        // x counts from the left edge of the unextended picture: with c = 100 and e = 24 it runs
        // from -24 to 124.
        double full = s.c + 2.0 * s.e, x = u * full - s.e;
        // A side strip shows 3D only if the 3D reaches the outermost column of the middle part
        // next to it. On the left that is the centre of column e, 24.5 / 148 in the example above.
        if (x < 0 && !reaches((s.e + 0.5) / full)) q = {0, 0, 0, 0};
        if (x >= s.c && !reaches((s.e + s.c - 0.5) / full)) q = {0, 0, 0, 0};
        double px_ = u * pic.w, py_ = v * pic.h;
        double p[3];
        if (s.filter == 0) {
            Rgba b = bottom->at(int(std::floor(px_ + s.shift_x)), int(std::floor(py_ + s.shift_y)));
            Rgba t = top->at(std::min(int(px_), pic.w - 1), std::min(int(py_), pic.h - 1));
            // The 3D colour is premultiplied, so it is added as it is and just the bottom layer is
            // scaled by what alpha leaves over.
            p[0] = q.r + b.r * (1 - q.a), p[1] = q.g + b.g * (1 - q.a), p[2] = q.b + b.b * (1 - q.a);
            // Without filtering, a top pixel that isn't entirely 0 replaces what lies under it.
            // Filtered top layers get fractional alpha at their edges, so the other branch blends
            // them.
            if (t.r || t.g || t.b || t.a) p[0] = t.r, p[1] = t.g, p[2] = t.b;
        } else {
            double fx = pic.w / vw, fy = pic.h / vh;
            Rgba b = layer(*bottom, px_ + s.shift_x, py_ + s.shift_y, fx, fy);
            Rgba t = layer(*top, px_, py_, fx, fy);
            p[0] = q.r + b.r * (1 - q.a), p[1] = q.g + b.g * (1 - q.a), p[2] = q.b + b.b * (1 - q.a);
            p[0] = t.r + p[0] * (1 - t.a), p[1] = t.g + p[1] * (1 - t.a), p[2] = t.b + p[2] * (1 - t.a);
        }
        std::copy(p, p + 3, out);
        apply_look(out, px, py);
    }
};

// The destructor's body runs before the members are destroyed, so the presenter is torn down while
// its device still exists.
struct Screen {
    gpu_test::ValidatedDevice dev;
    PicturePresenter presenter;
    Screen() { EXPECT_TRUE(setup_presenter(presenter, dev.gpu)) << dev.gpu.error; }
    ~Screen() { destroy_presenter(presenter); }
};

// Presents through the stand-in swapchain and captures at the target's size.
std::vector<uint32_t> show(Screen& run, const Shown& s, const Image& a, const Image* three_d, const Image* above) {
    gpu::set_offscreen_swapchain_size(run.dev.get(), uint32_t(s.tw), uint32_t(s.th));
    set_look(run.presenter, s.look, s.screen);
    set_2d_scaling(run.presenter, s.filter, s.percent);
    // The capture size must be set before presenting, since presenting uses the request up.
    run.presenter.capture_width = s.tw;
    run.presenter.capture_height = s.th;
    gpu::Texture* t3 = nullptr;
    if (s.layered) {
        gpu::TextureCreateInfo ti;
        ti.format = gpu::TextureFormat::b8g8r8a8_unorm;
        ti.usage = gpu::texture_usage_sampler | gpu::texture_usage_color_target;
        ti.width = uint32_t(three_d->w);
        ti.height = uint32_t(three_d->h);
        t3 = gpu::create_texture(run.dev.get(), ti);
        gpu_test::upload_texture(run.dev.get(), t3, three_d->px.data(), ti.width, ti.height);
        present_layers(run.presenter, a.px.data(), a.px.size(), above->px.data(), above->px.size(), t3, s.c, s.d, s.e,
                       s.shift_x, s.shift_y);
    } else {
        present_picture(run.presenter, a.px.data(), a.px.size(), a.w, a.h);
    }
    if (t3) gpu::release_texture(run.dev.get(), t3);
    std::vector<uint32_t> out;
    int w = 0, h = 0;
    EXPECT_TRUE(take_picture(run.presenter, out, w, h));
    EXPECT_EQ(w, s.tw);
    EXPECT_EQ(h, s.th);
    EXPECT_FALSE(take_picture(run.presenter, out, w, h) && false);
    return out;
}

// Compares each pixel with the model, also sampled a hair to each side of its point.
void check(const Shown& s, const std::vector<uint32_t>& got, const Model& m, int tolerance, const char* name) {
    // Has to stop on a wrong size, because the loops index got by the target's dimensions.
    ASSERT_EQ(got.size(), size_t(s.tw) * s.th);
    const double nudges[9][2] = {{0, 0},          {-0.003, 0},     {0.003, 0},       {0, -0.003},    {0, 0.003},
                                 {-0.003, -0.003}, {0.003, -0.003}, {-0.003, 0.003}, {0.003, 0.003}};
    long bad = 0;
    std::vector<uint32_t> ref(got.size());
    int first_x = -1, first_y = -1, worst = 0;
    for (int y = 0; y < s.th; y++)
        for (int x = 0; x < s.tw; x++) {
            uint32_t g = got[size_t(y) * s.tw + x];
            int best = 1 << 30;
            // The point itself is tried first and its colour always goes into ref; the nudged
            // points are tried only while the pixel is out of tolerance. The best match counts,
            // measured by its worst channel.
            for (int n = 0; n < 9 && best > tolerance; n++) {
                double c[3];
                m.colour(x, y, nudges[n][0], nudges[n][1], c);
                int r = int(std::lround(c[0] * 255)), gg = int(std::lround(c[1] * 255)), b = int(std::lround(c[2] * 255));
                if (n == 0) ref[size_t(y) * s.tw + x] = 0xFF000000u | uint32_t(r << 16 | gg << 8 | b);
                int diff = std::max({std::abs(int((g >> 16) & 255) - r), std::abs(int((g >> 8) & 255) - gg),
                                     std::abs(int(g & 255) - b)});
                best = std::min(best, diff);
            }
            // The capture must be opaque, so any other alpha fails the pixel whatever its colour.
            if ((g >> 24) != 0xFF) best = 1 << 30;
            if (best > tolerance) {
                if (bad == 0) first_x = x, first_y = y;
                bad++;
                worst = std::max(worst, best);
            }
        }
    // Pictures are written on failure alone, and the model's one shows the colours without nudges.
    if (bad) {
        std::string base = std::string("/tmp/presenter_") + name;
        gpu_test::dump_png(base + "_gpu.png", got, s.tw, s.th);
        gpu_test::dump_png(base + "_model.png", ref, s.tw, s.th);
    }
    EXPECT_EQ(bad, 0) << name << ": first at (" << first_x << ", " << first_y << "), worst " << worst
                      << " steps; pictures in /tmp/presenter_" << name << "_*.png";
}

TEST(Presenter, FinishedPicturesWithEveryLook) {
    Screen run;
    ASSERT_TRUE(run.presenter.plain_pipeline);
    Image pic = pattern(124, 96, 7, 3, 0.1, false);
    // The sizes cover a whole-number scale, bars at the sides, bars above and below, and
    // fractional scales. In the last case a line is one target pixel high, so line darkening is
    // off and just the stripes and corners remain.
    struct Case {
        const char* name;
        Shown s;
    } cases[] = {
        {"plain_2x", {0, 0, 0, 25, 248, 192, 124, 96}},
        {"plain_bars", {0, 0, 0, 25, 400, 150, 124, 96}},
        {"arcade_scanlines", {1, 1, 0, 25, 300, 301, 124, 96}},
        {"pvm_crt", {2, 2, 0, 25, 372, 288, 124, 96}},
        {"japan_crt", {3, 2, 0, 25, 250, 250, 124, 96}},
        {"us_scanlines", {4, 1, 0, 25, 500, 200, 124, 96}},
        {"pal_crt_one_line_per_line", {5, 2, 0, 25, 124, 96, 124, 96}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Model m(c.s);
        m.bottom = &pic;
        check(c.s, show(run, c.s, pic, nullptr, nullptr), m, 3, c.name);
    }
}

TEST(Presenter, GameFramesWithEvery2DFilter) {
    Screen run;
    ASSERT_TRUE(run.presenter.layers_pipeline);
    struct Case {
        const char* name;
        Shown s;
    } cases[] = {
        {"sharp_wide", {0, 0, 0, 25, 296, 192, 100, 96, 24, 3, -2, true}},
        {"sharp_smooth", {0, 0, 1, 25, 330, 260, 100, 96, 0, 0, 0, true}},
        {"smooth_half", {0, 1, 2, 50, 300, 300, 100, 96, 12, 0, 0, true}},
        {"bicubic", {2, 0, 3, 100, 412, 300, 100, 96, 0, 1.5f, 0.25f, true}},
        {"biquintic_crt", {3, 2, 4, 75, 360, 240, 100, 96, 8, 0, 0, true}},
        {"sharp_smooth_soft", {5, 0, 1, 100, 256, 200, 100, 96, 0, -0.5f, 1, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int full = c.s.c + 2 * c.s.e;
        // The top layer is mostly empty and the bottom one mostly filled, so the 3D and the bottom
        // show through in many places.
        Image below = pattern(full, c.s.d, 11, 4, 0.3, false);
        Image above = pattern(full, c.s.d, 12, 5, 0.7, false);
        // A 3D picture that leaves its left edge empty, so the left side shows no 3D at all.
        Image three = pattern(full, c.s.d, 13, 6, 0.4, true);
        // Runs up to and including column e, because that is the column reaches() samples for the
        // left side.
        for (int y = 0; y < three.h; y++)
            for (int x = 0; x <= c.s.e; x++) three.px[size_t(y) * three.w + x] = 0;
        Model m(c.s);
        m.bottom = &below;
        m.three_d = &three;
        m.top = &above;
        check(c.s, show(run, c.s, below, &three, &above), m, 4, c.name);
    }
}

TEST(Presenter, ViewportAndSettings) {
    // The letterbox of a 496-pixel picture with 48 on each side in 592 x 384 fills the target, and
    // 1920 x 1080 scales it by 2.8125 with bars left and right.
    Shown wide{0, 0, 0, 25, 592, 384, 496, 384, 48};
    Model a(wide);
    EXPECT_DOUBLE_EQ(a.vx, 0);
    EXPECT_DOUBLE_EQ(a.vy, 0);
    EXPECT_DOUBLE_EQ(a.vw, 592);
    EXPECT_DOUBLE_EQ(a.vh, 384);
    Shown hd{0, 0, 0, 25, 1920, 1080, 496, 384, 0};
    Model b(hd);
    EXPECT_DOUBLE_EQ(b.vh, 1080);
    EXPECT_DOUBLE_EQ(b.vw, 496 * 2.8125);
    EXPECT_DOUBLE_EQ(b.vx, (1920 - 496 * 2.8125) / 2);

    // No setup_presenter here: the two setters work on a presenter that has no device yet.
    PicturePresenter p;
    // Out-of-range settings are pulled to the nearest limit: the filter to 0 to 4, the percentage
    // to 0 to 100, the look to at most 5.
    set_2d_scaling(p, -3, 150);
    EXPECT_EQ(p.layer_filter, 0);
    EXPECT_FLOAT_EQ(p.softness, 1.0f);
    set_2d_scaling(p, 9, -5);
    EXPECT_EQ(p.layer_filter, 4);
    EXPECT_FLOAT_EQ(p.softness, 0.0f);
    set_look(p, 8, -1);
    EXPECT_EQ(p.look, 5);
    EXPECT_EQ(p.screen_filter, 0);
    EXPECT_FLOAT_EQ(PicturePresenter{}.softness, 0.25f);
    EXPECT_FLOAT_EQ(PicturePresenter{}.brightness, 1.0f);

    // One target pixel per line: no line darkening, so scanlines need no compensation at all.
    EXPECT_FLOAT_EQ(screen_brightness(1, 496, 384, 384), 1.0f);
    EXPECT_GT(screen_brightness(2, 496, 384, 384), 1.0f);  // only the stripes and corners are undone
    // At 1080 / 384 = 2.8125 pixels per line the darkening is nearly at full depth, yet the
    // compensation must stay within 1.4.
    EXPECT_LE(screen_brightness(2, 1395, 1080, 384), 1.4f);
    // A picture less than a pixel high must still get a neutral factor.
    EXPECT_FLOAT_EQ(screen_brightness(1, 100, 0.5f, 384), 1.0f);
}

TEST(Presenter, OneBlackPixelFillsTheAreaAndTheOverlayDrawsAfter) {
    Screen run;
    gpu::set_offscreen_swapchain_size(run.dev.get(), 64, 48);
    uint32_t black = 0xFF000000u;
    int calls = 0;
    // The overlay loads the picture and paints its top-left quarter white, in its own render pass.
    run.presenter.overlay = [&](gpu::CommandBuffer* cb, gpu::Texture* target, unsigned w, unsigned h) {
        calls++;
        EXPECT_EQ(w, 64u);
        EXPECT_EQ(h, 48u);
        gpu::ColorTargetInfo ct;
        ct.texture = target;
        ct.load_op = gpu::LoadOp::load;
        gpu::RenderPass* pass = gpu::begin_render_pass(cb, &ct, 1, nullptr);
        // On failure this returns from the lambda alone; the test body carries on.
        ASSERT_NE(pass, nullptr);
        gpu::end_render_pass(pass);
    };
    run.presenter.capture_width = 64;
    run.presenter.capture_height = 48;
    // By the letterbox rule a 1 x 1 picture covers 48 x 48 of this target, with bars of 8 at the
    // sides. Bars and picture are both black, so the whole capture is one colour.
    present_picture(run.presenter, &black, 1, 1, 1);
    EXPECT_EQ(calls, 1);
    std::vector<uint32_t> got;
    int w = 0, h = 0;
    ASSERT_TRUE(take_picture(run.presenter, got, w, h));
    EXPECT_EQ(run.presenter.capture_width, 0);  // the request is used up
    for (uint32_t px : got) ASSERT_EQ(px, 0xFF000000u);
    // A capture can be taken once; a second call without a new one reports false.
    EXPECT_FALSE(take_picture(run.presenter, got, w, h));
    // A request without a height cannot be made, and is used up all the same.
    run.presenter.capture_width = 64;
    run.presenter.capture_height = 0;
    present_picture(run.presenter, &black, 1, 1, 1);
    EXPECT_EQ(run.presenter.capture_width, 0);
    EXPECT_FALSE(take_picture(run.presenter, got, w, h));
    // The frame itself was still presented, overlay included, although its capture was refused.
    EXPECT_EQ(calls, 2);
    // Without a 3D texture a game frame is not drawn at all.
    present_layers(run.presenter, &black, 1, &black, 1, nullptr, 496, 384, 0, 0, 0);
    // An unchanged count shows that the overlay was not reached either.
    EXPECT_EQ(calls, 2);
}

}  // namespace
