// Deterministic replay: a few bodies under gravity stepped 200 times through
// the fixed step (bounds and integration passes built here; islands,
// contacts and the post-step of other layers as doubles) give bit-identical
// body records on a second run.
#include <cstring>
#include <vector>

#include "base/thread_data.h"
#include "body_fixture.h"
#include "physics/bodies/body_head.h"
#include "physics/bodies/body_object_ops.h"
#include "physics/world/world_step.h"

namespace tavel::test {
namespace {

namespace pw = vel::physics::world;

void ReplayPostStep(PPCContext& ctx, uint8_t* base) {
  vel::guest::Call(&vel_PSBody_ClearForceAccumulators, ctx, base, ctx.r3.u32);
}
void ReplayNothing(PPCContext&, uint8_t*) {}
// The primitive set's box: no active primitive, so the fallback point.
void ReplayWorldBounds(PPCContext& ctx, uint8_t* base) {
  for (uint32_t i = 0; i < 3; ++i) {
    const float p = kiln::memory::Load<float>(base, ctx.r6.u32 + 4 * i);
    kiln::memory::Store<float>(base, ctx.r4.u32 + 4 * i, p);
    kiln::memory::Store<float>(base, ctx.r5.u32 + 4 * i, p);
  }
}

class ReplayTest : public BodyTest {
 protected:
  void SetUp() override {
    BodyTest::SetUp();
    for (uint32_t a : {pw::kResetIslands, pw::kContactPass, pw::kBuildIslands, pw::kSolveIslands, bd::kUpdateKeyPoint,
                       bd::kClearPrimitiveMarks}) {
      Double(a, &ReplayNothing);
    }
    Double(0x82219568u, &ReplayPostStep);
    Double(bd::kWorldBounds, &ReplayWorldBounds);
    Store<float>(pw::kEngineTimeScale, 1.0f);
    Store<uint8_t>(pw::kParallelSwitch, 0);
    auto* t = vel::base::Rec<MTStaticThreadData>(base(), vel::base::ThreadData(ctx(), base()));
    t->scratchBase = Alloc(4096);
    t->scratchCapacity = 4096;
    t->scratchUsed = 0;
  }
  std::vector<std::vector<uint8_t>> RunScene() {
    std::vector<uint32_t> bodies;
    for (int i = 0; i < 4; ++i) {
      uint32_t b = NewBody();
      B(b)->table = bd::kBodyClass;
      B(b)->object.table = bd::kBodyObjectClass;
      B(b)->object.timeFactor = 1.0f;
      B(b)->mass = 2.0f + float(i);
      B(b)->inverseMass = 1.0f / (2.0f + float(i));
      Set33(B(b)->invInertiaWorld, Eigen::Vector3f(0.5f, 0.25f, 0.125f).asDiagonal().toDenseMatrix());
      SetVec(B(b)->params.gravity, {0, -9.81f, 0});
      SetVec(B(b)->pendingTorque, {0.1f * float(i), 0.2f, -0.3f});
      SetVec(B(b)->angularVelocity, {0.3f * float(i), -1.1f, 0.7f});
      B(b)->linearDampingFactor = 0.999f;
      B(b)->angularDampingFactor = 0.995f;
      B(b)->restDelay = 1e9f;
      for (int k = 0; k < 3; ++k) B(b)->transform[12 + k] = float(i * 3 + k);
      bodies.push_back(b);
    }
    uint32_t list = Alloc(16);
    for (int i = 0; i < 4; ++i) Store<uint32_t>(list + 4 * i, bodies[i] + 776);
    auto* w = vel::base::Rec<PhysicsWorld>(base(), pw::kWorld);
    w->objectList = pw::kWorld + 108;
    w->stepSoftList = pw::kWorld + 12;
    w->flags = 0;
    w->objects.data = list;
    w->objects.count = 4;
    for (int s = 0; s < 200; ++s) Call(&vel_PhysicsWorld_Step, 1.0f / 60.0f);
    std::vector<std::vector<uint8_t>> out;
    for (uint32_t b : bodies) {
      const uint8_t* p = base() + b;
      out.emplace_back(p, p + 1064);
    }
    return out;
  }
};

TEST_F(ReplayTest, TwoRunsGiveBitIdenticalBodies) {
  auto first = RunScene();
  auto second = RunScene();
  ASSERT_EQ(first.size(), second.size());
  for (size_t i = 0; i < first.size(); ++i) {
    // The records differ only in their own addresses: the inline array storage pointers.
    auto a = first[i], b = second[i];
    for (uint32_t at : {392u + 20u, 656u + 20u}) {
      std::memset(a.data() + at, 0, 4);
      std::memset(b.data() + at, 0, 4);
    }
    EXPECT_EQ(a, b) << "body " << i;
  }
  // The bodies did fall and spin.
  EXPECT_LT(Load<float>(Load<uint32_t>(Load<uint32_t>(pw::kWorld + 108 + 20)) - 776 + 72), -50.0f);
}

}  // namespace
}  // namespace tavel::test
