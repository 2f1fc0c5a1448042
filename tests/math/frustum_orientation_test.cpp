// Frustum corners, orientation builders and axis-constrained alignment.
#include <cstring>
#include <numbers>

#include "math_fixture.h"

namespace tavel::test {
namespace {

using M4f = Eigen::Matrix<float, 4, 4, Eigen::RowMajor>;
using V3 = Eigen::Vector3f;
using Orientation = MathTest;

constexpr float kRightAngle = std::numbers::pi_v<float> / 2;

// Corners in double: centre + U h - R w and so on, then margin outwards.
std::vector<Vec3d> ReferenceCorners(const M4f& cam, double fov, double aspect, double n, double f, double margin) {
  Vec3d R = cam.block<1, 3>(0, 0).cast<double>().transpose(), U = cam.block<1, 3>(1, 0).cast<double>().transpose();
  Vec3d F = cam.block<1, 3>(2, 0).cast<double>().transpose(), P = cam.block<1, 3>(3, 0).cast<double>().transpose();
  double t = std::tan(double(float(float(fov) * 0.5f)));
  double dn = n - margin, dnc = std::max(dn, 0.0), df = f + margin;
  std::vector<Vec3d> out;
  const int su[4] = {1, 1, -1, -1}, sr[4] = {-1, 1, 1, -1};
  for (int plane = 0; plane < 2; ++plane) {
    double d = plane ? df : dn, h = (plane ? df : dnc) * t, w = aspect * h;
    for (int i = 0; i < 4; ++i) {
      Vec3d o = su[i] * h * U + sr[i] * w * R;
      Vec3d c = P + d * F + o;
      if (margin != 0 && (plane || dnc > 0)) c += margin * o.normalized();
      out.push_back(c);
    }
  }
  return out;
}

TEST_F(Orientation, FrustumCornersOfTheParts) {
  uint32_t cam = Matrix(M4f(M4f::Identity()));
  uint32_t out = Alloc(96);
  Call(&vel_BUFrustum_ComputeCorners, cam, out, kRightAngle, 2.0f, 1.0f, 10.0f, 0.0f);
  const float want[8][3] = {{-2, 1, 1},     {2, 1, 1},     {2, -1, 1},     {-2, -1, 1},
                            {-20, 10, 10}, {20, 10, 10}, {20, -10, 10}, {-20, -10, 10}};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(GetVec(out + 12 * i), V3(want[i][0], want[i][1], want[i][2])) << i;

  // Near 0.2 with margin 0.5: the near centre lies 0.3 behind the eye and the
  // near corners all equal it; the far corners are inflated.
  Call(&vel_BUFrustum_ComputeCorners, cam, out, kRightAngle, 2.0f, 0.2f, 10.0f, 0.5f);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR((GetVec(out + 12 * i) - V3(0, 0, -0.3f)).norm(), 0, 1e-7f);
  auto ref = ReferenceCorners(M4f::Identity(), kRightAngle, 2, 0.2, 10, 0.5);
  for (int i = 4; i < 8; ++i) EXPECT_LE(MaxUlpsAt(GetVec(out + 12 * i), ref[i], 21.0), 4.0);

  // A translated camera shifts every corner.
  M4f moved = M4f::Identity();
  moved.row(3) << 3, -4, 5, 1;
  Call(&vel_BUFrustum_ComputeCorners, Matrix(moved), out, kRightAngle, 2.0f, 1.0f, 10.0f, 0.0f);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(GetVec(out + 12 * i), V3(want[i][0] + 3, want[i][1] - 4, want[i][2] + 5));
}

// Random cameras, angles and margins: within 8 ULPs of the corners' scale.
TEST_F(Orientation, FrustumCornersMatchReference) {
  uint32_t out = Alloc(96);
  double worst = 0;
  for (int n = 0; n < 3000; ++n) {
    M4f cam = M4f::Identity();
    cam.topLeftCorner<3, 3>() = RandomRotation().cast<float>();
    cam.row(3).head<3>() = RandomVec(-100, 100).transpose();
    float fov = Uniform(0.3f, 2.5f), aspect = Uniform(0.5f, 3), nd = Uniform(0.05f, 5), fd = Uniform(10, 500);
    float margin = n % 3 == 0 ? 0.0f : Uniform(-0.04f, 2);
    Call(&vel_BUFrustum_ComputeCorners, Matrix(cam), out, fov, aspect, nd, fd, margin);
    auto ref = ReferenceCorners(cam, fov, aspect, nd, fd, margin);
    double scale = 0;
    for (auto& c : ref) scale = std::max(scale, c.cwiseAbs().maxCoeff());
    for (int i = 0; i < 8; ++i) worst = std::max(worst, MaxUlpsAt(GetVec(out + 12 * i), ref[i], scale));
  }
  EXPECT_LE(worst, 8.0);
}

TEST_F(Orientation, FromDirectionCases) {
  M4f start = M4f::Constant(9);
  uint32_t m = Matrix(start);
  Call(&vel_BUMatrix_FromDirection, m, Vec(0, 2, 0), Vec(0, 0, 1), 0u);
  M4f want = M4f::Identity();
  want.col(3).setConstant(9);
  want.row(3).setConstant(9);
  EXPECT_EQ(Get4(m), want);

  // Null direction with a position: only the translation is written.
  PutMatrix(m, start);
  Call(&vel_BUMatrix_FromDirection, m, 0u, Vec(0, 0, 1), Vec(1, 2, 3));
  M4f only_position = start;
  only_position.row(3).head<3>() << 1, 2, 3;
  EXPECT_EQ(Get4(m), only_position);

  // Hint parallel to the direction: row 2 is the perpendicular unit vector.
  PutMatrix(m, start);
  uint32_t perp = Alloc(12);
  Call(&vel_BUMatrix_FromDirection, m, Vec(0, 0, 3), Vec(0, 0, 1), 0u);
  Call(&vel_BUVector3_BuildPerpendicularUnitVector, Vec(0, 0, 1), perp);
  M4f got = Get4(m);
  EXPECT_EQ(V3(got.block<1, 3>(2, 0).transpose()), GetVec(perp));
  EXPECT_EQ(V3(got.block<1, 3>(0, 0).transpose()),
            V3(got.block<1, 3>(1, 0).transpose().cross(V3(got.block<1, 3>(2, 0).transpose()))));
}

// Random directions and hints: Y = direction, Z = hint made perpendicular,
// X = Y x Z; within 16 ULPs of one (the hint's projection cancels when it
// leans towards the direction).
TEST_F(Orientation, FromDirectionMatchesReference) {
  uint32_t m = Alloc(64);
  double worst = 0;
  for (int n = 0; n < 4000; ++n) {
    V3 dir = RandomVec(), hint = RandomVec();
    if (dir.norm() < 0.1f || dir.normalized().cross(hint.normalized()).norm() < 0.1f) continue;
    Call(&vel_BUMatrix_FromDirection, m, Vec(dir), Vec(hint), Vec(1, 2, 3));
    Vec3d y = dir.cast<double>().normalized();
    Vec3d z = (hint.cast<double>() - y.dot(hint.cast<double>()) * y).normalized();
    Mat3 want;
    want << y.cross(z).transpose(), y.transpose(), z.transpose();
    M4f got = Get4(m);
    worst = std::max(worst, MaxUlpsAt(Eigen::Matrix3f(got.topLeftCorner<3, 3>()), want, 1.0));
    ASSERT_EQ(V3(got.block<1, 3>(3, 0).transpose()), V3(1, 2, 3));
  }
  EXPECT_LE(worst, 16.0);
}

TEST_F(Orientation, FromTwoVectorsCases) {
  M4f start = M4f::Constant(7);
  uint32_t m = Matrix(start);
  auto block = [&](V3 f, V3 t) {
    PutMatrix(m, start);
    Call(&vel_BUMatrix_FromTwoVectors, m, Vec(f), Vec(t));
    M4f got = Get4(m);
    EXPECT_EQ(got.col(3), start.col(3));
    EXPECT_EQ(got.row(3), start.row(3));
    return Eigen::Matrix3f(got.topLeftCorner<3, 3>());
  };
  Eigen::Matrix3f quarter;
  quarter << 0, 1, 0, -1, 0, 0, 0, 0, 1;
  EXPECT_EQ(block({1, 0, 0}, {0, 1, 0}), quarter);
  EXPECT_EQ(block({1, 0, 0}, {-1, 0, 0}), Eigen::Matrix3f(V3(-1, 1, -1).asDiagonal()));
  EXPECT_EQ(block({0, 1, 0}, {0, 1, 0}), Eigen::Matrix3f::Identity());  // reflection branch
  SetF(vel::math::k::kParallelDotThreshold, 2.0f);                      // general branch
  EXPECT_EQ(block({0, 1, 0}, {0, 1, 0}), Eigen::Matrix3f::Identity());
}

// Random unit pairs (some nearly parallel or opposite): from x M = to, M is
// orthonormal, and in the general branch M is Eigen's minimal rotation. The
// general formula divides by one + e, so its rounding grows as the vectors
// turn opposite: errors are measured in ULPs of one times max(1, 1 / (1 + e))
// and must stay within 16.
TEST_F(Orientation, FromTwoVectorsTurnsFromIntoTo) {
  uint32_t m = Alloc(64);
  double worst = 0;
  for (int n = 0; n < 4000; ++n) {
    V3 f = RandomUnit(), t = RandomUnit();
    if (n % 4 == 1) t = (f + RandomVec(-1e-4f, 1e-4f)).normalized();
    if (n % 4 == 2) t = (-f + RandomVec(-1e-4f, 1e-4f)).normalized();
    Call(&vel_BUMatrix_FromTwoVectors, m, Vec(f), Vec(t));
    Mat3 got = Get4(m).topLeftCorner<3, 3>().cast<double>();
    const double e = f.cast<double>().dot(t.cast<double>());
    const double cond = std::abs(e) > 0.99999 ? 1.0 : std::max(1.0, 1.0 / (1.0 + e));
    Vec3d mapped = (f.cast<double>().transpose() * got).transpose();
    worst = std::max(worst, MaxUlpsAt(mapped.cast<float>(), Vec3d(t.cast<double>()), 1.0) / cond);
    worst = std::max(worst, MaxUlpsAt((got * got.transpose()).cast<float>(), Mat3(Mat3::Identity()), 1.0) / cond);
    if (n % 4 == 0) {
      Mat3 ref = Eigen::Quaterniond::FromTwoVectors(f.cast<double>(), t.cast<double>()).toRotationMatrix().transpose();
      worst = std::max(worst, MaxUlpsAt(got.cast<float>(), ref, 1.0) / cond);
    }
  }
  EXPECT_LE(worst, 16.0);
}

TEST_F(Orientation, AlignCases) {
  uint32_t dst = Alloc(64);
  M4f a = M4f::NullaryExpr([&] { return Uniform(-5, 5); });
  uint32_t ga = Matrix(a), id = Matrix(M4f(M4f::Identity()));
  for (uint32_t flags : {0u, 0x00010000u}) {
    Call(&vel_BUMatrix_AlignAxesKeepScale, ga, dst, id, 0u, flags);
    EXPECT_EQ(std::memcmp(vel::mem::at(ga), vel::mem::at(dst), 64), 0);
  }

  M4f diag = M4f::Identity();
  diag.diagonal() << 2, 3, 4, 1;
  diag.row(3) << 1, 2, 3, 1;
  Call(&vel_BUMatrix_AlignAxesKeepScale, Matrix(diag), dst, id, 0u, 0x00700000u);
  M4f want = M4f::Identity();
  want.diagonal() << -2, 3, -4, 1;
  want.row(3) << 1, 2, 3, 1;
  EXPECT_EQ(Get4(dst), want);

  Call(&vel_BUMatrix_AlignAxesKeepScale, id, dst, id, 0u, 0x00200000u);
  EXPECT_EQ(Get4(dst), M4f::Identity());

  // Keep X takes the donor's row 0 with its own length unless bit 16 is set.
  M4f donor = M4f::Identity() * 3;
  uint32_t gc = Matrix(donor);
  Call(&vel_BUMatrix_AlignAxesKeepScale, id, dst, id, gc, 0x00100000u);
  EXPECT_EQ(Get4(dst).row(0), Eigen::RowVector4f(3, 0, 0, 0));
  Call(&vel_BUMatrix_AlignAxesKeepScale, id, dst, id, gc, 0x00110000u);
  EXPECT_EQ(Get4(dst).row(0), Eigen::RowVector4f(1, 0, 0, 0));

  // Bits 20 + 22 act as 20 alone, 21 + 22 as 21 alone.
  uint32_t b = Matrix(M4f(M4f::NullaryExpr([&] { return Uniform(-1, 1); })));
  uint32_t other = Alloc(64);
  Call(&vel_BUMatrix_AlignAxesKeepScale, ga, dst, b, 0u, 0x00500000u);
  Call(&vel_BUMatrix_AlignAxesKeepScale, ga, other, b, 0u, 0x00100000u);
  EXPECT_EQ(Get4(dst), Get4(other));
  Call(&vel_BUMatrix_AlignAxesKeepScale, ga, dst, b, 0u, 0x00600000u);
  Call(&vel_BUMatrix_AlignAxesKeepScale, ga, other, b, 0u, 0x00200000u);
  EXPECT_EQ(Get4(dst), Get4(other));
}

// Random sources and references in every mode, against the same rows built
// in double; within 16 ULPs of the scale.
TEST_F(Orientation, AlignMatchesReference) {
  uint32_t dst = Alloc(64);
  double worst = 0;
  const uint32_t modes[] = {0x00700000u, 0x00100000u, 0x00200000u, 0x00400000u};
  for (int n = 0; n < 4000; ++n) {
    const uint32_t mode = modes[n % 4];
    Vec3d s(Uniform(0.5f, 3), Uniform(0.5f, 3), Uniform(0.5f, 3));
    M4f a = M4f::Identity();
    a.topLeftCorner<3, 3>() = (s.asDiagonal() * RandomRotation()).cast<float>();
    a.row(3).head<3>() = RandomVec().transpose();
    M4f b = M4f::Identity();
    b.topLeftCorner<3, 3>() = RandomRotation().cast<float>();
    Call(&vel_BUMatrix_AlignAxesKeepScale, Matrix(a), dst, Matrix(b), 0u, mode);
    auto row = [](const M4f& m, int r) { return Vec3d(m.block<1, 3>(r, 0).cast<double>().transpose()); };
    Vec3d v = -row(b, 2), r0, r1, r2;
    Vec3d len(row(a, 0).norm(), row(a, 1).norm(), row(a, 2).norm());
    if (mode == 0x00700000u) {
      r0 = row(b, 1).cross(v).normalized() * len[0], r1 = row(b, 1).normalized() * len[1], r2 = v.normalized() * len[2];
    } else if (mode == 0x00100000u) {
      r0 = row(a, 0), r1 = r0.cross(v), r2 = r0.cross(r1).normalized() * len[2], r1 = r1.normalized() * len[1];
    } else if (mode == 0x00200000u) {
      r1 = row(a, 1), r0 = v.cross(r1), r2 = r0.cross(r1).normalized() * len[2], r0 = r0.normalized() * len[0];
    } else {
      r2 = row(a, 2), r0 = v.cross(r2), r1 = r2.cross(r0).normalized() * len[1], r0 = r0.normalized() * len[0];
    }
    Mat3 want;
    want << r0.transpose(), r1.transpose(), r2.transpose();
    M4f got = Get4(dst);
    worst = std::max(worst, MaxUlpsAt(Eigen::Matrix3f(got.topLeftCorner<3, 3>()), want, 3.0));
    ASSERT_EQ(got.col(3), Eigen::Vector4f(0, 0, 0, 1));
    ASSERT_EQ(got.row(3).head<3>(), a.row(3).head<3>());
  }
  EXPECT_LE(worst, 16.0);
}

}  // namespace
}  // namespace tavel::test
