// Body parameters (record sizes, damping factors, rest delay) and the mass
// operations (acceptance rule, distribution over primitives, static bit,
// inertia clearing, world inverse inertia).
#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "body_fixture.h"
#include "physics/collision/shape_records.h"
#include "physics/pair_collision/primitive.h"

namespace tavel::test {
namespace {

using vel::physics::PSColPrim;

class ParamsTest : public BodyTest {
 protected:
  uint32_t Record(uint32_t size) {
    uint32_t p = Alloc(56);
    auto* r = vel::base::Rec<PSPhysicParams>(base(), p);
    r->tag = 0x4E3F0007u;  // another tag: the body's own must stay
    r->size = size;
    for (int i = 0; i < 3; ++i) r->gravity[i] = -1.0f - float(i);
    r->restDelay = 2.5f;
    r->sleepLinearThreshold = 0.5f;
    r->sleepAngularThreshold = 3.0f;
    r->restitution = 0.25f;
    r->friction = 0.75f;
    r->linearDamping = 0.1f;
    r->angularDamping = 0.3f;
    r->contactCoefficient = 7.0f;
    r->restitutionWeight = 9.0f;
    return p;
  }
  uint32_t Body() {
    uint32_t b = NewBody();
    B(b)->params.tag = 0x4E3F0009u;
    B(b)->params.size = 56;
    B(b)->params.contactCoefficient = 1.0f;
    B(b)->params.restitutionWeight = 2.0f;
    B(b)->restDelay = 4.0f;
    return b;
  }
};

TEST_F(ParamsTest, RecordSizesDecideTheOptionalWords) {
  struct Case {
    uint32_t size;
    float contact, weight;
  } cases[] = {{48, 1.0f, 2.0f}, {49, 7.0f, 2.0f}, {52, 7.0f, 2.0f}, {53, 7.0f, 9.0f}, {56, 7.0f, 9.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    uint32_t b = Body();
    Call(&vel_PSBody_SetPhysicParams, b, Record(c.size));
    const auto& p = B(b)->params;
    EXPECT_EQ(p.tag, 0x4E3F0009u);
    EXPECT_EQ(p.size, 56u);
    EXPECT_EQ(float(p.gravity[2]), -3.0f);
    EXPECT_EQ(float(p.friction), 0.75f);
    EXPECT_EQ(float(p.angularDamping), 0.3f);
    EXPECT_EQ(float(p.contactCoefficient), c.contact);
    EXPECT_EQ(float(p.restitutionWeight), c.weight);
    EXPECT_EQ(float(B(b)->sleepLinearThresholdSq), 0.25f);
    EXPECT_EQ(float(B(b)->sleepAngularThresholdSq), 9.0f);
    EXPECT_EQ(float(B(b)->restDelay), 2.5f);
  }
}

TEST_F(ParamsTest, DampingFactorsFollowTheRuntimePowerInDouble) {
  for (float damping : {0.0f, 0.1f, 0.5f, 0.99f, 1.0f}) {
    uint32_t b = Body();
    uint32_t p = Record(56);
    vel::base::Rec<PSPhysicParams>(base(), p)->linearDamping = damping;
    vel::base::Rec<PSPhysicParams>(base(), p)->angularDamping = damping;
    Call(&vel_PSBody_SetPhysicParams, b, p);
    float expected = float(std::pow(double(1.0f - damping), kTestDampingExponent));
    EXPECT_EQ(float(B(b)->linearDampingFactor), expected) << damping;
    EXPECT_EQ(float(B(b)->angularDampingFactor), expected) << damping;
  }
}

TEST_F(ParamsTest, RestDelayOnlyFromAPositiveValueAndNullRecordChangesNothing) {
  for (float delay : {0.0f, -1.0f, 1e-30f}) {
    uint32_t b = Body();
    uint32_t p = Record(56);
    vel::base::Rec<PSPhysicParams>(base(), p)->restDelay = delay;
    Call(&vel_PSBody_SetPhysicParams, b, p);
    EXPECT_EQ(float(B(b)->restDelay), delay > 0.0f ? delay : 4.0f);
  }
  uint32_t b = Body();
  Call(&vel_PSBody_SetPhysicParams, b, 0u);
  EXPECT_EQ(float(B(b)->restDelay), 4.0f);
  EXPECT_EQ(float(B(b)->linearDampingFactor), 1.0f);
}

class MassTest : public BodyTest {
 protected:
  // Primitives: (active, shape type or -1 for none, weight).
  struct Prim {
    bool active;
    int type;
    float weight;
  };
  uint32_t WithPrimitives(std::initializer_list<Prim> prims) {
    uint32_t b = NewBody();
    uint32_t n = uint32_t(prims.size());
    uint32_t array = n ? Alloc(236 * n) : 0;
    uint32_t i = 0;
    for (const auto& p : prims) {
      auto* c = vel::base::Rec<PSColPrim>(base(), array + 236 * i++);
      c->flags = p.active ? 1u : 0u;
      if (p.type >= 0) {
        c->shape = Alloc(0x50);
        vel::base::Rec<PSShape>(base(), c->shape)->type = uint32_t(p.type);
      }
      c->massWeight = std::bit_cast<uint32_t>(p.weight);
      c->assignedMass = -1.0f;
    }
    B(b)->primitives.primitives = array;
    B(b)->primitives.primitiveCount = n;
    SetVec(B(b)->linearVelocity, {1, 2, 3});
    SetVec(B(b)->angularVelocity, {4, 5, 6});
    for (auto& x : B(b)->inertiaLocal) x = 1.0f;
    for (auto& x : B(b)->invInertiaLocal) x = 1.0f;
    for (auto& x : B(b)->invInertiaWorld) x = 1.0f;
    return b;
  }
  float Assigned(uint32_t b, uint32_t i) {
    return vel::base::Rec<PSColPrim>(base(), B(b)->primitives.primitives + 236 * i)->assignedMass;
  }
};

// zero < m < maxMass: mass m, inverse 1/m, slots 12 and 13 run; otherwise the
// immovable mass, static bit, inertia and velocities cleared.
TEST_F(MassTest, AcceptanceRuleTable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float m;
    bool valid;
  } cases[] = {{0.0f, false}, {-1.0f, false}, {nan, false}, {kTestMaxMass, false},
               {std::nextafter(kTestMaxMass, 0.0f), true}, {2.0f, true}, {std::numeric_limits<float>::denorm_min(), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.m);
    recorder_.calls.clear();
    uint32_t b = WithPrimitives({{true, 1, 1.0f}});
    B(b)->bodyFlags = bd::kFlagCentreCached;
    Call(&vel_PSBody_SetMassValue, b, c.m);
    if (c.valid) {
      EXPECT_EQ(float(B(b)->mass), c.m);
      EXPECT_EQ(float(B(b)->inverseMass), 1.0f / c.m);
      EXPECT_EQ(B(b)->bodyFlags, 0u);  // cache cleared, not static
      ASSERT_EQ(recorder_.Names(), (std::vector<std::string>{"820D6A18", "slot12", "slot13"}));
      EXPECT_EQ(recorder_.calls[1].r[0], b);
      EXPECT_NE(recorder_.calls[1].r[1], 0u);
      EXPECT_NE(recorder_.calls[1].r[2], 0u);
      EXPECT_EQ(float(B(b)->linearVelocity[0]), 1.0f);
    } else {
      EXPECT_EQ(float(B(b)->mass), kTestMaxMass);
      EXPECT_EQ(float(B(b)->inverseMass), 0.0f);
      EXPECT_EQ(B(b)->bodyFlags, bd::kFlagCentreCached | bd::kFlagStatic);
      EXPECT_EQ(recorder_.Names(), (std::vector<std::string>{"820D6A18"}));
      for (auto& x : B(b)->inertiaLocal) EXPECT_EQ(float(x), 0.0f);
      for (auto& x : B(b)->invInertiaWorld) EXPECT_EQ(float(x), 0.0f);
      EXPECT_EQ(GetVec(B(b)->linearVelocity), Eigen::Vector3f::Zero());
      EXPECT_EQ(GetVec(B(b)->angularVelocity), Eigen::Vector3f::Zero());
    }
  }
}

TEST_F(MassTest, SetMassSharesByWeightSkippingTypeFiveInactiveAndShapeless) {
  uint32_t b = WithPrimitives({{true, 1, 1.0f}, {true, 5, 8.0f}, {false, 1, 8.0f}, {true, -1, 8.0f}, {true, 0, 3.0f}});
  Call(&vel_PSBody_SetMass, b, 8.0f);
  EXPECT_EQ(Assigned(b, 0), 2.0f);
  EXPECT_EQ(Assigned(b, 1), -1.0f);
  EXPECT_EQ(Assigned(b, 2), -1.0f);
  EXPECT_EQ(Assigned(b, 3), -1.0f);
  EXPECT_EQ(Assigned(b, 4), 6.0f);
  EXPECT_EQ(float(B(b)->mass), 8.0f);
}

TEST_F(MassTest, SetMassSplitsEvenlyWhenTheWeightsDoNotCount) {
  // Total weight at or below weightEpsilon: m / n over the counting ones.
  uint32_t b = WithPrimitives({{true, 1, 0.0f}, {true, 2, kTestWeightEpsilon}, {true, 5, 5.0f}});
  Call(&vel_PSBody_SetMass, b, 6.0f);
  EXPECT_EQ(Assigned(b, 0), 3.0f);
  EXPECT_EQ(Assigned(b, 1), 3.0f);
  EXPECT_EQ(Assigned(b, 2), -1.0f);
  // Above the epsilon the weights are used.
  uint32_t c = WithPrimitives({{true, 1, 0.0f}, {true, 2, std::nextafter(kTestWeightEpsilon, 1.0f)}});
  Call(&vel_PSBody_SetMass, c, 6.0f);
  EXPECT_EQ(Assigned(c, 0), 0.0f);
  EXPECT_EQ(Assigned(c, 1), 6.0f);
  // m = 0: zero shares, then immovable.
  uint32_t d = WithPrimitives({{true, 1, 1.0f}, {true, 1, 3.0f}});
  Call(&vel_PSBody_SetMass, d, 0.0f);
  EXPECT_EQ(Assigned(d, 0), 0.0f);
  EXPECT_EQ(Assigned(d, 1), 0.0f);
  EXPECT_EQ(float(B(d)->inverseMass), 0.0f);
  EXPECT_NE(B(d)->bodyFlags & bd::kFlagStatic, 0u);
}

TEST_F(MassTest, InitMassPropertiesUsesDynamicWeightsElseAll) {
  uint32_t b = WithPrimitives({{true, 1, 2.0f}, {true, 5, 8.0f}, {false, 1, 16.0f}, {true, -1, 32.0f}});
  Call(&vel_PSBody_InitMassProperties, b);
  EXPECT_EQ(float(B(b)->mass), 2.0f);
  EXPECT_EQ(Assigned(b, 0), -1.0f);
  uint32_t c = WithPrimitives({{true, 5, 8.0f}, {false, 1, 16.0f}});
  Call(&vel_PSBody_InitMassProperties, c);
  EXPECT_EQ(float(B(c)->mass), 24.0f);
  uint32_t d = WithPrimitives({});
  Call(&vel_PSBody_InitMassProperties, d);
  EXPECT_EQ(float(B(d)->mass), kTestMaxMass);
  EXPECT_EQ(float(B(d)->inverseMass), 0.0f);
}

TEST_F(MassTest, OwnerDrivenBodyStaysStaticUnlessItStaysDynamic) {
  for (uint32_t flags : {0u, bd::kFlagStaysDynamic}) {
    uint32_t b = WithPrimitives({{true, 1, 1.0f}});
    B(b)->bodyFlags = flags;
    B(b)->owner = Alloc(256);
    Store<uint32_t>(B(b)->owner + 228, 1);
    Call(&vel_PSBody_SetMassValue, b, 3.0f);
    EXPECT_EQ((B(b)->bodyFlags & bd::kFlagStatic) != 0, flags == 0);
  }
}

TEST_F(MassTest, SetCenterOfMassRebuildsThenComputesTheTensor) {
  uint32_t b = NewBody();
  Call(&vel_PSBody_SetCenterOfMass, b, Vec(1, -2, 3));
  EXPECT_EQ(GetVec(B(b)->localCenterOfMass), Eigen::Vector3f(1, -2, 3));
  EXPECT_NE(B(b)->bodyFlags & bd::kFlagExplicitCentre, 0u);
  EXPECT_EQ(recorder_.Names(), (std::vector<std::string>{"slot9", "slot13"}));
}

// invInertiaWorld = Rt I^-1 R with R the rotation rows: in Eigen's column
// convention (rows = Q^T) that is Q I^-1 Q^T.
TEST_F(MassTest, WorldInverseInertiaMatchesEigen) {
  std::mt19937 rng(9);
  std::normal_distribution<float> n;
  for (int i = 0; i < 500; ++i) {
    uint32_t b = NewBody();
    B(b)->bodyFlags = bd::kFlagCentreOfMassPose;
    Eigen::Quaternionf q(n(rng), n(rng), n(rng), n(rng));
    q.normalize();
    Eigen::Matrix3f qm = q.toRotationMatrix();
    SetRows(B(b)->transform, qm.transpose());
    Eigen::Matrix3f local = Eigen::Vector3f(1.0f + std::abs(n(rng)), 0.5f, 2.0f).asDiagonal();
    Set33(B(b)->invInertiaLocal, local);
    Call(&vel_PSBody_UpdateWorldInertia, b);
    Eigen::Matrix3f expected = qm * local * qm.transpose();
    EXPECT_LT((Get33(B(b)->invInertiaWorld) - expected).cwiseAbs().maxCoeff(), 1e-5f);
  }
  uint32_t b = NewBody();
  B(b)->bodyFlags = 0;
  for (auto& x : B(b)->invInertiaLocal) x = 3.0f;
  for (auto& x : B(b)->invInertiaWorld) x = 7.0f;
  Call(&vel_PSBody_UpdateWorldInertia, b);
  for (auto& x : B(b)->invInertiaWorld) EXPECT_EQ(float(x), 7.0f);
}

}  // namespace
}  // namespace tavel::test
