// Perpendicular unit vector, identity, yaw-pitch-roll rows and rotation about
// an axis through the matrix's position.
#include <bit>
#include <cstring>
#include <numbers>

#include "math_fixture.h"

namespace tavel::test {
namespace {

using M4f = Eigen::Matrix<float, 4, 4, Eigen::RowMajor>;
using VectorRotation = MathTest;

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

TEST_F(VectorRotation, PerpendicularPicksTheLeastAlignedAxisWithTiesToTheLater) {
  // (0, 0, 1): x and y tie at 0, y wins; z is larger. The result keeps the
  // negative zeros of -(s * 0).
  uint32_t out = Alloc(12);
  Call(&vel_BUVector3_BuildPerpendicularUnitVector, Vec(0, 0, 1), out);
  EXPECT_EQ(Bits(F(out)), 0x80000000u);
  EXPECT_EQ(F(out + 4), 1.0f);
  EXPECT_EQ(Bits(F(out + 8)), 0x80000000u);

  // (1, 1, 1): z wins the three-way tie, giving (-1, -1, 2) / sqrt(6).
  Call(&vel_BUVector3_BuildPerpendicularUnitVector, Vec(1, 1, 1), out);
  const float k = 1.0f / std::sqrt(6.0f);
  EXPECT_NEAR(F(out), -k, 1e-7f);
  EXPECT_NEAR(F(out + 4), -k, 1e-7f);
  EXPECT_NEAR(F(out + 8), 2 * k, 2e-7f);

  // A zero source divides zero by zero.
  Call(&vel_BUVector3_BuildPerpendicularUnitVector, Vec(0, 0, 0), out);
  EXPECT_TRUE(std::isnan(F(out)) && std::isnan(F(out + 4)) && std::isnan(F(out + 8)));
}

// Against e_D minus its projection on v, normalised, computed in double;
// within 8 ULPs of one. In place gives the same bits.
TEST_F(VectorRotation, PerpendicularMatchesReferenceAndWorksInPlace) {
  uint32_t out = Alloc(12);
  double worst = 0;
  for (int n = 0; n < 4000; ++n) {
    Eigen::Vector3f v = RandomVec(-100, 100);
    uint32_t src = Vec(v);
    Call(&vel_BUVector3_BuildPerpendicularUnitVector, src, out);
    Eigen::Vector3f a = v.cwiseAbs();
    int d = !(a.x() < a.y()) ? 1 : 0;
    if (!(a[d] < a.z())) d = 2;
    Vec3d vd = v.cast<double>();
    Vec3d want = Vec3d::Unit(d) - vd * (vd[d] / vd.squaredNorm());
    want.normalize();
    worst = std::max(worst, MaxUlpsAt(GetVec(out), want, 1.0));
    Call(&vel_BUVector3_BuildPerpendicularUnitVector, src, src);
    ASSERT_EQ(GetVec(src), GetVec(out));
  }
  EXPECT_LE(worst, 8.0);
}

TEST_F(VectorRotation, IdentityWritesOneAndTheImageZero) {
  uint32_t m = Alloc(64);
  for (uint32_t i = 0; i < 16; ++i) Store<uint32_t>(m + 4 * i, kPoison);
  Call(&vel_BUMatrix_SetIdentity, m);
  EXPECT_EQ(Get4(m), M4f::Identity());
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(Load<uint32_t>(m + 4 * i), i % 5 ? 0u : 0x3F800000u);
}

TEST_F(VectorRotation, YawPitchRollEdgeCasesKeepRowThree) {
  uint32_t m = Alloc(64);
  for (uint32_t i = 0; i < 12; ++i) Store<uint32_t>(m + 4 * i, kPoison);
  const float row3[4] = {5, 6, 7, 1};
  for (uint32_t i = 0; i < 4; ++i) Store<float>(m + 48 + 4 * i, row3[i]);
  Call(&vel_BUMatrix_SetYawPitchRoll, m, 0.0, 0.0, 0.0);
  M4f want = M4f::Identity();
  want.row(3) << 5, 6, 7, 1;
  EXPECT_EQ(Get4(m), want);

  Call(&vel_BUMatrix_SetYawPitchRoll, m, 0.0, std::numbers::pi / 2, 0.0);
  EXPECT_EQ(F(m + 36), -1.0f);  // row 2, column 1 is -sin(pitch)
  EXPECT_EQ(Get4(m).row(3), want.row(3));
}

// Rows of roll about Z, then pitch about X, then yaw about Y (row vectors),
// within 8 ULPs of one.
TEST_F(VectorRotation, YawPitchRollMatchesEigen) {
  uint32_t m = Alloc(64);
  double worst = 0;
  for (int n = 0; n < 4000; ++n) {
    float y = Uniform(-7, 7), p = Uniform(-7, 7), r = Uniform(-7, 7);
    Call(&vel_BUMatrix_SetYawPitchRoll, m, double(y), double(p), double(r));
    Mat3 want = (Eigen::AngleAxisd(y, Vec3d::UnitY()) * Eigen::AngleAxisd(p, Vec3d::UnitX()) *
                 Eigen::AngleAxisd(r, Vec3d::UnitZ()))
                    .toRotationMatrix()
                    .transpose();
    M4f got = Get4(m);
    worst = std::max(worst, MaxUlpsAt(Eigen::Matrix3f(got.topLeftCorner<3, 3>()), want, 1.0));
    ASSERT_EQ(got(0, 3), 0.0f);
    ASSERT_EQ(got(2, 3), 0.0f);
  }
  EXPECT_LE(worst, 8.0);
}

TEST_F(VectorRotation, RotateByExactlyZeroLeavesTheMatrixUntouched) {
  uint32_t m = Alloc(64);
  for (uint32_t i = 0; i < 16; ++i) Store<uint32_t>(m + 4 * i, 0x40000000u + i);
  uint8_t before[64];
  std::memcpy(before, vel::mem::at(m), 64);
  for (double angle : {0.0, -0.0}) {
    Call(&vel_BUMatrix_RotateAroundAxis, m, Vec(0, 0, 0), angle);
    EXPECT_EQ(std::memcmp(before, vel::mem::at(m), 64), 0);
  }
}

// The "angle is zero" test compares with the image's zero constant, read
// from guest memory: with that word made 0.25, an angle of 0.25 changes
// nothing and an angle of 0.5 still rotates.
TEST_F(VectorRotation, ZeroAngleIsTheImagesZeroConstant) {
  Store<float>(vel::math::k::kZeroA, 0.25f);
  uint32_t m = Alloc(64);
  for (uint32_t i = 0; i < 16; ++i) Store<float>(m + 4 * i, float(i + 1));
  uint8_t before[64];
  std::memcpy(before, vel::mem::at(m), 64);
  Call(&vel_BUMatrix_RotateAroundAxis, m, Vec(0, 0, 1), 0.25);
  EXPECT_EQ(std::memcmp(before, vel::mem::at(m), 64), 0);
  Call(&vel_BUMatrix_RotateAroundAxis, m, Vec(0, 0, 1), 0.5);
  EXPECT_NE(std::memcmp(before, vel::mem::at(m), 64), 0);
}

// Each basis row turns about the axis (M x R), the position stays bit for
// bit; within 16 ULPs of the terms' scale.
TEST_F(VectorRotation, RotateAroundAxisMatchesEigenAndKeepsThePosition) {
  uint32_t m = Alloc(64);
  double worst = 0;
  for (int n = 0; n < 4000; ++n) {
    M4f start = M4f::NullaryExpr([&] { return Uniform(-4, 4); });
    if (n == 0) start.row(3) << 5, 6, 7, 1;
    Eigen::Vector3f axis = RandomVec(-3, 3);
    if (axis.norm() < 0.01f) continue;
    float angle = Uniform(-6.3f, 6.3f);
    PutMatrix(m, start);
    Call(&vel_BUMatrix_RotateAroundAxis, m, Vec(axis), double(angle));
    Mat4 rot = Mat4::Identity();
    rot.topLeftCorner<3, 3>() =
        Eigen::AngleAxisd(angle, axis.cast<double>().normalized()).toRotationMatrix().transpose();
    Mat4 want = start.cast<double>() * rot;
    M4f got = Get4(m);
    ASSERT_EQ(got.row(3), start.row(3));
    double scale = start.topRows<3>().cwiseAbs().maxCoeff();
    worst = std::max(worst, MaxUlpsAt(Eigen::Matrix<float, 3, 4>(got.topRows<3>()),
                                      Eigen::Matrix<double, 3, 4>(want.topRows<3>()), scale));
  }
  EXPECT_LE(worst, 16.0);
}

}  // namespace
}  // namespace tavel::test
