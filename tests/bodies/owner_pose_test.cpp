// The body's pose towards its owner: interpolation against Eigen's slerp and
// lerp, the tracked bone point, placing from the owner, and a body without
// an owner (nothing happens).
#include <random>

#include "body_fixture.h"
#include "physics/bodies/body_owner_pose.h"
#include "physics/bodies/role_constants.h"

namespace tavel::test {
namespace {

// The engine's slerp (not built here) as a double: Eigen's.
void OwnerPoseSlerp(PPCContext& ctx, uint8_t* base) {
  auto q = [&](uint32_t a) {
    return Eigen::Quaternionf(kiln::memory::Load<float>(base, a + 12), kiln::memory::Load<float>(base, a),
                              kiln::memory::Load<float>(base, a + 4), kiln::memory::Load<float>(base, a + 8));
  };
  Eigen::Quaternionf r = q(ctx.r3.u32).slerp(float(ctx.f1), q(ctx.r5.u32));
  const float out[4] = {r.x(), r.y(), r.z(), r.w()};
  for (uint32_t i = 0; i < 4; ++i) kiln::memory::Store<float>(base, ctx.r4.u32 + 4 * i, out[i]);
}

class OwnerPoseTest : public BodyTest {
 protected:
  void SetUp() override {
    BodyTest::SetUp();
    MakeManager();
    Double(bd::kSlerp, &OwnerPoseSlerp);
  }
  // An owner game object with unit scale factors and no children.
  uint32_t Owner() {
    uint32_t g = Alloc(512);
    for (uint32_t i = 0; i < 3; ++i) Store<float>(g + 252 + 4 * i, 1.0f);
    for (uint32_t i = 0; i < 4; ++i) Store<float>(g + 32 + 20 * i, 1.0f);  // identity world matrix
    for (uint32_t i = 0; i < 4; ++i) Store<float>(g + 96 + 20 * i, 1.0f);
    Store<uint8_t>(g + 0xB0, 0xFF);  // not on a bone: its world matrix follows its own
    return g;
  }
  static void SetQuat(vel::be<float> (&f)[4], const Eigen::Quaternionf& q) {
    f[0] = q.x();
    f[1] = q.y();
    f[2] = q.z();
    f[3] = q.w();
  }
  Eigen::Matrix4f OwnerLocal(uint32_t g) {
    Eigen::Matrix4f m;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) m(r, c) = Load<float>(g + 96 + 16 * r + 4 * c);
    return m;
  }
};

TEST_F(OwnerPoseTest, InterpolationMatchesSlerpAndLerp) {
  std::mt19937 rng(17);
  std::normal_distribution<float> n;
  for (int i = 0; i < 300; ++i) {
    const bool atCentre = i % 2 == 1;
    const float t = i == 0 ? 0.0f : i == 2 ? 1.0f : std::uniform_real_distribution<float>(0, 1)(rng);
    uint32_t b = NewBody(), g = Owner();
    B(b)->object.owner = g;
    B(b)->bodyFlags = atCentre ? bd::kFlagCentreOfMassPose : 0;
    Eigen::Quaternionf q0(n(rng), n(rng), n(rng), n(rng)), q1(n(rng), n(rng), n(rng), n(rng));
    q0.normalize();
    q1.normalize();
    SetQuat(B(b)->previousRotation, q0);
    SetQuat(B(b)->objectRotation, q1);
    Eigen::Vector3f p0(n(rng), n(rng), n(rng)), p1(n(rng), n(rng), n(rng)), c(n(rng), n(rng), n(rng));
    SetVec(B(b)->previousPosition, p0);
    SetRows(B(b)->transform, q1.toRotationMatrix().transpose());
    for (int k = 0; k < 3; ++k) {
      B(b)->objectTransform[12 + k] = p1[k];
      B(b)->transform[12 + k] = p1[k] + 1.0f;
    }
    SetVec(B(b)->localCenterOfMass, c);
    Call(&vel_PSBody_Interpolate, b, t, 0.0f);
    Eigen::Matrix4f m = OwnerLocal(g);
    Eigen::Matrix3f rows = q0.slerp(t, q1).toRotationMatrix().transpose();
    EXPECT_LT((m.topLeftCorner<3, 3>() - rows).cwiseAbs().maxCoeff(), 1e-5f);
    Eigen::Vector3f current = atCentre ? Eigen::Vector3f(p1 + Eigen::Vector3f::Ones()) : p1;
    Eigen::Vector3f expected = p0 * (1 - t) + current * t;
    if (atCentre) expected -= (c.transpose() * q1.toRotationMatrix().transpose()).transpose();
    EXPECT_LT((m.block<1, 3>(3, 0).transpose() - expected).cwiseAbs().maxCoeff(), 1e-5f) << t;
    EXPECT_EQ(m(3, 3), 1.0f);
  }
}

TEST_F(OwnerPoseTest, BodyWithoutOwnerDoesNothing) {
  uint32_t b = NewBody();
  B(b)->attachBone = 3;
  SetVec(B(b)->previousPosition, {1, 2, 3});
  std::vector<uint8_t> before(base() + b, base() + b + 1064);
  Call(&vel_PSBody_Interpolate, b, 0.5f, 0.1f);
  Call(&vel_PSBody_TrackAttachBone, b, 0.1f);
  Call(&vel_PSBody_PlaceAtOwner, b);
  Call(&vel_PSBody_SetOrientationFromOwner, b, 1u);
  EXPECT_EQ(std::vector<uint8_t>(base() + b, base() + b + 1064), before);
}

// The bone point: velocity (v + (p - p_old) / T) x blend; with T = 0 the
// velocity is kept and the point still recorded; bone 255 tracks nothing.
TEST_F(OwnerPoseTest, TrackAttachBone) {
  uint32_t g = Owner();
  uint32_t skeleton = Alloc(64), bones = Alloc(144 * 4);
  Store<uint32_t>(g + 340, skeleton);
  Store<uint32_t>(skeleton + 40, bones);
  for (uint32_t i = 0; i < 3; ++i) Store<float>(bones + 144 * 2 + 48 + 4 * i, 1.0f + float(i));
  struct Case {
    int32_t bone;
    float T;
    Eigen::Vector3f point, velocity;
  } cases[] = {
      {2, 0.5f, {1, 2, 3}, {(0.5f + (1 - 0) * 2) * 0.5f, (0 + (2 - 1) * 2) * 0.5f, (0 + (3 - 1) * 2) * 0.5f}},
      {2, 0.0f, {1, 2, 3}, {0.5f, 0, 0}},
      {255, 0.5f, {0, 1, 1}, {0.5f, 0, 0}},
  };
  for (const auto& c : cases) {
    uint32_t b = NewBody();
    B(b)->object.owner = g;
    B(b)->attachBone = c.bone;
    SetVec(B(b)->attachPoint, {0, 1, 1});
    SetVec(B(b)->attachVelocity, {0.5f, 0, 0});
    Call(&vel_PSBody_TrackAttachBone, b, c.T);
    EXPECT_EQ(GetVec(B(b)->attachPoint), c.point) << c.bone << " " << c.T;
    EXPECT_EQ(GetVec(B(b)->attachVelocity), c.velocity) << c.bone << " " << c.T;
  }
  static_assert(bd::role::kAttachVelocityBlend == 0.5f);
}

TEST_F(OwnerPoseTest, OrientationAndScaleFromOwner) {
  uint32_t b = NewBody(), g = Owner();
  B(b)->object.owner = g;
  Store<float>(g + 32, 2.0f);  // X row of length 2
  Call(&vel_PSBody_SetOrientationFromOwner, b, 1u);
  EXPECT_EQ(float(B(b)->axisScale[2]), 2.0f);
  EXPECT_EQ(float(B(b)->axisScale[0]), 1.0f);
  EXPECT_NE(B(b)->bodyFlags & bd::kFlagScaled, 0u);
  EXPECT_EQ(float(B(b)->transform[0]), 2.0f);
  EXPECT_NEAR(float(B(b)->objectRotation[3]), 1.0f, 1e-6f);
  EXPECT_EQ(float(B(b)->previousRotation[3]), float(B(b)->objectRotation[3]));
  Store<float>(g + 32, 1.0005f);  // inside the unit band
  Call(&vel_PSBody_SetOrientationFromOwner, b, 0u);
  EXPECT_EQ(B(b)->bodyFlags & bd::kFlagScaled, 0u);
  // Position: the owner's translation, the transform at the centre of mass.
  for (uint32_t i = 0; i < 3; ++i) Store<float>(g + 80 + 4 * i, 5.0f + float(i));
  SetVec(B(b)->localCenterOfMass, {1, 0, 0});
  B(b)->bodyFlags = bd::kFlagCentreOfMassPose;
  Store<float>(g + 32, 1.0f);
  Call(&vel_PSBody_SetOrientationFromOwner, b, 0u);
  Call(&vel_PSBody_PlaceAtOwner, b);
  EXPECT_EQ(GetVec(B(b)->previousPosition), Eigen::Vector3f(6, 6, 7));
  EXPECT_EQ(float(B(b)->objectTransform[12]), 5.0f);
}

}  // namespace
}  // namespace tavel::test
