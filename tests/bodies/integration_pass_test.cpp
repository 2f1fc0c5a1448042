// The integration pass: the per-object slot sequence and its conditions, the
// time factor, sweep selection (also beyond 20 bodies per object) and the
// soft-body walk.
#include "base/thread_data.h"
#include "body_fixture.h"
#include "physics/world/sweep_report.h"
#include "physics/world/world_passes.h"
#include "physics/world/world_step.h"

namespace tavel::test {
namespace {

namespace pw = vel::physics::world;
namespace sw = vel::physics::sweep;

struct PassAnswer {
  uint32_t flags = 0, state = 0, active = 1, phase4 = 0, phase8 = 0;
};
inline std::map<uint32_t, PassAnswer> g_pass_answers;

class IntegrationPassTest : public BodyTest {
 protected:
  void SetUp() override {
    BodyTest::SetUp();
    MakeManager();
    g_pass_answers.clear();
    auto answer = [](uint32_t PassAnswer::*field) {
      return [field](PPCContext& c, uint8_t*) { c.r3.u64 = g_pass_answers[c.r3.u32].*field; };
    };
    recorder_.slot_effects[2] = answer(&PassAnswer::flags);
    recorder_.slot_effects[20] = answer(&PassAnswer::state);
    recorder_.slot_effects[17] = answer(&PassAnswer::active);
    recorder_.slot_effects[32] = answer(&PassAnswer::phase4);
    recorder_.slot_effects[33] = answer(&PassAnswer::phase8);
    for (uint32_t a : {sw::kSweepPrimitives, pw::kDynamicMeshUpdate, pw::kSpringStepUpdate}) {
      Double(a, a == sw::kSweepPrimitives ? &RecordRoutine<sw::kSweepPrimitives>
                : a == pw::kDynamicMeshUpdate ? &RecordRoutine<pw::kDynamicMeshUpdate>
                                              : &RecordRoutine<pw::kSpringStepUpdate>);
    }
    recorder_.effects[sw::kSweepPrimitives] = [](PPCContext& c, uint8_t*) { c.r3.u64 = 0; };  // no hit
    Store<float>(pw::kEngineTimeScale, 0.5f);
    auto* t = vel::base::Rec<MTStaticThreadData>(base(), vel::base::ThreadData(ctx(), base()));
    t->scratchBase = Alloc(4096);
    t->scratchCapacity = 4096;
    t->scratchUsed = 0;
    W()->objectList = pw::kWorld + 108;
    W()->stepSoftList = pw::kWorld + 12;
  }
  PhysicsWorld* W() { return vel::base::Rec<PhysicsWorld>(base(), pw::kWorld); }
  // A PSObject of a kind on the recording table, with its own time factor.
  uint32_t Object(uint32_t kind, float timeFactor = 2.0f) {
    uint32_t o = Alloc(200);
    Store<uint32_t>(o, table_);
    Store<float>(o + 140, timeFactor);
    Store<uint32_t>(o + 148, kind);
    return o;
  }
  // A body whose sub-object is on the recording table and whose key primitive is valid.
  uint32_t SweptBody() {
    uint32_t b = NewBody();
    B(b)->object.table = table_;
    B(b)->object.timeFactor = 1.0f;
    uint32_t prim = Alloc(236);
    Store<uint32_t>(prim + 4, 1);
    B(b)->primitives.primitives = prim;
    B(b)->keyPrimitive = 0;
    return b;
  }
  std::vector<std::string> SlotsOf(uint32_t o) {
    std::vector<std::string> out;
    for (const auto& c : recorder_.calls) {
      if (c.slot && c.r[0] == o) out.push_back(std::to_string(c.target));
    }
    return out;
  }
};

TEST_F(IntegrationPassTest, SlotSequenceForEachStateAndFlag) {
  struct Case {
    const char* name;
    PassAnswer answer;
    std::vector<std::string> slots;
    float factor;
  } cases[] = {
      {"awake", {0, 0, 1, 0, 0}, {"7", "32", "2", "18", "20", "8", "22", "5", "33", "17"}, 1.0f},
      {"resting (1)", {0, 1, 1, 0, 0}, {"7", "32", "2", "18", "20", "22", "5", "33", "17"}, 1.0f},
      {"held (4)", {0, 4, 1, 0, 0}, {"7", "32", "2", "18", "20", "22", "5", "33", "17"}, 1.0f},
      {"modules 4 and 8", {0, 0, 1, 1, 0x100 | 1}, {"7", "32", "28", "2", "18", "20", "8", "22", "5", "33", "29", "17"}, 1.0f},
      {"no engine time scale (0x40)", {0x40, 0, 1, 0, 0}, {"7", "32", "2", "18", "20", "8", "22", "5", "33", "17"}, 2.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_.calls.clear();
    uint32_t o = Object(1);
    g_pass_answers[o] = c.answer;
    SetList(W()->objects, {o});
    Call(&vel_PhysicsWorld_IntegrateObjects, 0.25f);
    EXPECT_EQ(SlotsOf(o), c.slots);
    auto forces = recorder_.To(18, true);
    ASSERT_EQ(forces.size(), 1u);
    EXPECT_EQ(forces[0].f[0], 0.25);
    EXPECT_EQ(forces[0].f[1], double(c.factor));  // +140 (2) x (one, or the engine scale 0.5)
    EXPECT_EQ(recorder_.To(22, true)[0].f[0], double(c.factor));
  }
}

// A body with a valid active key primitive is swept from keyPointStart with
// options (0, 1); its bit 0x00100000 is cleared; invalid keys are not swept.
TEST_F(IntegrationPassTest, SweepSelection) {
  uint32_t swept = SweptBody(), inactive = SweptBody(), outOfRange = SweptBody(), none = SweptBody(),
           asleep = SweptBody();
  Store<uint32_t>(B(inactive)->primitives.primitives + 4, 0);
  B(outOfRange)->keyPrimitive = 1;
  B(none)->keyPrimitive = -1;
  for (uint32_t b : {swept, inactive, outOfRange, none, asleep}) B(b)->bodyFlags = sw::kBodyFlagSwept;
  g_pass_answers[asleep + 776].active = 0;
  SetList(W()->objects, {swept + 776, inactive + 776, outOfRange + 776, none + 776, asleep + 776});
  Call(&vel_PhysicsWorld_IntegrateObjects, 0.25f);
  auto sweeps = recorder_.To(sw::kSweepPrimitives);
  ASSERT_EQ(sweeps.size(), 1u);
  EXPECT_EQ(sweeps[0].r[0], swept);
  EXPECT_EQ(sweeps[0].r[1], 0u);
  EXPECT_EQ(sweeps[0].r[2], 1u);
  EXPECT_EQ(sweeps[0].r[5], swept + 336);
  EXPECT_EQ(B(swept)->bodyFlags, 0u);
  EXPECT_EQ(B(inactive)->bodyFlags, sw::kBodyFlagSwept);
}

// A compound with 25 sweepable sub-bodies (more than the 20 per object the
// engine's list holds): all are swept in array order and nothing beyond the
// list is written.
TEST_F(IntegrationPassTest, CompoundWithMoreSubBodiesThanTheListHeld) {
  uint32_t compound = Object(2);
  uint32_t subs = Alloc(4 * 26);
  std::vector<uint32_t> bodies;
  for (uint32_t i = 0; i < 26; ++i) {
    uint32_t b = Alloc(1064);
    Store<uint16_t>(b + 814, i == 7 ? 1 : 0);  // bone flag 0x0001: not swept
    Store<uint32_t>(subs + 4 * i, b);
    if (i != 7) bodies.push_back(b);
  }
  Store<uint32_t>(compound + 180, subs);
  Store<uint32_t>(compound + 184, 26);
  SetList(W()->objects, {compound});
  auto* t = vel::base::Rec<MTStaticThreadData>(base(), vel::base::ThreadData(ctx(), base()));
  const uint32_t canary = t->scratchBase + 100 + 16;
  Store<uint32_t>(canary, 0xC0FFEE00u);
  Call(&vel_PhysicsWorld_IntegrateObjects, 0.25f);
  auto sweeps = recorder_.To(sw::kSweepPrimitives);
  ASSERT_EQ(sweeps.size(), 25u);
  for (size_t i = 0; i < 25; ++i) EXPECT_EQ(sweeps[i].r[0], bodies[i]) << i;
  EXPECT_EQ(Load<uint32_t>(canary), 0xC0FFEE00u);
  EXPECT_EQ(t->scratchUsed, 0u);
}

TEST_F(IntegrationPassTest, SoftBodies) {
  // Three spring systems: drives a mesh and inactive; active without a game
  // object; active with a game object whose low flag byte lacks 0x80.
  uint32_t s[3];
  for (auto& x : s) {
    x = Alloc(420);
    Store<uint32_t>(x + 156, table_);
  }
  Store<uint32_t>(s[0] + 412, 3);
  g_pass_answers[s[0] + 156].active = 0;
  uint32_t owner = Alloc(32);
  Store<uint32_t>(owner + 12, 0x01);
  Store<uint32_t>(s[2] + 160, owner);
  SetList(W()->stepSoft, {s[0], s[1], s[2]});
  Call(&vel_PhysicsWorld_IntegrateObjects, 0.25f);  // an empty object list still runs the soft bodies
  auto mesh = recorder_.To(pw::kDynamicMeshUpdate);
  ASSERT_EQ(mesh.size(), 1u);
  EXPECT_EQ(mesh[0].r[0], s[0]);
  EXPECT_EQ(mesh[0].r[1], 1u);
  auto step = recorder_.To(pw::kSpringStepUpdate);
  ASSERT_EQ(step.size(), 1u);
  EXPECT_EQ(step[0].r[0], s[1]);
  auto forces = recorder_.To(18, true);
  ASSERT_EQ(forces.size(), 2u);
  EXPECT_EQ(forces[0].r[0], s[1] + 156);
  EXPECT_EQ(forces[1].f[1], 0.5);  // the engine time scale, not multiplied by +140
  recorder_.calls.clear();
  W()->flags = pw::kFlagSoftPaused;
  Call(&vel_PhysicsWorld_IntegrateObjects, 0.25f);
  EXPECT_TRUE(recorder_.calls.empty());
}

}  // namespace
}  // namespace tavel::test
