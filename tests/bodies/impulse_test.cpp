// Impulses on a body: m dv = J and I dw = (r x J) times the torque factor.
#include <random>

#include "body_fixture.h"

namespace tavel::test {
namespace {

class ImpulseTest : public BodyTest {
 protected:
  void Apply(uint32_t b, const Eigen::Vector3f& j, const Eigen::Vector3f& r) {
    Call(&vel_PSBody_ApplyImpulseAtPoint, b, Vec(j.x(), j.y(), j.z()), Vec(r.x(), r.y(), r.z()));
  }
};

TEST_F(ImpulseTest, ChangesMomentumByJAndAngularMomentumByRCrossJ) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  for (int i = 0; i < 2000; ++i) {
    uint32_t b = NewBody();
    float m = 0.5f + std::abs(u(rng)) * 5.0f;
    B(b)->mass = m;
    B(b)->inverseMass = 1.0f / m;
    Eigen::Matrix3f a;
    a << u(rng), u(rng), u(rng), u(rng), u(rng), u(rng), u(rng), u(rng), u(rng);
    Eigen::Matrix3f inertia = a * a.transpose() + Eigen::Matrix3f::Identity();  // symmetric positive definite
    Set33(B(b)->invInertiaWorld, inertia.inverse());
    Eigen::Vector3f v0(u(rng), u(rng), u(rng)), w0(u(rng), u(rng), u(rng)), j(u(rng), u(rng), u(rng)),
        r(u(rng), u(rng), u(rng));
    SetVec(B(b)->linearVelocity, v0);
    SetVec(B(b)->angularVelocity, w0);
    Apply(b, j, r);
    Eigen::Vector3f dp = m * (GetVec(B(b)->linearVelocity) - v0);
    Eigen::Vector3f dl = inertia * (GetVec(B(b)->angularVelocity) - w0);
    EXPECT_LT((dp - j).norm(), 1e-4f * (1.0f + j.norm()));
    EXPECT_LT((dl - r.cross(j)).norm(), 2e-3f * (1.0f + r.cross(j).norm()));
  }
}

TEST_F(ImpulseTest, EdgeCases) {
  struct Case {
    const char* name;
    float inverseMass, torqueFactor, inertiaScale;
    Eigen::Vector3f r;
    Eigen::Vector3f v, w;
  } cases[] = {
      {"through the centre", 0.5f, 1.0f, 1.0f, {0, 0, 0}, {1, 0, 0}, {0, 0, 0}},
      {"no torque factor", 0.5f, 0.0f, 1.0f, {0, 1, 0}, {1, 0, 0}, {0, 0, 0}},
      {"static body", 0.0f, 1.0f, 0.0f, {0, 1, 0}, {0, 0, 0}, {0, 0, 0}},
      {"off centre", 0.5f, 2.0f, 1.0f, {0, 1, 0}, {1, 0, 0}, {0, 0, -4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t b = NewBody();
    B(b)->inverseMass = c.inverseMass;
    B(b)->impulseTorqueFactor = c.torqueFactor;
    Set33(B(b)->invInertiaWorld, Eigen::Matrix3f::Identity() * c.inertiaScale);
    Apply(b, {2, 0, 0}, c.r);
    EXPECT_EQ(GetVec(B(b)->linearVelocity), c.v);
    EXPECT_EQ(GetVec(B(b)->angularVelocity), c.w);
    EXPECT_EQ(B(b)->activationState, 0);
  }
}

}  // namespace
}  // namespace tavel::test
