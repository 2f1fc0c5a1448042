// Contact insertion, matching, replacement, the direct path, refresh and the
// material combinations.
#include <cstring>

#include "collision_fixture.h"
#include "event_recorder.h"

namespace tavel::test {
namespace {

namespace cp = vel::physics::pools;

class InsertionTest : public CollisionTest {
 protected:
  void SetUp() override {
    CollisionTest::SetUp();
    a_ = MakeBody(0.5f, 1.0f);  // threshold 0.25
    b_ = MakeBody(0.5f, 1.0f);
    Place(a_, 1, 0, 0);
    Place(b_, 0, 2, 0);
    B(a_)->params.friction = 0.5f;
    B(b_)->params.friction = 0.8f;
    m_ = NewManifold(a_, b_);
    up_ = Vec(0, 1, 0);
  }
  PSContactPoint* Slot(uint32_t i) { return P(M(m_)->points[i]); }
  uint32_t a_ = 0, b_ = 0, m_ = 0, up_ = 0;
};

TEST_F(InsertionTest, FirstContactRunsTheEventStepOnceThenIsStoredWithItsLocalPoints) {
  EventRecorder events(40);
  bool emptyAtEvent = false;
  events.answer = [&](const RecordedEvent&) { emptyAtEvent = M(m_)->count == 0; };
  // both primitives report to their own objects; both owners have logic
  for (uint32_t body : {a_, b_}) {
    uint32_t prims = Alloc(236);
    Store<uint32_t>(prims + 4, 0x10);
    Store<uint32_t>(body + 168, prims);
    Store<uint32_t>(body + 180, 1);
    Store<uint32_t>(B(body)->owner + 20, Alloc(16));
  }
  EXPECT_EQ(Add(m_, up_, Vec(3, 4, 5), -0.1f), 1u);
  EXPECT_EQ(events.events.size(), 2u);
  EXPECT_TRUE(emptyAtEvent);
  ASSERT_EQ(M(m_)->count, 1u);
  auto* p = Slot(0);
  EXPECT_FLOAT_EQ(p->worldA[1], 3.9f);  // q = p + n s
  EXPECT_FLOAT_EQ(p->worldB[1], 4.0f);
  EXPECT_FLOAT_EQ(p->localA[0], 2.0f);  // A sits at x = 1
  EXPECT_FLOAT_EQ(p->localB[1], 2.0f);  // B sits at y = 2
  EXPECT_FLOAT_EQ(p->normal[1], 1.0f);
  EXPECT_FLOAT_EQ(p->separation, -0.1f);
  EXPECT_FLOAT_EQ(p->friction, 0.4f);
  EXPECT_EQ(p->age, 0u);
  EXPECT_EQ(p->primitiveA, 0u);
  // a second contact into the non-empty manifold raises no event
  Add(m_, up_, Vec(13, 4, 5), -0.1f);
  EXPECT_EQ(events.events.size(), 2u);
}

TEST_F(InsertionTest, SwappedContactReversesTheNormalAndPutsThePointOnA) {
  EXPECT_EQ(Add(m_, up_, Vec(3, 4, 5), -0.1f, 1), 1u);
  auto* p = Slot(0);
  EXPECT_FLOAT_EQ(p->worldA[1], 4.0f);
  EXPECT_FLOAT_EQ(p->worldB[1], 3.9f);
  EXPECT_FLOAT_EQ(p->normal[1], -1.0f);
}

TEST_F(InsertionTest, MatchIsStrictlyInsideTheThresholdAndKeepsCarriedValueAndAge) {
  Add(m_, up_, Vec(0, 0, 0), -0.1f);
  Slot(0)->normalImpulse = 7.0f;
  Slot(0)->age = 5;
  Slot(0)->friction = 0.0f;
  Add(m_, up_, Vec(0.25f, 0, 0), -0.1f);  // exactly the threshold away: appended
  ASSERT_EQ(M(m_)->count, 2u);
  Add(m_, up_, Vec(0.125f, 0, 0), -0.1f);  // 0.125 from both: the lower slot
  ASSERT_EQ(M(m_)->count, 2u);
  EXPECT_FLOAT_EQ(Slot(0)->worldB[0], 0.125f);  // geometry and friction overwritten
  EXPECT_FLOAT_EQ(Slot(0)->friction, 0.4f);
  EXPECT_FLOAT_EQ(Slot(0)->normalImpulse, 7.0f);  // carried value and age kept
  EXPECT_EQ(Slot(0)->age, 5u);
  EXPECT_FLOAT_EQ(Slot(1)->worldB[0], 0.25f);
  Add(m_, up_, Vec(0.3f, 0, 0), -0.1f);  // nearer to slot 1
  EXPECT_FLOAT_EQ(Slot(1)->worldB[0], 0.3f);
}

TEST_F(InsertionTest, FullManifoldReplacesByDepthAndArea) {
  // Four points at the corners of a 2 x 2 square in A's frame (A at x = 1).
  const float corners[4][2] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
  for (int i = 0; i < 4; ++i) Add(m_, up_, Vec(1 + corners[i][0], 0.1f, corners[i][1]), -0.1f * float(i + 1));
  ASSERT_EQ(M(m_)->count, 4u);
  // The new contact is the deepest; at (1, 1) of the square: every r_k is
  // computed; r0 = |(N - P1) x (P3 - P2)|² = |(-1,0,1) x (-2,0,0)|² = 4,
  // r1 = |(1,0,1) x (-2,0,0)|² = 4, r2 = |(1,0,1) x (-2,0,2)|² = 16,
  // r3 = |(1,0,1) x (0,0,2)|² = 4: slot 2 is replaced.
  Add(m_, up_, Vec(2, 0.1f, 1), -1.0f);
  EXPECT_EQ(M(m_)->count, 4u);
  EXPECT_FLOAT_EQ(Slot(2)->separation, -1.0f);
  EXPECT_EQ(Slot(2)->age, 0u);
  // Local points P0 (0,0,0), P1 (2,0,0), P2 (1,0,1) the deepest, P3 (0,0,2)
  // and N (5,0,5): r0 = |(3,0,5) x (-1,0,1)|² = 64, r1 = |(5,0,5) x (-1,0,1)|²
  // = 100, r2 = 0 (deepest), r3 = |(5,0,5) x (-1,0,1)|² = 100: the first of
  // the equal largest, slot 1.
  const float local[4][3] = {{0, 0, 0}, {2, 0, 0}, {1, 0, 1}, {0, 0, 2}};
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 3; ++k) Slot(i)->localA[k] = local[i][k];
  uint32_t image = Alloc(128);
  std::memcpy(P(image), Slot(0), sizeof(PSContactPoint));
  P(image)->separation = -0.05f;
  P(image)->localA[0] = 5.0f;
  P(image)->localA[1] = 0.0f;
  P(image)->localA[2] = 5.0f;
  EXPECT_EQ(Call<int32_t>(&vel_PSContactManifold_ChooseReplacedPoint, m_, image), 1);
  // every point and the new one at one place: all measures zero, slot 0
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 3; ++k) Slot(i)->localA[k] = 1.0f;
  for (int k = 0; k < 3; ++k) P(image)->localA[k] = 1.0f;
  EXPECT_EQ(Call<int32_t>(&vel_PSContactManifold_ChooseReplacedPoint, m_, image), 0);
}

TEST_F(InsertionTest, ParentAndChildOwnersStoreNothing) {
  Store<uint32_t>(B(b_)->owner + 228, B(a_)->owner);
  EXPECT_EQ(Add(m_, up_, Vec(0, 0, 0), -0.1f), 0u);
  EXPECT_EQ(M(m_)->count, 0u);
  Store<uint32_t>(B(b_)->owner + 228, 0);
  Store<uint32_t>(B(a_)->owner + 228, B(b_)->owner);
  EXPECT_EQ(Add(m_, up_, Vec(0, 0, 0), -0.1f), 0u);
  EXPECT_EQ(M(m_)->count, 0u);
}

TEST_F(InsertionTest, DirectPathAppendsWithoutTestsAndNeverWritesAFifthSlot) {
  EventRecorder events(40);
  EXPECT_EQ(Add(m_, up_, Vec(1, 2, 3), -0.5f, 0, -1, 0), 1u);
  ASSERT_EQ(M(m_)->count, 1u);
  EXPECT_FLOAT_EQ(Slot(0)->localA[1], 1.5f);  // point + normal × separation, no transform
  EXPECT_FLOAT_EQ(Slot(0)->localB[1], 2.0f);
  EXPECT_FLOAT_EQ(Slot(0)->normal[1], -1.0f);
  EXPECT_EQ(Slot(0)->envPrimitive, 0u);
  for (int i = 0; i < 3; ++i) Add(m_, up_, Vec(1, 2, 3), -0.5f, 0, -1, 0);  // no matching: four points
  ASSERT_EQ(M(m_)->count, 4u);
  EXPECT_TRUE(events.events.empty());
  // A fifth direct contact is dropped: the record and its pool slot stay.
  uint32_t used = Pool(cp::kContactPoint)->usedCount;
  uint8_t before[48];
  std::memcpy(before, M(m_), sizeof(before));
  EXPECT_EQ(Add(m_, up_, Vec(1, 2, 3), -0.5f, 0, -1, 0), 1u);
  EXPECT_EQ(std::memcmp(before, M(m_), sizeof(before)), 0);  // the 44 bytes and the back pointer
  EXPECT_EQ(Pool(cp::kContactPoint)->usedCount, used);
  Call(&vel_PSContactMgr_DestroyManifold, mgr_block_, m_);
  EXPECT_EQ(Pool(cp::kContactPoint)->usedCount, used - 4);
}

TEST_F(InsertionTest, ReportContactPostsWithinTheThresholdAndChangesNothing) {
  EventRecorder events(40);
  uint32_t prims = Alloc(236);
  Store<uint32_t>(prims + 4, 0x10);
  Store<uint32_t>(a_ + 168, prims);
  Store<uint32_t>(a_ + 180, 1);
  Store<uint32_t>(B(a_)->owner + 20, Alloc(16));
  Store<uint32_t>(B(b_)->owner + 28, 77);
  Call(&vel_PSContactManifold_ReportContact, m_, up_, Vec(0, 1, 0), 0.25f, 1u, 0, 0);  // at the threshold
  ASSERT_EQ(events.events.size(), 1u);
  auto* e = reinterpret_cast<const PSCollisionEvent*>(events.events[0].bytes.data());
  EXPECT_FLOAT_EQ(e->normal[1], -1.0f);  // swapped reverses only the normal
  EXPECT_FLOAT_EQ(e->point[1], 1.0f);    // the given point stays on B
  Call(&vel_PSContactManifold_ReportContact, m_, up_, Vec(0, 1, 0), 0.2500001f, 0u, 0, 0);
  EXPECT_EQ(events.events.size(), 1u);
  EXPECT_EQ(M(m_)->count, 0u);
}

TEST_F(InsertionTest, RefreshDropsPointsAlongTheNormalAndSideways) {
  Add(m_, up_, Vec(0, 0, 0), -0.1f);  // stays
  Add(m_, up_, Vec(1, 0, 0), -0.1f);  // A moves up: separation grows past the threshold
  Add(m_, up_, Vec(2, 0, 0), -0.1f);  // B slides sideways
  ASSERT_EQ(M(m_)->count, 3u);
  Slot(1)->localA[1] = float(Slot(1)->localA[1]) + 0.35f;  // separation -0.1 + 0.35 = 0.25: kept (equal)
  Slot(2)->localB[2] = float(Slot(2)->localB[2]) + 0.2500001f;  // drift past 0.25
  Call(&vel_PSContactManifold_Refresh, m_);
  ASSERT_EQ(M(m_)->count, 2u);
  EXPECT_EQ(Slot(0)->age, 1u);
  EXPECT_NEAR(Slot(1)->separation, 0.25f, 1e-6f);
  Slot(1)->localA[1] = float(Slot(1)->localA[1]) + 0.001f;
  Call(&vel_PSContactManifold_Refresh, m_);
  EXPECT_EQ(M(m_)->count, 1u);
  EXPECT_EQ(Slot(0)->age, 2u);
}

struct RestitutionCase {
  float wa, ra, wb, rb, expected;
};
TEST_F(InsertionTest, MaterialCombinations) {
  const RestitutionCase cases[] = {
      {1, 0.3f, 1, 0.9f, 0},        // both weights one: zero
      {0, 0.2f, 0, 0.6f, 0.4f},     // weights 0 and 0: the mean
      {0.5f, 0.2f, 0, 0.8f, 0.6f},  // (0.5*0.2 + 1*0.8) / 1.5
  };
  for (const auto& c : cases) {
    B(a_)->params.restitutionWeight = c.wa;
    B(a_)->params.restitution = c.ra;
    B(b_)->params.restitutionWeight = c.wb;
    B(b_)->params.restitution = c.rb;
    EXPECT_NEAR(Call<float>(&vel_PSContactManifold_CombineRestitution, m_, 0u), c.expected, 1e-6f);
  }
  uint32_t material = Alloc(28);
  Store<float>(material + 12, 4.0f);
  Store<float>(material + 16, 0.0f);
  Store<float>(material + 20, 0.1f);
  EXPECT_NEAR(Call<float>(&vel_PSContactManifold_CombineRestitution, m_, material), (0.5f * 0.2f + 0.1f) / 1.5f,
              1e-6f);
  EXPECT_FLOAT_EQ(Call<float>(&vel_PSContactManifold_CombineFriction, m_, 0u), 0.4f);
  EXPECT_FLOAT_EQ(Call<float>(&vel_PSContactManifold_CombineFriction, m_, material), 1.0f);  // 2.0 clamped
  B(a_)->params.friction = -1.0f;
  EXPECT_FLOAT_EQ(Call<float>(&vel_PSContactManifold_CombineFriction, m_, 0u), 0.0f);
}

}  // namespace
}  // namespace tavel::test
