// The D3DX transforms, inverse and rotation builders against Eigen in double
// precision on thousands of seeded random inputs, with the cases the callers
// depend on: outputs that alias inputs, w = 0, singular matrices, the order
// of yaw, pitch and roll and the round trip with the quaternion routine.
#include <numbers>

#include "d3dx/d3dx_math.h"
#include "d3dx/d3dx_transforms.h"
#include "math_fixture.h"

namespace tavel::test {
namespace {

using M4f = Eigen::Matrix<float, 4, 4, Eigen::RowMajor>;
constexpr int kRounds = 3000;

class D3dxTransforms : public MathTest {
 protected:
  M4f RandomMatrix(float lo, float hi) {
    return M4f::NullaryExpr([&] { return Uniform(lo, hi); });
  }
};

TEST_F(D3dxTransforms, Vec3TransformCoordDividesByW) {
  uint32_t out = Alloc(16);
  double worst = 0;
  for (int n = 0; n < kRounds; ++n) {
    M4f m = RandomMatrix(-4, 4);
    m(3, 3) = Uniform(20, 30);  // keeps w away from zero
    Eigen::Vector3f v = RandomVec(-2, 2);
    uint32_t gm = Matrix(m), gv = Vec(v);
    ASSERT_EQ(Call<uint32_t>(&xdk::D3DXVec3TransformCoord, out, gv, gm), out);
    Eigen::RowVector4d h = Eigen::RowVector4d(v.x(), v.y(), v.z(), 1.0) * m.cast<double>();
    Eigen::Vector3d want = h.head<3>().transpose() / h(3);
    worst = std::max(worst, MaxUlpsAt(GetVec(out), want, std::max(want.cwiseAbs().maxCoeff(), 0.1)));
    if (n % 500 == 0) {  // in place
      Eigen::Vector3f first = GetVec(out);
      EXPECT_EQ(Call<uint32_t>(&xdk::D3DXVec3TransformCoord, gv, gv, gm), gv);
      EXPECT_EQ(GetVec(gv), first);
    }
  }
  EXPECT_LE(worst, 6.0);
  // w = 0: IEEE infinities (and NaN for 0 / 0), no guard.
  M4f m = M4f::Identity();
  m(3, 3) = 0;
  Call(&xdk::D3DXVec3TransformCoord, out, Vec(1, -1, 0), Matrix(m));
  EXPECT_EQ(F(out), INFINITY);
  EXPECT_EQ(F(out + 4), -INFINITY);
  EXPECT_TRUE(std::isnan(F(out + 8)));
}

TEST_F(D3dxTransforms, Vec3TransformNormalUsesTheUpper3x3) {
  uint32_t out = Alloc(16);
  Store<float>(out + 12, 77.0f);
  double worst = 0;
  for (int n = 0; n < kRounds; ++n) {
    M4f m = RandomMatrix(-4, 4);
    Eigen::Vector3f v = RandomVec(-2, 2);
    uint32_t gm = Matrix(m), gv = Vec(v);
    ASSERT_EQ(Call<uint32_t>(&xdk::D3DXVec3TransformNormal, out, gv, gm), out);
    Eigen::Vector3d want = (v.cast<double>().transpose() * m.cast<double>().topLeftCorner<3, 3>()).transpose();
    double scale = (v.cast<double>().cwiseAbs().transpose() * m.cast<double>().cwiseAbs().topLeftCorner<3, 3>()).maxCoeff();
    worst = std::max(worst, MaxUlpsAt(GetVec(out), want, scale));
    if (n % 500 == 0) {
      Eigen::Vector3f first = GetVec(out);
      Call(&xdk::D3DXVec3TransformNormal, gv, gv, gm);
      EXPECT_EQ(GetVec(gv), first);
    }
  }
  EXPECT_LE(worst, 4.0);
  EXPECT_EQ(F(out + 12), 77.0f);  // three floats written, no more
}

TEST_F(D3dxTransforms, PlaneTransformIsTheRowVectorTimesM) {
  uint32_t out = Alloc(16);
  double worst = 0;
  for (int n = 0; n < kRounds; ++n) {
    M4f m = RandomMatrix(-4, 4);
    Eigen::RowVector4f p(Uniform(-2, 2), Uniform(-2, 2), Uniform(-2, 2), Uniform(-2, 2));
    uint32_t gm = Matrix(m), gp = Floats({p(0), p(1), p(2), p(3)});
    ASSERT_EQ(Call<uint32_t>(&xdk::D3DXPlaneTransform, out, gp, gm), out);
    Eigen::Vector4d want = (p.cast<double>() * m.cast<double>()).transpose();
    double scale = (p.cast<double>().cwiseAbs() * m.cast<double>().cwiseAbs()).maxCoeff();
    worst = std::max(worst, MaxUlpsAt(GetVec4(out), want, scale));
    if (n % 500 == 0) {
      Eigen::Vector4f first = GetVec4(out);
      Call(&xdk::D3DXPlaneTransform, gp, gp, gm);
      EXPECT_EQ(GetVec4(gp), first);
    }
  }
  EXPECT_LE(worst, 4.0);
}

TEST_F(D3dxTransforms, TransposeAndMultiplyTranspose) {
  uint32_t out = Alloc(64);
  double worst = 0;
  for (int n = 0; n < kRounds; ++n) {
    M4f a = RandomMatrix(-10, 10), b = RandomMatrix(-10, 10);
    uint32_t ga = Matrix(a), gb = Matrix(b);
    ASSERT_EQ(Call<uint32_t>(&xdk::D3DXMatrixMultiplyTranspose, out, ga, gb), out);
    Mat4 want = (a.cast<double>() * b.cast<double>()).transpose();
    double scale = (a.cast<double>().cwiseAbs() * b.cast<double>().cwiseAbs()).maxCoeff();
    worst = std::max(worst, MaxUlpsAt(Get4(out), want, scale));
    if (n % 500 == 0) {
      M4f first = Get4(out);
      Call(&xdk::D3DXMatrixMultiplyTranspose, gb, ga, gb);
      EXPECT_EQ(Get4(gb), first);
      // Transpose is exact, in place too.
      ASSERT_EQ(Call<uint32_t>(&xdk::D3DXMatrixTranspose, out, ga), out);
      EXPECT_EQ(Get4(out), M4f(a.transpose()));
      Call(&xdk::D3DXMatrixTranspose, ga, ga);
      EXPECT_EQ(Get4(ga), M4f(a.transpose()));
    }
  }
  EXPECT_LE(worst, 4.0);
}

// Well-conditioned random matrices (a rotation scaled and translated, plus a
// small general perturbation): the inverse within a bound of ULPs of its
// largest element, the determinant within a bound relative to the scale of its terms.
TEST_F(D3dxTransforms, InverseMatchesEigen) {
  uint32_t out = Alloc(64), det = Alloc(4);
  double worst = 0, worst_det = 0;
  for (int n = 0; n < kRounds; ++n) {
    M4f m = M4f::Identity();
    m.topLeftCorner<3, 3>() = (RandomRotation() * Uniform(0.5f, 3.0f)).cast<float>();
    m.row(3).head<3>() = RandomVec(-50, 50).transpose();
    m += RandomMatrix(-0.2f, 0.2f);
    uint32_t gm = Matrix(m);
    ASSERT_EQ(Call<uint32_t>(&xdk::D3DXMatrixInverse, out, det, gm), out);
    Mat4 md = m.cast<double>();
    Mat4 want = md.inverse();
    double cond = md.norm() * want.norm();
    worst = std::max(worst, MaxUlps(Get4(out), want) / cond);
    // Measured against Hadamard's bound (the product of the row lengths),
    // the scale of the terms the determinant sums.
    double hadamard = md.rowwise().norm().prod();
    worst_det = std::max(worst_det, std::fabs(F(det) - md.determinant()) / hadamard);
    if (n % 500 == 0) {  // in place, no determinant asked for
      M4f first = Get4(out);
      ASSERT_EQ(Call<uint32_t>(&xdk::D3DXMatrixInverse, gm, 0u, gm), gm);
      EXPECT_EQ(Get4(gm), first);
    }
  }
  // The error of an inverse grows with the condition number; per unit of it
  // the routine stays within a few ULPs.
  EXPECT_LE(worst, 8.0);
  EXPECT_LE(worst_det, 1e-6);
}

TEST_F(D3dxTransforms, SingularOrNonFiniteInverseReturnsZeroAndLeavesTheOutput) {
  uint32_t out = Alloc(64), det = Alloc(4);
  M4f sentinel = M4f::Constant(5.0f);
  M4f singular;
  singular << 1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 1, 3, 0, 0, 1;  // row 1 = 2 x row 0
  M4f nonfinite = M4f::Identity();
  nonfinite(2, 1) = NAN;
  M4f zero = M4f::Zero();
  for (const M4f& m : {singular, nonfinite, zero}) {
    PutMatrix(out, sentinel);
    Store<float>(det, 99.0f);
    EXPECT_EQ(Call<uint32_t>(&xdk::D3DXMatrixInverse, out, det, Matrix(m)), 0u);
    EXPECT_EQ(Get4(out), sentinel);
    const float d = F(det);
    EXPECT_TRUE(d == 0.0f || std::isnan(d)) << d;  // the determinant is written
  }
  // The identity's inverse and determinant are exact.
  EXPECT_EQ(Call<uint32_t>(&xdk::D3DXMatrixInverse, out, det, Matrix(M4f(M4f::Identity()))), out);
  EXPECT_EQ(Get4(out), M4f(M4f::Identity()));
  EXPECT_EQ(F(det), 1.0f);
}

TEST_F(D3dxTransforms, RotationQuaternionRoundTripsWithQuaternionRotationMatrix) {
  uint32_t m = Alloc(64), q = Alloc(16), q2 = Alloc(16);
  double worst = 0, worst_trip = 0;
  for (int n = 0; n < kRounds; ++n) {
    Eigen::Quaterniond e(Eigen::AngleAxisd(Uniform(-3.1f, 3.1f), RandomUnit().cast<double>()));
    Eigen::Vector4f qf(float(e.x()), float(e.y()), float(e.z()), float(e.w()));
    PutMatrix(q, Eigen::Matrix<float, 1, 4, Eigen::RowMajor>(qf.transpose()));
    Store<float>(m + 60, 9.0f);
    ASSERT_EQ(Call<uint32_t>(&xdk::D3DXMatrixRotationQuaternion, m, q), m);
    M4f got = Get4(m);
    Mat3 want = e.toRotationMatrix().transpose();  // row-vector convention
    worst = std::max(worst, MaxUlpsAt(Eigen::Matrix3f(got.topLeftCorner<3, 3>()), want, 1.0));
    ASSERT_EQ(got.row(3), Eigen::RowVector4f(0, 0, 0, 1));
    ASSERT_EQ(got.col(3), Eigen::Vector4f(0, 0, 0, 1));
    Call(&xdk::D3DXQuaternionRotationMatrix, q2, m);
    Eigen::Vector4f back = GetVec4(q2);
    if (back.dot(qf) < 0) back = -back;
    worst_trip = std::max(worst_trip, double((back - qf).cwiseAbs().maxCoeff()) / Ulp(1.0));
  }
  EXPECT_LE(worst, 8.0);
  EXPECT_LE(worst_trip, 16.0);
}

TEST_F(D3dxTransforms, YawPitchRollTurnsRollThenPitchThenYaw) {
  uint32_t out = Alloc(64);
  constexpr float h = std::numbers::pi_v<float> / 2;
  // Single axes: yaw about Y takes X to -Z, pitch about X takes Y to Z, roll
  // about Z takes X to Y (row vectors, left-handed turns as D3DX makes them).
  struct Axis {
    float yaw, pitch, roll;
    int row;
    Eigen::Vector3f want;
  } axes[] = {
      {h, 0, 0, 0, {0, 0, -1}},
      {0, h, 0, 1, {0, 0, 1}},
      {0, 0, h, 0, {0, 1, 0}},
  };
  for (const auto& a : axes) {
    ASSERT_EQ(Call<uint32_t>(&xdk::D3DXMatrixRotationYawPitchRoll, out, a.yaw, a.pitch, a.roll), out);
    Eigen::Vector3f row = Get4(out).row(a.row).head<3>();
    EXPECT_LE((row - a.want).cwiseAbs().maxCoeff(), 1e-7f) << row.transpose();
  }
  // Random angles against Rz(roll) Rx(pitch) Ry(yaw) in double precision.
  double worst = 0;
  for (int n = 0; n < kRounds; ++n) {
    float y = Uniform(-3.1f, 3.1f), p = Uniform(-3.1f, 3.1f), r = Uniform(-3.1f, 3.1f);
    Call(&xdk::D3DXMatrixRotationYawPitchRoll, out, y, p, r);
    auto rot = [](double a, Eigen::Vector3d axis) { return Mat3(Eigen::AngleAxisd(a, axis).toRotationMatrix().transpose()); };
    Mat3 want = rot(r, Eigen::Vector3d::UnitZ()) * rot(p, Eigen::Vector3d::UnitX()) * rot(y, Eigen::Vector3d::UnitY());
    M4f got = Get4(out);
    worst = std::max(worst, MaxUlpsAt(Eigen::Matrix3f(got.topLeftCorner<3, 3>()), want, 1.0));
    ASSERT_EQ(got.row(3), Eigen::RowVector4f(0, 0, 0, 1));
  }
  EXPECT_LE(worst, 8.0);
}

}  // namespace
}  // namespace tavel::test
