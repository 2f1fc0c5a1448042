// The point constraint's rows through the joint row setup, and deletion.
#include "d3dx/d3dx_transforms.h"
#include "memory/memory_manager.h"
#include "physics/constraints/constraint_records.h"
#include "solver_fixture.h"

namespace tavel::test {
namespace {

namespace pc = vel::physics::constraint;

class PointConstraintTest : public SolverTest {
 protected:
  uint32_t Point(uint32_t a, uint32_t b, Eigen::Vector3f pivotA, Eigen::Vector3f pivotB) {
    uint32_t c = Alloc(sizeof(PSPointConstraint));
    auto* p = vel::base::Rec<PSPointConstraint>(base(), c);
    p->head.vtable = pc::kPointTable;
    p->head.type = 1;
    p->head.active = 1;
    p->head.bodyA = a;
    p->head.bodyB = b;
    SetVec(p->pivotA, pivotA);
    SetVec(p->pivotB, pivotB);
    return c;
  }
  void Rows(uint32_t c, float dt = 0.1f) {
    S()->bodies.count = 0;
    MakeRecord0();
    uint32_t list = Alloc(4);
    Store<uint32_t>(list, c);
    Call(&vel_PSSolver_SetupConstraintRows, solver_, list, 1u, dt);
  }
};

TEST_F(PointConstraintTest, RowsOfABodyTurned90Degrees) {
  uint32_t a = OwnedBody(), world = OwnedBody(0.0f);
  B(world)->bodyFlags = 0x00200000u;
  Eigen::Matrix3f turn;
  turn << 0, 1, 0, -1, 0, 0, 0, 0, 1;  // 90 degrees about Z, row vectors
  SetRows(B(a)->transform, turn);
  B(a)->transform[12] = 2.0f;
  B(a)->timeFactor = 1.0f;
  for (int i = 0; i < 3; ++i) B(world)->transform[12 + i] = 0.0f;
  // The anchor of A is at (2,1,0) in the world; B's anchor at (2,1,0.5).
  uint32_t c = Point(a, world, {1, 0, 0}, {2, 1, 0.5f});
  Rows(c, 0.1f);
  ASSERT_EQ(uint32_t(S()->jointRows.count), 3u);
  EXPECT_EQ(GetVec(Row(S()->jointRows, 0)->angularA), Eigen::Vector3f(0, 0, -1));
  EXPECT_EQ(GetVec(Row(S()->jointRows, 1)->angularA), Eigen::Vector3f(0, 0, 0));
  EXPECT_EQ(GetVec(Row(S()->jointRows, 2)->angularA), Eigen::Vector3f(1, 0, 0));
  // rB = (2,1,0.5): row 0 of angularB = (0, -0.5, 1).
  EXPECT_EQ(GetVec(Row(S()->jointRows, 0)->angularB), Eigen::Vector3f(0, -0.5f, 1));
  for (uint32_t i = 0; i < 3; ++i) {
    PSSolverRow* r = Row(S()->jointRows, i);
    Eigen::Vector3f unit = Eigen::Vector3f::Zero();
    unit[i] = 1.0f;
    EXPECT_EQ(GetVec(r->linear), unit) << i;
    EXPECT_EQ(float(r->lowerBound), kTestJointLower);  // unbounded below whatever the error
  }
  // Row 2's velocity error k * 0.5 with k = 0.2 * (1 / (0.1 / 1)) = 2, body at rest.
  PSSolverRow* z = Row(S()->jointRows, 2);
  EXPECT_FLOAT_EQ(float(z->target), (0.2f * (1.0f / 0.1f)) * 0.5f * float(z->invEffMass));
  EXPECT_EQ(float(Row(S()->jointRows, 0)->target), 0.0f);
}

TEST_F(PointConstraintTest, WorldAnchorOnRestingBodyStartsSatisfied) {
  uint32_t a = OwnedBody(), world = OwnedBody(0.0f);
  B(world)->bodyFlags = 0x00200000u;
  for (int i = 0; i < 3; ++i) B(a)->transform[12 + i] = 1.5f * float(i + 1);
  B(a)->timeFactor = 1.0f;
  // pivotB: the anchor's world position, as the world form makes it.
  uint32_t pivot = Vec(0.25f, -0.5f, 1.0f), out = Alloc(16);
  Call(&xdk::D3DXVec3TransformCoord, out, pivot, a + uint32_t(offsetof(PSBody, transform)));
  uint32_t c = Point(a, world, {0.25f, -0.5f, 1.0f}, {Load<float>(out), Load<float>(out + 4), Load<float>(out + 8)});
  Rows(c);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(float(Row(S()->jointRows, i)->target), 0.0f) << i;
}

TEST_F(PointConstraintTest, DeleteLeavesTheRootTableAndFreesOnBitZero) {
  uint32_t kept = Alloc(sizeof(PSPointConstraint));
  Store<uint32_t>(kept, pc::kPointTable);
  Call(&vel_PSConstraint_Delete, kept, 0u);
  EXPECT_EQ(Load<uint32_t>(kept), pc::kRootTable);

  uint32_t heapBlock = vel::memory::Alloc(ctx(), base(), sizeof(PSPointConstraint));
  ASSERT_NE(heapBlock, 0u);
  auto used = [&] { return uint32_t(Heap(General())->used) + uint32_t(Heap(Small())->used); };
  const uint32_t before = used();
  Store<uint32_t>(heapBlock, pc::kPointTable);
  CallAt(Load<uint32_t>(pc::kPointTable), heapBlock, 1u);  // slot 0 of the class table
  EXPECT_LT(used(), before);
  EXPECT_EQ(Load<uint32_t>(pc::kPointTable + 4), kiln::runtime::GuestAddressOfName("vel_PSPointConstraint_GetRowCount"));
}

}  // namespace
}  // namespace tavel::test
