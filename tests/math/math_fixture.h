// Fixture and reference helpers of the math routine tests: guest records in
// and out, the image constants whose values the image alone holds, a seeded
// random source and error measurement in units in the last place.
#pragma once

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "guest_fixture.h"
#include "math/constants.h"
#include "math/fused_build.h"
#include "math/math.h"

namespace tavel::test {

using Mat4 = Eigen::Matrix<double, 4, 4, Eigen::RowMajor>;
using Mat3 = Eigen::Matrix<double, 3, 3, Eigen::RowMajor>;
using Vec3d = Eigen::Vector3d;

// One unit in the last place of a float of magnitude |x| (at least the
// smallest normal's, so results near zero are measured against the scale of
// the computation, not against denormals).
inline double Ulp(double x) {
  float f = std::fabs(static_cast<float>(x));
  if (f < 1e-30f) f = 1e-30f;
  return static_cast<double>(std::nextafter(f, INFINITY)) - static_cast<double>(f);
}

// Largest error of `got` against the double-precision reference, in ULPs of
// the reference's largest magnitude (the scale of the whole result).
template <typename A, typename B>
double MaxUlps(const A& got, const B& want) {
  double scale = want.cwiseAbs().maxCoeff();
  return (got.template cast<double>() - want).cwiseAbs().maxCoeff() / Ulp(scale);
}

// The same, in ULPs of an explicit scale (for sums that cancel, the scale of
// their terms).
template <typename A, typename B>
double MaxUlpsAt(const A& got, const B& want, double scale) {
  return (got.template cast<double>() - want).cwiseAbs().maxCoeff() / Ulp(scale);
}

class MathTest : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    // VEL_MATH_BUILD=plain or =fused runs the routines on that build of the
    // maths (ctest runs the whole program once more with plain); without it
    // they run on the processor's choice.
    const char* build = std::getenv("VEL_MATH_BUILD");
    if (build && std::strcmp(build, "plain") == 0) {
      vel::math::ForceBuild(vel::math::Build::kPlain);
    } else if (build && std::strcmp(build, "fused") == 0) {
      if (!vel::math::ForceBuild(vel::math::Build::kFused)) GTEST_SKIP() << "this processor has no FMA instruction";
    } else {
      vel::math::ResetBuild();
    }
    // Values the image holds but the Parts do not give; the tests fix them
    // here to plausible values so every case states what it depends on.
    SetF(vel::math::k::kSegmentEntry, 0.0f);
    SetF(vel::math::k::kSegmentExit, 1.0f);
    SetF(vel::math::k::kColorLimit, 1.0f);
    SetF(vel::math::k::kDefaultScale, 1.0f);
    SetF(vel::math::k::kParallelHintThreshold, 1e-6f);
    SetF(vel::math::k::kParallelDotThreshold, 0.99999f);
  }

  void SetF(uint32_t address, float v) { Store<float>(address, v); }
  float F(uint32_t address) { return Load<float>(address); }

  uint32_t Floats(std::initializer_list<float> values) {
    uint32_t a = Alloc(static_cast<uint32_t>(values.size() * 4));
    uint32_t i = 0;
    for (float v : values) Store<float>(a + 4 * i++, v);
    return a;
  }

  uint32_t Vec(float x, float y, float z) { return Floats({x, y, z}); }
  uint32_t Vec(const Eigen::Vector3f& v) { return Floats({v.x(), v.y(), v.z()}); }
  Eigen::Vector3f GetVec(uint32_t a) { return {F(a), F(a + 4), F(a + 8)}; }
  Eigen::Vector4f GetVec4(uint32_t a) { return {F(a), F(a + 4), F(a + 8), F(a + 12)}; }

  template <int R, int C>
  uint32_t Matrix(const Eigen::Matrix<float, R, C, Eigen::RowMajor>& m) {
    uint32_t a = Alloc(R * C * 4);
    PutMatrix(a, m);
    return a;
  }
  template <int R, int C>
  void PutMatrix(uint32_t a, const Eigen::Matrix<float, R, C, Eigen::RowMajor>& m) {
    for (int r = 0; r < R; ++r)
      for (int c = 0; c < C; ++c) Store<float>(a + 4 * (C * r + c), m(r, c));
  }
  template <int R, int C>
  Eigen::Matrix<float, R, C, Eigen::RowMajor> GetMatrix(uint32_t a) {
    Eigen::Matrix<float, R, C, Eigen::RowMajor> m;
    for (int r = 0; r < R; ++r)
      for (int c = 0; c < C; ++c) m(r, c) = F(a + 4 * (C * r + c));
    return m;
  }
  Eigen::Matrix<float, 4, 4, Eigen::RowMajor> Get4(uint32_t a) { return GetMatrix<4, 4>(a); }
  Eigen::Matrix<float, 3, 3, Eigen::RowMajor> Get3(uint32_t a) { return GetMatrix<3, 3>(a); }

  // Seeded so every run sees the same inputs.
  std::mt19937 rng_{0x5EED1234u};
  float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng_); }
  Eigen::Vector3f RandomVec(float lo = -10.0f, float hi = 10.0f) {
    return {Uniform(lo, hi), Uniform(lo, hi), Uniform(lo, hi)};
  }
  Eigen::Vector3f RandomUnit() {
    Eigen::Vector3f v;
    do v = RandomVec(-1.0f, 1.0f);
    while (v.norm() < 0.1f);
    return v.normalized();
  }
  // A rotation in the row-vector convention (the transpose of Eigen's).
  Mat3 RandomRotation() {
    Eigen::Vector3d axis = RandomUnit().cast<double>();
    return Eigen::AngleAxisd(Uniform(-3.1f, 3.1f), axis).toRotationMatrix().transpose();
  }
};

}  // namespace tavel::test
