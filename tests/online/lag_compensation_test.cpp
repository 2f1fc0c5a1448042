// Lag compensation on the host: choosing the history samples around a time,
// rewinding a replica's object (transform, velocity, type-258 bones) and
// restoring it to the saved live state.
#include <cmath>
#include <cstring>
#include <vector>

#include "replica_fixture.h"

namespace tavel::test {
namespace {

constexpr uint32_t kLagSlerpAt = 0x82191168u;
constexpr uint32_t kBodyTransform = 928, kBodyVelocity = 460, kBodyFlags = 304;

uint32_t g_lag_bone0 = 0, g_lag_bone_count = 0;
std::vector<uint32_t> g_lag_refreshed;

void LagMaterialDouble(PPCContext& ctx, uint8_t*) {
  ctx.r3.u64 = ctx.r4.u32 < g_lag_bone_count ? g_lag_bone0 + 144 * ctx.r4.u32 : 0u;
}
void LagRefreshDouble(PPCContext& ctx, uint8_t*) { g_lag_refreshed.push_back(ctx.r3.u32); }
// (a, out, b, t): normalised linear blend of two quaternions.
void LagSlerpDouble(PPCContext& ctx, uint8_t* base) {
  const double t = ctx.f1;
  double q[4], len = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    q[i] = (1 - t) * kiln::memory::Load<float>(base, ctx.r3.u32 + 4 * i) + t * kiln::memory::Load<float>(base, ctx.r5.u32 + 4 * i);
    len += q[i] * q[i];
  }
  for (uint32_t i = 0; i < 4; ++i) kiln::memory::Store<float>(base, ctx.r4.u32 + 4 * i, float(q[i] / std::sqrt(len)));
}

class LagCompensation : public ReplicaTest {
 protected:
  void SetUp() override {
    ReplicaTest::SetUp();
    Store<float>(0x82067AB0u, -1.0f);
    Store<float>(0x82067B00u, 3.0f);   // sum of fourth powers of unit rows
    Store<float>(0x82067AC4u, 1e-3f);  // its tolerance
    Mgr()->host.time = 10.0f;
    g_lag_refreshed.clear();
    g_lag_bone0 = g_lag_bone_count = 0;
    DoubleByName("vel_PSBody_RefreshTransform", &LagRefreshDouble);
    DoubleByName("vel_3dObj_GetMaterial", &LagMaterialDouble);
    Double(kLagSlerpAt, &LagSlerpDouble);
  }

  // A host replica with a history whose samples all lie far in the past
  // (never chosen), bound to an object with a body; position and velocity
  // blend, the orientation does not.
  uint32_t Compensated(bool compensated, uint32_t kind = 0) {
    const uint32_t table = Register(1, {1, 0, 1, 0, 0, 0}, {}, compensated ? 1u : 0u);
    const uint32_t r = NewReplica(true);
    R(r)->fieldTable = table;
    R(r)->history = Alloc(20 * 76);
    for (uint32_t i = 0; i < 20; ++i) SetSample(r, i, -100.0f, 0.0f);
    obj_ = NewObject(true, true, kind);
    R(r)->boundObject = obj_.object;
    return r;
  }
  // Sample i: time, position (x, 2x, 3x), velocity (x, x, x), rows a turn
  // about z by x/10.
  void SetSample(uint32_t r, uint32_t i, float time, float x) {
    const uint32_t s = R(r)->history + 76 * i;
    for (uint32_t k = 0; k < 3; ++k) {
      Store<float>(s + 4 * k, x * float(k + 1));
      Store<float>(s + 48 + 4 * k, x);
    }
    const float c = std::cos(x / 10), n = std::sin(x / 10);
    const float rows[9] = {c, n, 0, -n, c, 0, 0, 0, 1};
    for (uint32_t k = 0; k < 9; ++k) Store<float>(s + 12 + 4 * k, rows[k]);
    Store<float>(s + 72, time);
  }
  // The body's live state: a turn about z, column 3 as given, translation
  // (1, 2, 3), velocity (4, 5, 6).
  void SetLive(const float (&column3)[4]) {
    const float c = std::cos(0.3f), n = std::sin(0.3f);
    const float m[16] = {c, n, 0, column3[0], -n, c, 0, column3[1], 0, 0, 1, column3[2], 1, 2, 3, column3[3]};
    for (uint32_t k = 0; k < 16; ++k) Store<float>(obj_.physics + kBodyTransform + 4 * k, m[k]);
    for (uint32_t k = 0; k < 3; ++k) Store<float>(obj_.physics + kBodyVelocity + 4 * k, float(4 + k));
  }
  struct Found {
    bool ok;
    int32_t before, after;
    float blend;
  };
  Found Find(uint32_t r, float t) {
    const uint32_t out = Alloc(16);
    Store<float>(out + 8, 7.0f);
    const bool ok = Call<bool>(&vel_OLReplica_FindHistorySamples, r, out, out + 4, out + 8, t);
    return {ok, int32_t(Load<uint32_t>(out)), int32_t(Load<uint32_t>(out + 4)), Load<float>(out + 8)};
  }
  std::vector<uint8_t> Bytes(uint32_t a, uint32_t n) { return std::vector<uint8_t>(base() + a, base() + a + n); }

  GameObject obj_;
};

TEST_F(LagCompensation, FindsTheSamplesAroundATime) {
  struct Sample {
    uint32_t slot;
    float time;
  };
  struct Case {
    const char* what;
    std::vector<Sample> samples;
    float t;
    bool ok;
    int32_t before, after;
    float blend;  // 7 = left as the caller set it
  };
  const Case cases[] = {
      {"between two", {{3, 5.0f}, {7, 5.5f}}, 5.2f, true, 3, 7, (5.2f - 5.0f) / (5.5f - 5.0f)},
      {"after all: toward the live state at the server time", {{3, 5.0f}}, 5.5f, true, 3, -1, 0.5f / (10.0f - 5.0f)},
      {"before all", {{3, 5.0f}}, 4.0f, false, -1, 3, 7.0f},
      {"0.99 earlier counts", {{3, 4.01f}}, 5.0f, true, 3, -1, (5.0f - 4.01f) / (10.0f - 4.01f)},
      {"1.0 earlier does not", {{3, 4.0f}}, 5.0f, false, -1, -1, 7.0f},
      {"1.01 earlier does not", {{3, 3.99f}}, 5.0f, false, -1, -1, 7.0f},
      {"equal times: the lower slot", {{9, 5.0f}, {2, 5.0f}, {8, 5.5f}, {4, 5.5f}}, 5.2f, true, 2, 4, 0.4f},
      {"a sample at the time itself is the after sample", {{3, 5.0f}, {5, 5.2f}}, 5.2f, true, 3, 5, 1.0f},
  };
  for (const Case& c : cases) {
    const uint32_t r = Compensated(true);
    for (const Sample& s : c.samples) SetSample(r, s.slot, s.time, 1.0f);
    const Found f = Find(r, c.t);
    EXPECT_EQ(f.ok, c.ok) << c.what;
    EXPECT_EQ(f.before, c.before) << c.what;
    EXPECT_EQ(f.after, c.after) << c.what;
    EXPECT_NEAR(f.blend, c.blend, 2e-6f) << c.what;
  }
}

TEST_F(LagCompensation, RewindBlendsTheSamplesIntoTheBodyAndKeepsColumnThree) {
  const uint32_t r = Compensated(true);
  SetSample(r, 0, 5.0f, 10.0f);
  SetSample(r, 1, 6.0f, 20.0f);
  SetLive({0.25f, 0.5f, 0.75f, 1.0f});
  const auto live = Bytes(obj_.physics + kBodyTransform, 64);
  Call(&vel_OLReplica_Rewind, r, 5.25f);

  EXPECT_EQ(R(r)->rewound, 1);
  ASSERT_EQ(g_lag_refreshed, std::vector<uint32_t>{obj_.physics});
  const uint32_t m = obj_.physics + kBodyTransform;
  for (uint32_t k = 0; k < 3; ++k) {
    EXPECT_FLOAT_EQ(Load<float>(m + 48 + 4 * k), 12.5f * float(k + 1)) << "position blended a quarter of the way";
    EXPECT_FLOAT_EQ(Load<float>(obj_.physics + kBodyVelocity + 4 * k), 12.5f);
    EXPECT_FLOAT_EQ(Load<float>(m + 16 * k + 12), 0.25f * float(k + 1)) << "column 3 kept";
  }
  EXPECT_FLOAT_EQ(Load<float>(m + 60), 1.0f);
  EXPECT_FLOAT_EQ(Load<float>(m + 0), std::cos(1.0f)) << "rows of the before sample (the table blends no orientation)";
  EXPECT_FLOAT_EQ(Load<float>(m + 4), std::sin(1.0f));
  EXPECT_EQ(Load<uint32_t>(obj_.physics + kBodyFlags), 0x80000000u);
  // The live state is kept in the base state block.
  for (uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(float(R(r)->state.position[k]), float(k + 1));
    EXPECT_EQ(float(R(r)->state.velocity[k]), float(k + 4));
    EXPECT_EQ(std::memcmp(&R(r)->state.rows[k][0], live.data() + 16 * k, 12), 0) << "row " << k;
  }
}

TEST_F(LagCompensation, RewindRewindRestoreLeavesTheLiveState) {
  const uint32_t r = Compensated(true);
  SetSample(r, 0, 5.0f, 10.0f);
  SetLive({0, 0, 0, 1});
  const auto live = Bytes(obj_.physics + kBodyTransform, 64);
  const auto velocity = Bytes(obj_.physics + kBodyVelocity, 12);
  Call(&vel_OLReplica_Rewind, r, 5.5f);
  const auto rewound = Bytes(obj_.physics + kBodyTransform, 64);
  EXPECT_NE(rewound, live);
  Call(&vel_OLReplica_Rewind, r, 9.0f);
  EXPECT_EQ(Bytes(obj_.physics + kBodyTransform, 64), rewound) << "a second rewind does nothing";
  EXPECT_EQ(g_lag_refreshed.size(), 1u);
  Call(&vel_OLReplica_Restore, r);
  EXPECT_EQ(R(r)->rewound, 0);
  EXPECT_EQ(Bytes(obj_.physics + kBodyTransform, 64), live);
  EXPECT_EQ(Bytes(obj_.physics + kBodyVelocity, 12), velocity);
  EXPECT_EQ(g_lag_refreshed.size(), 2u);
  // Restore without a rewind does nothing.
  Store<uint32_t>(obj_.physics + kBodyFlags, 0);
  Call(&vel_OLReplica_Restore, r);
  EXPECT_EQ(g_lag_refreshed.size(), 2u);
  EXPECT_EQ(Load<uint32_t>(obj_.physics + kBodyFlags), 0u);
}

TEST_F(LagCompensation, NoEarlierSampleMarksRewoundButLeavesTheObject) {
  const uint32_t r = Compensated(true);
  SetSample(r, 0, 5.0f, 10.0f);
  SetLive({0, 0, 0, 1});
  const auto live = Bytes(obj_.physics + kBodyTransform, 64);
  Call(&vel_OLReplica_Rewind, r, 4.0f);
  EXPECT_EQ(R(r)->rewound, 1);
  EXPECT_EQ(Bytes(obj_.physics + kBodyTransform, 64), live);
  EXPECT_TRUE(g_lag_refreshed.empty());
  EXPECT_EQ(Load<uint32_t>(obj_.physics + kBodyFlags), 0u);
  Call(&vel_OLReplica_Restore, r);
  EXPECT_EQ(R(r)->rewound, 0);
  EXPECT_EQ(Bytes(obj_.physics + kBodyTransform, 64), live) << "restore writes the same state back";
  EXPECT_EQ(Load<uint32_t>(obj_.physics + kBodyFlags), 0x80000000u);
}

TEST_F(LagCompensation, NeverRewindsWithoutTheTableFlagOrABody) {
  for (int which = 0; which < 2; ++which) {
    const uint32_t r = Compensated(which == 1);
    SetSample(r, 0, 5.0f, 10.0f);
    if (which == 1) Store<uint32_t>(obj_.object + 24, 0);
    Call(&vel_OLReplica_Rewind, r, 5.5f);
    EXPECT_EQ(R(r)->rewound, 0) << which;
    EXPECT_TRUE(g_lag_refreshed.empty()) << which;
  }
}

TEST_F(LagCompensation, SkinnedObjectsRewindAndRestoreTheirMappedBones) {
  const uint32_t r = Compensated(true, 258);
  SetSample(r, 0, 5.0f, 10.0f);
  SetSample(r, 1, 6.0f, 20.0f);
  SetLive({0, 0, 0, 1});
  // Skeleton of two bones; replica bone 0 is skeleton bone 1 and the other
  // way round. Live bones: a turn about x, translation (100 + i, 0, 0).
  g_lag_bone_count = 2;
  g_lag_bone0 = Alloc(144 * 2);
  for (uint32_t i = 0; i < 2; ++i) {
    const uint32_t m = g_lag_bone0 + 144 * i + 64;
    const float c = std::cos(0.5f), n = std::sin(0.5f);
    const float v[16] = {1, 0, 0, 0, 0, c, n, 0, 0, -n, c, 0, 100.0f + float(i), 0, 0, 1};
    for (uint32_t k = 0; k < 16; ++k) Store<float>(m + 4 * k, v[k]);
  }
  R(r)->boneCount = 2;
  R(r)->boneMap = Alloc(2);
  Store<uint8_t>(R(r)->boneMap, 1);
  Store<uint8_t>(R(r)->boneMap + 1, 0);
  R(r)->currentBones = Alloc(2 * 48);
  R(r)->boneHistory = Alloc(20 * 2 * 48);
  // History: slot s, replica bone j: unturned, translation (10 s + j, 1, 2).
  for (uint32_t s = 0; s < 20; ++s)
    for (uint32_t j = 0; j < 2; ++j) {
      const uint32_t b = R(r)->boneHistory + (s * 2 + j) * 48;
      const float v[12] = {10.0f * float(s) + float(j), 1, 2, 1, 0, 0, 0, 1, 0, 0, 0, 1};
      for (uint32_t k = 0; k < 12; ++k) Store<float>(b + 4 * k, v[k]);
    }
  const auto live = Bytes(g_lag_bone0, 288);

  Call(&vel_OLReplica_Rewind, r, 5.25f);
  // Skeleton bone 1 follows replica bone 0: 0.25 of the way from 0 to 10.
  const uint32_t m1 = g_lag_bone0 + 144 + 64, m0 = g_lag_bone0 + 64;
  EXPECT_FLOAT_EQ(Load<float>(m1 + 48), 2.5f);
  EXPECT_FLOAT_EQ(Load<float>(m0 + 48), 3.5f);
  for (uint32_t m : {m0, m1}) {
    EXPECT_FLOAT_EQ(Load<float>(m + 52), 1.0f);
    EXPECT_FLOAT_EQ(Load<float>(m + 56), 2.0f);
    EXPECT_NEAR(Load<float>(m + 20), 1.0f, 1e-6f) << "history rows: unturned";
  }
  // The live bones were saved, in replica order.
  EXPECT_FLOAT_EQ(Load<float>(R(r)->currentBones), 101.0f);
  EXPECT_FLOAT_EQ(Load<float>(R(r)->currentBones + 48), 100.0f);

  Call(&vel_OLReplica_Restore, r);
  EXPECT_EQ(Bytes(g_lag_bone0, 288), live);
}

}  // namespace
}  // namespace tavel::test
