// The plane shape: its equation, bounds, clone and the zero answers of its
// other table places. The plane's constructor is doubled as the physics
// objects' code states it.
#include "collision_fixture.h"
#include "physics/collision/shape_records.h"

namespace tavel::test {
namespace {

namespace ph = vel::physics;

class PlaneTest : public CollisionTest {
 protected:
  void SetUp() override {
    CollisionTest::SetUp();
    Call(&vel_PSPlaneShape_PoolInit);
    Double(ph::kPlaneConstruct, +[](PPCContext& c, uint8_t* b) {
      auto* p = vel::base::Rec<PSPlaneShape>(b, c.r3.u32);
      p->base.table = ph::kPlaneClass;
      p->base.type = 5;
      for (int i = 0; i < 16; ++i) p->base.world[i] = i % 5 == 0 ? 1.0f : 0.0f;
      p->base.boundingRadius = p->base.innerRadius = 0.0f;
      p->spare = 0;
    });
  }
  PSPlaneShape* Pl(uint32_t p) { return Rec<PSPlaneShape>(p); }
  uint32_t Matrix(float row1y, float py) {
    uint32_t m = Alloc(64);
    for (int i = 0; i < 16; ++i) Store<float>(m + 4 * i, i % 5 == 0 ? 1.0f : 0.0f);
    Store<float>(m + 20, row1y);
    Store<float>(m + 52, py);
    return m;
  }
};

TEST_F(PlaneTest, EquationBoundsCloneAndZeroAnswers) {
  uint32_t p = Call<uint32_t>(&vel_PSPlaneShape_Create);
  CallAt(ph::kPlaneConstruct, p);
  Call(&vel_PSPlaneShape_SetTransform, p, Matrix(1, 0), Matrix(1, 0), Matrix(1, 0), 0u);
  EXPECT_EQ(float(Pl(p)->normal[1]), 1.0f);
  EXPECT_EQ(float(Pl(p)->distance), -0.0f);
  Call(&vel_PSPlaneShape_SetTransform, p, Matrix(1, 0), 0u, Matrix(2, 3), 1u);
  EXPECT_FLOAT_EQ(Pl(p)->normal[1], 1.0f);
  EXPECT_FLOAT_EQ(Pl(p)->distance, -3.0f);
  uint32_t lo = Vec(9, 9, 9), hi = Vec(9, 9, 9), box = Alloc(24, 16);
  vel::guest::CallVirtual(ctx(), base(), p, ph::kSlotWorldBounds, Matrix(1, 5), lo, hi);
  Store<float>(box, 7.0f);
  vel::guest::CallVirtual(ctx(), base(), p, ph::kSlotLocalBounds, box);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Load<float>(lo + 4 * i), 0.0f);
    EXPECT_EQ(Load<float>(hi + 4 * i), 0.0f);
  }
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Load<float>(box + 4 * i), 0.0f);
  uint32_t copy = Alloc(112);
  EXPECT_EQ(Call<uint32_t>(&vel_PSPlaneShape_Clone, p, 0u, copy), copy);
  EXPECT_FLOAT_EQ(Pl(copy)->base.world[13], 3.0f);
  EXPECT_EQ(float(Pl(copy)->distance), 0.0f);  // no equation until its transform
  EXPECT_EQ(Call<uint32_t>(&vel_PSPlaneShape_GetConvexMatrix, p), p + 8);
  for (uint32_t slot : {ph::kSlotCollide, ph::kSlotCollideTriangle, ph::kSlotSweepSphere, ph::kSlotCollideSphere,
                        ph::kSlotNearestPoint}) {
    ctx().r3.u64 = 77;
    EXPECT_EQ(vel::guest::CallVirtual<uint32_t>(ctx(), base(), p, slot, copy, 0u), 0u) << slot;
  }
  EXPECT_EQ(vel::guest::CallVirtual<float>(ctx(), base(), p, ph::kSlotMargin), 0.0f);
}

}  // namespace
}  // namespace tavel::test
