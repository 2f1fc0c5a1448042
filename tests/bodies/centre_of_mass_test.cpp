// Centre of mass and inertia from primitives: weighted translations plus the
// unweighted rotated centres, cached and explicit centres, and the summed
// inertia of a box and a sphere with the parallel-axis term against Eigen
// (the shape routines as doubles computing the textbook tensors).
#include <bit>
#include <map>

#include "body_fixture.h"
#include "physics/bodies/centre_of_mass.h"
#include "physics/collision/shape_records.h"
#include "physics/pair_collision/primitive.h"

namespace tavel::test {
namespace {

using vel::physics::PSColPrim;

// Shape address -> its textbook unit-mass tensor about its centre.
inline std::map<uint32_t, Eigen::Matrix3f> g_unit_tensors;

// The shape inertia routine's contract: the shape's tensor for mass m about
// the offset point d, I(m) + m (|d|^2 1 - d d^T).
void TextbookInertia(PPCContext& ctx, uint8_t* base) {
  const float m = float(ctx.f1);
  Eigen::Vector3f d;
  for (uint32_t i = 0; i < 3; ++i) d[i] = kiln::memory::Load<float>(base, ctx.r6.u32 + 4 * i);
  Eigen::Matrix3f t = g_unit_tensors.at(ctx.r3.u32) * m + m * (d.squaredNorm() * Eigen::Matrix3f::Identity() - d * d.transpose());
  for (uint32_t i = 0; i < 9; ++i) kiln::memory::Store<float>(base, ctx.r4.u32 + 4 * i, t(i / 3, i % 3));
}

class CentreOfMassTest : public BodyTest {
 protected:
  void SetUp() override {
    BodyTest::SetUp();
    g_unit_tensors.clear();
    for (uint32_t a : bd::kShapeInertia) Double(a, &TextbookInertia);
    recorder_.slot_effects[12] = [](PPCContext& c, uint8_t* m) { vel_PSBody_GetCenterOfMass(c, m); };
  }
  struct Prim {
    bool active;
    int type;  // -1: no shape
    float share;
    Eigen::Vector3f bone1, bone2, local, rotated;
  };
  uint32_t WithPrims(const std::vector<Prim>& prims, float mass) {
    uint32_t b = NewBody();
    uint32_t array = Alloc(236 * uint32_t(prims.size()));
    for (uint32_t i = 0; i < prims.size(); ++i) {
      const Prim& p = prims[i];
      auto* c = vel::base::Rec<PSColPrim>(base(), array + 236 * i);
      c->flags = p.active ? 1u : 0u;
      if (p.type >= 0) {
        c->shape = Alloc(0x50);
        vel::base::Rec<PSShape>(base(), c->shape)->type = uint32_t(p.type);
      }
      c->bone = Alloc(144);
      for (uint32_t k = 0; k < 3; ++k) {
        Store<float>(c->bone + 48 + 4 * k, p.bone1[k]);
        Store<float>(c->bone + 112 + 4 * k, p.bone2[k]);
        c->localMatrix[3][k] = p.local[k];
        c->rotatedCentre[k] = p.rotated[k];
      }
      c->assignedMass = p.share;
    }
    B(b)->primitives.primitives = array;
    B(b)->primitives.primitiveCount = uint32_t(prims.size());
    B(b)->mass = mass;
    return b;
  }
  PSColPrim* P(uint32_t b, uint32_t i) { return vel::base::Rec<PSColPrim>(base(), B(b)->primitives.primitives + 236 * i); }
};

TEST_F(CentreOfMassTest, WeightedTranslationsPlusUnweightedRotatedCentres) {
  uint32_t b = WithPrims({{true, 2, 1.0f, {1, 0, 0}, {9, 9, 9}, {0, 2, 0}, {0, 0, 0.5f}},
                          {true, 0, 3.0f, {0, 4, 0}, {9, 9, 9}, {2, 0, 0}, {0.25f, 0, 0}},
                          {false, 2, 5.0f, {7, 7, 7}, {}, {7, 7, 7}, {7, 7, 7}},
                          {true, 5, 5.0f, {7, 7, 7}, {}, {7, 7, 7}, {7, 7, 7}},
                          {true, -1, 5.0f, {7, 7, 7}, {}, {7, 7, 7}, {7, 7, 7}}},
                         4.0f);
  SetRows(B(b)->transform, Eigen::AngleAxisf(0.5f, Eigen::Vector3f::UnitZ()).toRotationMatrix().transpose());
  for (int k = 0; k < 3; ++k) B(b)->transform[12 + k] = 10.0f * float(k + 1);
  uint32_t world = Vec(0, 0, 0), local = Vec(0, 0, 0);
  Call(&vel_PSBody_ComputeCenterOfMass, b, world, local);
  Eigen::Vector3f expected = 0.25f * Eigen::Vector3f(1, 2, 0) + 0.75f * Eigen::Vector3f(2, 4, 0) + Eigen::Vector3f(0.25f, 0, 0.5f);
  Eigen::Vector3f l(Load<float>(local), Load<float>(local + 4), Load<float>(local + 8));
  EXPECT_LT((l - expected).cwiseAbs().maxCoeff(), 1e-6f);
  EXPECT_NE(B(b)->bodyFlags & bd::kFlagCentreCached, 0u);
  Eigen::Vector3f w(Load<float>(world), Load<float>(world + 4), Load<float>(world + 8));
  Eigen::Vector3f ew = (expected.transpose() * Rows(B(b)->transform)).transpose() + Eigen::Vector3f(10, 20, 30);
  EXPECT_LT((w - ew).cwiseAbs().maxCoeff(), 1e-5f);
  // Cached: the primitives are not read again.
  P(b, 0)->assignedMass = 100.0f;
  Call(&vel_PSBody_ComputeCenterOfMass, b, world, local);
  EXPECT_LT((GetVec(B(b)->localCenterOfMass) - expected).cwiseAbs().maxCoeff(), 1e-6f);
  // Explicit: the stored centre.
  B(b)->bodyFlags = bd::kFlagExplicitCentre;
  SetVec(B(b)->localCenterOfMass, {5, 6, 7});
  Call(&vel_PSBody_ComputeCenterOfMass, b, world, local);
  EXPECT_EQ(Load<float>(local + 8), 7.0f);
}

// A box (type 2) and a sphere (type 0) beside a shapeless (type 4) primitive:
// the sum of their tensors about the common centre of mass (parallel axis),
// and its inverse.
TEST_F(CentreOfMassTest, SummedInertiaOfBoxAndSphereMatchesEigen) {
  uint32_t b = WithPrims({{true, 2, 2.0f, {0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 0, 0}},
                          {true, 0, 6.0f, {0, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 0.5f}},
                          {true, -1, 9.0f, {0, 0, 0}, {}, {5, 5, 5}, {}}},
                         8.0f);
  B(b)->table = table_;
  B(b)->bodyFlags = bd::kFlagCentreOfMassPose;
  const Eigen::Vector3f h(0.5f, 1.0f, 1.5f);
  g_unit_tensors[P(b, 0)->shape] = (Eigen::Vector3f(h.y() * h.y() + h.z() * h.z(), h.x() * h.x() + h.z() * h.z(),
                                                    h.x() * h.x() + h.y() * h.y()) / 3.0f).asDiagonal();
  g_unit_tensors[P(b, 1)->shape] = Eigen::Matrix3f::Identity() * (0.4f * 0.75f * 0.75f);
  Call(&vel_PSBody_ComputeInertiaTensor, b);
  // Centre of mass: shares 2 and 6 of 8 (the shapeless primitive counts for nothing).
  Eigen::Vector3f c = 0.25f * Eigen::Vector3f(1, 0, 0) + 0.75f * Eigen::Vector3f(-1, 0, 0) + Eigen::Vector3f(0, 0, 0.5f);
  auto shifted = [&](const Eigen::Matrix3f& unit, float m, const Eigen::Vector3f& centre) {
    Eigen::Vector3f d = c - centre;
    return Eigen::Matrix3f(unit * m + m * (d.squaredNorm() * Eigen::Matrix3f::Identity() - d * d.transpose()));
  };
  Eigen::Matrix3f expected = shifted(g_unit_tensors[P(b, 0)->shape], 2.0f, {1, 0, 0}) +
                             shifted(g_unit_tensors[P(b, 1)->shape], 6.0f, {-1, 1, 0.5f});
  EXPECT_LT((Get33(B(b)->inertiaLocal) - expected).cwiseAbs().maxCoeff(), 1e-4f);
  EXPECT_LT((Get33(B(b)->invInertiaLocal) - expected.inverse()).cwiseAbs().maxCoeff(), 1e-4f);
  // Without the prepared bit: all three tensors zero.
  B(b)->bodyFlags = 0;
  for (auto& x : B(b)->invInertiaWorld) x = 3.0f;
  Call(&vel_PSBody_ComputeInertiaTensor, b);
  for (auto& x : B(b)->inertiaLocal) EXPECT_EQ(float(x), 0.0f);
  for (auto& x : B(b)->invInertiaWorld) EXPECT_EQ(float(x), 0.0f);
}

TEST_F(CentreOfMassTest, BoneBodyUsesItsFirstPrimitiveAboutItsOrigin) {
  uint32_t b = WithPrims({{true, 1, 2.0f, {}, {}, {3, 3, 3}, {}}, {true, 2, 5.0f, {}, {}, {}, {}}}, 7.0f);
  B(b)->table = table_;
  recorder_.slot_effects[12] = [](PPCContext& c, uint8_t* m) { vel_PSRagdollBody_GetCenterOfMass(c, m); };
  B(b)->bodyFlags = bd::kFlagCentreOfMassPose;
  SetVec(B(b)->localCenterOfMass, {1, 1, 1});
  g_unit_tensors[P(b, 0)->shape] = Eigen::Vector3f(1, 2, 3).asDiagonal();
  Call(&vel_PSRagdollBody_ComputeInertiaTensor, b);
  EXPECT_EQ(GetVec(B(b)->localCenterOfMass), Eigen::Vector3f::Zero());
  EXPECT_EQ(Get33(B(b)->inertiaLocal), Eigen::Matrix3f(Eigen::Vector3f(2, 4, 6).asDiagonal()));
}

}  // namespace
}  // namespace tavel::test
