// A body's constraint list and its key point.
#include "physics/body_services/body_services.h"
#include "physics/constraints/constraint_records.h"
#include "physics/pair_collision/primitive.h"
#include "solver_fixture.h"

namespace tavel::test {
namespace {

class BodyServicesTest : public SolverTest {
 protected:
  uint32_t Constraint(uint32_t a, uint32_t b) {
    uint32_t c = Alloc(sizeof(PSConstraint));
    vel::base::Rec<PSConstraint>(base(), c)->bodyA = a;
    vel::base::Rec<PSConstraint>(base(), c)->bodyB = b;
    return c;
  }
};

TEST_F(BodyServicesTest, ConstraintListAndCollisionPermission) {
  uint32_t a = OwnedBody(), b = OwnedBody(), c = OwnedBody();
  B(a)->constraints.growStep = 8;
  EXPECT_EQ(Call<uint32_t>(&vel_PSObject_MayCollideWith, a, b), 1u);  // no constraints
  uint32_t joint = Constraint(a, b);
  Call(&vel_PSObject_AddConstraint, a, joint);
  Call(&vel_PSObject_AddConstraint, a, joint);
  EXPECT_EQ(uint32_t(B(a)->constraints.count), 1u);
  EXPECT_EQ(uint32_t(B(a)->bodyFlags) & 0x00800000u, 0x00800000u);
  EXPECT_EQ(Call<uint32_t>(&vel_PSObject_MayCollideWith, a, b), 0u);
  EXPECT_EQ(Call<uint32_t>(&vel_PSObject_MayCollideWith, a, a), 0u);  // its own end
  EXPECT_EQ(Call<uint32_t>(&vel_PSObject_MayCollideWith, a, c), 1u);
}

// Key point cases; the owner's body mirrors the state only when the owner
// and its body exist.
TEST_F(BodyServicesTest, KeyPoint) {
  uint32_t b = OwnedBody();
  uint32_t shape = Alloc(128);
  Store<uint32_t>(shape, 0);  // no class: the primitive refresh is a double here
  uint32_t prims = Alloc(236 * 2);
  vel::base::Rec<vel::physics::PSColPrim>(base(), prims)->flags = 1;
  vel::base::Rec<vel::physics::PSColPrim>(base(), prims)->shape = shape;
  vel::base::Rec<vel::physics::PSColPrim>(base(), prims + 236)->flags = 0;  // inactive
  B(b)->primitives.primitives = prims;
  B(b)->primitives.primitiveCount = 2;
  Double(0x82201358u, +[](PPCContext& ctx, uint8_t* base) {
    // The refresh places the shape: world centre (1, 2, 3).
    uint32_t shape = kiln::memory::Load<uint32_t>(base, ctx.r3.u32 + 8);
    for (uint32_t i = 0; i < 3; ++i) kiln::memory::Store<float>(base, shape + 56 + 4 * i, float(i + 1));
  });
  uint32_t ownerBody = OwnedBody();
  Store<uint32_t>(B(b)->owner + 24, ownerBody);
  SetVec(B(b)->keyPoint, {9, 9, 9});

  struct Case {
    const char* name;
    int32_t key;
    uint32_t mode;
    uint16_t suspended;
    Eigen::Vector3f point;
    uint32_t state, ownerState;
  } cases[] = {
      {"none", -1, 0, 0, {9, 9, 9}, 7, 7},
      {"beyond the count", 2, 0, 0, {9, 9, 9}, 0, 0},
      {"inactive", 1, 0, 0, {9, 9, 9}, 0, 0},
      {"active", 0, 0, 0, {1, 2, 3}, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {"mode 1 suspended", 0, 1, 1, {1, 2, 3}, 0, 7},
      {"mode 1", 0, 1, 0, {5, 6, 7}, 0xFFFFFFFFu, 0xFFFFFFFFu},
  };
  for (int i = 0; i < 3; ++i) B(b)->transform[12 + i] = float(5 + i);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    B(b)->keyPrimitive = c.key;
    B(b)->bodyMode = c.mode;
    B(b)->keyPrimitiveState = 7;
    B(ownerBody)->keyPrimitiveState = 7;
    Store<uint16_t>(b + 814, c.suspended);
    Call(&vel_PSBody_UpdateKeyPoint, b);
    EXPECT_EQ(GetVec(B(b)->keyPoint), c.point);
    EXPECT_EQ(uint32_t(B(b)->keyPrimitiveState), c.state);
    EXPECT_EQ(uint32_t(B(ownerBody)->keyPrimitiveState), c.ownerState);
  }
  B(ownerBody)->keyPrimitiveState = 7;
  // Without an owner, or with an owner without a body, nothing else is written.
  B(b)->keyPrimitive = 1;
  B(b)->bodyMode = 0;
  Store<uint32_t>(B(b)->owner + 24, 0);
  Call(&vel_PSBody_UpdateKeyPoint, b);
  B(b)->owner = 0;
  Call(&vel_PSBody_UpdateKeyPoint, b);
  B(b)->keyPrimitive = 0;
  Call(&vel_PSBody_UpdateKeyPoint, b);
  EXPECT_EQ(uint32_t(B(b)->keyPrimitiveState), 0xFFFFFFFFu);
  EXPECT_EQ(uint32_t(B(ownerBody)->keyPrimitiveState), 7u);
}

}  // namespace
}  // namespace tavel::test
