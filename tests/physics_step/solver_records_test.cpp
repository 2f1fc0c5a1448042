// Solver body records and the friction row: indices handed out once per
// pass, immovable records, the index limit, and a friction row laid out from
// the caller's registers and stack slots.
#include "solver_fixture.h"

namespace tavel::test {
namespace {

using RecordsTest = SolverTest;

TEST_F(RecordsTest, BodyIndexCases) {
  MakeRecord0();
  uint32_t a = OwnedBody(0.25f);
  EXPECT_EQ(Call<uint32_t>(&vel_PSSolver_GetBodyIndex, solver_, a), 1u);  // record 0 came first
  EXPECT_EQ(Call<uint32_t>(&vel_PSSolver_GetBodyIndex, solver_, a), 1u);  // asked twice: one record
  EXPECT_EQ(uint32_t(S()->bodies.count), 2u);
  EXPECT_EQ(int32_t(B(a)->solverIndex), 1);
  EXPECT_EQ(uint32_t(Rec(1)->body), a);
  EXPECT_EQ(float(Rec(1)->invMass), 0.25f);
  EXPECT_EQ(float(Rec(1)->impulseCap), 4.0f * kTestCapFactor);
  EXPECT_EQ(float(Rec(1)->angularScale), 1.0f);

  struct Case {
    const char* name;
    uint32_t flags;
    bool owner;
    uint32_t index;
  } cases[] = {
      {"no owner", 0, false, 0},
      {"static", 0x00200000u, true, 0},
      {"held fixed 0x08000000", 0x08000000u, true, 2},
      {"held fixed 0x00400000", 0x00400000u, true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t b = OwnedBody();
    if (!c.owner) B(b)->owner = 0;
    B(b)->bodyFlags = c.flags;
    B(b)->impulseTorqueFactor = 3.0f;
    EXPECT_EQ(Call<uint32_t>(&vel_PSSolver_GetBodyIndex, solver_, b), c.index);
    if (c.index == 0) {
      EXPECT_EQ(int32_t(B(b)->solverIndex), -1);  // untouched
    } else {
      EXPECT_EQ(int32_t(B(b)->solverIndex), int32_t(c.index));
      EXPECT_EQ(uint32_t(Rec(c.index)->body), 0u);
      EXPECT_EQ(float(Rec(c.index)->invMass), 0.0f);
      EXPECT_EQ(float(Rec(c.index)->impulseCap), 0.0f);
      EXPECT_EQ(float(Rec(c.index)->angularScale), 1.0f);
    }
  }
}

// Indices read back signed from 16 bits: 32767 is the last a body gets; the
// next body is held immovable (index 0) with one log line.
TEST_F(RecordsTest, IndexBeyond32767IsZero) {
  constexpr uint32_t kCapacity = 32800;
  BUArray& bodies = S()->bodies;
  bodies.data = Alloc(kCapacity * 64);
  bodies.capacity = kCapacity;
  bodies.ownsData = 0;
  bodies.count = 32767;
  uint32_t last = OwnedBody(), beyond = OwnedBody(), third = OwnedBody();
  EXPECT_EQ(Call<uint32_t>(&vel_PSSolver_GetBodyIndex, solver_, last), 32767u);
  EXPECT_EQ(int32_t(B(last)->solverIndex), 32767);
  EXPECT_EQ(Call<uint32_t>(&vel_PSSolver_GetBodyIndex, solver_, beyond), 0u);
  EXPECT_EQ(Call<uint32_t>(&vel_PSSolver_GetBodyIndex, solver_, third), 0u);
  EXPECT_EQ(int32_t(B(beyond)->solverIndex), -1);
  EXPECT_EQ(uint32_t(bodies.count), 32768u);
  EXPECT_EQ(logs_.Count("more than 32768 body records"), 1u);
}

// A friction row takes its arguments from r3-r10, f1, f2 and the caller's
// stack slots; the target is -(J v) / (J M^-1 J^T) by hand.
TEST_F(RecordsTest, FrictionRow) {
  MakeRecord0();
  uint32_t a = OwnedBody(0.5f), b = OwnedBody(0.25f);
  B(a)->impulseTorqueFactor = 2.0f;
  SetVec(B(a)->linearVelocity, {1, 0, 0});
  SetVec(B(a)->angularVelocity, {0, 0, 1});
  SetVec(B(b)->linearVelocity, {-1, 0, 0});
  uint32_t iA = Call<uint32_t>(&vel_PSSolver_GetBodyIndex, solver_, a);
  uint32_t iB = Call<uint32_t>(&vel_PSSolver_GetBodyIndex, solver_, b);
  uint32_t point = Alloc(sizeof(PSContactPoint));
  vel::base::Rec<PSContactPoint>(base(), point)->friction = 0.7f;
  uint32_t inertiaA = Alloc(36), inertiaB = Alloc(36);
  Set33(*reinterpret_cast<vel::be<float>(*)[9]>(vel::base::Rec<uint8_t>(base(), inertiaA)),
        Eigen::Matrix3f::Identity() * 0.5f);
  // B held fixed by the caller: zero inertia copy and zero inverse mass.
  Call(&vel_PSSolver_AddFrictionRow, solver_, Vec(1, 0, 0), iA, iB, 5u, point, Vec(0, 1, 0), Vec(0, -1, 0), a, b,
       0.5f, 0.0f, inertiaA, inertiaB);
  ASSERT_EQ(uint32_t(S()->frictionRows.count), 1u);
  PSSolverRow* r = Row(S()->frictionRows, 0);
  EXPECT_EQ(GetVec(r->angularA), Eigen::Vector3f(0, 0, -1));  // rA x t
  EXPECT_EQ(GetVec(r->angularB), Eigen::Vector3f(0, 0, -1));  // t x rB
  EXPECT_EQ(GetVec(r->responseA), Eigen::Vector3f(0, 0, -1));  // 2 * 0.5 * angularA
  EXPECT_EQ(GetVec(r->responseB), Eigen::Vector3f(0, 0, 0));
  // den = 0.5 + 0 + 1 + 0; Jv = 1 + (-1) - (-1) + 0 = 1.
  EXPECT_EQ(float(r->invEffMass), 1.0f / 1.5f);
  EXPECT_EQ(float(r->target), -(1.0f * (1.0f / 1.5f)));
  EXPECT_EQ(float(r->friction), 0.7f);
  EXPECT_EQ(uint32_t(r->linkedRow), 5u);
  EXPECT_EQ(uint32_t(r->contactPoint), 0u);
  EXPECT_EQ(uint16_t(r->bodyA), iA);
  EXPECT_EQ(uint16_t(r->bodyB), iB);
  EXPECT_EQ(float(r->invMassA), 0.5f);
  EXPECT_EQ(float(r->invMassB), 0.0f);
  EXPECT_EQ(Load<uint32_t>(S()->frictionRows.data + 100), 0xFFFFFFFFu);  // pushTarget never written
  EXPECT_EQ(float(r->lowerBound), 0.0f);
  EXPECT_EQ(float(r->upperBound), kTestFrictionUpper);
  EXPECT_EQ(float(r->impulse), 0.0f);
  EXPECT_EQ(float(r->softness), 0.0f);
}

}  // namespace
}  // namespace tavel::test
