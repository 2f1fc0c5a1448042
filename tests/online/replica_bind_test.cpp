// Binding a replica: the listener's answer names the object, event 36 to the
// listener and to the object, the buffers of host and client replicas, the
// replicated bones (a foreign bone and a parent cycle among them), events 37
// and 39 and the primed history.
#include <vector>

#include "../support/call_recorder.h"
#include "../support/event_recorder.h"
#include "replica_fixture.h"

namespace tavel::test {
namespace {

constexpr uint32_t kResolveAt = 0x820F3130u, kCurrentAt = 0x820DDBB0u, kAddFlagsAt = 0x821CF898u;
constexpr uint32_t kListener = 0x00009000u, kAnswerHandle = 0x00050001u;

// The skeleton the material double serves: `g_bind_bones` records from g_bind_bone0.
uint32_t g_bind_bone0 = 0, g_bind_bones = 0, g_bind_resolved = 0, g_bind_current = 0;

void MaterialDouble(PPCContext& ctx, uint8_t*) {
  ctx.r3.u64 = ctx.r4.u32 < g_bind_bones ? g_bind_bone0 + 144 * ctx.r4.u32 : 0u;
}
void ResolveDouble(PPCContext& ctx, uint8_t*) { ctx.r3.u64 = ctx.r3.u32 == kAnswerHandle ? g_bind_resolved : 0u; }
void CurrentDouble(PPCContext& ctx, uint8_t*) { ctx.r3.u64 = g_bind_current; }

class ReplicaBind : public ReplicaTest {
 protected:
  void SetUp() override {
    ReplicaTest::SetUp();
    g_recorder = &rec_;
    DoubleByName("vel_3dObj_GetMaterial", &MaterialDouble);
    Double(kResolveAt, &ResolveDouble);
    Double(kCurrentAt, &CurrentDouble);
    Double(kAddFlagsAt, &RecordRoutine<kAddFlagsAt>);
    g_bind_bone0 = g_bind_bones = g_bind_resolved = g_bind_current = 0;
    Mgr()->replicaListener = kListener;
  }
  void TearDown() override {
    g_recorder = nullptr;
    ReplicaTest::TearDown();
  }
  // A replica with storage from a table at index 9.
  uint32_t Ready(bool host, uint32_t flags = 0) {
    Register(9, {1, 1, 1, 1, 1, 1}, {{vel::online::kInt32, 2}}, flags);
    const uint32_t r = NewReplica(host);
    Call(&vel_OLReplica_AllocFieldStorage, r, 9u);
    return r;
  }
  void AnswerWith(EventRecorder& events, uint32_t answer) {
    events.answer = [this, answer](const RecordedEvent& e) {
      if (e.event == 36 && e.receiver == kListener) Store<uint32_t>(e.record + 16, answer);
    };
  }
  CallRecorder rec_;
};

TEST_F(ReplicaBind, TheListenersAnswerNamesTheObject) {
  struct Case {
    uint32_t answer;
    bool current_instance;
    bool bound;
  };
  for (const Case c : {Case{kAnswerHandle, false, true}, Case{0xFFFFFFFFu, false, false},
                       Case{0x80000006u, false, false}, Case{0x80000001u, false, false},
                       Case{0x80000001u, true, true}, Case{0x00060001u, false, false}}) {
    EventRecorder events(20);
    AnswerWith(events, c.answer);
    const GameObject g = NewObject(false, false);
    g_bind_resolved = g.object;
    g_bind_current = 0;
    if (c.current_instance) {
      g_bind_current = Alloc(16);
      Store<uint32_t>(g_bind_current + 4, g.object);
    }
    const uint32_t r = Ready(false);
    Call(&vel_OLReplica_Bind, r, 1u, 0x1234u);
    ASSERT_EQ(events.events.size(), 1u) << std::hex << c.answer;
    const RecordedEvent& e = events.events[0];
    EXPECT_EQ(e.receiver, kListener);
    EXPECT_EQ(BeWord(e.bytes, 0), 9u);
    EXPECT_EQ(BeWord(e.bytes, 4), 1u) << "a client replica is kind 1";
    EXPECT_EQ(BeWord(e.bytes, 8), uint32_t(R(r)->fieldStorage));
    EXPECT_EQ(BeWord(e.bytes, 12), 0x1234u);
    EXPECT_EQ(BeWord(e.bytes, 16), 0xFFFFFFFFu) << "the result is preset";
    EXPECT_EQ(uint32_t(R(r)->boundObject), c.bound ? g.object : 0u) << std::hex << c.answer;
    EXPECT_EQ(uint32_t(R(r)->pendingList) != 0, c.bound) << "a client replica gets its pending list once bound";
    EXPECT_EQ(uint32_t(R(r)->history), 0u);
  }
}

TEST_F(ReplicaBind, BindingDoesNothingWithoutListenerOrTableOrWhenBound) {
  EventRecorder events(20);
  AnswerWith(events, kAnswerHandle);
  g_bind_resolved = NewObject(false, false).object;
  const uint32_t no_table = NewReplica(true);
  Call(&vel_OLReplica_Bind, no_table, 1u, 0u);
  const uint32_t r = Ready(true);
  Mgr()->replicaListener = 0;
  Call(&vel_OLReplica_Bind, r, 1u, 0u);
  EXPECT_TRUE(events.events.empty());
  Mgr()->replicaListener = kListener;
  Call(&vel_OLReplica_Bind, r, 1u, 0u);
  Call(&vel_OLReplica_Bind, r, 1u, 0u);
  EXPECT_EQ(events.events.size(), 1u) << "bound once";
}

TEST_F(ReplicaBind, KindsEventsAndTheNetworkDrivenMark) {
  struct Case {
    bool host, local;
    uint32_t kind;
  };
  for (const Case c : {Case{false, false, 1}, Case{true, true, 2}, Case{true, false, 3}}) {
    EventRecorder events(20);
    AnswerWith(events, kAnswerHandle);
    rec_.calls.clear();
    const GameObject g = NewObject(true, true);
    g_bind_resolved = g.object;
    const uint32_t r = Ready(c.host);
    Call(&vel_OLReplica_Bind, r, uint32_t(c.local), 0u);
    ASSERT_EQ(events.events.size(), 2u);
    EXPECT_EQ(events.events[1].receiver, g.instance);
    EXPECT_EQ(events.events[1].event, 36u);
    EXPECT_EQ(BeWord(events.events[1].bytes, 4), c.kind);
    EXPECT_EQ(BeWord(events.events[1].bytes, 16), kAnswerHandle) << "the same payload record";
    const bool driven = !c.local;
    EXPECT_EQ((Load<uint32_t>(g.physics + 304) & 0x08000000u) != 0, driven);
    const auto adds = rec_.To(kAddFlagsAt);
    ASSERT_EQ(adds.size(), driven ? 1u : 0u);
    if (driven) {
      EXPECT_EQ(adds[0].r[0], g.physics + 776);
      EXPECT_EQ(adds[0].r[1], 0x20000000u);
    }
  }
}

// Bones 0..7 of the object: 0 under the object's node, 1 and 3 under 0, 2
// under 1, 5 and 6 a parent cycle, 4 and 7 under 0 without primitives. The
// primitives name bone 2, a foreign bone, and bone 6.
TEST_F(ReplicaBind, ReplicatedBonesSkipForeignBonesAndEndCycles) {
  EventRecorder events(20);
  AnswerWith(events, kAnswerHandle);
  const GameObject g = NewObject(false, true, 258);
  g_bind_resolved = g.object;
  g_bind_bones = 8;
  g_bind_bone0 = Alloc(144 * 8);
  auto bone = [](uint32_t i) { return g_bind_bone0 + 144 * i; };
  const uint32_t parents[8] = {g.object + 32, bone(0), bone(1), bone(0), bone(0), bone(6), bone(5), bone(0)};
  for (uint32_t i = 0; i < 8; ++i) Store<uint32_t>(bone(i) + 128, parents[i]);
  const uint32_t foreign = Alloc(144);
  Store<uint32_t>(foreign + 128, g.object + 32);
  const uint32_t prims = Alloc(236 * 3);
  const uint32_t named[3] = {bone(2), foreign, bone(6)};
  for (uint32_t p = 0; p < 3; ++p) Store<uint32_t>(prims + 236 * p + 32, named[p]);
  Store<uint32_t>(g.physics + 168, prims);
  Store<uint32_t>(g.physics + 180, 3);

  const uint32_t r = Ready(true, 1);
  Call(&vel_OLReplica_Bind, r, 1u, 0u);
  ASSERT_EQ(uint32_t(R(r)->boundObject), g.object);
  EXPECT_NE(uint32_t(R(r)->history), 0u);
  ASSERT_EQ(uint32_t(R(r)->boneCount), 5u);
  std::vector<uint8_t> map(5);
  for (uint32_t j = 0; j < 5; ++j) map[j] = Load<uint8_t>(R(r)->boneMap + j);
  EXPECT_EQ(map, (std::vector<uint8_t>{0, 1, 2, 5, 6}));
  EXPECT_NE(uint32_t(R(r)->boneHistory), 0u);
  EXPECT_NE(uint32_t(R(r)->currentBones), 0u);
  EXPECT_EQ(uint32_t(R(r)->pendingList), 0u) << "host replicas have no pending list";

  // Another type: the history without bones; flag bit 0 clear: neither.
  const GameObject other = NewObject(false, true, 7);
  g_bind_resolved = other.object;
  Store<uint32_t>(other.physics + 168, prims);
  Store<uint32_t>(other.physics + 180, 3);
  const uint32_t r2 = Ready(true, 1);
  Call(&vel_OLReplica_Bind, r2, 1u, 0u);
  EXPECT_NE(uint32_t(R(r2)->history), 0u);
  EXPECT_EQ(uint32_t(R(r2)->boneCount), 0u);
  EXPECT_EQ(uint32_t(R(r2)->boneMap), 0u);
  const uint32_t r3 = Ready(true, 0);
  g_bind_resolved = g.object;
  Call(&vel_OLReplica_Bind, r3, 1u, 0u);
  EXPECT_EQ(uint32_t(R(r3)->history), 0u);
  EXPECT_EQ(uint32_t(R(r3)->boneCount), 0u);
}

TEST_F(ReplicaBind, HeapThatRefusesLeavesHistoryAndBonesOff) {
  EventRecorder events(20);
  AnswerWith(events, kAnswerHandle);
  const GameObject g = NewObject(false, true, 258);
  g_bind_resolved = g.object;
  const uint32_t r = Ready(true, 1);
  ExhaustHeaps();
  Call(&vel_OLReplica_Bind, r, 1u, 0u);
  EXPECT_EQ(uint32_t(R(r)->boundObject), g.object);
  EXPECT_EQ(uint32_t(R(r)->history), 0u);
  EXPECT_EQ(uint32_t(R(r)->boneCount), 0u);
  EXPECT_EQ(uint32_t(R(r)->boneMap), 0u);
}

TEST_F(ReplicaBind, NotifyAndPrime) {
  EventRecorder events(4);
  AnswerWith(events, kAnswerHandle);
  const GameObject g = NewObject(true, false);
  g_bind_resolved = g.object;
  const uint32_t r = Ready(true, 1);
  Call(&vel_OLReplica_Bind, r, 1u, 0u);
  R(r)->kit.id = 0x0203;
  R(r)->nextSample = 7;
  Store<float>(g.object + 96 + 48, 5.0f);  // the object stands at x = 5
  Store<float>(0x8249B390u, 12.5f);
  events.events.clear();
  Call(&vel_OLReplica_NotifyBound, r);
  Call(&vel_OLReplica_Prime, r);
  ASSERT_EQ(events.events.size(), 2u);
  EXPECT_EQ(events.events[0].event, 37u);
  EXPECT_EQ(BeWord(events.events[0].bytes, 0), 0x0203u);
  EXPECT_EQ(events.events[1].event, 39u);
  EXPECT_EQ(events.events[1].record, 0u);
  EXPECT_EQ(uint32_t(R(r)->nextSample), 0u);
  for (uint32_t k : {0u, 19u}) {
    const uint32_t sample = R(r)->history + 76 * k;
    EXPECT_EQ(Load<float>(sample), 5.0f) << k;
    EXPECT_EQ(Load<float>(sample + 72), 12.5f) << k;
  }
  // An unbound replica tells nobody.
  events.events.clear();
  const uint32_t unbound = Ready(true, 1);
  Call(&vel_OLReplica_NotifyBound, unbound);
  Call(&vel_OLReplica_Prime, unbound);
  EXPECT_TRUE(events.events.empty());
}

}  // namespace
}  // namespace tavel::test

namespace tavel::test {
namespace {

// History samples and bone transforms from the bones' world matrices.
TEST_F(ReplicaBind, HistoryTakesTheStateAndTheReplicatedBones) {
  const GameObject g = NewObject(false, false, 258);
  g_bind_bones = 4;
  g_bind_bone0 = Alloc(144 * 4);
  for (uint32_t i = 0; i < 4 * 144 / 4; ++i) Store<float>(g_bind_bone0 + 4 * i, float(i));
  const uint32_t r = Ready(true, 1);
  R(r)->boundObject = g.object;
  R(r)->history = Block(21 * 76);  // one sample's room past the end, marked
  Store<float>(R(r)->history + 20 * 76 + 72, 99.0f);
  R(r)->boneCount = 2;
  R(r)->boneMap = Block(2);
  Store<uint8_t>(R(r)->boneMap, 1);
  Store<uint8_t>(R(r)->boneMap + 1, 3);
  R(r)->boneHistory = Block(20 * 2 * 48);
  R(r)->currentBones = Block(2 * 48);
  R(r)->state.position[1] = 6.5f;
  Call(&vel_OLReplica_RecordHistory, r, 19u, 3.25f);
  const uint32_t sample = R(r)->history + 19 * 76;
  EXPECT_EQ(Load<float>(sample + 4), 6.5f);
  EXPECT_EQ(Load<float>(sample + 72), 3.25f);
  // Bone 3 of slot 19: translation from its +112, rows from +64, +80, +96.
  const uint32_t t = R(r)->boneHistory + (19 * 2 + 1) * 48, bone = g_bind_bone0 + 3 * 144;
  const uint32_t from[12] = {112, 116, 120, 64, 68, 72, 80, 84, 88, 96, 100, 104};
  for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(Load<float>(t + 4 * i), Load<float>(bone + from[i])) << i;
  Call(&vel_OLReplica_CaptureBones, r, g.object);
  EXPECT_EQ(Load<float>(R(r)->currentBones), Load<float>(g_bind_bone0 + 144 + 112));
  // A slot past the history writes nothing.
  Call(&vel_OLReplica_RecordHistory, r, 20u, 1.0f);
  EXPECT_EQ(Load<float>(R(r)->history + 20 * 76 + 72), 99.0f);
}

}  // namespace
}  // namespace tavel::test
