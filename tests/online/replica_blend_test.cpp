// Blending two replica states and two bone transforms against a
// double-precision slerp standing in for the engine's.
#include <cmath>
#include <numbers>

#include "replica_fixture.h"

namespace tavel::test {
namespace {

constexpr uint32_t kSlerpAt = 0x82191168u;

// (a, out, b, t): spherical interpolation in double precision.
void SlerpDouble(PPCContext& ctx, uint8_t* base) {
  const uint32_t qa = ctx.r3.u32, out = ctx.r4.u32, qb = ctx.r5.u32;
  const double t = ctx.f1;
  double a[4], b[4], dot = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    a[i] = kiln::memory::Load<float>(base, qa + 4 * i);
    b[i] = kiln::memory::Load<float>(base, qb + 4 * i);
    dot += a[i] * b[i];
  }
  if (dot < 0) {
    for (double& v : b) v = -v;
    dot = -dot;
  }
  double wa = 1 - t, wb = t;
  if (dot < 0.9999999) {
    const double th = std::acos(dot);
    wa = std::sin((1 - t) * th) / std::sin(th);
    wb = std::sin(t * th) / std::sin(th);
  }
  for (uint32_t i = 0; i < 4; ++i) kiln::memory::Store<float>(base, out + 4 * i, float(wa * a[i] + wb * b[i]));
}

class ReplicaBlend : public ReplicaTest {
 protected:
  void SetUp() override {
    ReplicaTest::SetUp();
    Double(kSlerpAt, &SlerpDouble);
    Store<float>(0x82067B00u, 3.0f);   // the sum of fourth powers of unit rows
    Store<float>(0x82067AC4u, 1e-3f);  // its tolerance
  }
  // A sample turned by `angle` about z, rows scaled by `scale`.
  uint32_t Sample(float angle, float scale, float x) {
    const uint32_t s = Alloc(76);
    const float c = std::cos(angle), n = std::sin(angle);
    const float rows[9] = {c, n, 0, -n, c, 0, 0, 0, 1};
    for (uint32_t i = 0; i < 9; ++i) Store<float>(s + 12 + 4 * i, rows[i] * scale);
    for (uint32_t i = 0; i < 3; ++i) {
      Store<float>(s + 4 * i, x + float(i));
      Store<float>(s + 48 + 4 * i, -x);
    }
    Store<uint32_t>(s + 60, uint32_t(x));
    Store<uint32_t>(s + 64, uint32_t(x) + 1);
    Store<uint32_t>(s + 68, uint32_t(x) + 2);
    return s;
  }
  void ExpectTurn(uint32_t rows, float angle, float scale, int stride = 12) {
    const float c = std::cos(angle) * scale, n = std::sin(angle) * scale;
    const float expect[3][3] = {{c, n, 0}, {-n, c, 0}, {0, 0, scale}};
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(Load<float>(rows + uint32_t(stride * r + 4 * k)), expect[r][k], 2e-6f * scale) << r << k;
  }
  uint32_t Replica(const uint32_t (&modes)[6]) {
    Register(2, modes, {});
    const uint32_t r = NewReplica(true);
    Call(&vel_OLReplica_AllocFieldStorage, r, 2u);
    return r;
  }
};

TEST_F(ReplicaBlend, EndsAndMiddleOfUnitAndScaledRotations) {
  const float q = std::numbers::pi_v<float> / 2;
  struct Case {
    float t, scale;
  };
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{0.5f, 1}, Case{0, 2}, Case{0.5f, 2}, Case{1, 2}}) {
    const uint32_t r = Replica({1, 1, 1, 1, 1, 1});
    const uint32_t a = Sample(q / 3, c.scale, 1.0f), b = Sample(q, 1.0f, 5.0f);
    Call(&vel_OLReplica_BlendState, r, a, b, c.t);
    ExpectTurn(a + 12, q / 3 + c.t * (q - q / 3), c.scale);
    EXPECT_EQ(Load<float>(a), 1.0f + 4.0f * c.t);
    EXPECT_EQ(Load<float>(a + 56), -1.0f - 4.0f * c.t);
    for (uint32_t w : {60u, 64u, 68u}) EXPECT_EQ(Load<uint32_t>(a + w), Load<uint32_t>(b + w)) << "words step to b";
  }
}

TEST_F(ReplicaBlend, UnsentFieldsStayAsTheyAre) {
  const uint32_t r = Replica({0, 0, 1, 0, 1, 0});
  const uint32_t a = Sample(0.3f, 1.0f, 1.0f), b = Sample(1.2f, 1.0f, 5.0f);
  Call(&vel_OLReplica_BlendState, r, a, b, 0.5f);
  ExpectTurn(a + 12, 0.3f, 1.0f);
  EXPECT_EQ(Load<float>(a), 1.0f);
  EXPECT_EQ(Load<float>(a + 48), -3.0f);
  EXPECT_EQ(Load<uint32_t>(a + 60), 1u);
  EXPECT_EQ(Load<uint32_t>(a + 64), 6u);
}

TEST_F(ReplicaBlend, BoneBlendWritesTheWholeMatrix) {
  for (float scale : {1.0f, 2.0f}) {
    const uint32_t a = Alloc(48), b = Alloc(48), out = Alloc(64);
    const uint32_t sa = Sample(0.2f, scale, 2.0f), sb = Sample(0.6f, 1.0f, 6.0f);
    for (uint32_t i = 0; i < 12; ++i) {
      Store<uint32_t>(a + 4 * i, Load<uint32_t>(sa + 4 * i));
      Store<uint32_t>(b + 4 * i, Load<uint32_t>(sb + 4 * i));
    }
    Call(&vel_OLReplica_BlendBoneTransform, out, a, b, 0.5f);
    ExpectTurn(out, 0.4f, scale, 16);
    for (uint32_t r = 0; r < 4; ++r) EXPECT_EQ(Load<float>(out + 16 * r + 12), r == 3 ? 1.0f : 0.0f);
    EXPECT_EQ(Load<float>(out + 48), 4.0f);
    EXPECT_EQ(Load<float>(out + 56), 6.0f);
  }
}

TEST_F(ReplicaBlend, QuaternionRows) {
  const uint32_t q = Alloc(16), rows = Alloc(36);
  const float h = std::sqrt(0.5f);
  const float quat[4] = {0, 0, h, h};  // a quarter turn about z
  for (uint32_t i = 0; i < 4; ++i) Store<float>(q + 4 * i, quat[i]);
  Call(&vel_OLQuaternion_ToMatrix3, rows, q);
  ExpectTurn(rows, std::numbers::pi_v<float> / 2, 1.0f);
}

}  // namespace
}  // namespace tavel::test
