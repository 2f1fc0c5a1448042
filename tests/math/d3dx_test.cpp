// The development kit's D3DX routines and the C runtime's trigonometry,
// against Eigen in double precision.
#include <numbers>

#include "d3dx/d3dx_math.h"
#include "math_fixture.h"
#include "xdk/crt_math.h"

namespace tavel::test {
namespace {

using M4f = Eigen::Matrix<float, 4, 4, Eigen::RowMajor>;
using D3dx = MathTest;

TEST_F(D3dx, TrigonometryTakesAndReturnsOneDouble) {
  constexpr double pi = std::numbers::pi;
  EXPECT_NEAR(Call<double>(&xdk::sin, pi / 6), 0.5, 1e-15);
  EXPECT_EQ(Call<double>(&xdk::cos, 0.0), 1.0);
  EXPECT_NEAR(Call<double>(&xdk::tan, pi / 4), 1.0, 1e-15);
  EXPECT_TRUE(std::isnan(Call<double>(&xdk::sin, INFINITY)));
  // tan is reached at its guest address too.
  EXPECT_NEAR(CallAt<double>(0x8233D4B8u, -pi / 4), -1.0, 1e-15);
}

// Products of random matrices, within 4 ULPs of the terms' scale; the output
// may be either input.
TEST_F(D3dx, MatrixMultiplyMatchesEigen) {
  uint32_t out = Alloc(64);
  double worst = 0;
  for (int n = 0; n < 4000; ++n) {
    M4f a = M4f::NullaryExpr([&] { return Uniform(-10, 10); });
    M4f b = M4f::NullaryExpr([&] { return Uniform(-10, 10); });
    uint32_t ga = Matrix(a), gb = Matrix(b);
    EXPECT_EQ(Call<uint32_t>(&xdk::D3DXMatrixMultiply, out, ga, gb), out);
    Mat4 want = a.cast<double>() * b.cast<double>();
    double scale = (a.cast<double>().cwiseAbs() * b.cast<double>().cwiseAbs()).maxCoeff();
    worst = std::max(worst, MaxUlpsAt(Get4(out), want, scale));
    if (n % 100 == 0) {
      Call(&xdk::D3DXMatrixMultiply, ga, ga, gb);
      EXPECT_EQ(Get4(ga), Get4(out));
      PutMatrix(ga, a);
      Call(&xdk::D3DXMatrixMultiply, gb, ga, gb);
      EXPECT_EQ(Get4(gb), Get4(out));
    }
  }
  EXPECT_LE(worst, 4.0);
}

// Rotation about a non-unit axis, within 8 ULPs of one; the last row and
// column are those of the identity.
TEST_F(D3dx, RotationAxisMatchesEigenInTheRowVectorConvention) {
  uint32_t out = Alloc(64);
  double worst = 0;
  for (int n = 0; n < 4000; ++n) {
    Eigen::Vector3f axis = RandomVec(-5, 5);
    if (axis.norm() < 0.01f) continue;
    float angle = Uniform(-6.3f, 6.3f);
    EXPECT_EQ(Call<uint32_t>(&xdk::D3DXMatrixRotationAxis, out, Vec(axis), angle), out);
    Mat3 want = Eigen::AngleAxisd(angle, axis.cast<double>().normalized()).toRotationMatrix().transpose();
    M4f got = Get4(out);
    worst = std::max(worst, MaxUlpsAt(Eigen::Matrix3f(got.topLeftCorner<3, 3>()), want, 1.0));
    ASSERT_EQ(got.row(3), Eigen::RowVector4f(0, 0, 0, 1));
    ASSERT_EQ(got.col(3), Eigen::Vector4f(0, 0, 0, 1));
  }
  EXPECT_LE(worst, 8.0);
  // A quarter turn about Z takes X to Y for a row vector: row 0 is (0, 1, 0).
  Call(&xdk::D3DXMatrixRotationAxis, out, Vec(0, 0, 2), std::numbers::pi_v<float> / 2);
  EXPECT_NEAR(F(out + 4), 1.0f, 1e-7f);
  EXPECT_NEAR(F(out + 16), -1.0f, 1e-7f);
}

// Quaternions of random rotations (rounded to floats), within 8 ULPs of one,
// up to the sign that q and -q share.
TEST_F(D3dx, QuaternionRotationMatrixMatchesEigen) {
  uint32_t m = Alloc(64), q = Alloc(16);
  double worst = 0;
  for (int n = 0; n < 4000; ++n) {
    M4f rot = M4f::Identity();
    rot.topLeftCorner<3, 3>() = RandomRotation().cast<float>();
    rot.row(3) << Uniform(-9, 9), 1, 2, 1;
    PutMatrix(m, rot);
    EXPECT_EQ(Call<uint32_t>(&xdk::D3DXQuaternionRotationMatrix, q, m), q);
    Mat3 block = rot.topLeftCorner<3, 3>().cast<double>();
    Eigen::Quaterniond ref(Mat3(block.transpose()));
    ref.normalize();
    Eigen::Vector4d want(ref.x(), ref.y(), ref.z(), ref.w());
    Eigen::Vector4f got = GetVec4(q);
    if (got.cast<double>().dot(want) < 0) want = -want;
    worst = std::max(worst, MaxUlpsAt(got, want, 1.0));
  }
  EXPECT_LE(worst, 8.0);
}

}  // namespace
}  // namespace tavel::test
