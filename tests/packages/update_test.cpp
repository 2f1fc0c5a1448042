// The per-frame update: free passes (dependants first, holds, queue removal),
// the mount queue with its gating, real mount threads, the tick's events and
// the unload of everything at shutdown.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "event_recorder.h"
#include "logic/logic.h"
#include "package_fixture.h"

namespace tavel::test {
namespace {

using namespace pkg_test;

class UpdateTest : public PackageTest {
 protected:
  void Update(bool force = false) { Call(&vel_PKPackageMgrBC_Update, force ? 1u : 0u); }
  // Runs updates until `done` or 5 s pass.
  template <typename F>
  bool UpdateUntil(F done) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      Update();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  void SetPending(uint8_t release, uint8_t purge) {
    Store<uint8_t>(pk::kLibraryReleasePending, release);
    Store<uint8_t>(pk::kPurgePending, purge);
  }
};

TEST_F(UpdateTest, QueuedPackagesMountOneAtATimeInLoadOrder) {
  Describe(5, {});
  Describe(6, {});
  // The asset-loaded step queues the assets, as the renderer's side does.
  rec_.effects[pk::kExtAssetLoaded] = [](PPCContext& c, uint8_t* b) { pk::OrFlags(b, c.r3.u32, pk::flag::kAssetsQueued); };
  LoadPkg(5);
  LoadPkg(6);
  g_mount.hold = true;
  Update();
  EXPECT_EQ(M()->currentMount, Pkg(5));
  EXPECT_EQ(QueueIndexes(), (std::vector<uint32_t>{6}));
  EXPECT_NE(FlagsOf(5) & pk::flag::kMounting, 0u);
  Update();
  EXPECT_EQ(M()->currentMount, Pkg(5));  // still mounting: the next waits
  g_mount.hold = false;
  ASSERT_TRUE(UpdateUntil([&] { return P(Pkg(5))->mountThread == 0; }));
  // Mount ended: assets handed over, completion handled, thread joined.
  EXPECT_EQ(FlagsOf(5) & (pk::flag::kQueued | pk::flag::kMounting), 0u);
  EXPECT_NE(FlagsOf(5) & pk::flag::kCompletionHandled, 0u);
  EXPECT_EQ(rec_.To(pk::kExtAssetLoaded).size(), 1u);
  // The renderer has not taken the assets: 6 waits while 5 has assets queued.
  Update();
  EXPECT_EQ(M()->currentMount, Pkg(5));
  P(Pkg(5))->flags = (P(Pkg(5))->flags & ~pk::flag::kAssetsQueued) | pk::flag::kReady;
  Update();
  EXPECT_EQ(M()->currentMount, Pkg(6));
  ASSERT_TRUE(UpdateUntil([&] { return P(Pkg(6))->mountThread == 0; }));
  EXPECT_EQ(g_mount.mounts.load(), 2);
  EXPECT_EQ(rec_.To(pk::kExtAssetLoaded).size(), 2u);
}

TEST_F(UpdateTest, PendingLibraryReleaseOrPurgeHoldsTheQueueUnlessForced) {
  Describe(5, {});
  LoadPkg(5);
  struct Case {
    uint8_t release, purge;
    bool force, starts;
  } cases[] = {{1, 0, false, false}, {0, 1, false, false}, {1, 1, true, true}};
  for (const Case& c : cases) {
    SetPending(c.release, c.purge);
    Call(&vel_PKPackageMgrBC_ProcessRequests, c.force ? 1u : 0u);
    EXPECT_EQ(M()->currentMount != 0, c.starts) << int(c.release) << int(c.purge) << c.force;
  }
  SetPending(0, 0);
  ASSERT_TRUE(UpdateUntil([&] { return P(Pkg(5))->mountThread == 0; }));
}

TEST_F(UpdateTest, UnloadingQueuedPackagesLeaveTheQueueInOrderWithoutMounting) {
  for (uint32_t i : {5u, 6u, 7u}) Describe(i, {});
  for (uint32_t i : {5u, 6u, 7u}) LoadPkg(i);
  SetPending(1, 0);  // keeps the queue from starting
  Unload(6);
  Update();
  EXPECT_EQ(Pkg(6), 0u);
  EXPECT_EQ(QueueIndexes(), (std::vector<uint32_t>{5, 7}));
  EXPECT_EQ(ListIndexes(), (std::vector<uint32_t>{5, 7}));
  EXPECT_EQ(rec_.To(pk::kReleaseContentsEntry).size(), 1u);
  EXPECT_EQ(g_mount.mounts.load(), 0);
  EXPECT_EQ(Load<uint8_t>(pk::kLibraryReleasePending), 1u);
}

TEST_F(UpdateTest, FreePassesFreeDependantsFirstAndHonourHolds) {
  Describe(5, {});
  Describe(6, {5});
  Describe(7, {});
  SetPending(1, 0);
  LoadPkg(6);
  LoadPkg(7);
  P(Pkg(7))->flags = P(Pkg(7))->flags | pk::flag::kKept;
  Unload(6);
  Unload(7);
  // 5 is listed by unloading 6 while 6 is in the list: both go in one update.
  Update();
  EXPECT_EQ(ListIndexes(), (std::vector<uint32_t>{7}));
  auto released = rec_.To(pk::kReleaseContentsEntry);
  ASSERT_EQ(released.size(), 2u);
  EXPECT_EQ(static_cast<uint32_t>(vel::mem::at<PKPackage>(released[0].r[0])->index), 6u);
  // Holds: acquired, assets queued, an object still held by its messages.
  rec_.effects[pk::kExtDeactivate] = [](PPCContext& c, uint8_t* b) { pk::AndFlags(b, c.r3.u32, ~pk::flag::kActive); };
  Describe(8, {});
  uint32_t p8 = LoadPkg(8);
  uint32_t object = Alloc(sizeof(GOGameObj));
  P(p8)->objects = object;
  vel::mem::at<GOGameObj>(object)->sentMessages = 1;
  Unload(8);
  Update();
  EXPECT_EQ(Pkg(8), p8);
  vel::mem::at<GOGameObj>(object)->sentMessages = 0;
  P(p8)->flags = P(p8)->flags | pk::flag::kAcquired;
  Update();
  EXPECT_EQ(Pkg(8), p8);
  P(p8)->flags = (P(p8)->flags & ~pk::flag::kAcquired) | pk::flag::kAssetsQueued | pk::flag::kActive;
  Update();
  EXPECT_EQ(Pkg(8), p8);
  EXPECT_EQ(rec_.To(pk::kExtDeactivate).size(), 1u);  // active: deactivated, still held
  P(p8)->flags = P(p8)->flags & ~pk::flag::kAssetsQueued;
  Update();
  EXPECT_EQ(Pkg(8), 0u);
}

TEST_F(UpdateTest, CompletionTellsTheOwnerOnceAndReadErrorsTheHandler) {
  EventRecorder events(4);
  Describe(5, {});
  Describe(6, {});
  // The owner: an object of active package 6 with a logic instance.
  uint32_t owner_package = LoadPkg(6);
  P(owner_package)->flags = pk::flag::kActive | pk::flag::kReady;
  M()->queueCount = 0;
  uint32_t object = Alloc(sizeof(GOGameObj)), instance = Alloc(sizeof(GLLogicInstance));
  vel::mem::at<GOGameObj>(object)->logicInstance = instance;
  vel::mem::at<GOGameObj>(object)->package = 6;
  rec_.effects[pk::kExtHandleResolve] = [&](PPCContext& c, uint8_t*) { c.r3.u64 = c.r3.u32 == 0x00420001u ? object : 0; };
  uint32_t p = LoadPkg(5, 0x00420001u);
  Update();
  ASSERT_NE(P(p)->mountThread, 0u);
  ASSERT_TRUE(UpdateUntil([&] { return P(p)->mountThread == 0; }));
  Update();
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].receiver, instance);
  EXPECT_EQ(events.events[0].event, 8u);
  EXPECT_EQ(events.events[0].record, p + 0xB0);
  EXPECT_EQ(P(p)->owner, 0xFFFFFFFFu);
  // A read error while mounting: event 13 to the handler, unless silenced.
  Store<uint32_t>(pk::kFileIoErrorHandler, 0x00420001u);
  for (uint32_t silent : {0u, pk::load::kSilentErrors}) {
    events.events.clear();
    Describe(7, {});
    SetPending(0, 0);
    g_mount.hold = true;
    g_mount.set_flags = pk::flag::kLoadFailed;
    uint32_t q = LoadPkg(7, 0xFFFFFFFFu, silent);
    Update();
    ASSERT_EQ(M()->currentMount, q);
    auto* stream = vel::mem::at<STIOStream>(P(q)->stream);
    stream->stream.failed = 1;
    stream->lastStatus = 2;
    // The tick sees the mount still running with a failed stream; the join
    // waits until the mount stops.
    std::thread release([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      g_mount.hold = false;
    });
    Call(&vel_Entity_Tick, q);
    release.join();
    EXPECT_EQ(P(q)->mountThread, 0u);
    EXPECT_EQ(P(q)->flags & pk::flag::kCompletionHandled, 0u);
    if (silent) {
      EXPECT_TRUE(events.events.empty());
    } else {
      ASSERT_EQ(events.events.size(), 1u);
      EXPECT_EQ(events.events[0].event, 13u);
      EXPECT_EQ(events.events[0].bytes, (std::vector<uint8_t>{0, 0, 0, 1}));
    }
    Unload(7);
    Update();
    ASSERT_EQ(Pkg(7), 0u);
    M()->descriptions[7] = 0;
    g_mount.set_flags = 0;
  }
}

TEST_F(UpdateTest, PackageTimeGrowsByAtMostTheFrameCap) {
  Describe(5, {});
  uint32_t p = LoadPkg(5);
  auto* engine = vel::mem::at<GEEngineMgr>(vel::engine::kEngineMgr);
  struct Case {
    float frame, scale, grows;
  } cases[] = {{0.02f, 1.0f, 0.02f}, {0.02f, 0.5f, 0.04f}, {5.0f, 1.0f, 0.1f}};
  for (const Case& c : cases) {
    engine->frameTime = c.frame;
    engine->timeScale = c.scale;
    float before = P(p)->time;
    Call(&vel_Entity_Tick, p);
    EXPECT_FLOAT_EQ(P(p)->time - before, c.grows) << c.frame;
  }
}

TEST_F(UpdateTest, UnloadAllFreesDependantsFirst) {
  Describe(5, {});
  Describe(6, {5});
  Describe(7, {6});
  Describe(8, {});
  SetPending(1, 0);
  LoadPkg(7);
  LoadPkg(8);
  Call(&vel_PKPackageMgrBC_UnloadAll, pk::kManager);
  std::vector<uint32_t> order;
  for (const auto& c : rec_.To(pk::kReleaseContentsEntry)) order.push_back(static_cast<uint32_t>(vel::mem::at<PKPackage>(c.r[0])->index));
  EXPECT_EQ(order, (std::vector<uint32_t>{7, 6, 5, 8}));
  EXPECT_EQ(M()->first, 0u);
  for (uint32_t i : {5u, 6u, 7u, 8u}) EXPECT_EQ(Pkg(i), 0u);
  EXPECT_NE(M()->descriptions[5], 0u);
}

TEST_F(UpdateTest, FlushDestroysWhatMayGoAndKeepsTheRestReversed) {
  uint32_t table = Alloc(4 * 8);
  FillRecordingTable(base(), table, std::make_index_sequence<8>());
  std::vector<uint32_t> objects;
  for (int i = 0; i < 4; ++i) {
    uint32_t o = Alloc(sizeof(GOGameObj));
    Store<uint32_t>(o, table);
    objects.push_back(o);
  }
  for (int i = 0; i < 3; ++i) vel::mem::at<GOGameObj>(objects[i])->next = objects[i + 1];
  M()->dying = objects[0];
  // Slot 2 answers "may go" for objects 1 and 3 only.
  rec_.slot_effects[2] = [&](PPCContext& c, uint8_t*) { c.r3.u64 = c.r3.u32 == objects[1] || c.r3.u32 == objects[3]; };
  Call(&vel_EntityList_Flush, pk::kManager, 0u);
  EXPECT_EQ(rec_.To(0, true).size(), 2u);
  EXPECT_EQ(rec_.To(pk::kExtObjectKill).size(), 2u);
  EXPECT_EQ(M()->dying, objects[2]);
  EXPECT_EQ(vel::mem::at<GOGameObj>(objects[2])->next, objects[0]);
  EXPECT_EQ(vel::mem::at<GOGameObj>(objects[0])->next, 0u);
  Call(&vel_EntityList_Flush, pk::kManager, 1u);
  EXPECT_EQ(M()->dying, 0u);
  EXPECT_EQ(rec_.To(0, true).size(), 4u);
}

}  // namespace
}  // namespace tavel::test
