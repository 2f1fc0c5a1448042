// The world update (accumulator, step budget, interpolation factor, pause
// bits, request-cache ageing), the interpolation's slot calls, the fixed
// step's pass sequence on both paths and the single-object step.
#include <limits>

#include "body_fixture.h"
#include "physics/world/world_lifetime.h"
#include "physics/world/world_step.h"

namespace tavel::test {
namespace {

namespace pw = vel::physics::world;

template <uint32_t... A>
void DoubleAll(GuestTest* t, std::integer_sequence<uint32_t, A...>) {
  (kiln::runtime::SetFunction(A, &RecordRoutine<A>), ...);
  (void)t;
}

using StepPasses = std::integer_sequence<uint32_t, pw::kPrepareStep, pw::kPrepareObjectStep, pw::kReleaseStepScratch,
                                         pw::kWindUpdateAll, pw::kFrameSoftBodies, pw::kResetIslands,
                                         pw::kUpdateBounds, pw::kContactPass, pw::kBuildIslands,
                                         pw::kCollectObjectContacts, pw::kSolveIslands, pw::kSolveBodyIsland,
                                         pw::kIntegrateObjects, pw::kBoundsPhase, pw::kContactScratchAlloc,
                                         pw::kContactPhase, pw::kContactScratchFree, pw::kCollidePairs,
                                         pw::kIslandPhase, pw::kIntegratePhase, pw::kRequestNodeRelease>;

class WorldStepTest : public BodyTest {
 protected:
  void SetUp() override {
    BodyTest::SetUp();
    MakeManager();
    DoubleAll(this, StepPasses{});
    Store<float>(pw::kEngineTimeScale, 1.0f);
    SetK(pw::kDefaultFixedStep - kConstantPool, 0.5f);
    W()->fixedStep = 0.5f;
    W()->maxSubSteps = 6;
    W()->objectList = pw::kWorld + 108;
    W()->stepSoftList = pw::kWorld + 12;
    W()->requestBuckets.data = Alloc(4 * 2383);
    W()->requestBuckets.count = 2383;
    Store<uint8_t>(pw::kParallelSwitch, 0);
  }
  PhysicsWorld* W() { return vel::base::Rec<PhysicsWorld>(base(), pw::kWorld); }
  std::vector<uint32_t> Order() {
    std::vector<uint32_t> out;
    for (const auto& c : recorder_.calls) out.push_back(c.target);
    return out;
  }
  // Objects in `objects` whose slot 17 answers `active`.
  void AddObjects(uint32_t n) {
    uint32_t list = Alloc(4 * n + 4);
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t o = Alloc(152);
      Store<uint32_t>(o, table_);
      Store<uint32_t>(list + 4 * i, o);
    }
    W()->objects.data = list;
    W()->objects.count = n;
    recorder_.slot_effects[17] = [](PPCContext& c, uint8_t*) { c.r3.u64 = 0; };  // inactive unless a test says
  }
};

// (accumulator before, frame time, steps, accumulator after, sub-steps, factor)
TEST_F(WorldStepTest, UpdateTable) {
  AddObjects(1);
  recorder_.slot_effects[17] = [](PPCContext& c, uint8_t*) { c.r3.u64 = 1; };
  struct Case {
    const char* name;
    float before, frame;
    uint32_t steps;
    float after;
    uint32_t sub;
    float factor;
  } cases[] = {
      {"equal to the step: none, factor 1", 0.0f, 0.5f, 0, 0.5f, 1, 1.0f},
      {"just above one step", 0.25f, 0.5f, 1, 0.25f, 1, 0.5f},
      {"eight steps: six run, two kept", 0.0f, 4.0f, 6, 1.0f, 6, 2.0f},
      {"nothing due", 0.0f, 0.125f, 0, 0.125f, 0, 0.25f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_.calls.clear();
    W()->timeAccumulator = c.before;
    W()->stepCount = 10;
    Call(&vel_PhysicsWorld_Update, double(c.frame));
    EXPECT_EQ(recorder_.To(pw::kResetIslands).size(), c.steps);
    EXPECT_EQ(float(W()->timeAccumulator), c.after);
    EXPECT_EQ(W()->subStepsThisFrame, c.sub);
    EXPECT_EQ(W()->stepCount, 10 + c.steps);
    auto interpolate = recorder_.To(6, true);
    ASSERT_EQ(interpolate.size(), 1u);
    EXPECT_EQ(interpolate[0].f[0], double(c.factor));
    EXPECT_EQ(interpolate[0].f[1], double(c.frame));
    EXPECT_EQ(W()->flags & pw::kFlagUpdating, 0u);
  }
}

TEST_F(WorldStepTest, UpdateOrderAndTimeScale) {
  AddObjects(1);
  Store<float>(pw::kEngineTimeScale, 0.5f);  // engine time runs at half speed: a frame counts double
  Call(&vel_PhysicsWorld_Update, 0.375);
  EXPECT_EQ(float(W()->timeAccumulator), 0.25f);  // one step of 0.5 run from 0.75
  auto order = Order();
  std::vector<uint32_t> expected{pw::kPrepareStep, pw::kWindUpdateAll, pw::kResetIslands, pw::kUpdateBounds,
                                 pw::kContactPass, pw::kBuildIslands, pw::kSolveIslands, pw::kIntegrateObjects,
                                 17, 4, pw::kFrameSoftBodies, pw::kReleaseStepScratch};
  EXPECT_EQ(order, expected);
  EXPECT_EQ(recorder_.To(pw::kWindUpdateAll)[0].r[0], pw::kWorld + 1652);
  EXPECT_EQ(recorder_.To(pw::kReleaseStepScratch)[0].r[1], 0u);
}

TEST_F(WorldStepTest, PausedUpdateChangesNothingAndSoftPauseSkipsOnlyTheSoftPass) {
  AddObjects(1);
  W()->flags = pw::kFlagPaused;
  W()->timeAccumulator = 0.25f;
  W()->requestSweepCursor = 7;
  Call(&vel_PhysicsWorld_Update, 4.0);
  EXPECT_TRUE(recorder_.calls.empty());
  EXPECT_EQ(float(W()->timeAccumulator), 0.25f);
  EXPECT_EQ(W()->requestSweepCursor, 7u);
  EXPECT_EQ(W()->subStepsThisFrame, 0u);
  W()->flags = pw::kFlagSoftPaused;
  Call(&vel_PhysicsWorld_Update, 0.125);
  EXPECT_EQ(recorder_.To(pw::kFrameSoftBodies).size(), 0u);
  EXPECT_EQ(recorder_.To(4, true).size(), 1u);
  EXPECT_EQ(W()->flags, pw::kFlagSoftPaused);
}

// 100 buckets per update, wrapping 2382 -> 0; a node 150 frames old stays,
// one 151 frames old is released and unlinked.
TEST_F(WorldStepTest, RequestCacheAgeing) {
  Store<uint32_t>(pw::kEngineFrameCount, 1000);
  W()->requestSweepCursor = 2382;
  uint32_t nodes[3];
  for (auto& n : nodes) n = Alloc(292);
  Store<uint32_t>(nodes[0] + 288, 850);  // 150 old: kept
  Store<uint32_t>(nodes[1] + 288, 849);  // 151: released
  Store<uint32_t>(nodes[2] + 288, 1001);  // used after now (wrapped difference): released
  Store<uint32_t>(nodes[0] + 284, nodes[1]);
  Store<uint32_t>(nodes[1] + 284, nodes[2]);
  Store<uint32_t>(W()->requestBuckets.data + 4 * 2382, nodes[0]);
  uint32_t other = Alloc(292);
  Store<uint32_t>(other + 288, 0);
  Store<uint32_t>(W()->requestBuckets.data + 4 * 99, other);  // the 100th bucket after the wrap: not reached
  Call(&vel_PhysicsWorld_Update, 0.0);
  EXPECT_EQ(W()->requestSweepCursor, 99u);
  auto released = recorder_.To(pw::kRequestNodeRelease);
  ASSERT_EQ(released.size(), 2u);
  EXPECT_EQ(released[0].r[0], nodes[1]);
  EXPECT_EQ(released[1].r[0], nodes[2]);
  EXPECT_EQ(Load<uint32_t>(W()->requestBuckets.data + 4 * 2382), nodes[0]);
  EXPECT_EQ(Load<uint32_t>(nodes[0] + 284), 0u);
  EXPECT_EQ(Load<uint32_t>(W()->requestBuckets.data + 4 * 99), other);
}

TEST_F(WorldStepTest, InterpolateAsksEveryObjectAndUpdatesEachAfterwards) {
  AddObjects(3);
  uint32_t second = Load<uint32_t>(W()->objects.data + 4);
  recorder_.slot_effects[17] = [second](PPCContext& c, uint8_t*) { c.r3.u64 = c.r3.u32 == second ? 0x100 : 1; };
  Call(&vel_PhysicsWorld_Interpolate, 0.25f, 0.0625f);
  EXPECT_EQ(Order(), (std::vector<uint32_t>{17, 6, 4, 17, 4, 17, 6, 4}));  // byte result: 0x100 is inactive
  EXPECT_EQ(recorder_.To(6, true)[0].f[0], 0.25);
  EXPECT_EQ(recorder_.To(6, true)[0].f[1], 0.0625);
}

TEST_F(WorldStepTest, StepRunsNothingWithoutObjectsAndEveryPassWithSoftBodiesOnly) {
  Call(&vel_PhysicsWorld_Step, 0.5f);
  EXPECT_TRUE(recorder_.calls.empty());
  W()->stepSoft.count = 2;
  Call(&vel_PhysicsWorld_Step, 0.5f);
  EXPECT_EQ(Order(), (std::vector<uint32_t>{pw::kResetIslands, pw::kUpdateBounds, pw::kContactPass, pw::kBuildIslands,
                                            pw::kSolveIslands, pw::kIntegrateObjects}));
  EXPECT_EQ(recorder_.calls[0].r[0], pw::kWorld + 348);
  EXPECT_EQ(recorder_.calls[0].r[1], 2u);
  for (const auto& c : recorder_.calls) EXPECT_EQ(c.f[0], 0.5);
}

TEST_F(WorldStepTest, ParallelSwitchIsReadBeforeEachChoice) {
  AddObjects(1);
  uint32_t env = Alloc(32), records = Alloc(56);
  Store<uint32_t>(env + 16, records);
  Store<uint32_t>(env + 20, 2);
  Store<uint32_t>(records + 4, 0x10000001u);
  Store<uint32_t>(records + 32, 0x10000000u);
  W()->collisionEnvs = env;
  W()->contactPhaseWord = 9;
  W()->flags = 0x1C;
  Store<uint8_t>(pw::kParallelSwitch, 1);
  // The island phase switches the byte off: the integration takes the single-threaded pass.
  recorder_.effects[pw::kIslandPhase] = [](PPCContext&, uint8_t* m) { kiln::memory::Store<uint8_t>(m, pw::kParallelSwitch, 0); };
  Call(&vel_PhysicsWorld_Step, 0.5f);
  EXPECT_EQ(Order(), (std::vector<uint32_t>{pw::kResetIslands, pw::kBoundsPhase, pw::kContactScratchAlloc,
                                            pw::kContactPhase, pw::kCollidePairs, pw::kContactScratchFree,
                                            pw::kBuildIslands, pw::kIslandPhase, pw::kIntegrateObjects}));
  EXPECT_EQ(Load<uint32_t>(records + 4), 0x1u);
  EXPECT_EQ(Load<uint32_t>(records + 32), 0u);
  EXPECT_EQ(W()->contactPhaseWord, 0u);
  EXPECT_EQ(W()->flags, 0u);
}

TEST_F(WorldStepTest, StepObjectRunsOneStepOfItsBody) {
  AddObjects(1);
  uint32_t body = NewBody();
  B(body)->bodyFlags = 0;
  Store<float>(pw::kEngineTimeScale, 2.0f);
  Call(&vel_PhysicsWorld_StepObject, body + 776);
  EXPECT_EQ(Order(), (std::vector<uint32_t>{pw::kPrepareObjectStep, pw::kResetIslands, pw::kUpdateBounds,
                                            pw::kContactPass, pw::kCollectObjectContacts, pw::kSolveBodyIsland,
                                            pw::kIntegrateObjects, 17, 4, pw::kReleaseStepScratch}));
  EXPECT_EQ(recorder_.To(pw::kCollectObjectContacts)[0].r[1], body);
  EXPECT_EQ(recorder_.To(pw::kSolveBodyIsland)[0].r[0], body);
  EXPECT_EQ(recorder_.To(pw::kReleaseStepScratch)[0].r[1], 1u);
  EXPECT_EQ(B(body)->bodyFlags, bd::kFlagMoved);
  EXPECT_EQ(W()->stepCount, 0u);
  EXPECT_EQ(W()->flags, 0u);
}

TEST(SaturatingConversion, ConsoleRule) {
  EXPECT_EQ(pw::SaturatingToInt64(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(pw::SaturatingToInt64(9223372036854775808.0f), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(pw::SaturatingToInt64(std::numeric_limits<float>::infinity()), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(pw::SaturatingToInt64(-std::numeric_limits<float>::infinity()), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(pw::SaturatingToInt64(5.99f), 5);
  EXPECT_EQ(pw::SaturatingToInt64(-5.99f), -5);
  EXPECT_EQ(pw::SaturatingToInt64(std::nextafter(9223372036854775808.0f, 0.0f)), int64_t(9223371487098961920));
}

}  // namespace
}  // namespace tavel::test
