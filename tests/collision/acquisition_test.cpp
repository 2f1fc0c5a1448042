// Point acquisition for environment manifolds: matching, room, and the
// replacement choice of a full manifold. The segment routine of the narrow
// phase is doubled with the closest point on a segment.
#include <algorithm>

#include "collision_fixture.h"

namespace tavel::test {
namespace {

uint32_t g_segment_calls = 0;

class AcquisitionTest : public CollisionTest {
 protected:
  void SetUp() override {
    CollisionTest::SetUp();
    g_segment_calls = 0;
    // (point in/out, start, direction): the closest point of the segment.
    Double(0x821FD940u, +[](PPCContext& c, uint8_t* b) {
      ++g_segment_calls;
      float p[3], s[3], d[3];
      for (int j = 0; j < 3; ++j) {
        p[j] = kiln::memory::Load<float>(b, c.r3.u32 + 4 * j);
        s[j] = kiln::memory::Load<float>(b, c.r4.u32 + 4 * j);
        d[j] = kiln::memory::Load<float>(b, c.r5.u32 + 4 * j);
      }
      float num = 0, den = 0;
      for (int j = 0; j < 3; ++j) {
        num += (p[j] - s[j]) * d[j];
        den += d[j] * d[j];
      }
      float t = std::clamp(num / den, 0.0f, 1.0f);
      for (int j = 0; j < 3; ++j) kiln::memory::Store<float>(b, c.r3.u32 + 4 * j, s[j] + t * d[j]);
    });
    m_ = NewManifold(MakeBody(0.5f, 1), MakeBody(0.5f, 1, false));  // threshold 0.25
    up_ = Vec(0, 1, 0);
  }
  uint32_t Put(float x, float y, float z, float s, float ny = 1) {
    uint32_t p = AddPoint(m_, s, 0, ny, 0);
    P(p)->localA[0] = x;
    P(p)->localA[1] = y;
    P(p)->localA[2] = z;
    return p;
  }
  uint32_t Acquire(float x, float y, float z, float s, uint32_t normal = 0) {
    return Call<uint32_t>(&vel_PSContactManifold_AcquirePoint, m_, Vec(x, y, z), normal ? normal : up_, s);
  }
  uint32_t m_ = 0, up_ = 0;
};

TEST_F(AcquisitionTest, EmptyManifoldTakesANewPointWithItsStartFields) {
  uint32_t p = Acquire(1, 2, 3, -0.1f);
  ASSERT_NE(p, 0u);
  EXPECT_EQ(M(m_)->count, 1u);
  EXPECT_EQ(M(m_)->points[0], p);
  EXPECT_EQ(P(p)->normalImpulse, 0.0f);
  EXPECT_EQ(P(p)->age, 0u);
  EXPECT_EQ(P(p)->envInstance, 0u);
  EXPECT_EQ(P(p)->envPrimitive, 0u);
}

TEST_F(AcquisitionTest, MatchIsInclusiveLaterSlotWinsAndTheSlackDecides) {
  uint32_t a = Put(0, 0, 0, 0.0f), b = Put(0.5f, 0, 0, 0.0f);
  // 0.25 from both, normal dot exactly the agreement 0.9: the later slot
  uint32_t n = Vec(0.9f, 0, 0);
  Store<float>(n + 4, 0.9f);  // dot with (0,1,0) = 0.9
  EXPECT_EQ(Acquire(0.25f, 0, 0, 0.01f, n), b);  // separation = 0 + slack: refreshed
  EXPECT_EQ(Acquire(0.0f, 0, 0, 0.0101f), 0u);   // above the slack: dropped
  EXPECT_EQ(Acquire(0.0f, 0, 0, -0.5f), a);
  Store<float>(n + 4, 0.8999f);  // the normal no longer agrees: a new point
  uint32_t c = Acquire(0.25f, 0, 0, 0.0f, n);
  EXPECT_NE(c, a);
  EXPECT_NE(c, b);
  EXPECT_EQ(M(m_)->count, 3u);
  EXPECT_EQ(Acquire(0.2500001f, 0.25f, 0, 0.0f), M(m_)->points[3]);  // just outside every radius: appended
}

TEST_F(AcquisitionTest, FullManifoldDropsByDepth) {
  // band: deep while separation <= smallest + 0.5 x 0.25
  uint32_t p[4];
  const float square[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  auto fill = [&](const float seps[4]) {
    for (int i = 0; i < 4; ++i) {
      M(m_)->points[i] = 0;
    }
    M(m_)->count = 0;
    for (int i = 0; i < 4; ++i) p[i] = Put(square[i][0], 0, square[i][1], seps[i]);
  };
  const float allDeep[4] = {0, 0, 0, 0};
  fill(allDeep);
  uint8_t before[44];
  std::memcpy(before, M(m_), 44);
  EXPECT_EQ(Acquire(10, 0, 10, 0.1250001f), 0u);  // only the new contact shallow
  EXPECT_EQ(std::memcmp(before, M(m_), 44), 0);
  const float oneShallow[4] = {0, 0, 0.1250001f, 0};
  fill(oneShallow);
  EXPECT_EQ(Acquire(10, 0, 10, 0.125f), p[2]);  // the new one at the limit is deep
  const float twoShallow[4] = {0, 0, 0.2f, 0.2f};
  fill(twoShallow);
  EXPECT_EQ(Acquire(10, 0, 10, 0.0f), p[3]);  // three deep: the later shallow one
  const float threeDeep[4] = {0, 0, 0, 0.2f};
  fill(threeDeep);
  EXPECT_EQ(Acquire(10, 0, 10, 0.2f), 0u);  // the later shallow one is the new contact
  EXPECT_EQ(g_segment_calls, 0u);
}

TEST_F(AcquisitionTest, AllDeepKeepsTheWidestSet) {
  // Square (0,0,0) (1,0,0) (1,0,1) (0,0,1) and the new contact at (10,0,10):
  // P1 = slot 0 (tied with the new one, lower index), P2 = the new one,
  // P3 = slot 1 (0.5 from the diagonal, slot 3 ties later), w = (-0.5,0,0.5);
  // of slots 2 (score 0) and 3 (score 0.5) slot 2 is dropped.
  const float square[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  uint32_t p[4];
  for (int i = 0; i < 4; ++i) p[i] = Put(square[i][0], 0, square[i][1], 0.0f);
  EXPECT_EQ(Acquire(10, 0, 10, 0.0f), p[2]);
  EXPECT_EQ(g_segment_calls, 3u);
  EXPECT_EQ(M(m_)->count, 4u);
}

TEST_F(AcquisitionTest, CoincidentPointsWithDisagreeingNormalsDropTheNewContact) {
  for (int i = 0; i < 4; ++i) Put(2, 3, 4, 0.0f, -1.0f);
  EXPECT_EQ(Acquire(2, 3, 4, 0.0f), 0u);  // P1 = P2 = slot 0, w zero: the later candidates drop
  EXPECT_EQ(g_segment_calls, 0u);  // a zero segment is not handed on
}

}  // namespace
}  // namespace tavel::test
