// The placement maths against Eigen in double: the decomposition's axes against a QR factorisation,
// its quaternion, slerp and the angle between two rotations against Eigen's quaternions, and the
// inverses and products against Eigen's matrices, on random placements that are mirrored, unequally
// scaled and sheared.
#include "m3/smoothing/placement_math.hpp"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <cmath>
#include <random>

namespace m3 {
namespace {

using Eigen::Matrix3d;
using Eigen::Quaterniond;
using Eigen::Vector3d;

// Eigen's << fills a matrix row by row, so the x parts of the three axes come first. The axes
// thereby end up as columns.
Matrix3d to_eigen(const Mat3& m) {
  Matrix3d e;
  e << m.x.x, m.y.x, m.z.x, m.x.y, m.y.y, m.z.y, m.x.z, m.y.z, m.z.z;
  return e;
}
// Reads column by column, the reverse of to_eigen, and rounds to float.
Mat3 from_eigen(const Matrix3d& e) {
  return {{float(e(0, 0)), float(e(1, 0)), float(e(2, 0))},
          {float(e(0, 1)), float(e(1, 1)), float(e(2, 1))},
          {float(e(0, 2)), float(e(1, 2)), float(e(2, 2))}};
}
// Eigen's constructor takes w first, while Quat keeps it last.
Quaterniond to_eigen(Quat q) { return Quaterniond(q.w, q.x, q.y, q.z); }
Quat from_eigen(const Quaterniond& q) { return {float(q.x()), float(q.y()), float(q.z()), float(q.w())}; }

// The fixed seed repeats the scales, leans and mirrorings from run to run. Rotations come from
// Eigen's own random source and not from gen.
struct Random {
  std::mt19937 gen{12345};
  double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); }
  Quaterniond rotation() { return Quaterniond::UnitRandom(); }
  // A rotation times unequal scales, sometimes mirrored, sometimes with the y axis leaning on x.
  Matrix3d placement3() {
    Matrix3d m =
        rotation().toRotationMatrix() * Vector3d(uniform(0.2, 5), uniform(0.2, 5), uniform(0.2, 5)).asDiagonal();
    // Adding up to half of x to y takes the right angle between them away but leaves z at right
    // angles to both.
    if (uniform(0, 1) < 0.3) m.col(1) += m.col(0) * uniform(-0.5, 0.5);
    // Negating one axis turns the frame left-handed without changing any length.
    if (uniform(0, 1) < 0.5) m.col(0) = -m.col(0);
    return m;
  }
};

double max_abs(const Matrix3d& m) { return m.cwiseAbs().maxCoeff(); }

// Quaternion distance up to sign.
double quat_gap(const Quaterniond& a, const Quaterniond& b) {
  // q and -q are the same rotation, so the smaller of the two differences counts.
  return std::min((a.coeffs() - b.coeffs()).norm(), (a.coeffs() + b.coeffs()).norm());
}

TEST(PlacementMath, DecomposeMatchesQrAndItsQuaternion) {
  Random r;
  for (int i = 0; i < 20000; ++i) {
    const Matrix3d m = r.placement3();
    const Affine p{from_eigen(m), {1, 2, 3}};
    Decomposition d;
    ASSERT_TRUE(decompose(p, d));
    // The QR factorisation of [x y] gives x̂ and ŷ (R's diagonal made positive).
    Eigen::Matrix<double, 3, 2> xy;
    // Built from p's rounded floats and not from m, so that both methods start from the same
    // numbers.
    xy << to_eigen(p.r).col(0), to_eigen(p.r).col(1);
    Eigen::HouseholderQR<Eigen::Matrix<double, 3, 2>> qr(xy);
    Matrix3d q = qr.householderQ();
    const Eigen::Matrix<double, 3, 2> rr = qr.matrixQR().triangularView<Eigen::Upper>();
    // A QR factorisation leaves the signs of R's diagonal open. Where an entry is negative the
    // column of Q is flipped, so x̂ points along x and ŷ to y's side of it.
    Vector3d xh = q.col(0) * (rr(0, 0) < 0 ? -1 : 1), yh = q.col(1) * (rr(1, 1) < 0 ? -1 : 1);
    // x̂ × ŷ is where z would point in a right-handed frame. For the axes (-1,0,0), (0,1,0),
    // (0,0,1) it is (0,0,-1), whose product with z is -1, so the placement is mirrored; flipping
    // x̂ below then gives the identity as its rotation.
    const bool mirrored = to_eigen(p.r).col(2).dot(xh.cross(yh)) < 0;
    ASSERT_EQ(d.mirror, mirrored ? 1 : 0) << i;
    if (mirrored) xh = -xh;
    const Matrix3d mine = to_eigen(quat_to_matrix(d.rotation));
    EXPECT_LT((mine.col(0) - xh).cwiseAbs().maxCoeff(), 2e-5) << i;
    EXPECT_LT((mine.col(1) - yh).cwiseAbs().maxCoeff(), 2e-5) << i;
    Matrix3d rot;
    rot << xh, yh, xh.cross(yh);
    EXPECT_LT(quat_gap(to_eigen(d.rotation).normalized(), Quaterniond(rot)), 1e-6) << i;
    // The scales are the plain lengths of the axes and stay positive under mirroring, since the
    // mirror flag carries the sign.
    EXPECT_NEAR(d.scale.x, m.col(0).norm(), 2e-5 * m.col(0).norm());
    EXPECT_NEAR(d.scale.z, m.col(2).norm(), 2e-5 * m.col(2).norm());
  }
}

// Uses its own placements without a lean, because a rotation, a mirror flag and three scales can't
// express one. Every second placement is mirrored, and the tolerance grows with the largest scale,
// 5.
TEST(PlacementMath, BuildBackGivesTheUnshearedMatrix) {
  Random r;
  for (int i = 0; i < 2000; ++i) {
    Matrix3d m = r.rotation().toRotationMatrix() *
                 Vector3d(r.uniform(0.2, 5), r.uniform(0.2, 5), r.uniform(0.2, 5)).asDiagonal();
    if (i % 2) m.col(0) = -m.col(0);
    const Affine p{from_eigen(m), {4, 5, 6}};
    Decomposition d;
    ASSERT_TRUE(decompose(p, d));
    const Affine back = build_back(d.rotation, d.mirror, d.scale, p.t);
    EXPECT_LT(max_abs(to_eigen(back.r) - m), 5e-5 * 5) << i;
  }
}

// In the parallel case nothing is left of y once its part along x is removed, so there is no
// second direction to build a rotation from.
TEST(PlacementMath, DecomposeFailsOnDegenerateAxes) {
  const float nan = std::nanf("");
  const struct {
    const char* what;
    Mat3 m;
  } cases[] = {
      {"a zero x axis", {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}}},      {"a zero z axis", {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}}},
      {"parallel x and y", {{1, 0, 0}, {2, 0, 0}, {0, 0, 1}}},   {"a NaN", {{nan, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
      {"an infinity", {{INFINITY, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
  };
  for (const auto& c : cases) {
    Decomposition d;
    EXPECT_FALSE(decompose({c.m, {}}, d)) << c.what;
  }
}

TEST(PlacementMath, SlerpMatchesEigenUpToSign) {
  Random r;
  for (int i = 0; i < 20000; ++i) {
    const Quaterniond a = r.rotation();
    Quaterniond b = r.rotation();
    // At most 0.05 radians apart, the two quaternions have a product of at least cos(0.025), about
    // 0.9997.
    if (i % 4 == 0) {
      // Close pairs take the straight band above 0.9995.
      b = a * Quaterniond(Eigen::AngleAxisd(r.uniform(0, 0.05), Vector3d::Random().normalized()));
    }
    // The negated quaternion is the same rotation with the sign of the product reversed, so slerp
    // has to notice this and still take the short way.
    if (i % 3 == 0) b.coeffs() = -b.coeffs();
    const double t = r.uniform(0, 1);
    const Quat mine = slerp(from_eigen(a), from_eigen(b), float(t));
    EXPECT_LT(quat_gap(to_eigen(mine), a.slerp(t, b)), 5e-7) << i;
  }
}

TEST(PlacementMath, TurnBetweenMatchesAngularDistance) {
  Random r;
  for (int i = 0; i < 20000; ++i) {
    const Quaterniond a = r.rotation(), b = r.rotation();
    const double eigen = a.angularDistance(b) * 180 / M_PI;
    // Angles under one degree are left out of the comparison at this tolerance; the case of no
    // turn at all is checked after the loop.
    if (eigen < 1) continue;
    EXPECT_NEAR(turn_between(from_eigen(a), from_eigen(b)), eigen, 0.002) << i;
  }
  // The squares 0.04, 0.16, 0.16 and 0.64 add up to 1, so this is a unit quaternion.
  const Quat q{0.2f, 0.4f, 0.4f, 0.8f};
  EXPECT_EQ(turn_between(q, q), 0.0f);
  EXPECT_NEAR(turn_between({0, 0, 0, 1}, {1, 0, 0, 0}), 180.0f, 1e-3);
  // A NaN must come through, as it then fails any check of the form turn <= limit and counts as
  // turned too far.
  EXPECT_TRUE(std::isnan(turn_between({std::nanf(""), 0, 0, 1}, q)));
}

TEST(PlacementMath, TheLimitsHoldAtAHundredthOfADegree) {
  for (const float limit : {20.0f, 90.0f, 120.0f}) {
    for (const float off : {-0.01f, 0.01f}) {
      const double rad = (limit + off) * M_PI / 180;
      const Quaterniond a(Eigen::AngleAxisd(0.3, Vector3d(0, 1, 0)));
      // Multiplying on the right turns a further by exactly rad, so the angle between the two is
      // the limit plus or minus 0.01 degrees, whatever a and the axis are.
      const Quaterniond b = a * Quaterniond(Eigen::AngleAxisd(rad, Vector3d(1, 2, 3).normalized()));
      const float turn = turn_between(from_eigen(a), from_eigen(b));
      EXPECT_EQ(turn <= limit, off < 0) << limit << " " << off << " gave " << turn;
    }
  }
}

TEST(PlacementMath, SlerpOfARotationWithItsNegationStaysPut) {
  const Quat q = from_eigen(Quaterniond(Eigen::AngleAxisd(1.0, Vector3d(0, 0.6, 0.8))));
  const Quat n{-q.x, -q.y, -q.z, -q.w};
  // The two ends are one rotation, so every point between must be that rotation too. Without
  // regard to the sign, the blend would pass through zero and have no direction there.
  for (float t : {0.0f, 0.3f, 0.7f, 1.0f}) EXPECT_LT(turn_between(slerp(q, n, t), q), 0.05f) << t;
}

TEST(PlacementMath, InversesAndProductsMatchEigen) {
  Random r;
  for (int i = 0; i < 5000; ++i) {
    const Matrix3d m = r.placement3(), n = r.placement3();
    const Vector3d tm(r.uniform(-50, 50), r.uniform(-50, 50), r.uniform(-50, 50)), tn = Vector3d::Random() * 20;
    const Affine a{from_eigen(m), {float(tm.x()), float(tm.y()), float(tm.z())}};
    const Affine b{from_eigen(n), {float(tn.x()), float(tn.y()), float(tn.z())}};
    Mat3 inv;
    ASSERT_TRUE(invert3(a.r, inv));
    const Matrix3d einv = m.inverse();
    // The tolerance is relative for large inverses and absolute for small ones, here and in the
    // checks below.
    EXPECT_LT(max_abs(to_eigen(inv) - einv), 1e-4 * std::max(1.0, max_abs(einv))) << i;
    Affine ai;
    ASSERT_TRUE(invert_affine(a, ai));
    // Undoing p -> m p + tm gives p -> inverse(m) p - inverse(m) tm, hence the translation.
    const Vector3d et = -einv * tm;
    EXPECT_LT((Vector3d(ai.t.x, ai.t.y, ai.t.z) - et).cwiseAbs().maxCoeff(), 1e-3 * std::max(1.0, et.norm())) << i;
    // compose applies b first and then a: the rotation part is m n, and b's translation passes
    // through m before tm is added.
    const Affine ab = compose(a, b);
    EXPECT_LT(max_abs(to_eigen(ab.r) - m * n), 1e-4 * std::max(1.0, max_abs(m * n))) << i;
    const Vector3d ebt = m * tn + tm;
    EXPECT_LT((Vector3d(ab.t.x, ab.t.y, ab.t.z) - ebt).cwiseAbs().maxCoeff(), 1e-4 * std::max(1.0, ebt.norm())) << i;
    // quat_to_matrix against Eigen's, on a random unit quaternion.
    const Quaterniond q = r.rotation();
    EXPECT_LT(max_abs(to_eigen(quat_to_matrix(from_eigen(q))) - q.toRotationMatrix()), 1e-6) << i;
  }
  Mat3 inv;
  EXPECT_FALSE(invert3({{1, 0, 0}, {2, 0, 0}, {0, 0, 1}}, inv));
  Affine out;
  // The rotation part is the identity and could be inverted; the translation alone makes this
  // fail.
  EXPECT_FALSE(invert_affine({{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {std::nanf(""), 0, 0}}, out));
}

TEST(PlacementMath, RollStepAndWrap) {
  for (float deg : {-170.0f, -30.0f, 0.0f, 45.0f, 135.0f}) {
    const Matrix3d e = Eigen::AngleAxisd(deg * M_PI / 180, Vector3d::UnitZ()).toRotationMatrix();
    EXPECT_LT(max_abs(to_eigen(roll_matrix(deg)) - e), 1e-6) << deg;
  }
  const Vec3 p{1, 2, 3};
  // With no distance to go there is no direction either, and the point must come back unchanged
  // instead of as 0 / 0.
  const Vec3 same = step_toward(p, 5, p);
  EXPECT_EQ(same.x, 1.0f);
  EXPECT_EQ(same.z, 3.0f);
  const Vec3 moved = step_toward({0, 0, 0}, 2, {0, 0, 10});
  EXPECT_FLOAT_EQ(moved.z, 2.0f);
  // Results lie above -180 and up to 180 inclusive: 540 - 360 stays at 180, and -725 needs two
  // full turns to reach -5.
  const struct { float in, out; } wraps[] = {{190, -170}, {-190, 170}, {540, 180}, {-725, -5}, {180, 180}, {359, -1}};
  for (const auto& w : wraps) EXPECT_FLOAT_EQ(wrap_degrees(w.in), w.out) << w.in;
}

}  // namespace
}  // namespace m3
