// Capture of a game object's live state into its replica on the owner:
// changed marks for mode-2 fields only, mask bit 0 for a table with a mode-1
// field, registered fields against the compare copy; snapping the object to
// wire precision.
#include <cmath>

#include "../support/call_recorder.h"
#include "replica_fixture.h"

namespace tavel::test {
namespace {

class ReplicaCapture : public ReplicaTest {
 protected:
  void SetUp() override {
    ReplicaTest::SetUp();
    g_recorder = &rec_;
    DoubleByName("vel_PSBody_RefreshTransform", &RecordRoutine<0x10>);
    Double(0x820EFE88u, &RecordRoutine<0x20>);
  }
  void TearDown() override {
    g_recorder = nullptr;
    ReplicaTest::TearDown();
  }
  // Position 2 (dirty bit 6), orientation 2, velocity 1, word A 2, word B 4,
  // owner 2 without a dirty bit; INT32 2, INT64 1, UINT64 2.
  uint32_t Bound(const GameObject& g, bool host = true) {
    const uint32_t t = Register(3, {2, 2, 1, 2, 4, 2},
                                {{vel::online::kInt32, 2}, {vel::online::kInt64, 1}, {vel::online::kUInt64, 2}});
    T(t)->baseFields[0].dirtyBit = 6;
    T(t)->baseFields[5].dirtyBit = 0x25;
    const uint32_t r = NewReplica(host);
    Call(&vel_OLReplica_AllocFieldStorage, r, 3u);
    R(r)->boundObject = g.object;
    return r;
  }
  uint32_t Mask(uint32_t r) { return R(r)->kit.changedMask; }
  CallRecorder rec_;
};

TEST_F(ReplicaCapture, OnlyChangedModeTwoFieldsAreMarked) {
  const GameObject g = NewObject(true, true);
  for (int i = 0; i < 3; ++i) {
    Store<float>(g.physics + 928 + 48 + 4 * uint32_t(i), 1.0f + float(i));
    Store<float>(g.physics + 460 + 4 * uint32_t(i), 9.0f);
  }
  Store<uint16_t>(g.state_block, 7);
  Store<uint16_t>(g.state_block + 2, 9);
  const uint32_t r = Bound(g);
  R(r)->controller = 4;
  Call(&vel_OLReplica_CaptureBaseState, r);
  // Position (bit 6), word A 0xFFFF -> 9 (bit 3), mask bit 0 for the mode-1
  // velocity; orientation unchanged; word B mode 4; owner without a bit.
  EXPECT_EQ(Mask(r), (1u << 6) | (1u << 3) | 1u);
  EXPECT_EQ(float(R(r)->state.position[2]), 3.0f);
  EXPECT_EQ(float(R(r)->state.velocity[1]), 9.0f);
  EXPECT_EQ(uint32_t(R(r)->state.logicStateA), 9u);
  EXPECT_EQ(uint32_t(R(r)->state.logicStateB), 7u);
  EXPECT_EQ(uint32_t(R(r)->state.owner), 4u);

  R(r)->kit.changedMask = 0;
  Call(&vel_OLReplica_CaptureBaseState, r);
  EXPECT_EQ(Mask(r), 1u) << "nothing moved: only the mode-1 bit";

  R(r)->kit.changedMask = 0;
  Store<float>(g.physics + 928 + 52, std::nextafter(2.0f, 3.0f));
  Call(&vel_OLReplica_CaptureBaseState, r);
  EXPECT_EQ(Mask(r), (1u << 6) | 1u) << "one component in the last place";
}

TEST_F(ReplicaCapture, RegisteredFieldsAgainstTheCompareCopy) {
  const GameObject g = NewObject(false, false);
  const uint32_t r = Bound(g);
  const uint32_t s = R(r)->fieldStorage, copy = R(r)->compareCopy;
  ASSERT_NE(copy, 0u);
  Call(&vel_OLReplica_CaptureBaseState, r);
  R(r)->kit.changedMask = 0;
  Store<uint8_t>(s + 23, Load<uint8_t>(s + 23) ^ 0x01);  // last byte of the UINT64
  Store<uint32_t>(s + 8, 0x12345678u);                   // the INT64, mode 1
  Call(&vel_OLReplica_CaptureBaseState, r);
  EXPECT_EQ(Mask(r), (1u << 10) | 1u);
  EXPECT_EQ(Load<uint64_t>(copy + 8), Load<uint64_t>(s + 16)) << "copied whole into the compare copy";
  // Without a compare copy nothing registered is marked.
  const uint32_t client = Bound(g, false);
  Call(&vel_OLReplica_CaptureBaseState, client);
  R(client)->kit.changedMask = 0;
  Store<uint32_t>(R(client)->fieldStorage, 5);
  Call(&vel_OLReplica_CaptureBaseState, client);
  EXPECT_EQ(Mask(client), 1u);
  // Without a logic instance both words are 0; without a body the velocity too.
  EXPECT_EQ(uint32_t(R(client)->state.logicStateA), 0u);
  EXPECT_EQ(uint32_t(R(client)->state.logicStateB), 0u);
  EXPECT_EQ(float(R(client)->state.velocity[0]), 0.0f);
}

TEST_F(ReplicaCapture, SnapRoundsTheLiveTransformOnlyWhenItChanges) {
  const GameObject g = NewObject(false, true);
  const uint32_t r = Bound(g);
  // A ranged position with a step of 1/4 in [-8, 8].
  OLNetFieldDesc& p = T(R(r)->fieldTable)->baseFields[0];
  p.type = vel::online::kRangedVec3;
  p.min = FloatWord(-8.0f);
  p.max = FloatWord(8.0f);
  p.precision = 0.25f;
  Call(&vel_OLReplica_SnapToWirePrecision, r);
  EXPECT_TRUE(rec_.calls.empty()) << "on the grid already";
  Store<float>(g.physics + 928 + 48, 1.1f);
  Call(&vel_OLReplica_SnapToWirePrecision, r);
  float snapped = Load<float>(g.physics + 928 + 48);
  EXPECT_NEAR(snapped, 1.0f, 1e-6f);
  EXPECT_EQ(rec_.To(0x10).size(), 1u);
  EXPECT_NE(Load<uint32_t>(g.physics + 304) & 0x80000000u, 0u);
  // Without a body: the local matrix and the world matrix update.
  const GameObject plain = NewObject(false, false);
  R(r)->boundObject = plain.object;
  Store<float>(plain.object + 96 + 52, -2.9f);
  Call(&vel_OLReplica_SnapToWirePrecision, r);
  EXPECT_NEAR(Load<float>(plain.object + 96 + 52), -3.0f, 1e-6f);
  EXPECT_EQ(rec_.To(0x20).size(), 1u);
}

}  // namespace
}  // namespace tavel::test
