/*
 * Converts placements between matrices and the parts that can be blended: rotation, scale, mirror
 * flag and translation. An Affine keeps its axes as columns and acts on column vectors. decompose
 * takes a matrix apart, slerp and turn_between work on the rotations, and build_back puts the
 * parts together again. Functions that can fail return false on degenerate or non-finite input,
 * and their result must not be used then.
 */
#include "m3/smoothing/placement_math.hpp"

namespace m3 {

Affine affine_from_12(const float m[12]) {
  return {{{m[0], m[1], m[2]}, {m[3], m[4], m[5]}, {m[6], m[7], m[8]}}, {m[9], m[10], m[11]}};
}

// Elements 3, 7, 11 and 15 are dropped, so the matrix must have no perspective part.
Affine affine_from_4x4(const float m[16]) {
  return {{{m[0], m[1], m[2]}, {m[4], m[5], m[6]}, {m[8], m[9], m[10]}}, {m[12], m[13], m[14]}};
}

// Keeps the direction of x, makes y perpendicular to it and uses z only for its length and side.
// Any shear is lost, so build_back returns the input only for perpendicular axes.
bool decompose(const Affine& p, Decomposition& out) {
  const float sx = length(p.r.x), sy = length(p.r.y), sz = length(p.r.z);
  if (!(sx > 1e-12f) || !(sy > 1e-12f) || !(sz > 1e-12f)) return false;
  // A length that overflowed is no scale either: built back, it would spread infinities.
  if (!std::isfinite(sx) || !std::isfinite(sy) || !std::isfinite(sz)) return false;
  Vec3 xh = p.r.x * (1.0f / sx);
  const Vec3 u = p.r.y - xh * dot(p.r.y, xh);
  const float ul = length(u);
  if (!(ul > 1e-12f)) return false;
  const Vec3 yh = u * (1.0f / ul);
  const Vec3 c = cross(xh, yh);
  out.mirror = 0;
  // A left-handed matrix has no quaternion, so x is flipped and the flip remembered. For axes x, y
  // and -z the cross product is +z, the dot is -1, and the flipped x gives a z axis of -z again.
  if (dot(p.r.z, c) < 0) {
    out.mirror = 1;
    xh = -xh;
  }
  const Vec3 zh = cross(xh, yh);
  const float m00 = xh.x, m10 = xh.y, m20 = xh.z;
  const float m01 = yh.x, m11 = yh.y, m21 = yh.z;
  const float m02 = zh.x, m12 = zh.y, m22 = zh.z;
  Quat& q = out.rotation;
  const float trace = m00 + m11 + m22;
  // The branches divide by the largest component or one near it, which keeps s away from zero. A
  // half turn about x has trace -1, takes the second branch with s = 4 and gives (1, 0, 0, 0).
  if (trace > 0) {
    const float s = 2.0f * std::sqrt(trace + 1.0f);
    q = {(m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s, s / 4};
  } else if (m00 > m11 && m00 > m22) {
    const float s = 2.0f * std::sqrt(1.0f + m00 - m11 - m22);
    q = {s / 4, (m01 + m10) / s, (m02 + m20) / s, (m21 - m12) / s};
  } else if (m11 > m22) {
    const float s = 2.0f * std::sqrt(1.0f + m11 - m00 - m22);
    q = {(m01 + m10) / s, s / 4, (m12 + m21) / s, (m02 - m20) / s};
  } else {
    const float s = 2.0f * std::sqrt(1.0f + m22 - m00 - m11);
    q = {(m02 + m20) / s, (m12 + m21) / s, s / 4, (m10 - m01) / s};
  }
  out.scale = {sx, sy, sz};
  return true;
}

bool decompose_view(const Affine& view, ViewDecomposition& out) {
  Mat3 inv;
  if (!decompose(view, out.d) || !invert3(view.r, inv)) return false;
  // The eye is the point that the view maps to the origin.
  out.eye = -(inv * view.t);
  return is_finite(out.eye);
}

Mat3 quat_to_matrix(Quat q) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  return {{1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)},
          {2 * (x * y - z * w), 1 - 2 * (z * z + x * x), 2 * (y * z + x * w)},
          {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)}};
}

Affine build_back(Quat rotation, bool mirror, Vec3 scale, Vec3 translation) {
  Mat3 r = quat_to_matrix(rotation);
  // The flip must hit the x axis, the one decompose flipped.
  if (mirror) r.x = -r.x;
  return {{r.x * scale.x, r.y * scale.y, r.z * scale.z}, translation};
}

Quat slerp(Quat a, Quat b, float t) {
  float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  // q and -q are the same rotation; negating one side makes the blend take the shorter way.
  if (d < 0) {
    a = {-a.x, -a.y, -a.z, -a.w};
    d = -d;
  }
  Quat r;
  // Near-equal rotations are blended linearly, since sin(theta) would be close to zero. This also
  // keeps a dot product rounded above 1 away from acos.
  if (d > 0.9995f) {
    r = {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t};
  } else {
    const float theta = std::acos(d);
    const float sin_theta = std::sin(theta);
    const float ka = std::sin((1 - t) * theta) / sin_theta, kb = std::sin(t * theta) / sin_theta;
    r = {a.x * ka + b.x * kb, a.y * ka + b.y * kb, a.z * ka + b.z * kb, a.w * ka + b.w * kb};
  }
  const float len = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w);
  return {r.x / len, r.y / len, r.z / len, r.w / len};
}

// The dot product is the cosine of half the turn: 0.5 gives 120 degrees.
float turn_between(Quat a, Quat b) {
  const float d = std::fabs(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w);
  // NaN stays NaN (std::min would turn it into 1), so every limit on the turn fails for it.
  return 2.0f * std::acos(d < 1.0f || d != d ? d : 1.0f) * kDegreesPerRadian;
}

bool invert3(const Mat3& m, Mat3& out) {
  // Rows of the inverse are the cross products of the columns, over the determinant.
  const Vec3 r0 = cross(m.y, m.z), r1 = cross(m.z, m.x), r2 = cross(m.x, m.y);
  const float det = dot(m.x, r0);
  // The determinant grows with the cube of a uniform scale, so 0.00005 gives about 1.25e-13 and is
  // refused, although decompose accepts that scale.
  if (!(std::fabs(det) > 1e-12f) || !std::isfinite(det)) return false;
  const float k = 1.0f / det;
  const Mat3 inv{{r0.x * k, r1.x * k, r2.x * k}, {r0.y * k, r1.y * k, r2.y * k}, {r0.z * k, r1.z * k, r2.z * k}};
  if (!is_finite(inv.x) || !is_finite(inv.y) || !is_finite(inv.z)) return false;
  out = inv;
  return true;
}

bool invert_affine(const Affine& a, Affine& out) {
  Mat3 inv;
  if (!invert3(a.r, inv)) return false;
  const Vec3 t = -(inv * a.t);
  if (!is_finite(t)) return false;
  out = {inv, t};
  return true;
}

// The result applies b first and then a.
Affine compose(const Affine& a, const Affine& b) { return {a.r * b.r, a.r * b.t + a.t}; }

// d isn't limited to the distance: a larger one passes q and a negative one moves away from it.
// When the points coincide there is no direction, so p comes back.
Vec3 step_toward(Vec3 p, float d, Vec3 q) {
  const Vec3 v = q - p;
  const float len = length(v);
  if (len < 1e-12f) return p;
  return p + v * (d / len);
}

Mat3 roll_matrix(float degrees) {
  const float rad = degrees * float(M_PI / 180.0);
  const float c = std::cos(rad), s = std::sin(rad);
  return {{c, s, 0}, {-s, c, 0}, {0, 0, 1}};
}

// The result lies from -180 to 180 with both ends possible: 350 becomes -10, while 540 becomes
// 180. A NaN or infinite angle gives NaN, so callers must test for it.
float wrap_degrees(float degrees) {
  float w = std::fmod(degrees, 360.0f);
  if (w > 180.0f)
    w -= 360.0f;
  else if (w < -180.0f)
    w += 360.0f;
  return w;
}

}  // namespace m3
