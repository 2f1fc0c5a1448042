// Collision events: order, payloads, receivers without logic, handles.
#include "collision_fixture.h"
#include "event_recorder.h"

namespace tavel::test {
namespace {

uint32_t g_handle_allocs = 0;

class EventTest : public CollisionTest {
 protected:
  void SetUp() override {
    CollisionTest::SetUp();
    g_handle_allocs = 0;
    Double(0x820F5F48u, +[](PPCContext& c, uint8_t*) {
      ++g_handle_allocs;
      c.r3.u64 = 0x00050001u;
    });
    a_ = MakeBody(1, 1);
    b_ = MakeBody(1, 1);
    m_ = NewManifold(a_, b_);
    image_ = Alloc(128);
    auto* p = P(image_);
    p->normal[0] = 0.0f;
    p->normal[1] = 1.0f;
    p->normal[2] = 0.0f;
    for (int i = 0; i < 3; ++i) {
      p->worldA[i] = 1.0f + float(i);
      p->worldB[i] = 10.0f + float(i);
    }
    p->primitiveA = 1;
    p->primitiveB = 0;
  }
  // Gives a body n primitives, the one at `index` with the flags.
  void Flags(uint32_t body, uint32_t index, uint32_t flags, uint32_t n = 2) {
    uint32_t prims = Alloc(236 * n);
    Store<uint32_t>(prims + 236 * index + 4, flags);
    Store<uint32_t>(body + 168, prims);
    Store<uint32_t>(body + 180, n);
  }
  uint32_t Logic(uint32_t body) {
    uint32_t l = Alloc(16);
    Store<uint32_t>(B(body)->owner + 20, l);
    Store<uint32_t>(B(body)->owner + 28, 0xFFFFFFFFu);
    return l;
  }
  static const PSCollisionEvent* E(const RecordedEvent& e) {
    return reinterpret_cast<const PSCollisionEvent*>(e.bytes.data());
  }
  uint32_t a_ = 0, b_ = 0, m_ = 0, image_ = 0;
};

TEST_F(EventTest, FourEventsInOrderWithNormalsPointsAndOneHandleEach) {
  EventRecorder events(40);
  Flags(a_, 1, 0x30);
  Flags(b_, 0, 0x30);
  uint32_t la = Logic(a_), lb = Logic(b_);
  Call(&vel_PSContactManifold_PostEvents, m_, image_);
  ASSERT_EQ(events.events.size(), 4u);
  const uint32_t receivers[4] = {la, la, lb, lb};
  const uint8_t own[4] = {1, 0, 1, 0};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const auto* e = E(events.events[i]);
    EXPECT_EQ(events.events[i].receiver, receivers[i]);
    EXPECT_EQ(events.events[i].event, 7u);
    EXPECT_EQ(e->own, own[i]);
    bool toB = i >= 2;
    EXPECT_FLOAT_EQ(e->normal[1], toB ? -1.0f : 1.0f);
    EXPECT_FLOAT_EQ(e->point[0], toB ? 1.0f : 10.0f);  // on the other body
    EXPECT_EQ(e->ownPart, toB ? 0u : 1u);
    EXPECT_EQ(e->otherPart, toB ? 1u : 0u);
    EXPECT_EQ(e->otherHandle, 0x00050001u);
  }
  EXPECT_EQ(g_handle_allocs, 2u);  // one per object, then reused
  EXPECT_EQ(Load<uint32_t>(B(a_)->owner + 28), 0x00050001u);
}

TEST_F(EventTest, OnlyTheOtherSidesAnnouncementToTheOnlyLogic) {
  EventRecorder events(40);
  Flags(a_, 1, 0x10);  // A reports to its own object ... which has no logic
  Flags(b_, 0, 0x20);
  uint32_t la = Logic(a_);
  Store<uint32_t>(B(a_)->owner + 20, 0);  // no logic: nothing for A, whatever the flags
  Call(&vel_PSContactManifold_PostEvents, m_, image_);
  EXPECT_TRUE(events.events.empty());
  Store<uint32_t>(B(a_)->owner + 20, la);
  Flags(a_, 1, 0);
  Call(&vel_PSContactManifold_PostEvents, m_, image_);
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].receiver, la);
  EXPECT_EQ(E(events.events[0])->own, 0u);
}

TEST_F(EventTest, PrimitiveIndexBeyondTheCountGivesNoFlags) {
  EventRecorder events(40);
  Flags(a_, 0, 0x10, 1);  // index 1 is not below the count 1
  Logic(a_);
  Call(&vel_PSContactManifold_PostEvents, m_, image_);
  EXPECT_TRUE(events.events.empty());
}

TEST_F(EventTest, OwnerlessOtherBodyGivesHandleMinusOneAndNoAllocation) {
  EventRecorder events(40);
  uint32_t env = MakeBody(1, 1, false);
  uint32_t m = NewManifold(a_, env);
  Flags(a_, 1, 0x10);
  Logic(a_);
  Call(&vel_PSContactManifold_PostEvents, m, image_);
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(E(events.events[0])->otherHandle, 0xFFFFFFFFu);
  EXPECT_EQ(g_handle_allocs, 0u);
}

TEST_F(EventTest, PartIdsOfCompoundBonesFollowTheOwnersMainBody) {
  // A's owner has a main body with 5 primitives; A is its bone body of part 3.
  uint32_t mainBody = MakeBody(1, 1);
  Store<uint32_t>(mainBody + 180, 5);
  Store<uint32_t>(B(a_)->owner + 24, mainBody);
  Store<uint16_t>(a_ + 812, 3);
  Flags(a_, 1, 0x10);
  Flags(b_, 0, 0x10);
  Logic(a_);
  Logic(b_);
  struct Row {
    uint32_t mode;
    uint32_t partA;
  } rows[] = {{1, 8}, {0, 1}, {2, 1}};  // bone body: 5 + 3; otherwise A's primitive index 1
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mode);
    EventRecorder events(40);
    B(a_)->bodyMode = row.mode;
    Call(&vel_PSContactManifold_PostEvents, m_, image_);
    ASSERT_EQ(events.events.size(), 2u);
    EXPECT_EQ(E(events.events[0])->ownPart, row.partA);
    EXPECT_EQ(E(events.events[0])->otherPart, 0u);
    EXPECT_EQ(E(events.events[1])->ownPart, 0u);
    EXPECT_EQ(E(events.events[1])->otherPart, row.partA);
  }
}

}  // namespace
}  // namespace tavel::test
