// The bounds pass: per-object slot sequence and its conditions, the previous
// pose of a body, island numbering across objects and soft bodies, the
// broad-phase update.
#include "body_fixture.h"
#include "physics/world/world_passes.h"
#include "physics/world/world_step.h"

namespace tavel::test {
namespace {

namespace pw = vel::physics::world;

struct BoundsAnswer {
  uint32_t z = 0, active = 0, phase1 = 0;
};
inline std::map<uint32_t, BoundsAnswer> g_bounds_answers;

class BoundsPassTest : public BodyTest {
 protected:
  void SetUp() override {
    BodyTest::SetUp();
    g_bounds_answers.clear();
    recorder_.slot_effects[2] = [](PPCContext& c, uint8_t*) { c.r3.u64 = g_bounds_answers[c.r3.u32].z; };
    recorder_.slot_effects[17] = [](PPCContext& c, uint8_t*) { c.r3.u64 = g_bounds_answers[c.r3.u32].active; };
    recorder_.slot_effects[30] = [](PPCContext& c, uint8_t*) { c.r3.u64 = g_bounds_answers[c.r3.u32].phase1; };
    Double(pw::kCompoundCollideEnvironment, &RecordRoutine<pw::kCompoundCollideEnvironment>);
    Double(pw::kCompoundUpdateSubBodies, &RecordRoutine<pw::kCompoundUpdateSubBodies>);
    Double(pw::kQuantizePoint, &RecordRoutine<pw::kQuantizePoint>);
    Double(pw::kUpdateProxy, &RecordRoutine<pw::kUpdateProxy>);
    Double(pw::kSpringUpdateBounds, &RecordRoutine<pw::kSpringUpdateBounds>);
    Double(pw::kSetCapacity92, &RecordRoutine<pw::kSetCapacity92>);
    Store<float>(pw::kEngineTimeScale, 0.5f);
    W()->objectList = pw::kWorld + 108;
    W()->stepSoftList = pw::kWorld + 12;
    W()->broadphase = 0x4000;
  }
  PhysicsWorld* W() { return vel::base::Rec<PhysicsWorld>(base(), pw::kWorld); }
  uint32_t Body() {
    uint32_t b = NewBody();
    B(b)->object.table = table_;
    B(b)->object.timeFactor = 2.0f;
    return b;
  }
  std::vector<std::string> Calls(uint32_t o) {
    std::vector<std::string> out;
    for (const auto& c : recorder_.calls) {
      if (c.slot && c.r[0] == o) out.push_back(std::to_string(c.target));
      if (!c.slot && (c.target == pw::kUpdateProxy || c.target == pw::kCompoundCollideEnvironment)) {
        out.push_back(c.target == pw::kUpdateProxy ? "proxy" : "compound");
      }
    }
    return out;
  }
};

TEST_F(BoundsPassTest, SlotSequenceTable) {
  struct Case {
    const char* name;
    BoundsAnswer answer;
    uint32_t objectFlags, worldFlags, proxy;
    std::vector<std::string> calls;
  } cases[] = {
      {"quiet", {0, 0, 0}, 0, 0, 0x100, {"2", "26", "16", "30", "11", "23", "21", "17"}},
      {"moved, with proxy", {0x80000000u, 0, 0}, 0, 0, 0x100,
       {"2", "25", "16", "26", "16", "30", "11", "23", "21", "17", "16", "36", "proxy", "15"}},
      {"left-out refresh without proxy", {0x20000000u, 0, 0}, 0, 0, 0,
       {"2", "26", "16", "30", "11", "23", "21", "17", "16", "36", "15"}},
      {"active, module phase 1", {0, 1, 1}, 0, 0, 0x100,
       {"2", "26", "16", "30", "27", "11", "23", "21", "17", "16", "36", "proxy", "15"}},
      {"environment change heard", {0, 0, 0}, 0x10, 0x08, 0x100, {"2", "24", "26", "16", "30", "11", "23", "21", "17"}},
      {"environment change not heard", {0, 0, 0}, 0x10, 0x40, 0x100, {"2", "26", "16", "30", "11", "23", "21", "17"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_.calls.clear();
    uint32_t b = Body();
    uint32_t o = b + 776;
    g_bounds_answers[o] = c.answer;
    B(b)->object.flags = c.objectFlags;
    B(b)->object.proxy = c.proxy;
    W()->flags = c.worldFlags | 0x40;  // soft bodies paused: only the object part
    W()->contactPhaseWord = 0x55;
    SetList(W()->objects, {o});
    Call(&vel_PhysicsWorld_UpdateBounds, 0.25f);
    EXPECT_EQ(Calls(o), c.calls);
    auto activation = recorder_.To(23, true);
    EXPECT_EQ(activation.at(0).f[0], double(0.25f * 2.0f * 0.5f));  // h x (+140 x engine scale)
    EXPECT_EQ(recorder_.To(21, true).at(0).f[0], 1.0);
    EXPECT_EQ(recorder_.To(11, true).at(0).r[1], 0xFFFFFFFFu);
    if (!recorder_.To(24, true).empty()) {
      EXPECT_EQ(recorder_.To(24, true)[0].r[2], 0x55u);
    }
    if (!recorder_.To(pw::kUpdateProxy).empty()) {
      auto q = recorder_.To(pw::kQuantizePoint);
      ASSERT_EQ(q.size(), 2u);
      EXPECT_EQ(q[0].r[3], 0u);
      EXPECT_EQ(q[1].r[3], 1u);
      EXPECT_EQ(recorder_.To(pw::kUpdateProxy)[0].r[1], c.proxy);
      EXPECT_EQ(recorder_.To(pw::kUpdateProxy)[0].r[2], q[0].r[1]);
    }
  }
}

TEST_F(BoundsPassTest, PreviousPoseFollowsTheCentreOfMassFlag) {
  for (uint32_t flags : {0u, 2u}) {
    recorder_.calls.clear();
    uint32_t b = Body();
    B(b)->bodyFlags = flags;
    for (int i = 0; i < 3; ++i) {
      B(b)->transform[12 + i] = 1.0f + float(i);
      B(b)->objectTransform[12 + i] = 10.0f + float(i);
    }
    for (int i = 0; i < 4; ++i) B(b)->objectRotation[i] = 0.5f;
    B(b)->minSeparation = 3.0f;
    W()->flags = 0x40;
    SetList(W()->objects, {b + 776});
    Call(&vel_PhysicsWorld_UpdateBounds, 0.25f);
    EXPECT_EQ(float(B(b)->previousPosition[0]), flags ? 1.0f : 10.0f);
    EXPECT_EQ(float(B(b)->previousPosition[2]), flags ? 3.0f : 12.0f);
    EXPECT_EQ(float(B(b)->previousRotation[3]), 0.5f);
    EXPECT_EQ(float(B(b)->minSeparation), 0.0f);
  }
}

// Objects and then soft bodies are numbered in one sequence; compounds mirror
// the number into their sub-bodies; an empty object list starts at 0.
TEST_F(BoundsPassTest, IslandNumbersRunAcrossObjectsAndSoftBodies) {
  uint32_t b = Body();
  uint32_t compound = Alloc(200), sub = Alloc(1064);
  Store<uint32_t>(compound, table_);
  Store<uint32_t>(compound + 148, 2);
  uint32_t subs = Alloc(8);
  Store<uint32_t>(subs, sub);
  Store<uint32_t>(compound + 180, subs);
  Store<uint32_t>(compound + 184, 1);
  uint32_t s = Alloc(520);
  Store<uint32_t>(s + 156, table_);
  Store<uint32_t>(s + 156 + 148, 1);
  g_bounds_answers[s + 156].active = 1;
  auto* records = vel::base::Rec<BUArray>(base(), s + 484);
  records->count = 5;
  records->capacity = 40;
  records->growStep = 8;
  records->minCapacity = 16;
  records->allowShrink = 1;
  SetList(W()->objects, {b + 776, compound});
  SetList(W()->stepSoft, {s});
  Call(&vel_PhysicsWorld_UpdateBounds, 0.25f);
  EXPECT_EQ(B(b)->object.islandIndex, 0);
  EXPECT_EQ(B(b)->groupIndexMirror, 0);
  EXPECT_EQ(Load<uint16_t>(compound + 128), 1);
  EXPECT_EQ(Load<uint16_t>(sub + 164), 1);
  EXPECT_EQ(Load<uint16_t>(s + 156 + 128), 2);
  EXPECT_EQ(Load<uint32_t>(s + 16), 0xFFFFFFFFu);
  EXPECT_EQ(records->count, 0u);
  ASSERT_EQ(recorder_.To(pw::kSetCapacity92).size(), 1u);
  EXPECT_EQ(recorder_.To(pw::kSetCapacity92)[0].r[1], 16u);
  EXPECT_EQ(recorder_.To(pw::kSpringUpdateBounds).at(0).f[0], 0.25);
  EXPECT_EQ(recorder_.To(pw::kCompoundCollideEnvironment).at(0).r[0], compound);
  EXPECT_EQ(recorder_.To(pw::kCompoundUpdateSubBodies).at(0).r[0], compound);
  recorder_.calls.clear();
  W()->objects.count = 0;
  Call(&vel_PhysicsWorld_UpdateBounds, 0.25f);
  EXPECT_EQ(Load<uint16_t>(s + 156 + 128), 0);
}

}  // namespace
}  // namespace tavel::test
