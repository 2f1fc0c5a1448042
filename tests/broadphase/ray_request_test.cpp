// Queued ray request completion: the event 127 record on a hit and on a miss,
// and the requests that are dropped without an event.
#include "engine_fixture.h"
#include "event_recorder.h"
#include "logic/logic.h"
#include "physics/queries_modules/job_entries.h"

namespace tavel::test {
namespace {

uint32_t g_rrResult = 0, g_rrPhysics = 0, g_rrRequest = 0;
// The world ray test: fills the hit record's twelve words with 0xA000 + offset.
void RrWorldRayTest(PPCContext& c, uint8_t* base) {
  g_rrRequest = c.r3.u32;
  g_rrPhysics = c.r5.u32;
  EXPECT_EQ(kiln::memory::Load<uint32_t>(base, c.r4.u32 + 0x18), 0xFFFFFFFFu);  // preset
  if (g_rrResult != 0) {
    for (uint32_t w = 0; w < 48; w += 4) kiln::memory::Store<uint32_t>(base, c.r4.u32 + w, 0xA000 + w);
  }
  c.r3.u64 = g_rrResult;
}

class RayRequestTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Double(0x821DEBC0u, &RrWorldRayTest);
    Store<float>(0x82067AC0u, 0.0f);
    Store<float>(0x82067AB0u, -1.0f);
    object_ = Alloc(64);
    Store<uint32_t>(object_ + 0x14, 0x7700);  // event receiver
    Store<uint32_t>(object_ + 0x18, 0x6600);  // physics object
    instance_ = Alloc(sizeof(GLLogicInstance));
    Store<uint32_t>(instance_ + 4, object_);
    request_ = Alloc(0x48);
    Store<uint32_t>(request_ + 0x40, 0x80000001u);
    Store<uint32_t>(request_ + 0x44, 42);
    g_rrResult = 0;
  }
  uint32_t object_ = 0, instance_ = 0, request_ = 0;
};

uint32_t RrWord(const RecordedEvent& e, uint32_t offset) {
  return uint32_t(e.bytes[offset]) << 24 | uint32_t(e.bytes[offset + 1]) << 16 | uint32_t(e.bytes[offset + 2]) << 8 |
         e.bytes[offset + 3];
}

TEST_F(RayRequestTest, HitAndMissRecords) {
  EventRecorder events(72);
  Call(&vel_GLLogicMgrBC_PushCurrentLogicInstance, instance_);
  g_rrResult = 3;
  Call(&vel_PSRayRequest_Execute, request_);
  Store<uint32_t>(request_ + 0x44, 43);
  g_rrResult = 0;
  // The miss's record is built where the hit's was: word 0x24 must not keep the hit's value.
  Call(&vel_PSRayRequest_Execute, request_);
  ASSERT_EQ(events.events.size(), 2u);
  EXPECT_EQ(g_rrRequest, request_);
  EXPECT_EQ(g_rrPhysics, 0x6600u);

  const RecordedEvent& hit = events.events[0];
  EXPECT_EQ(hit.receiver, 0x7700u);
  EXPECT_EQ(hit.event, 127u);
  const std::pair<uint32_t, uint32_t> hitTable[] = {
      {0x00, 0x4E3F0004u}, {0x04, 72},          {0x08, 0xA000},      {0x0C, 0xA004}, {0x10, 0xA008},
      {0x14, 0xA00C},      {0x18, 0xA010},      {0x1C, 0xA014},      {0x20, 0xA018}, {0x24, 0xA01C},
      {0x28, 0xA02C},      {0x2C, 0xA020},      {0x30, 3},           {0x34, 0xA028}, {0x38, 0xA024},
      {0x3C, 42},          {0x40, 0},           {0x44, 0},
  };
  for (auto [offset, value] : hitTable) EXPECT_EQ(RrWord(hit, offset), value) << "hit word " << offset;

  const RecordedEvent& miss = events.events[1];
  const std::pair<uint32_t, uint32_t> missTable[] = {
      {0x00, 0x4E3F0004u}, {0x04, 72},          {0x08, 0},           {0x0C, 0},           {0x10, 0},
      {0x14, 0},           {0x18, 0},           {0x1C, 0xBF800000u}, {0x20, 0xFFFFFFFFu}, {0x24, 0xFFFFFFFFu},
      {0x28, 0},           {0x2C, 0},           {0x30, 0},           {0x34, 0xFFFFFFFFu}, {0x38, 0xFFFFFFFFu},
      {0x3C, 43},          {0x40, 0},           {0x44, 0},
  };
  for (auto [offset, value] : missTable) EXPECT_EQ(RrWord(miss, offset), value) << "miss word " << offset;
}

TEST_F(RayRequestTest, DroppedRequestsSendNothing) {
  EventRecorder events(72);
  for (uint32_t handle : {0x80000006u, 0xFFFFFFFFu, 0x00050003u /* stale */, 0x80000001u /* no instance */}) {
    Store<uint32_t>(request_ + 0x40, handle);
    Call(&vel_PSRayRequest_Execute, request_);
  }
  // A requester without an event receiver.
  Call(&vel_GLLogicMgrBC_PushCurrentLogicInstance, instance_);
  Store<uint32_t>(object_ + 0x14, 0);
  Call(&vel_PSRayRequest_Execute, request_);
  EXPECT_TRUE(events.events.empty());
  // An instance without a game object.
  Store<uint32_t>(object_ + 0x14, 0x7700);
  Store<uint32_t>(instance_ + 4, 0);
  Call(&vel_PSRayRequest_Execute, request_);
  EXPECT_TRUE(events.events.empty());
}

}  // namespace
}  // namespace tavel::test
