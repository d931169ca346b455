/*
 * Widens a W x H plane by s columns on each side and works out what those columns show. fill_sides
 * copies the plane into the middle and, unless mirroring settles the whole picture, runs
 * fill_one_side for each side, lays blurred_backdrop over the picture lines, and puts the HUD
 * corners on top with edge_gradient behind blank cells. Later steps overwrite earlier ones, so
 * their order matters. SideFillCache carries the line analyses and the backdrop from call to call,
 * keyed by hashes of the pixels they were made from.
 */
#include "m3/tiles/side_fill.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "m3/tiles/tile_memory.hpp"
#include "m3/tiles/tile_renderer.hpp"

namespace m3 {

namespace {

constexpr int W = tile_screen_width, H = tile_screen_height;
constexpr int edge_pixels = 192, plain_pixels = 16, plain_range = 18;
constexpr int plain_lines_needed = 231, measured_lines_per_call = 64;
constexpr float good_period = 24, own_period_above = 30;
constexpr uint64_t hash_start = 0x14650FB0739D0383ull, hash_prime = 0x100000001B3ull;

// Any non-zero alpha counts as opaque here, even 1.
bool opaque(uint32_t p) { return p >> 24; }
int channel(uint32_t p, int c) { return int(p >> (8 * c)) & 255; }

int largest_difference(uint32_t a, uint32_t b) {
  int d = 0;
  for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(channel(a, c) - channel(b, c)));
  return d;
}

// Plane column of the pixel at distance k from the edge of that side.
int edge_column(int side, int k) { return side == 0 ? k : W - 1 - k; }

void gather_edge(const uint32_t* row, int side, uint32_t* edge) {
  if (side == 0) {
    std::memcpy(edge, row, edge_pixels * 4);
  } else {
    // Distance 0 is the outermost column on either side, so the analysis of an edge needs no
    // notion of left and right.
    for (int k = 0; k < edge_pixels; ++k) edge[k] = row[W - 1 - k];
  }
}

}  // namespace

uint64_t side_edge_hash(const uint32_t* row, int side) {
  uint64_t h = hash_start;
  // Takes the same 192 pixels that gather_edge collects, so a change further in does not void a
  // line's analysis.
  for (int k = 0; k < edge_pixels; ++k) h = (h ^ row[edge_column(side, k)]) * hash_prime;
  return h;
}

uint64_t side_backdrop_hash(std::span<const uint32_t> plane, int s) {
  uint64_t h = uint64_t(int64_t(s)) ^ hash_start;
  for (size_t i = 0; i < size_t(W) * H; ++i) h = (h ^ plane[i]) * hash_prime;
  return h;
}

// A score is the mean, over every second k, of the largest channel difference between pixels p
// apart; 0 is an exact repeat at the pixels looked at. The number of pairs falls as p grows (p = 8
// would have 92), so means are compared and not sums.
void side_period_scores_scalar(const uint32_t* edge, float* scores) {
  for (int i = 0; i < SideLineAnalysis::periods; ++i) {
    const int p = SideLineAnalysis::first_period + i;
    int sum = 0, n = 0;
    for (int k = 0; k + p < edge_pixels; k += 2, ++n) sum += largest_difference(edge[k], edge[k + p]);
    scores[i] = float(sum) / float(n);
  }
}

// Gives the same scores as the scalar form, since both divide the same integer sum by the same n.
void side_period_scores(const uint32_t* edge, float* scores) {
  // Even distances in one array and odd ones in another, so each period's pairs are contiguous.
  alignas(16) uint32_t even[edge_pixels / 2 + 4], odd[edge_pixels / 2 + 4];
  for (int j = 0; j < edge_pixels / 2; ++j) {
    even[j] = edge[2 * j];
    odd[j] = edge[2 * j + 1];
  }
  const __m128i colour = _mm_set1_epi32(0x00FFFFFF), low = _mm_set1_epi32(0xFF);
  for (int i = 0; i < SideLineAnalysis::periods; ++i) {
    const int p = SideLineAnalysis::first_period + i;
    const int n = (edge_pixels - 1 - p) / 2 + 1;
    // edge[2 * j + p] lies at index j + p / 2 of even or odd, by the parity of p. With p = 9, j =
    // 1 pairs edge[2] with odd[5], which is edge[11].
    const uint32_t* other = (p & 1 ? odd : even) + p / 2;
    __m128i sum = _mm_setzero_si128();
    int j = 0;
    for (; j + 4 <= n; j += 4) {
      const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(even + j));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(other + j));
      __m128i d = _mm_and_si128(_mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)), colour);
      d = _mm_max_epu8(d, _mm_srli_epi32(d, 8));
      sum = _mm_add_epi32(sum, _mm_and_si128(_mm_max_epu8(d, _mm_srli_epi32(d, 16)), low));
    }
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sum);
    int total = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    for (; j < n; ++j) total += largest_difference(even[j], other[j]);
    scores[i] = float(total) / float(n);
  }
}

namespace {

// Per side and line, rebuilt on every call.
struct SideChoices {
  bool covered[H];
  bool colour[H];  // the edge's first 8 pixels repeat outwards
  int period[H];
};

// The edge of one line: a plain colour, or failing that the period scores (at most a few lines a
// call). measured counts the period measurements of this call.
void analyse_line(SideLineAnalysis& a, const uint32_t* row, int side, int& measured) {
  const uint64_t hash = side_edge_hash(row, side);
  // A line is analysed again only when its edge pixels change or its measurement was put off.
  if (a.valid && a.hash == hash) return;
  a = SideLineAnalysis{};
  a.hash = hash;
  a.valid = 1;
  uint32_t edge[edge_pixels];
  gather_edge(row, side, edge);
  int run = 0;
  while (run < plain_pixels && opaque(edge[run])) ++run;
  if (run == plain_pixels) {
    bool plain = true;
    for (int c = 0; c < 3 && plain; ++c) {
      int lo = 255, hi = 0;
      for (int k = 0; k < plain_pixels; ++k) {
        lo = std::min(lo, channel(edge[k], c));
        hi = std::max(hi, channel(edge[k], c));
      }
      plain = hi - lo <= plain_range;
    }
    if (plain) {
      // The full alpha makes even a black edge colour non-zero, which is how fill_one_side tells a
      // plain line from the others.
      uint32_t colour = 0xFF000000u;
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int k = 0; k < 8; ++k) sum += channel(edge[k], c);
        colour |= uint32_t(sum / 8) << (8 * c);
      }
      a.edge_colour = colour;
      return;
    }
  }
  for (int k = 0; k < edge_pixels; ++k)
    if (!opaque(edge[k])) return;
  // Spreads the cost of a sudden change of picture. measured starts at 0 for each side, so 384
  // unchanging lines that all need measuring are done after 6 calls.
  if (measured >= measured_lines_per_call) {
    a.valid = 0;  // measured in a later frame
    return;
  }
  ++measured;
  side_period_scores(edge, a.scores);
  a.best = *std::min_element(a.scores, a.scores + SideLineAnalysis::periods);
}

int first_best_period(const SideLineAnalysis& a) {
  const float* best = std::min_element(a.scores, a.scores + SideLineAnalysis::periods);
  return SideLineAnalysis::first_period + int(best - a.scores);
}

// Destination of the pixel at distance k outwards on a line of the wide plane.
size_t side_index(int y, int side, int k, int s) {
  // k = 0 touches the picture: column s - 1 on the left, s + W on the right.
  const size_t row = size_t(y) * (W + 2 * s);
  return side == 0 ? row + s - 1 - k : row + s + W + k;
}

// Steps 3 to 5 for one side.
void fill_one_side(SideFillCache& cache, std::span<const uint32_t> plane, std::span<const uint32_t> tile_sides, int s,
                   std::vector<uint32_t>& out, bool above, int side, SideChoices& ch) {
  // Rows of tile_sides are 2s wide, the left side's columns first. With any other size, tile
  // pixels read as 0.
  const bool have_tiles = tile_sides.size() == size_t(2 * s) * H;
  auto tile_pixel = [&](int y, int k) -> uint32_t {
    if (!have_tiles) return 0;
    return tile_sides[size_t(y) * 2 * s + (side == 0 ? s - 1 - k : s + k)];
  };
  int measured = 0;
  for (int y = 0; y < H; ++y) {
    bool covered = have_tiles;
    for (int k = 0; k < s && covered; ++k) covered = opaque(tile_pixel(y, k));
    ch.covered[y] = covered;
    ch.colour[y] = false;
    ch.period[y] = 0;
    if (!covered) analyse_line(cache.line(side, y), &plane[size_t(y) * W], side, measured);
  }
  auto has_colour = [&](int y) { return cache.line(side, y).edge_colour != 0; };
  int plain = 0;
  for (int y = 0; y < H; ++y) {
    const SideLineAnalysis& a = cache.line(side, y);
    // A plain line is chosen only if its neighbours are plain or covered too, so a lone plain line
    // inside a pattern does not draw a bar across the side.
    if (!ch.covered[y] && has_colour(y) && (y == 0 || ch.covered[y - 1] || has_colour(y - 1)) &&
        (y == H - 1 || ch.covered[y + 1] || has_colour(y + 1)))
      ch.colour[y] = true;
    plain += ch.covered[y] || has_colour(y) || a.best <= good_period;
  }
  // With fewer than 231 of the 384 lines covered, plain or periodic, the edge is not continued
  // outwards and the side shows tile pixels only.
  if (plain < plain_lines_needed) {
    for (int y = 0; y < H; ++y)
      for (int k = 0; k < s; ++k) out[side_index(y, side, k, s)] = tile_pixel(y, k);
    return;
  }
  // Runs of at least four lines that repeat with some period share the run's best period.
  auto candidate = [&](int y) {
    const SideLineAnalysis& a = cache.line(side, y);
    return !a.edge_colour && a.best <= good_period;
  };
  for (int y = 0; y < H;) {
    if (!candidate(y)) {
      ++y;
      continue;
    }
    int end = y;
    while (end < H && candidate(end)) ++end;
    if (end - y >= 4) {
      int run_period = 0;
      float run_best = 0;
      for (int i = 0; i < SideLineAnalysis::periods; ++i) {
        float sum = 0;
        // Summing each period's scores over the run finds one period for all its lines, so that a
        // pattern stays aligned from line to line.
        for (int l = y; l < end; ++l) sum += cache.line(side, l).scores[i];
        if (i == 0 || sum < run_best) {
          run_best = sum;
          run_period = SideLineAnalysis::first_period + i;
        }
      }
      for (int l = y; l < end; ++l) {
        const SideLineAnalysis& a = cache.line(side, l);
        ch.period[l] = a.scores[run_period - SideLineAnalysis::first_period] > own_period_above ? first_best_period(a)
                                                                                                 : run_period;
      }
    }
    y = end;
  }
  // The fill itself: tile pixels stay, the edge's first 8 pixels or first period repeat outwards.
  for (int y = 0; y < H; ++y) {
    const uint32_t* row = &plane[size_t(y) * W];
    for (int k = 0; k < s; ++k) {
      uint32_t v = tile_pixel(y, k);
      if (!opaque(v)) {
        if (ch.colour[y]) {
          // Repeats the edge without reversing it: on the left k = 0 shows column 7, k = 7 shows
          // column 0, and k = 8 shows column 7 again. The period case below works alike, with p in
          // place of 8.
          v = row[side == 0 ? 7 - k % 8 : W - 8 + k % 8];
        } else if (const int p = ch.period[y]) {
          v = row[side == 0 ? p - 1 - k % p : W - p + k % p];
        } else {
          v = 0;
        }
      }
      out[side_index(y, side, k, s)] = v;
    }
  }
  // Lines left without a choice whose edge shows something borrow a chosen neighbour's side.
  const int reach = above ? H : 8;
  for (int y = 0; y < H; ++y) {
    // The choices are not updated in this loop, so a side is borrowed only from lines that the
    // fill above completed, not from other borrowers.
    if (ch.colour[y] || ch.period[y] || !opaque(plane[size_t(y) * W + edge_column(side, 0)])) continue;
    const uint32_t* row = &plane[size_t(y) * W];
    // A plain line passed over because of its neighbours still repeats its own edge when above is
    // set.
    if (above && has_colour(y)) {
      for (int k = 0; k < s; ++k) {
        uint32_t& v = out[side_index(y, side, k, s)];
        if (!opaque(v)) v = row[side == 0 ? 7 - k % 8 : W - 8 + k % 8];
      }
      continue;
    }
    int from = -1;
    for (int d = 1; d <= reach && from < 0; ++d) {
      for (int n : {y - d, y + d})
        if (from < 0 && n >= 0 && n < H && (ch.colour[n] || ch.period[n])) from = n;
    }
    if (from < 0) continue;
    for (int k = 0; k < s; ++k) {
      uint32_t& v = out[side_index(y, side, k, s)];
      if (!opaque(v)) v = out[side_index(from, side, k, s)];
    }
  }
}

}  // namespace

void blurred_backdrop(SideFillCache& cache, std::span<const uint32_t> plane, std::span<const uint8_t> line_flags,
                      int s, std::vector<uint32_t>& out) {
  s = std::max(s, 0);
  const int w = W + 2 * s;
  if (plane.size() < size_t(W) * H || out.size() != size_t(w) * H || line_flags.size() != size_t(H)) return;
  const uint64_t hash = side_backdrop_hash(plane, s);
  if (hash != cache.backdrop_hash || cache.backdrop.size() != size_t(w) * H) {
    cache.backdrop_hash = hash;
    cache.backdrop.resize(size_t(w) * H);
    // Stretched by u about the middle row and across the full width.
    const double u = double(w) / W;
    std::vector<float> ch[3];
    for (auto& c : ch) c.resize(size_t(w) * H);
    std::vector<int> from_column(w);
    for (int c = 0; c < w; ++c) from_column[c] = std::min(int(c / u), W - 1);
    for (int r = 0; r < H; ++r) {
      // With s = 62, u is 1.25: wide column 310 shows plane column 248, while rows 0 and 383 show
      // plane rows 38 and 344, so the picture's top and bottom are cut off.
      const int pr = std::clamp(int((r - 192) / u + 192), 0, H - 1);
      for (int c = 0; c < w; ++c) {
        const uint32_t p = plane[size_t(pr) * W + from_column[c]];
        for (int k = 0; k < 3; ++k) ch[k][size_t(r) * w + c] = float(channel(p, k));
      }
    }
    // Three passes of a 25-pixel box, each horizontal then vertical, edges clamped.
    std::vector<float> line(std::max(w, H)), blurred(std::max(w, H));
    auto box = [&](float* data, int n, size_t stride) {
      for (int i = 0; i < n; ++i) line[i] = data[i * stride];
      float sum = 0;
      for (int k = -12; k <= 12; ++k) sum += line[std::clamp(k, 0, n - 1)];
      for (int i = 0; i < n; ++i) {
        blurred[i] = sum / 25;
        // sum covers i - 12 to i + 12, so the next step gains i + 13 and loses i - 12. It reads
        // from the copy in line, which stays unblurred during the pass.
        sum += line[std::min(i + 13, n - 1)] - line[std::max(i - 12, 0)];
      }
      for (int i = 0; i < n; ++i) data[i * stride] = blurred[i];
    };
    for (auto& c : ch) {
      for (int pass = 0; pass < 3; ++pass) {
        for (int r = 0; r < H; ++r) box(&c[size_t(r) * w], w, 1);
        for (int x = 0; x < w; ++x) box(&c[x], H, size_t(w));
      }
    }
    for (size_t i = 0; i < size_t(w) * H; ++i) {
      uint32_t p = 0xFF000000u;
      // Darkens to 70 percent and rounds down, so 255 becomes 178.
      for (int k = 0; k < 3; ++k) p |= uint32_t(std::clamp(double(ch[k][i]) * 0.7, 0.0, 255.0)) << (8 * k);
      cache.backdrop[i] = p;
    }
  }
  for (int y = 0; y < H; ++y) {
    if (!(line_flags[y] & line_picture)) continue;
    const size_t row = size_t(y) * w;
    std::copy_n(&cache.backdrop[row], s, &out[row]);
    std::copy_n(&cache.backdrop[row + s + W], s, &out[row + s + W]);
  }
}

// Draws one line's side as a continuation of the colours at the picture's edge, averaged over
// blank lines around it. plane, line_flags and hud_sides must have their full sizes, which
// fill_sides checks before the call. Only the hue of reference matters, not its length, so a sum
// of pixels will do.
void edge_gradient(std::span<const uint32_t> plane, std::span<const uint8_t> line_flags,
                   std::span<const uint32_t> hud_sides, const double reference[3], int line, int side, int s,
                   uint32_t* dest) {
  if (s < 1) return;
  const uint8_t blank = side == 0 ? line_blank_left : line_blank_right;
  const double big = std::max({reference[0], reference[1], reference[2]});
  const double small = std::min({reference[0], reference[1], reference[2]});
  const bool hue = big > 0 && (big - small) / big > 0.25;
  const double reference_length =
      hue ? std::sqrt(reference[0] * reference[0] + reference[1] * reference[1] + reference[2] * reference[2]) : 0;
  auto passes = [&](uint32_t p) {
    if (!opaque(p)) return false;
    const int b = channel(p, 0), g = channel(p, 1), r = channel(p, 2);
    // Near-grey pixels pass under any reference. Others must have almost its hue, a cosine of at
    // least 0.98 between the two colours, whatever their brightness.
    if (std::abs(b - g) <= 12 && std::abs(g - r) <= 12 && std::abs(b - r) <= 12) return true;
    if (!hue) return false;
    const double length = std::sqrt(double(b * b + g * g + r * r));
    if (length == 0) return false;
    return (b * reference[0] + g * reference[1] + r * reference[2]) / (length * reference_length) >= 0.98;
  };
  // A line counts if it is flagged blank on this side, no HUD pixel covers the side, and the
  // pixels 0..3 and 12..15 from the edge all pass.
  auto contributes = [&](int y) {
    if (!(line_flags[y] & blank)) return false;
    const uint32_t* hud = &hud_sides[size_t(y) * 2 * s + (side == 0 ? 0 : s)];
    for (int k = 0; k < s; ++k)
      if (opaque(hud[k])) return false;
    const uint32_t* row = &plane[size_t(y) * W];
    for (int k = 0; k < 4; ++k)
      if (!passes(row[edge_column(side, k)]) || !passes(row[edge_column(side, k + 12)])) return false;
    return true;
  };
  double outer[3] = {}, inner[3] = {}, total = 0;
  auto add = [&](int y, double weight) {
    const uint32_t* row = &plane[size_t(y) * W];
    for (int k = 0; k < 4; ++k) {
      for (int c = 0; c < 3; ++c) {
        outer[c] += channel(row[edge_column(side, k)], c) * weight / 4;
        inner[c] += channel(row[edge_column(side, k + 12)], c) * weight / 4;
      }
    }
    total += weight;
  };
  for (int d = -12; d <= 12; ++d) {
    const int y = line + d;
    // The line itself weighs 13, falling to 1 at 12 lines away, which smooths the result from line
    // to line.
    if (y >= 0 && y < H && contributes(y)) add(y, 13 - std::abs(d));
  }
  if (total == 0) {
    // With nothing that near, the closest fitting lines above and below are mixed by 1 / d: at
    // distances 20 and 30 they weigh 60 and 40 percent.
    for (int d = 13; line - d >= 0; ++d)
      if (contributes(line - d)) {
        add(line - d, 1.0 / d);
        break;
      }
    for (int d = 13; line + d < H; ++d)
      if (contributes(line + d)) {
        add(line + d, 1.0 / d);
        break;
      }
  }
  if (total == 0) {
    std::fill_n(dest, s, 0xFF000000u);
    return;
  }
  double e[3], slope[3];
  for (int c = 0; c < 3; ++c) {
    e[c] = outer[c] / total;
    // The two groups of four columns lie 12 apart, so this is the change per column going inwards.
    slope[c] = (inner[c] / total - e[c]) / 12;
  }
  for (int n = 1; n <= s; ++n) {
    uint32_t p = 0xFF000000u;
    for (int c = 0; c < 3; ++c) {
      double value = e[c];
      // Where the picture darkens towards its edge, the side goes on at the same slope and levels
      // out at 0. With e = 60 and slope 2 that takes 60 * 1.5 / 2 = 45 columns; column 15 has t =
      // 1/3 and the value 31. In the other case the edge colour is held, so the side does not grow
      // brighter.
      if (slope[c] > 0) {
        const double t = std::min(n * slope[c] / (std::max(1.0, e[c]) * 1.5), 1.0);
        value = e[c] * (1 - 1.5 * t + 0.5 * t * t * t);
      }
      p |= uint32_t(std::clamp(value, 0.0, 255.0) + 0.5) << (8 * c);
    }
    dest[side == 0 ? s - n : n - 1] = p;
  }
}

void fill_sides(SideFillCache& cache, std::span<const uint32_t> plane, std::span<const uint32_t> tile_sides, int s,
                std::vector<uint32_t>& out, bool above, std::span<const uint32_t> hud_sides,
                std::span<const uint8_t> line_flags) {
  s = std::max(s, 0);
  const int w = W + 2 * s;
  out.assign(size_t(w) * H, 0);
  if (plane.size() < size_t(W) * H) return;
  for (int y = 0; y < H; ++y) std::copy_n(&plane[size_t(y) * W], W, &out[size_t(y) * w + s]);
  if (s < 1) return;
  const bool flags = line_flags.size() == size_t(H);

  // Mirrored edges: the left side mirrors the picture, the right repeats its last column.
  if (flags && std::all_of(line_flags.begin(), line_flags.end(), [](uint8_t f) { return f & line_mirror; })) {
    // With above set and s = 100, 93 columns are mirrored and the outer 7 are black.
    const int mirrored = above ? std::min(s, 93) : s;
    for (int y = 0; y < H; ++y) {
      uint32_t* row = &out[size_t(y) * w];
      const uint32_t* p = &plane[size_t(y) * W];
      for (int k = 0; k < s; ++k) row[s - 1 - k] = k < mirrored ? p[std::min(k, W - 1)] : 0xFF000000u;
      std::fill_n(row + s + W, s, p[W - 1]);
    }
    return;
  }

  // One set serves both sides, because fill_one_side sets every line anew before it reads them.
  SideChoices choices;
  for (int side = 0; side < 2; ++side) fill_one_side(cache, plane, tile_sides, s, out, above, side, choices);

  if (flags && std::any_of(line_flags.begin(), line_flags.end(), [](uint8_t f) { return f & line_picture; }))
    blurred_backdrop(cache, plane, line_flags, s, out);

  // HUD corner cells over their own sides, with a gradient behind blank cells.
  if (!flags || tile_sides.size() != size_t(2 * s) * H || hud_sides.size() != size_t(2 * s) * H) return;
  // Sums the four outermost pixels of the lines flagged blank, one total per side, as the hue for
  // edge_gradient to compare with.
  double reference[2][3] = {};
  for (int y = 0; y < H; ++y) {
    const uint32_t* row = &plane[size_t(y) * W];
    for (int side = 0; side < 2; ++side) {
      if (!(line_flags[y] & (side == 0 ? line_blank_left : line_blank_right))) continue;
      for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 3; ++c) reference[side][c] += channel(row[edge_column(side, k)], c);
    }
  }
  for (int y = 0; y < H; ++y) {
    if (line_flags[y] & line_picture) continue;
    for (int side = 0; side < 2; ++side) {
      if (!(line_flags[y] & (side == 0 ? line_hud_left : line_hud_right))) continue;
      uint32_t* dest = &out[size_t(y) * w + (side == 0 ? 0 : s + W)];
      const uint32_t* hud = &hud_sides[size_t(y) * 2 * s + (side == 0 ? 0 : s)];
      if (line_flags[y] & (side == 0 ? line_blank_left : line_blank_right)) {
        edge_gradient(plane, line_flags, hud_sides, reference[side], y, side, s, dest);
        for (int k = 0; k < s; ++k)
          if (opaque(hud[k])) dest[k] = hud[k];
      } else {
        // Without blank cells the HUD columns replace the fill whole, their transparent pixels
        // included.
        std::copy_n(hud, s, dest);
      }
    }
  }
}

}  // namespace m3
