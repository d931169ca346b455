// The small geometry of motion smoothing: placements (3x4 affine matrices kept as four columns of
// three: x, y and z axes, then the translation; A·B applies B first), unit quaternions (x, y, z, w),
// and the split of a placement into scale, rotation and a mirror flag that the matcher stores and
// the blenders build back. Everything is 32-bit float, as the scenes are; a value that comes out of
// game memory may be NaN or infinite, so every test below is written so that NaN fails it.
#pragma once

#include <cmath>
#include <cstdint>

namespace m3 {

struct Vec3 {
  float x = 0, y = 0, z = 0;
};

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
inline Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline float length(Vec3 a) { return std::sqrt(dot(a, a)); }
inline bool is_finite(Vec3 a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }
// (y - x)·t + x per component.
inline Vec3 lerp(Vec3 x, Vec3 y, float t) {
  return {(y.x - x.x) * t + x.x, (y.y - x.y) * t + x.y, (y.z - x.z) * t + x.z};
}
inline float lerp(float x, float y, float t) { return (y - x) * t + x; }

// Three columns.
struct Mat3 {
  Vec3 x, y, z;
};

inline Vec3 operator*(const Mat3& m, Vec3 v) { return m.x * v.x + m.y * v.y + m.z * v.z; }
inline Mat3 operator*(const Mat3& a, const Mat3& b) { return {a * b.x, a * b.y, a * b.z}; }
inline float element(const Mat3& m, int row, int col) {
  const Vec3& c = col == 0 ? m.x : col == 1 ? m.y : m.z;
  return row == 0 ? c.x : row == 1 ? c.y : c.z;
}

struct Affine {
  Mat3 r;
  Vec3 t;
};

inline Vec3 operator*(const Affine& a, Vec3 p) { return a.r * p + a.t; }
inline bool is_finite(const Affine& a) {
  return is_finite(a.r.x) && is_finite(a.r.y) && is_finite(a.r.z) && is_finite(a.t);
}

struct Quat {
  float x = 0, y = 0, z = 0, w = 1;
};

struct Decomposition {
  Vec3 scale;
  Quat rotation;
  uint8_t mirror = 0;  // the axes were left-handed; rotation describes the matrix with x negated
};

struct ViewDecomposition {
  Decomposition d;
  Vec3 eye;
};

inline constexpr float kDegreesPerRadian = 57.29578f;

inline Affine identity_affine() { return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}}; }
// From twelve floats: x, y and z columns of three, then the translation.
Affine affine_from_12(const float m[12]);
// From a 4x4 kept as four columns of four: the first three floats of each column.
Affine affine_from_4x4(const float m[16]);

bool decompose(const Affine& placement, Decomposition& out);
bool decompose_view(const Affine& view, ViewDecomposition& out);
Mat3 quat_to_matrix(Quat q);
// The 3x3 of a decomposition with its mirror and scale, around a translation.
Affine build_back(Quat rotation, bool mirror, Vec3 scale, Vec3 translation);
Quat slerp(Quat a, Quat b, float t);
float turn_between(Quat a, Quat b);
bool invert3(const Mat3& m, Mat3& out);
// Also fails when the inverse's translation is not finite.
bool invert_affine(const Affine& a, Affine& out);
Affine compose(const Affine& a, const Affine& b);
inline Vec3 rotate_vector(const Mat3& m, Vec3 v) { return m * v; }
Vec3 step_toward(Vec3 p, float d, Vec3 q);
inline float distance(Vec3 a, Vec3 b) { return length(a - b); }
Mat3 roll_matrix(float degrees);
// Modulo 360 keeping the sign, then once into [-180, 180].
float wrap_degrees(float degrees);

}  // namespace m3
