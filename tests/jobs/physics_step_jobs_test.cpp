// The sweep, compound step, finish-bodies, compound integration and
// primitive query items: call order and arguments against recording doubles,
// and the body fields the items write themselves.
#include "call_recorder.h"
#include "job_fixture.h"
#include "jobs/physics_jobs.h"

namespace tavel::test {
namespace {

namespace ph = vel::jobs::physics;
// A broad phase address the world word names in these tests (never read).
constexpr uint32_t kTestBroadphase = 0x40ABC000u;

using Names = std::vector<std::string>;
std::string Hex(uint32_t a) {
  char text[16];
  snprintf(text, sizeof text, "%08X", a);
  return text;
}

class PhysicsStepTest : public JobTest {
 protected:
  void SetUp() override {
    JobTest::SetUp();
    g_recorder = &recorder_;
    Double(ph::kSweepPrimitives, &RecordRoutine<ph::kSweepPrimitives>);
    Double(ph::kAfterSweep, &RecordRoutine<ph::kAfterSweep>);
    Double(ph::kDispatchEvent, &RecordRoutine<ph::kDispatchEvent>);
    Double(ph::kRemoveContactsByMask, &RecordRoutine<ph::kRemoveContactsByMask>);
    Double(ph::kWakeIfTouchingActive, &RecordRoutine<ph::kWakeIfTouchingActive>);
    Double(ph::kCompoundPrepareStep, &RecordRoutine<ph::kCompoundPrepareStep>);
    Double(ph::kCompoundBeginCollision, &RecordRoutine<ph::kCompoundBeginCollision>);
    Double(ph::kCompoundCollideEnvironment, &RecordRoutine<ph::kCompoundCollideEnvironment>);
    Double(ph::kCompoundUpdateSubBodies, &RecordRoutine<ph::kCompoundUpdateSubBodies>);
    Double(ph::kCompoundSubBodyStep, &RecordRoutine<ph::kCompoundSubBodyStep>);
    Double(ph::kCompoundUpdateGroup, &RecordRoutine<ph::kCompoundUpdateGroup>);
    Double(ph::kCompoundStepModules, &RecordRoutine<ph::kCompoundStepModules>);
    Double(ph::kCompoundSyncSubBodies, &RecordRoutine<ph::kCompoundSyncSubBodies>);
    Double(ph::kQuantizePoint, &RecordRoutine<ph::kQuantizePoint>);
    // The quantisation gets the broad phase the world's word names, not the word.
    Store<uint32_t>(ph::kBroadphaseWord, kTestBroadphase);
    Double(ph::kApplyForces, &RecordRoutine<ph::kApplyForces>);
    Double(ph::kStepDynamics, &RecordRoutine<ph::kStepDynamics>);
    Double(ph::kIntegrateStep, &RecordRoutine<ph::kIntegrateStep>);
    Double(ph::kEndStep, &RecordRoutine<ph::kEndStep>);
    Double(ph::kPostStep, &RecordRoutine<ph::kPostStep>);
    Double(ph::kCompoundFinishStep, &RecordRoutine<ph::kCompoundFinishStep>);
    Double(ph::kRunQuery, &RecordRoutine<ph::kRunQuery>);
    table_ = Alloc(4 * kRecordingSlots);
    FillRecordingTable(base(), table_, std::make_index_sequence<kRecordingSlots>{});
  }
  void TearDown() override {
    g_recorder = nullptr;
    JobTest::TearDown();
  }
  // A body whose own table and object interface table both record.
  uint32_t Body() {
    uint32_t body = Alloc(1064);
    Store<uint32_t>(body, table_);
    Store<uint32_t>(body + ph::kInterface, table_);
    Store<float>(body + ph::kTimeFactor, 1.0f);
    return body;
  }
  PSBody* B(uint32_t body) { return vel::base::Rec<PSBody>(base(), body); }
  void Returns(uint32_t address, uint64_t r3) {
    recorder_.effects[address] = [r3](PPCContext& c, uint8_t*) { c.r3.u64 = r3; };
  }
  void SlotReturns(uint32_t slot, uint64_t r3) {
    recorder_.slot_effects[slot] = [r3](PPCContext& c, uint8_t*) { c.r3.u64 = r3; };
  }

  CallRecorder recorder_;
  uint32_t table_ = 0;
};

// ---- sweep ----------------------------------------------------------------

class SweepTest : public PhysicsStepTest {
 protected:
  void SetUp() override {
    PhysicsStepTest::SetUp();
    body_ = Body();
    B(body_)->bodyFlags = 0x00100003u;
    item_ = Alloc(16);
    Store<uint32_t>(item_ + 8, body_);
    // The sweep: movement (1, 2, 3), hit words 100 + i, normal (0, 1, 0).
    recorder_.effects[ph::kSweepPrimitives] = [this](PPCContext& c, uint8_t*) {
      for (uint32_t i = 0; i < 3; ++i) Store<float>(c.r6.u32 + 4 * i, float(i + 1));
      for (uint32_t i = 0; i < 12; ++i) Store<uint32_t>(c.r7.u32 + 4 * i, 100 + i);
      Store<float>(c.r7.u32 + 12, 0.0f);
      Store<float>(c.r7.u32 + 16, 1.0f);
      Store<float>(c.r7.u32 + 20, 0.0f);
      c.r3.u64 = hit_;
    };
    // slot 7 receives the correction vector; keep a copy.
    recorder_.slot_effects[7] = [this](PPCContext& c, uint8_t*) {
      for (uint32_t i = 0; i < 3; ++i) back_[i] = Load<float>(c.r4.u32 + 4 * i);
    };
    recorder_.effects[ph::kDispatchEvent] = [this](PPCContext& c, uint8_t*) {
      uint32_t block = c.r5.u32, record = Load<uint32_t>(block);
      for (uint32_t i = 0; i < 18; ++i) record_[i] = Load<uint32_t>(record + 4 * i);
      handled_seen_ = Load<uint8_t>(block + 4);
      if (handle_) Store<uint8_t>(block + 4, 1);
    };
  }
  void Owner(bool with_logic) {
    uint32_t owner = Alloc(24);
    Store<uint32_t>(owner + 20, with_logic ? 0x5150u : 0u);
    B(body_)->owner = owner;
  }
  void Velocity(float x, float y, float z) {
    B(body_)->linearVelocity[0] = x;
    B(body_)->linearVelocity[1] = y;
    B(body_)->linearVelocity[2] = z;
  }
  std::vector<float> V() { return {B(body_)->linearVelocity[0], B(body_)->linearVelocity[1], B(body_)->linearVelocity[2]}; }

  uint32_t body_ = 0, item_ = 0, hit_ = 0x77;
  bool handle_ = false;
  uint8_t handled_seen_ = 0xFF;
  float back_[3] = {};
  uint32_t record_[18] = {};
};

TEST_F(SweepTest, NoHitOnlyClearsTheSweptBit) {
  hit_ = 0;
  Call(&vel_PSSweepBodyJob_Execute, item_, 0u);
  ASSERT_EQ(recorder_.Names(), Names{Hex(ph::kSweepPrimitives)});
  const RecordedCall& sweep = recorder_.calls[0];
  EXPECT_EQ(sweep.r[0], body_);
  EXPECT_EQ(sweep.r[1], 0u);
  EXPECT_EQ(sweep.r[2], 1u);
  EXPECT_EQ(sweep.r[5], body_ + ph::kSweepStart);
  EXPECT_EQ(sweep.r[6], 0u);
  EXPECT_EQ(B(body_)->bodyFlags, 0x00000003u);
}

// The logic object hears of the hit with the 72-byte record; unhandled, the
// body goes back by the movement and loses the velocity into the surface.
TEST_F(SweepTest, UnhandledHitReportsMovesBackAndRemovesTheNormalVelocity) {
  Owner(true);
  Velocity(2.0f, -3.0f, 0.5f);
  Call(&vel_PSSweepBodyJob_Execute, item_, 0u);
  EXPECT_EQ(recorder_.Names(), (Names{Hex(ph::kSweepPrimitives), Hex(ph::kDispatchEvent), "slot7", Hex(ph::kAfterSweep)}));
  const RecordedCall& event = recorder_.calls[1];
  EXPECT_EQ(event.r[0], 0x5150u);
  EXPECT_EQ(event.r[1], 125u);
  EXPECT_EQ(handled_seen_, 0u);
  uint32_t expected[18] = {0x4E3F0004u, 72, 100, 101, 102, 0, 0x3F800000u, 0, 106, 107, 111, 108, 0x77, 110, 109, 0, 0, 0};
  for (int i = 0; i < 18; ++i) EXPECT_EQ(record_[i], expected[i]) << "record word " << i;
  EXPECT_EQ(back_[0], -1.0f);
  EXPECT_EQ(back_[1], -2.0f);
  EXPECT_EQ(back_[2], -3.0f);
  EXPECT_EQ(recorder_.calls[2].r[0], body_);  // the body's own table, not the interface
  EXPECT_EQ(recorder_.calls[3].r[0], body_);
  EXPECT_EQ(V(), (std::vector<float>{2.0f, 0.0f, 0.5f}));
}

// Moving along or away from the surface keeps the velocity (the move back
// still happens); a body without a logic object gets no event.
TEST_F(SweepTest, VelocityAwayFromTheSurfaceIsKeptAndOwnerlessBodiesGetNoEvent) {
  for (float y : {0.0f, 4.0f}) {
    recorder_.calls.clear();
    Owner(false);
    Velocity(1.0f, y, -1.0f);
    Call(&vel_PSSweepBodyJob_Execute, item_, 0u);
    EXPECT_EQ(recorder_.Names(), (Names{Hex(ph::kSweepPrimitives), "slot7", Hex(ph::kAfterSweep)}));
    EXPECT_EQ(V(), (std::vector<float>{1.0f, y, -1.0f}));
  }
}

TEST_F(SweepTest, HandledHitSuppressesTheCorrection) {
  Owner(true);
  handle_ = true;
  Velocity(0.0f, -5.0f, 0.0f);
  Call(&vel_PSSweepBodyJob_Execute, item_, 0u);
  EXPECT_EQ(recorder_.Names(), (Names{Hex(ph::kSweepPrimitives), Hex(ph::kDispatchEvent)}));
  EXPECT_EQ(V(), (std::vector<float>{0.0f, -5.0f, 0.0f}));
}

// ---- compound step ----------------------------------------------------------

class CompoundStepTest : public PhysicsStepTest {
 protected:
  void SetUp() override {
    PhysicsStepTest::SetUp();
    compound_ = Body();  // the compound's table at +0 records too
    uint32_t list = Alloc(8);
    for (uint32_t i = 0; i < 2; ++i) {
      subs_[i] = Body();
      Store<uint32_t>(list + 4 * i, subs_[i]);
    }
    Store<uint32_t>(compound_ + vel::jobs::physics::kCompoundSubBodies, list);
    Store<uint32_t>(compound_ + vel::jobs::physics::kCompoundSubBodyCount, 2u);
    mins_ = Alloc(12 * 8);
    maxs_ = Alloc(12 * 8);
    item_ = Alloc(40);
    Store<uint32_t>(item_ + 8, compound_);
    Store<float>(item_ + 12, 0.5f);
    Store<float>(item_ + 16, 3.0f);
    Store<uint32_t>(item_ + 24, 0xC0);
    Store<uint32_t>(item_ + 28, 0x00050000u);  // group 5
    Store<uint32_t>(item_ + 32, mins_);
    Store<uint32_t>(item_ + 36, maxs_);
    Returns(ph::kCompoundBeginCollision, 0xB0B0);
  }
  uint32_t compound_ = 0, subs_[2] = {}, mins_ = 0, maxs_ = 0, item_ = 0;
};

TEST_F(CompoundStepTest, PlainStepCallOrderAndArguments) {
  Store<uint32_t>(subs_[1] + 416, 1);  // the second sub-body has phase-1 modules
  SlotReturns(2, 0);
  Call(&vel_PSCompoundStepJob_Execute, item_, 0u);
  EXPECT_EQ(recorder_.Names(),
            (Names{"slot2", Hex(ph::kCompoundBeginCollision), Hex(ph::kCompoundCollideEnvironment),
                   Hex(ph::kCompoundUpdateSubBodies), "slot16", Hex(ph::kCompoundSubBodyStep),
                   Hex(ph::kCompoundUpdateGroup), Hex(ph::kCompoundStepModules), Hex(ph::kCompoundSyncSubBodies),
                   "slot36", Hex(ph::kQuantizePoint), Hex(ph::kQuantizePoint), "slot15"}));
  auto& c = recorder_.calls;
  EXPECT_EQ(c[2].r[0], 0xB0B0u);  // the environment collision gets the begin result
  EXPECT_EQ(c[4].r[1], 1u);
  EXPECT_EQ(c[5].r[0], compound_);
  EXPECT_EQ(float(c[5].f[0]), 0.5f);
  EXPECT_EQ(c[6].r[0], compound_);
  EXPECT_EQ(c[6].r[1], 5u);
  EXPECT_EQ(float(c[7].f[0]), 3.0f);
  EXPECT_EQ(float(c[8].f[0]), 3.0f);
  uint32_t lo = c[9].r[1], hi = c[9].r[2];
  EXPECT_EQ((std::vector<uint32_t>(c[10].r, c[10].r + 4)), (std::vector<uint32_t>{kTestBroadphase, mins_ + 60, lo, 0}));
  EXPECT_EQ((std::vector<uint32_t>(c[11].r, c[11].r + 4)), (std::vector<uint32_t>{kTestBroadphase, maxs_ + 60, hi, 1}));
  EXPECT_EQ(c[12].r[1], 1u);
  for (uint32_t s : subs_) EXPECT_EQ(Load<uint32_t>(s + 16), 0xFFFFFFFFu);
}

// Environment change heard (world flag bits 2/3 and bit 4 of +124): slot 24
// with the world's words; step flag bit 31: the preparation; bit 6: the
// default time scale; no phase-1 modules: no sub-body step.
TEST_F(CompoundStepTest, FlagsSelectTheOptionalCalls) {
  Store<uint32_t>(item_ + 20, 0x8);
  Store<uint32_t>(compound_ + 124, 0x10);
  SlotReturns(2, 0x80000040u);
  Call(&vel_PSCompoundStepJob_Execute, item_, 0u);
  auto names = recorder_.Names();
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ((Names(names.begin(), names.begin() + 4)),
            (Names{"slot2", "slot24", Hex(ph::kCompoundPrepareStep), Hex(ph::kCompoundBeginCollision)}));
  EXPECT_EQ(recorder_.calls[1].r[1], 0x8u);
  EXPECT_EQ(recorder_.calls[1].r[2], 0xC0u);
  EXPECT_TRUE(recorder_.To(ph::kCompoundSubBodyStep).empty());
  EXPECT_EQ(float(recorder_.To(ph::kCompoundStepModules)[0].f[0]), 1.0f);

  // World flags without bits 2 and 3: no slot 24 even when the compound listens.
  recorder_.calls.clear();
  Store<uint32_t>(item_ + 20, 0x3);
  Call(&vel_PSCompoundStepJob_Execute, item_, 0u);
  EXPECT_TRUE(recorder_.To(24, true).empty());
}

// ---- finish bodies ------------------------------------------------------------

class FinishTest : public PhysicsStepTest {
 protected:
  void SetUp() override {
    PhysicsStepTest::SetUp();
    mins_ = Alloc(12 * 16);
    maxs_ = Alloc(12 * 16);
    item_ = Alloc(164);
    Store<float>(item_ + 140, 0.5f);
    Store<float>(item_ + 144, 4.0f);
    Store<uint32_t>(item_ + 156, mins_);
    Store<uint32_t>(item_ + 160, maxs_);
  }
  void Add(uint32_t body, uint32_t group) {
    uint32_t n = Load<uint32_t>(item_ + 136);
    Store<uint32_t>(item_ + 8 + 4 * n, body);
    Store<uint32_t>(item_ + 72 + 4 * n, group << 16 | 0x1234);
    Store<uint32_t>(item_ + 136, n + 1);
  }
  uint32_t mins_ = 0, maxs_ = 0, item_ = 0;
};

TEST_F(FinishTest, EmptyBatchDoesNothing) {
  Call(&vel_PSFinishBodiesJob_Execute, item_, 0u);
  EXPECT_TRUE(recorder_.calls.empty());
}

TEST_F(FinishTest, BodyStepsInOrderWithPoseGroupAndBounds) {
  uint32_t body = Body();
  B(body)->bodyFlags = 0x80000000u;  // slot 25 after the step, bounds refresh
  B(body)->moduleList1 = 1;
  Store<float>(body + ph::kTimeFactor, 0.5f);
  Store<uint32_t>(body + ph::kProxy, 0x9000);
  for (uint32_t i = 0; i < 3; ++i) Store<uint32_t>(body + 976 + 4 * i, 0x10 + i);
  for (uint32_t i = 0; i < 4; ++i) Store<uint32_t>(body + 992 + 4 * i, 0x20 + i);
  Store<float>(body + 456, 9.0f);
  Add(body, 3);
  Call(&vel_PSFinishBodiesJob_Execute, item_, 0u);

  EXPECT_EQ(recorder_.Names(), (Names{"slot25", "slot26", "slot16", "slot27", "slot23", "slot21", "slot16", "slot17",
                                      "slot16", "slot36", Hex(ph::kQuantizePoint), Hex(ph::kQuantizePoint), "slot15"}));
  auto& c = recorder_.calls;
  EXPECT_EQ(c[0].r[0], body + ph::kInterface);
  EXPECT_EQ(c[2].r[1], 0x01000000u);
  EXPECT_EQ(float(c[3].f[0]), 0.5f);
  EXPECT_EQ(float(c[4].f[0]), 1.0f);  // factor 4 * 0.5 = 2, times the step 0.5
  EXPECT_EQ(float(c[5].f[0]), 2.0f);
  EXPECT_EQ(c[6].r[1], 0x80000000u);
  EXPECT_EQ(c[8].r[1], 0x20000000u);
  uint32_t lo = c[9].r[1], hi = c[9].r[2];
  EXPECT_EQ((std::vector<uint32_t>(c[10].r, c[10].r + 4)), (std::vector<uint32_t>{kTestBroadphase, mins_ + 36, lo, 0}));
  EXPECT_EQ((std::vector<uint32_t>(c[11].r, c[11].r + 4)), (std::vector<uint32_t>{kTestBroadphase, maxs_ + 36, hi, 1}));
  EXPECT_EQ(c[12].r[1], 1u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(Load<uint32_t>(body + 1008 + 4 * i), 0x10 + i);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(Load<uint32_t>(body + 1020 + 4 * i), 0x20 + i);
  EXPECT_EQ(Load<float>(body + 456), 0.0f);
  EXPECT_EQ(Load<uint16_t>(body + 904), 3u);
  EXPECT_EQ(Load<uint16_t>(body + 164), 3u);
  EXPECT_EQ(Load<uint32_t>(body + 16), 0xFFFFFFFFu);
}

// A resting body that did not move: no bounds refresh; bit 1 takes the
// translation 908 bytes lower; the default scale with bit 6.
TEST_F(FinishTest, QuietBodyKeepsItsBoundsAndReadsTheLowerTransform) {
  uint32_t body = Body();
  B(body)->bodyFlags = 0x42u;
  Store<uint32_t>(body + ph::kProxy, 0x9000);
  for (uint32_t i = 0; i < 3; ++i) Store<uint32_t>(body + 68 + 4 * i, 0x30 + i);
  SlotReturns(17, 0);
  Add(body, 1);
  Call(&vel_PSFinishBodiesJob_Execute, item_, 0u);
  EXPECT_EQ(recorder_.Names(), (Names{"slot26", "slot16", "slot23", "slot21", "slot17"}));
  EXPECT_EQ(float(recorder_.calls[3].f[0]), 1.0f);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(Load<uint32_t>(body + 1008 + 4 * i), 0x30 + i);
  // An active body without a proxy gets its flags and slot 15, but no box.
  recorder_.calls.clear();
  Store<uint32_t>(body + ph::kProxy, 0);
  SlotReturns(17, 1);
  Call(&vel_PSFinishBodiesJob_Execute, item_, 0u);
  auto names = recorder_.Names();
  EXPECT_EQ((Names(names.end() - 3, names.end())), (Names{"slot17", "slot16", "slot15"}));
}

// The group number reaches the body's own +164 only for a rigid body (kind 0)
// and the sub-bodies' +164 only for kind 2.
TEST_F(FinishTest, GroupNumberGoesToSubBodiesOnlyForKindTwo) {
  for (uint32_t kind : {0u, 1u, 2u}) {
    SCOPED_TRACE(kind);
    Store<uint32_t>(item_ + 136, 0);
    uint32_t body = Body(), sub = Body();
    uint32_t list = Alloc(4);
    Store<uint32_t>(list, sub);
    Store<uint32_t>(body + ph::kObjectKind, kind);
    Store<uint32_t>(body + ph::kKindSubBodies, list);
    Store<uint32_t>(body + ph::kKindSubBodies + 4, 1);
    Store<uint16_t>(body + 164, 0xEEEE);
    Store<uint16_t>(sub + 164, 0xEEEE);
    Add(body, 9);
    Call(&vel_PSFinishBodiesJob_Execute, item_, 0u);
    EXPECT_EQ(Load<uint16_t>(body + 904), 9u);
    EXPECT_EQ(Load<uint16_t>(body + 164), kind == 0 ? 9u : 0xEEEEu);
    EXPECT_EQ(Load<uint16_t>(sub + 164), kind == 2 ? 9u : 0xEEEEu);
  }
}

// Contact maintenance: (item flags, body +900 bit 4, categories shared) ->
// woken, reset and contacts removed.
TEST_F(FinishTest, ContactMaintenance) {
  struct Case {
    uint32_t flags;
    bool listens, shares;
    uint32_t state;
    bool wake, reset, remove, keys;
  } cases[] = {
      {0x0, true, true, 2, false, false, false, false},  {0x4, false, true, 2, false, false, false, false},
      {0x4, true, true, 2, true, false, false, false},   {0x8, true, false, 2, false, false, false, false},
      {0x8, true, true, 2, false, true, true, false},    {0x18, true, true, 1, false, true, true, true},
      {0x8, true, true, 3, false, false, true, false},   {0x8, true, true, 0, false, true, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << k.flags << " state " << k.state);
    recorder_.calls.clear();
    Store<uint32_t>(item_ + 136, 0);
    Store<uint32_t>(item_ + 148, k.flags);
    Store<uint32_t>(item_ + 152, 0x0F00);
    uint32_t body = Body();
    Store<uint32_t>(body + ph::kObjectFlags, k.listens ? 0x10u : 0u);
    B(body)->primitives.envCollideMask = k.shares ? 0x0100u : 0x1000u;
    B(body)->activationState = int32_t(k.state);
    B(body)->sleepTimer = 7.0f;
    B(body)->stepFlags = 0x3u;
    Add(body, 0);
    Call(&vel_PSFinishBodiesJob_Execute, item_, 0u);
    EXPECT_EQ(recorder_.To(ph::kWakeIfTouchingActive).size(), k.wake ? 1u : 0u);
    auto removes = recorder_.To(ph::kRemoveContactsByMask);
    ASSERT_EQ(removes.size(), k.remove ? 1u : 0u);
    if (k.remove) {
      EXPECT_EQ(removes[0].r[0], body);
      EXPECT_EQ(removes[0].r[1], 0x0F00u);
    }
    EXPECT_EQ(uint32_t(int32_t(B(body)->activationState)), k.reset ? 0u : k.state);
    EXPECT_EQ(float(B(body)->sleepTimer), k.reset ? 0.0f : 7.0f);
    EXPECT_EQ(B(body)->stepFlags, k.reset && k.state != 0 ? 0x2u : 0x3u);
    EXPECT_EQ(Load<uint32_t>(body + ph::kCacheKeys), k.keys ? 0xFFFFFFFFu : 0u);
  }
}

// ---- compound integration and primitive query -----------------------------------

TEST_F(PhysicsStepTest, IntegrateCompoundStepsEachSubBodyThenFinishesWithTheFactor) {
  uint32_t compound = Body();
  Store<float>(compound + 140, 0.5f);
  uint32_t subs[2] = {Body(), Body()}, list = Alloc(8);
  for (uint32_t i = 0; i < 2; ++i) Store<uint32_t>(list + 4 * i, subs[i]);
  Store<uint32_t>(compound + vel::jobs::physics::kCompoundSubBodies, list);
  Store<uint32_t>(compound + vel::jobs::physics::kCompoundSubBodyCount, 2u);
  B(subs[0])->moduleList4 = 1;
  B(subs[0])->activationState = 1;
  B(subs[0])->bodyFlags = ph::kBodyFlagDirectRest;  // stays at rest, not integrated
  B(subs[1])->moduleList8 = 1;
  for (auto& a : B(subs[1])->torqueAccumulator) a = 5.0f;
  for (auto& a : B(subs[1])->forceAccumulator) a = 5.0f;
  uint32_t item = Alloc(20);
  Store<uint32_t>(item + 8, compound);
  Store<float>(item + 12, 0.25f);
  Store<float>(item + 16, 4.0f);
  SlotReturns(2, 0);
  Call(&vel_PSIntegrateCompoundJob_Execute, item, 0u);
  EXPECT_EQ(recorder_.Names(),
            (Names{"slot2", Hex(ph::kApplyForces), Hex(ph::kStepDynamics), Hex(ph::kEndStep), Hex(ph::kStepDynamics),
                   Hex(ph::kIntegrateStep), Hex(ph::kEndStep), Hex(ph::kPostStep), Hex(ph::kCompoundFinishStep)}));
  auto& c = recorder_.calls;
  EXPECT_EQ(c[1].r[0], subs[0]);
  EXPECT_EQ(float(c[1].f[0]), 0.25f);
  EXPECT_EQ(float(c[2].f[0]), 0.25f);
  EXPECT_EQ(float(c[2].f[1]), 2.0f);  // 4 x the compound's 0.5
  EXPECT_EQ(c[5].r[0], subs[1]);
  EXPECT_EQ(c[8].r[0], compound);
  EXPECT_EQ(float(c[8].f[0]), 2.0f);
  for (auto& a : B(subs[1])->torqueAccumulator) EXPECT_EQ(float(a), 0.0f);
  for (auto& a : B(subs[1])->forceAccumulator) EXPECT_EQ(float(a), 0.0f);

  // Bit 6 of the compound's step flags: the default scale.
  recorder_.calls.clear();
  SlotReturns(2, ph::kBodyFlagDefaultScale);
  Call(&vel_PSIntegrateCompoundJob_Execute, item, 0u);
  EXPECT_EQ(float(recorder_.To(ph::kCompoundFinishStep)[0].f[0]), 0.5f);
}

TEST_F(PhysicsStepTest, PrimitiveQueryRunsTheEmbeddedRecordWithTheJobContext) {
  uint32_t item = Alloc(80);
  Call(&vel_PSPrimitiveQueryJob_Execute, item, 0x4560u);
  ASSERT_EQ(recorder_.calls.size(), 1u);
  EXPECT_EQ(recorder_.calls[0].target, ph::kRunQuery);
  EXPECT_EQ(recorder_.calls[0].r[0], item + 8);
  EXPECT_EQ(recorder_.calls[0].r[1], 0x4560u);
}

}  // namespace
}  // namespace tavel::test
