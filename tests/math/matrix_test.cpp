// Orthonormalisation, decomposition, comparison, rotation to quaternion and
// the 3x3 operations, on the Parts' cases and against Eigen.
#include "math_fixture.h"

namespace tavel::test {
namespace {

using M4f = Eigen::Matrix<float, 4, 4, Eigen::RowMajor>;
using M3f = Eigen::Matrix<float, 3, 3, Eigen::RowMajor>;
using Matrices = MathTest;

M4f Diag(float a, float b, float c) {
  M4f m = M4f::Identity();
  m(0, 0) = a, m(1, 1) = b, m(2, 2) = c;
  return m;
}

TEST_F(Matrices, OrthonormalizeRebuildsRowZeroAndSetsWw) {
  M4f m = M4f::Identity();
  m(0, 3) = 7, m(1, 3) = 8, m(2, 3) = 9, m(3, 3) = 5;
  m.row(0) << 3, -4, 5, 7;  // garbage row 0
  uint32_t g = Matrix(m);
  Call(&vel_BUMatrix_Orthonormalize, g);
  M4f want = M4f::Identity();
  want(0, 3) = 7, want(1, 3) = 8, want(2, 3) = 9;
  EXPECT_EQ(Get4(g), want);
}

// Random near-orthonormal matrices: rows 1 and 2 follow Gram-Schmidt, row 0 is
// their cross product; within 8 ULPs of one.
TEST_F(Matrices, OrthonormalizeMatchesGramSchmidt) {
  double worst = 0;
  for (int n = 0; n < 4000; ++n) {
    M4f m = M4f::NullaryExpr([&] { return Uniform(-1, 1); });
    m.topLeftCorner<3, 3>() += (RandomRotation() * 3).cast<float>();
    uint32_t g = Matrix(m);
    Call(&vel_BUMatrix_Orthonormalize, g);
    Mat3 want;
    Vec3d r2 = m.block<1, 3>(2, 0).cast<double>().transpose().normalized();
    Vec3d r1 = m.block<1, 3>(1, 0).cast<double>().transpose();
    r1 = (r1 - r1.dot(r2) * r2).normalized();
    want.row(2) = r2;
    want.row(1) = r1;
    want.row(0) = r1.cross(r2);
    M4f got = Get4(g);
    worst = std::max(worst, MaxUlpsAt(M3f(got.topLeftCorner<3, 3>()), want, 1.0));
    ASSERT_EQ(got.row(3).head<3>(), m.row(3).head<3>());
    ASSERT_EQ(got.col(3).head<3>(), m.col(3).head<3>());
    ASSERT_EQ(got(3, 3), 1.0f);
  }
  EXPECT_LE(worst, 8.0);
}

TEST_F(Matrices, DecomposeCases) {
  uint32_t scale = Alloc(12), rot = Alloc(16), trans = Alloc(12);
  M4f m = Diag(2, 3, 4);
  m.row(3) << 5, 6, 7, 1;
  uint32_t g = Matrix(m);
  Call(&vel_BUMatrix_Decompose, g, scale, rot, trans);
  EXPECT_EQ(GetVec(scale), Eigen::Vector3f(2, 3, 4));
  EXPECT_EQ(GetVec4(rot), Eigen::Vector4f(0, 0, 0, 1));
  EXPECT_EQ(GetVec(trans), Eigen::Vector3f(5, 6, 7));
  EXPECT_EQ(Get4(g), m);  // the source is only read

  // A mirror: three negative scales and the half-turn about X.
  Call(&vel_BUMatrix_Decompose, Matrix(Diag(-1, 1, 1)), scale, rot, trans);
  EXPECT_EQ(GetVec(scale), Eigen::Vector3f(-1, -1, -1));
  Eigen::Vector4f q = GetVec4(rot);
  EXPECT_EQ(q.cwiseAbs(), Eigen::Vector4f(1, 0, 0, 0));

  // A zero row takes the image's default scale, also as the divisor.
  SetF(vel::math::k::kDefaultScale, 0.5f);
  M4f flat = Diag(2, 0, 4);
  Call(&vel_BUMatrix_Decompose, Matrix(flat), scale, rot, trans);
  EXPECT_EQ(GetVec(scale), Eigen::Vector3f(2, 0.5f, 4));
}

// Random scaled rotations: scale, rotation (up to the sign of q) and
// translation within 8 ULPs.
TEST_F(Matrices, DecomposeMatchesEigen) {
  uint32_t scale = Alloc(12), rot = Alloc(16), trans = Alloc(12);
  double worst_scale = 0, worst_rot = 0;
  for (int n = 0; n < 4000; ++n) {
    Mat3 r = RandomRotation();
    Vec3d s(Uniform(0.2f, 5), Uniform(0.2f, 5), Uniform(0.2f, 5));
    M4f m = M4f::Identity();
    m.topLeftCorner<3, 3>() = (s.asDiagonal() * r).cast<float>();
    m.row(3).head<3>() = RandomVec().transpose();
    Call(&vel_BUMatrix_Decompose, Matrix(m), scale, rot, trans);
    worst_scale = std::max(worst_scale, MaxUlps(GetVec(scale), s));
    Eigen::Quaterniond ref(Mat3(r.transpose()));
    Eigen::Vector4d want(ref.x(), ref.y(), ref.z(), ref.w());
    Eigen::Vector4f got = GetVec4(rot);
    if (got.cast<double>().dot(want) < 0) want = -want;
    worst_rot = std::max(worst_rot, MaxUlpsAt(got, want, 1.0));
    ASSERT_EQ(GetVec(trans), Eigen::Vector3f(m.row(3).head<3>()));
  }
  EXPECT_LE(worst_scale, 8.0);
  EXPECT_LE(worst_rot, 16.0);
}

TEST_F(Matrices, NearlyEqualComparesRowDotsAndTranslation) {
  uint32_t id = Matrix(M4f(M4f::Identity()));
  EXPECT_EQ(Call<uint32_t>(&vel_BUMatrix_IsNearlyEqual, id, id, 0.0f), 1u);
  M4f moved = M4f::Identity();
  moved.row(3) << 0.3f, 0.4f, 0, 1;  // 0.5 away
  EXPECT_EQ(Call<uint32_t>(&vel_BUMatrix_IsNearlyEqual, id, Matrix(moved), 0.49f), 0u);
  EXPECT_EQ(Call<uint32_t>(&vel_BUMatrix_IsNearlyEqual, id, Matrix(moved), 0.51f), 1u);
  M4f scaled = Diag(1.2f, 1.2f, 1.2f);
  EXPECT_EQ(Call<uint32_t>(&vel_BUMatrix_IsNearlyEqual, id, Matrix(scaled), 0.1f), 0u);
  EXPECT_EQ(Call<uint32_t>(&vel_BUMatrix_IsNearlyEqual, id, Matrix(scaled), 0.25f), 1u);
  M4f w = M4f::Identity();
  w.col(3) << 9, 9, 9, 9;  // never compared
  EXPECT_EQ(Call<uint32_t>(&vel_BUMatrix_IsNearlyEqual, id, Matrix(w), 0.0f), 1u);
}

TEST_F(Matrices, QuaternionCases) {
  uint32_t q = Alloc(16);
  auto quat = [&](const M3f& m) {
    M4f big = M4f::Identity();
    big.topLeftCorner<3, 3>() = m;
    Call(&vel_BUQuaternion_FromMatrix, Matrix(big), q);
    Eigen::Vector4f a = GetVec4(q);
    Call(&vel_BUQuaternion_FromMatrix33, Matrix(m), q);
    EXPECT_EQ(GetVec4(q), a) << "the two layouts disagree";
    return a;
  };
  EXPECT_EQ(quat(M3f::Identity()), Eigen::Vector4f(0, 0, 0, 1));
  M3f half_x = M3f(Eigen::Vector3f(1, -1, -1).asDiagonal());
  EXPECT_EQ(quat(half_x), Eigen::Vector4f(1, 0, 0, 0));
  EXPECT_EQ(quat(M3f::Zero()), Eigen::Vector4f(0, 0, 1, 0));
  // A quarter turn about X: W2 = X2 = 0.5 takes the W branch.
  M3f quarter_x;
  quarter_x << 1, 0, 0, 0, 0, 1, 0, -1, 0;
  Eigen::Vector4f got = quat(quarter_x);
  EXPECT_NEAR(got.x(), std::sqrt(0.5f), 1e-7f);
  EXPECT_NEAR(got.w(), std::sqrt(0.5f), 1e-7f);
  // Y2 = Z2 = 0.5 as the largest: Z is taken, so the result is built from z.
  M3f yz;  // half-turn about (0, 1, 1) / sqrt(2)
  yz << -1, 0, 0, 0, 0, 1, 0, 1, 0;
  Eigen::Vector4f tie = quat(yz);
  EXPECT_NEAR(tie.z(), std::sqrt(0.5f), 1e-7f);
  EXPECT_NEAR(tie.y(), std::sqrt(0.5f), 1e-7f);
  EXPECT_EQ(tie.x(), 0.0f);
  EXPECT_EQ(tie.w(), 0.0f);
  // Blocks that are not rotations, where the tied branches give different
  // quaternions (1/sqrt 5 against 2/sqrt 5): each tie goes the stated way.
  const float a = 1.0f / std::sqrt(5.0f), b = 2.0f / std::sqrt(5.0f);
  struct Case { const char* tie; float rows[9]; Eigen::Vector4f q; } cases[] = {
      {"W2 = Z2: Z", {0, 3, 0, -1, 0, 0, 0, 0, 1}, {0, 0, a, b}},
      {"W2 = X2: W", {1, 0, 0, 0, 0, 3, 0, -1, 0}, {b, 0, 0, a}},
      {"W2 = Y2: Y", {0, 0, -1, 0, 1, 0, 3, 0, 0}, {0, a, 0, b}},
      {"X2 = Y2 > W2: Y", {0, 1, 0, 3, 0, 0, 0, 0, -1}, {b, a, 0, 0}},
      {"X2 = Z2 > W2: Z", {0, 0, 1, 0, -1, 0, 3, 0, 0}, {b, 0, a, 0}},
  };
  for (const Case& c : cases) {
    Eigen::Vector4f got = quat(Eigen::Map<const M3f>(c.rows));
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.q[i], 5e-7f) << c.tie << " component " << i;
  }
}

// Random rotations, w >= 0 always, within 8 ULPs of Eigen's (sign-matched).
TEST_F(Matrices, QuaternionFromMatrixMatchesEigen) {
  uint32_t q = Alloc(16);
  double worst = 0;
  for (int n = 0; n < 4000; ++n) {
    M3f m = RandomRotation().cast<float>();
    Call(&vel_BUQuaternion_FromMatrix33, Matrix(m), q);
    Eigen::Vector4f got = GetVec4(q);
    ASSERT_GE(got.w(), 0.0f);
    Eigen::Quaterniond ref(Mat3(m.cast<double>().transpose()));
    ref.normalize();
    Eigen::Vector4d want(ref.x(), ref.y(), ref.z(), ref.w());
    if (want.w() < 0) want = -want;
    worst = std::max(worst, MaxUlpsAt(got, want, 1.0));
  }
  EXPECT_LE(worst, 8.0);
}

TEST_F(Matrices, ThreeByThreeCases) {
  uint32_t d = Alloc(36);
  Call(&vel_BUMatrix33_Invert, Matrix(M3f(M3f::Identity())), d);
  EXPECT_EQ(Get3(d), M3f::Identity());
  Call(&vel_BUMatrix33_Invert, Matrix(M3f(Eigen::Vector3f(2, 4, 8).asDiagonal())), d);
  EXPECT_EQ(Get3(d), M3f(Eigen::Vector3f(0.5f, 0.25f, 0.125f).asDiagonal()));
  M3f singular;
  singular << 1, 2, 3, 1, 2, 3, 4, 5, 6;
  Call(&vel_BUMatrix33_Invert, Matrix(singular), d);
  EXPECT_EQ(Get3(d), M3f::Zero());

  M3f a = M3f(Eigen::Vector3f(1, 2, 3).asDiagonal());
  M3f b = M3f::NullaryExpr([&] { return Uniform(-2, 2); });
  b.row(0) << 1, 1, 1;
  Call(&vel_BUMatrix33_Multiply, Matrix(a), d, Matrix(b));
  EXPECT_EQ(Get3(d).row(0), Eigen::RowVector3f(1, 2, 3));
  M3f separate = Get3(d);
  uint32_t ga = Matrix(a), gb = Matrix(b);
  Call(&vel_BUMatrix33_Multiply, ga, ga, gb);
  EXPECT_EQ(Get3(ga), separate);
  ga = Matrix(a);
  Call(&vel_BUMatrix33_Multiply, ga, gb, gb);
  EXPECT_EQ(Get3(gb), separate);

  uint32_t s = Matrix(b);
  Call(&vel_BUMatrix33_Scale, s, s, -1.0f);
  EXPECT_EQ(Get3(s), M3f(-b));
  Call(&vel_BUMatrix33_Scale, s, s, 0.0f);
  EXPECT_EQ(Get3(s).cwiseAbs(), M3f::Zero());
}

// Random well-conditioned matrices (scaled rotations): inverse within 16
// ULPs, transpose exact, product B x A and scale within 4 ULPs of the terms.
TEST_F(Matrices, ThreeByThreeMatchEigen) {
  uint32_t d = Alloc(36);
  double worst_inv = 0, worst_mul = 0, worst_scale = 0;
  for (int n = 0; n < 4000; ++n) {
    Vec3d sc(Uniform(0.5f, 2), Uniform(0.5f, 2), Uniform(0.5f, 2));
    M3f m = (sc.asDiagonal() * RandomRotation()).cast<float>();
    uint32_t g = Matrix(m);
    Call(&vel_BUMatrix33_Invert, g, d);
    Mat3 inv = m.cast<double>().inverse();
    worst_inv = std::max(worst_inv, MaxUlps(Get3(d), inv));
    Call(&vel_BUMatrix33_Transpose, g, d);
    ASSERT_EQ(Get3(d), M3f(m.transpose()));
    M3f b = M3f::NullaryExpr([&] { return Uniform(-3, 3); });
    Call(&vel_BUMatrix33_Multiply, g, d, Matrix(b));
    Mat3 prod = b.cast<double>() * m.cast<double>();
    double terms = (b.cast<double>().cwiseAbs() * m.cast<double>().cwiseAbs()).maxCoeff();
    worst_mul = std::max(worst_mul, MaxUlpsAt(Get3(d), prod, terms));
    const float f = Uniform(-4, 4);
    Call(&vel_BUMatrix33_Scale, g, d, f);
    worst_scale = std::max(worst_scale, MaxUlps(Get3(d), Mat3(double(f) * m.cast<double>())));
  }
  EXPECT_LE(worst_inv, 16.0);
  EXPECT_LE(worst_mul, 4.0);
  EXPECT_LE(worst_scale, 1.0);
}

}  // namespace
}  // namespace tavel::test
