// Matrix fields: the message's layout, yaw/pitch/roll against double
// precision, round trips, and the rounding to wire precision against what
// the reader decodes from the writer's bits.
#include <cmath>
#include <random>

#include "online_fixture.h"

namespace tavel::test {
namespace {

using MatrixCodec = OnlineTest;

struct M3 {
  double m[3][3];
};

M3 FromYawPitchRoll(double a, double b, double r) {
  M3 o;
  o.m[0][0] = std::cos(a) * std::cos(r) + std::sin(a) * std::sin(b) * std::sin(r);
  o.m[0][1] = std::cos(b) * std::sin(r);
  o.m[0][2] = std::cos(a) * std::sin(b) * std::sin(r) - std::sin(a) * std::cos(r);
  o.m[1][0] = std::sin(a) * std::sin(b) * std::cos(r) - std::cos(a) * std::sin(r);
  o.m[1][1] = std::cos(b) * std::cos(r);
  o.m[1][2] = std::cos(a) * std::sin(b) * std::cos(r) + std::sin(a) * std::sin(r);
  o.m[2][0] = std::sin(a) * std::cos(b);
  o.m[2][1] = -std::sin(b);
  o.m[2][2] = std::cos(a) * std::cos(b);
  return o;
}

class MatrixTest : public MatrixCodec {
 protected:
  uint32_t Put(const M3& m, double sx = 1, double sy = 1, double sz = 1) {
    uint32_t a = Alloc(36);
    const double s[3] = {sx, sy, sz};
    for (int i = 0; i < 9; ++i) Store<float>(a + 4 * i, float(m.m[i / 3][i % 3] * s[i / 3]));
    return a;
  }
  float At(uint32_t a, int i) { return Load<float>(a + 4 * i); }
};

TEST_F(MatrixTest, TheMessageSendsFlagsAndScalesOnlyWhenNeeded) {
  const M3 id = FromYawPitchRoll(0, 0, 0);
  uint32_t d15 = Desc(15);
  struct Case {
    double sx, sy, sz;
    std::string tail;  // after yaw, pitch flag and roll flag
  } cases[] = {
      {1, 1, 1, "0"},
      {2, 2, 2, "1" + LsbBits(FloatWord(2), 32) + "0"},
      {1, 1, 2, "1" + LsbBits(FloatWord(2), 32) + "1" + LsbBits(FloatWord(1), 32) + LsbBits(FloatWord(1), 32)},
      {3, 1, 1, "1" + LsbBits(FloatWord(1), 32) + "1" + LsbBits(FloatWord(3), 32) + LsbBits(FloatWord(1), 32)},
  };
  for (const Case& c : cases) {
    uint32_t m = Put(id, c.sx, c.sy, c.sz), w = NewBuffer(false);
    Call(&OLNetField_Write, m, d15, w);
    EXPECT_EQ(Bits(w), LsbBits(0, 32) + "00" + c.tail);
    uint32_t out = Alloc(36);
    Call(&OLNetField_Read, out, d15, ReaderOf(w));
    const double s[3] = {c.sx, c.sy, c.sz};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(At(out, i), (i / 3 == i % 3) ? float(s[i / 3]) : 0.0f) << i;
  }
  EXPECT_EQ(Bits(NewBuffer(false)).size(), 0u);
}

TEST_F(MatrixTest, ScalesWithinThePrecisionCountAsUnscaledForTheRangedType) {
  const M3 id = FromYawPitchRoll(0, 0, 0);
  // Squared lengths 1.0201 and 1.0404: 0.0201 lies within 0.03, 0.0404 not.
  uint32_t d16 = Desc(16, FloatWord(0), FloatWord(4), 0.03f, 0.5f, 0);
  uint32_t near = Put(id, 1.01, 1.01, 1.01), w = NewBuffer(false);
  Call(&OLNetField_Write, near, d16, w);
  EXPECT_EQ(Bits(w).back(), '0');
  uint32_t w15 = NewBuffer(false);
  Call(&OLNetField_Write, near, Desc(15), w15);
  EXPECT_EQ(Bits(w15)[34], '1');
  uint32_t far = Put(id, 1.02, 1.02, 1.02), w2 = NewBuffer(false);
  Call(&OLNetField_Write, far, d16, w2);
  EXPECT_GT(Bits(w2).size(), Bits(w).size());
}

TEST_F(MatrixTest, AnglesMatchDoublePrecisionAndRoundTripsKeepTheMatrix) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> yaw(-3.1, 3.1), tilt(-1.5, 1.5), scale(0.5, 3.0);
  uint32_t d15 = Desc(15);
  uint32_t d16 = Desc(16, FloatWord(0.25f), FloatWord(4), 0.001f, 0.0005f, 1);
  Call(&OLNetField_FitPrecision, d16);
  const float ps = Load<float>(d16 + 12), pa = Load<float>(d16 + 16);
  for (int n = 0; n < 500; ++n) {
    const double a = yaw(rng), b = tilt(rng), r = tilt(rng);
    const M3 rot = FromYawPitchRoll(a, b, r);
    const double sx = scale(rng), sy = scale(rng), sz = scale(rng);
    uint32_t m = Put(rot);
    // Yaw, pitch and roll as the writer sends them (type 15: plain floats).
    uint32_t w = NewBuffer(false);
    Call(&OLNetField_Write, m, d15, w);
    uint32_t r0 = ReaderOf(w), f = Alloc(4), flag = Alloc(4);
    Call<bool>(&NetSdkBitBuffer_readFloat32, r0, f);
    EXPECT_NEAR(Load<float>(f), a, 2e-5);
    Call<bool>(&NetSdkBitBuffer_readBool, r0, flag);
    Call<bool>(&NetSdkBitBuffer_readFloat32, r0, f);
    EXPECT_NEAR(Load<float>(f), b, 2e-5);
    Call<bool>(&NetSdkBitBuffer_readBool, r0, flag);
    Call<bool>(&NetSdkBitBuffer_readFloat32, r0, f);
    EXPECT_NEAR(Load<float>(f), r, 2e-4);
    // Round trips of a scaled matrix.
    uint32_t sm = Put(rot, sx, sy, sz);
    for (uint32_t d : {d15, d16}) {
      uint32_t wb = NewBuffer(false), out = Alloc(36);
      Call(&OLNetField_Write, sm, d, wb);
      Call(&OLNetField_Read, out, d, ReaderOf(wb));
      const double tol = d == d15 ? 1e-4 : 4 * (pa + ps);
      const double s[3] = {sx, sy, sz};
      for (int i = 0; i < 9; ++i) EXPECT_NEAR(At(out, i), rot.m[i / 3][i % 3] * s[i / 3], tol * s[i / 3]) << n;
    }
  }
}

// For every quantised type, the owner's rounding equals what a peer decodes.
TEST_F(MatrixTest, SnapToWireEqualsWhatTheReaderDecodes) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-12.0f, 12.0f), p(0.001f, 0.7f), ang(-3.1f, 3.1f), sc(0.3f, 3.0f);
  for (int n = 0; n < 3000; ++n) {
    const uint32_t types[] = {5, 6, 8, 10, 12, 16};
    const uint32_t type = types[n % 6];
    float lo = u(rng), hi = u(rng);
    if (lo > hi) std::swap(lo, hi);
    uint32_t d;
    uint32_t v = Alloc(36);
    if (type == 5 || type == 6) {
      // The rounding compares as signed; the unsigned type's ranges here stay below 2^31.
      const int32_t shift = type == 6 ? 1200 : 0;
      int32_t ilo = int32_t(lo * 100) + shift, ihi = int32_t(hi * 100) + shift;
      d = Desc(type, uint32_t(ilo), uint32_t(ihi));
      Store<int32_t>(v, std::max(int32_t(u(rng) * 150) + shift, 0));
    } else if (type == 16) {
      d = Desc(type, FloatWord(0.25f), FloatWord(3.5f), p(rng) / 10, p(rng) / 10, 2);
      if (n % 4 == 0) Call(&OLNetField_FitPrecision, d);
      M3 m = FromYawPitchRoll(ang(rng), n % 3 ? ang(rng) / 2 : 0, n % 5 ? ang(rng) / 2 : 0);
      v = Put(m, sc(rng), n % 2 ? sc(rng) : 1, sc(rng));
    } else {
      d = Desc(type, FloatWord(lo), FloatWord(hi), p(rng), 0, 1);
      if (n % 4 == 0) Call(&OLNetField_FitPrecision, d);
      for (int i = 0; i < 3; ++i) Store<float>(v + 4 * i, u(rng) * 1.2f);
    }
    uint32_t w = NewBuffer(n % 2 == 0), out = Alloc(36);
    Call(&OLNetField_Write, v, d, w);
    Call(&OLNetField_Read, out, d, ReaderOf(w));
    Call(&OLNetField_SnapToWire, d, v);
    const uint32_t words = type == 16 ? 9 : (type == 12 ? 3 : (type == 10 ? 2 : 1));
    for (uint32_t i = 0; i < words; ++i) {
      if (type == 16) {
        EXPECT_NEAR(Load<float>(v + 4 * i), Load<float>(out + 4 * i), 1e-5f) << n << " word " << i;
      } else {
        EXPECT_EQ(Load<uint32_t>(v + 4 * i), Load<uint32_t>(out + 4 * i)) << n << " type " << type << " word " << i;
      }
    }
  }
}

TEST_F(MatrixCodec, SnapLeavesUnquantisedTypesAndClampsRangedIntegersAsSigned) {
  uint32_t v = Alloc(36);
  for (int i = 0; i < 9; ++i) Store<float>(v + 4 * i, 0.1f * float(i) + 0.0123f);
  Call(&OLNetField_SnapToWire, Desc(15), v);
  Call(&OLNetField_SnapToWire, Desc(9), v);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(Load<float>(v + 4 * i), 0.1f * float(i) + 0.0123f);
  Store<uint32_t>(v, 0x80000000u);
  Call(&OLNetField_SnapToWire, Desc(6, 0, 10), v);
  EXPECT_EQ(Load<uint32_t>(v), 0u);
  Store<uint32_t>(v, 11);
  Call(&OLNetField_SnapToWire, Desc(5, uint32_t(-4), 10), v);
  EXPECT_EQ(Load<uint32_t>(v), 10u);
  EXPECT_EQ(Call<float>(&OLNetField_QuantizeFloat, -3.0f, 0.0f, 10.0f, 0.5f), 0.0f);
  EXPECT_EQ(Call<float>(&OLNetField_QuantizeFloat, 2.5f, 0.0f, 10.0f, 0.5f), 2.5f);
  EXPECT_EQ(Call<float>(&OLNetField_QuantizeFloat, 2.74f, 0.0f, 10.0f, 0.5f), 2.5f);
  EXPECT_EQ(Call<float>(&OLNetField_QuantizeFloat, 2.75f, 0.0f, 10.0f, 0.5f), 3.0f);
  EXPECT_EQ(Call<float>(&OLNetField_QuantizeFloat, 2.74f, 0.0f, 4e6f, 0.5f), 2.74f);  // over the limit
}

TEST_F(MatrixCodec, MatrixFromAnglesAndPitchAlone) {
  uint32_t m = Alloc(36);
  Call(&OLNetField_MatrixFromYawPitchRoll, m, 0.0f, 0.0f, 0.0f);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(Load<float>(m + 4 * i), (i % 4 == 0) ? 1.0f : 0.0f);
  Call(&OLNetField_MatrixFromYawPitchRoll, m, 0.0f, 0.5f, 0.0f);
  EXPECT_EQ(Load<float>(m + 24), 0.0f);
  EXPECT_EQ(Load<float>(m + 28), -float(std::sin(0.5)));
  EXPECT_EQ(Load<float>(m + 32), float(std::cos(0.5)));
  Call(&OLNetField_MatrixFromYawPitchRoll, m, 0.0f, 0.0f, -0.75f);
  EXPECT_NEAR(Call<float>(&OLNetField_RollFromMatrix, m), -0.75f, 1e-6);
}

}  // namespace
}  // namespace tavel::test
