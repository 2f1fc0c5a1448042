// The per-frame purge of the deferred-destruction list, stepped frame by
// frame through the frame counter.
#include "manager_fixture.h"

namespace tavel::test {
namespace {

using namespace vel::resources;

class PurgeTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    Construct();
    g_mgr_slot_calls.clear();
  }
  void Frame(uint32_t n) { Store<uint32_t>(kFrameCounter, n); }
  void Purge() { Call(&vel_RZResourceMgrBC_QueueRefreshes); }
  // An unreferenced resource queued for destruction in frame `frame`.
  uint32_t Queued(int16_t keep_frames, uint32_t frame) {
    uint32_t r = Res(4, next_crc_++);
    R(r)->keepFrames = keep_frames;
    Frame(frame);
    Call(&vel_RZResourceMgrBC_QueueForDestruction, r);
    return r;
  }
  bool Destroyed(uint32_t r) { return SlotCount(0, r) == 1; }
  uint32_t next_crc_ = 100;
};

// Released in frame F with keep frames k: the purges of frames F .. F + k
// keep it, the purge of F + k + 1 destroys it (unlink, then delete with 1).
// A texture released in frame 1 (k = 3) survives until frame 5: the
// counter minus the keep frames must not wrap into an early destruction.
TEST_F(PurgeTest, KeepFramesDecideTheFrameOfDestruction) {
  struct Case {
    int16_t keep;
    uint32_t released, destroyed_at;
  } cases[] = {{3, 1, 5}, {3, 20, 24}, {0, 10, 11}, {0, 0, 1}};
  for (const auto& c : cases) {
    g_mgr_slot_calls.clear();
    uint32_t r = Queued(c.keep, c.released);
    for (uint32_t f = c.released; f < c.destroyed_at; ++f) {
      Frame(f);
      Purge();
      ASSERT_FALSE(Destroyed(r)) << "keep " << c.keep << " released " << c.released << " frame " << f;
    }
    Frame(c.destroyed_at);
    Purge();
    EXPECT_TRUE(Destroyed(r)) << "keep " << c.keep << " released " << c.released;
    ASSERT_EQ(g_mgr_slot_calls.size(), 2u);
    EXPECT_EQ(g_mgr_slot_calls[0].slot, 2u);
    EXPECT_EQ(g_mgr_slot_calls[1].slot, 0u);
    EXPECT_EQ(g_mgr_slot_calls[1].arg, 1u);
    EXPECT_TRUE(Deferred().empty());
    EXPECT_EQ(M()->purgePending, 0);
  }
}

// A package-linked resource without acquisitions stays through the first
// purge, loses 0x200 and gets one refresh request; once that request is
// carried out (slot 9) and its reference dropped, a later purge destroys it.
TEST_F(PurgeTest, PackageLinkedResourceIsRefreshedFirst) {
  uint32_t r = Queued(0, 5);
  vel::resources::SetFlags(base(), r, kFlagPackageLinked);
  Frame(50);
  Purge();
  EXPECT_FALSE(Destroyed(r));
  EXPECT_EQ(Flags(r) & kFlagPackageLinked, 0u);
  EXPECT_EQ(M()->queue.count, 1u);
  EXPECT_EQ(vel::mem::at<RefResRequest>(M()->queue.head)->request, kRequestRefresh);
  EXPECT_EQ(R(r)->refCount, 1u);  // the request's reference
  Frame(51);
  Purge();
  EXPECT_FALSE(Destroyed(r));  // referenced by the request
  EXPECT_EQ(M()->queue.count, 1u);
  EXPECT_EQ(Call<uint32_t>(&vel_RefResAsyncQueue_ProcessOne, kMgr + 16696), 1u);
  EXPECT_EQ(SlotCount(9, r), 1u);
  EXPECT_EQ(R(r)->refCount, 0u);
  Frame(52);
  Purge();
  EXPECT_TRUE(Destroyed(r));
}

// With an acquisition the 0x200 rule does not apply; referenced resources
// stay whatever their release frame, and the others around them go.
TEST_F(PurgeTest, ReferencedResourcesStayAndTheListIsCompacted) {
  uint32_t a = Queued(0, 1), held = Queued(0, 1), b = Queued(0, 1), linked = Queued(0, 1);
  R(held)->refCount = 1;
  R(linked)->refCount = 1;
  R(linked)->state.acquisitions = 1;
  vel::resources::SetFlags(base(), linked, kFlagPackageLinked);
  Frame(1000);
  Purge();
  EXPECT_TRUE(Destroyed(a));
  EXPECT_TRUE(Destroyed(b));
  EXPECT_FALSE(Destroyed(held));
  EXPECT_FALSE(Destroyed(linked));
  EXPECT_EQ(Deferred(), (std::vector<uint32_t>{held, linked}));
  EXPECT_NE(Flags(linked) & kFlagPackageLinked, 0u);
  EXPECT_EQ(M()->queue.count, 0u);
}

// Stall check: a list that stays the same over more than 60 frames of the
// engine's frame count clears purge pending; 60 frames are not enough.
TEST_F(PurgeTest, StallCheckClearsPendingAfterSixtyUnchangedFrames) {
  uint32_t r = Queued(0, 1);
  R(r)->refCount = 1;
  M()->purgePending = 1;
  auto frames = [&](uint32_t n) { Store<uint32_t>(kEngineFrameCount, n); };
  for (uint32_t f = 0; f <= 60; ++f) {
    frames(f);
    Purge();
  }
  EXPECT_EQ(M()->purgePending, 1);  // nothing checked yet
  frames(61);
  Purge();  // first check: 1 entry against 0 seen before
  EXPECT_EQ(M()->purgePending, 1);
  frames(121);
  Purge();
  EXPECT_EQ(M()->purgePending, 1);
  frames(122);
  Purge();
  EXPECT_EQ(M()->purgePending, 0);
  EXPECT_EQ(Deferred(), std::vector<uint32_t>{r});
}

// Nothing happens while the list is empty.
TEST_F(PurgeTest, EmptyListChangesNothing) {
  M()->purgePending = 1;
  Purge();
  EXPECT_EQ(M()->purgePending, 1);
  EXPECT_TRUE(g_mgr_slot_calls.empty());
}

}  // namespace
}  // namespace tavel::test
