// Resource manager construction and destruction, package references, library
// release and the shutdown sweeps.
#include "manager_fixture.h"

#include "files/packages/packages.h"
#include "kiln/system/kernel_state.h"
#include "xdk/xdk.h"

namespace tavel::test {
namespace {

using namespace vel::resources;

TEST_F(ManagerTest, ConstructionLaysOutEveryTable) {
  Store<uint32_t>(kChunkReaders + 4 * 56, 0x1234);  // another reader's slot
  Store<uint8_t>(kMgr + 16388, 0xAA);
  Store<uint32_t>(kMgr + 4 + 4 * 7, 0x5555);
  Construct();
  auto* m = M();
  EXPECT_EQ(m->purgePending, 0);
  EXPECT_EQ(m->libraryReleasePending, 0);
  for (uint32_t i = 0; i < 4096; ++i) ASSERT_EQ(m->libraries[i], 0u) << i;
  EXPECT_EQ(m->deferred.capacity, 2048u);
  EXPECT_EQ(m->deferred.count, 0u);
  EXPECT_EQ(m->deferred.growStep, 512u);
  EXPECT_EQ(m->deferred.minCapacity, 2048u);
  EXPECT_EQ(m->deferred.allowShrink, 1);
  EXPECT_EQ(m->deferred.ownsData, 1);
  EXPECT_NE(m->deferred.data, 0u);
  EXPECT_EQ(m->loadFailureListener, 0xFFFFFFFFu);
  EXPECT_EQ(m->registry.bucketCount, 193u);
  EXPECT_EQ(m->registry.count, 0u);
  for (uint32_t b = 0; b < 193; ++b) ASSERT_EQ(Load<uint32_t>(m->registry.buckets + 4 * b), 0u);
  for (uint32_t lock : {16416u, 16452u, 16472u, 16492u, 16696u + 24u})
    EXPECT_EQ(Load<uint32_t>(kMgr + lock + 4), 4000u) << lock;
  // Loading thread: its four lists with 256 records each.
  EXPECT_EQ(m->loader.thread.threadId, 0xFFFFFFFFu);
  for (const auto& list : m->loader.lists) EXPECT_EQ(list.capacity, 256u);
  // Queue: not started, consumer waits, a semaphore of its own.
  EXPECT_EQ(m->queue.thread.threadId, 0xFFFFFFFFu);
  EXPECT_EQ(m->queue.thread.procedure, vel::base::kLogicThreadProc);
  EXPECT_EQ(m->queue.consumerWaits, 1);
  EXPECT_EQ(m->queue.workPending, 0);
  EXPECT_EQ(m->queue.count, 0u);
  EXPECT_NE(m->queue.semaphore, 0u);
  // Class slots: 0 the deleting destructor, 1 the library chunk reader.
  EXPECT_EQ(Load<uint32_t>(m->classTable), 0x82226080u);
  EXPECT_EQ(Load<uint32_t>(m->classTable + 4), 0x82176820u);
  EXPECT_EQ(Load<uint32_t>(m->queue.thread.classTable + 4),
            vel::guest::AddressOf(&vel_RefResAsyncQueue_ThreadMain));
  // Chunk readers: the 30 ids; 11 is not one of them; others stay.
  std::vector<uint32_t> registered;
  for (uint32_t id = 0; id < 64; ++id)
    if (Load<uint32_t>(kChunkReaders + 4 * id) == kMgr) registered.push_back(id);
  EXPECT_EQ(registered, (std::vector<uint32_t>{5,  6,  7,  8,  9,  10, 12, 13, 15, 18, 20, 22, 27, 28, 29,
                                               30, 31, 32, 34, 36, 39, 50, 51, 52, 53, 54, 55, 57, 58, 62}));
  EXPECT_EQ(Load<uint32_t>(kChunkReaders + 4 * 56), 0x1234u);
}

TEST_F(ManagerTest, ConstructionStartsThePoolsInOrder) {
  Construct();
  const uint32_t first[24] = {32, 512, 128, 768, 2048, 1024, 256, 32, 32, 384, 16, 4,
                              256, 1536, 1024, 64, 8, 128, 256, 32, 32, 1024, 32, 128};
  const uint32_t growth[24] = {8, 64, 32, 128, 128, 128, 32, 8, 8, 32, 8, 4, 16, 256, 64, 32, 4, 32, 128, 8, 32, 192, 8, 128};
  const uint32_t descriptor[24] = {0x82501678, 0x825016B0, 0x82501720, 0x82501758, 0x82501790, 0x825017C8,
                                   0x82501800, 0x825016E8, 0x82501838, 0x82501A7C, 0x825018A8, 0x82501918,
                                   0x82501950, 0x82501988, 0x825019C0, 0x825019F8, 0x82501A44, 0x82501AB4,
                                   0x82531B6C, 0x82501870, 0x82501640, 0x82501608, 0x82531B34, 0x825018E0};
  ASSERT_EQ(g_mgr_grows.size(), 24u);
  for (size_t i = 0; i < 24; ++i) {
    EXPECT_EQ(g_mgr_grows[i].first, kMgrGrows[i]) << i;
    EXPECT_EQ(g_mgr_grows[i].second, first[i]) << i;
    auto* p = Pool({descriptor[i], 0, 0, 0, 0, 0});
    EXPECT_EQ(p->freshCount, first[i]) << i;
    EXPECT_EQ(p->growCount, growth[i]) << i;
    EXPECT_NE(p->flags & 0x80, 0) << i;
    EXPECT_EQ(p->usedCount, 0u) << i;
  }
}

// Destruction gives back every block and handle it made and leaves no
// chunk-reader slot naming the manager; a slot of another reader stays.
TEST_F(ManagerTest, DestructionUndoesConstruction) {
  g_mgr_grow_request_pool = false;
  uint32_t used = UsedBytes();
  Store<uint32_t>(kChunkReaders + 4 * 56, 0x1234);
  Construct();
  uint32_t semaphores[2] = {M()->queue.semaphore, M()->loader.semaphore};
  Store<uint32_t>(kChunkReaders + 4 * 11, kMgr);  // any slot naming it goes
  // The engine's shutdown path: slot 0 of the class with flags 0.
  vel::guest::CallVirtual(ctx(), base(), kMgr, 0, 0u);
  for (uint32_t id = 0; id < 64; ++id) EXPECT_NE(Load<uint32_t>(kChunkReaders + 4 * id), kMgr) << id;
  EXPECT_EQ(Load<uint32_t>(kChunkReaders + 4 * 56), 0x1234u);
  EXPECT_EQ(UsedBytes(), used);
  for (uint32_t s : semaphores) EXPECT_EQ(runtime().kernel_state().LookupHandle(s), nullptr);
  EXPECT_EQ(M()->deferred.data, 0u);
  EXPECT_EQ(M()->registry.buckets, 0u);
}

class LibraryReleaseTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    Construct();
  }
  void ReleasePackage(uint32_t index) { Call(&vel_RZResourceMgrBC_ReleasePackage, kMgr, index); }
  uint32_t Find(uint16_t type_code, uint32_t crc) {
    uint32_t r = Call<uint32_t>(&vel_RZResourceMgrBC_FindRecord, kMgr, type_code, crc);
    if (r != 0) Call(&vel_RZResource_Release, r);
    return r;
  }
};

// Two packages define one resource: the first release keeps it registered
// with the second's entry; the second unregisters and queues it.
TEST_F(LibraryReleaseTest, SharedResourceLivesUntilTheLastPackageGoes) {
  uint32_t r = Res(4, 0xC0FFEE);
  uint32_t handle = R(r)->handle;
  uint32_t lib5 = Library(5, 4, {r});
  uint32_t lib7 = Library(7, 4, {r});
  uint32_t entry7 = vel::mem::at<RZPackageResourceLibrary>(lib7)->entries[4];
  (void)lib5;
  Store<uint32_t>(kFrameCounter, 40);
  M()->libraryReleasePending = 1;
  ReleasePackage(5);
  EXPECT_EQ(M()->libraries[5], 0u);
  EXPECT_EQ(M()->libraryReleasePending, 0);
  EXPECT_EQ(Find(4, 0xC0FFEE), r);
  EXPECT_EQ(R(r)->handle, handle);
  EXPECT_EQ(R(r)->packageRefs, entry7);
  EXPECT_EQ(R(r)->refCount, 1u);
  EXPECT_EQ(Flags(r) & kFlagQueuedForDestruction, 0u);
  EXPECT_TRUE(Deferred().empty());
  EXPECT_EQ(M()->purgePending, 0);

  ReleasePackage(7);
  EXPECT_EQ(Find(4, 0xC0FFEE), 0u);
  EXPECT_EQ(R(r)->handle, kNoHandle);
  EXPECT_EQ(Call<uint32_t>(&vel_RZResourceMgrBC_GetResourceByHandle, handle), 0u);
  EXPECT_EQ(R(r)->packageRefs, 0u);
  EXPECT_EQ(R(r)->refCount, 0u);
  EXPECT_NE(Flags(r) & kFlagQueuedForDestruction, 0u);
  EXPECT_EQ(R(r)->releaseFrame, 40u);
  EXPECT_EQ(Deferred(), std::vector<uint32_t>{r});
  EXPECT_EQ(M()->purgePending, 1);
  EXPECT_EQ(R(r)->unloadClaim, 0u);
  EXPECT_EQ(M()->queue.count, 0u);  // no entry held an acquisition
}

// Held acquisitions and the acquired list queue one release each; a
// package without a library only clears the pending byte.
TEST_F(LibraryReleaseTest, HeldAndAcquiredResourcesQueueReleases) {
  uint32_t a = Res(4, 1), b = Res(4, 2), c = Res(6, 3);
  Library(9, 4, {a, b}, /*held=*/true);
  uint32_t lib = M()->libraries[9];
  uint32_t acquired = MMAlloc(8);
  Store<uint32_t>(acquired, c);
  Store<uint32_t>(acquired + 4, 0);
  R(c)->refCount = 1;
  auto* l = vel::mem::at<RZPackageResourceLibrary>(lib);
  l->acquired[6] = acquired;
  l->acquiredCounts[6] = 2;
  ReleasePackage(9);
  EXPECT_EQ(M()->queue.count, 3u);
  std::vector<uint32_t> targets;
  for (uint32_t q = M()->queue.head; q != 0; q = vel::mem::at<RefResRequest>(q)->next) {
    EXPECT_EQ(vel::mem::at<RefResRequest>(q)->request, kRequestRelease);
    targets.push_back(vel::mem::at<RefResRequest>(q)->target);
  }
  EXPECT_EQ(targets, (std::vector<uint32_t>{a, b, c}));
  // Each request holds a reference until it is processed; c stays defined
  // (it was only acquired) and is not queued for destruction.
  EXPECT_EQ(R(a)->refCount, 1u);
  EXPECT_EQ(R(c)->refCount, 1u);
  EXPECT_EQ(Deferred(), (std::vector<uint32_t>{a, b}));
  EXPECT_EQ(Flags(c) & kFlagQueuedForDestruction, 0u);

  M()->libraryReleasePending = 1;
  ReleasePackage(11);
  EXPECT_EQ(M()->libraryReleasePending, 0);
  EXPECT_EQ(M()->queue.count, 3u);
}

// A resource already queued is not queued twice; its release frame stays.
TEST_F(LibraryReleaseTest, QueuedResourceIsNotQueuedTwice) {
  uint32_t r = Res(4, 8);
  Store<uint32_t>(kFrameCounter, 3);
  Call(&vel_RZResourceMgrBC_QueueForDestruction, r);
  Store<uint32_t>(kFrameCounter, 9);
  Call(&vel_RZResourceMgrBC_QueueForDestruction, r);
  EXPECT_EQ(Deferred(), std::vector<uint32_t>{r});
  EXPECT_EQ(R(r)->releaseFrame, 3u);
}

// The unload claim: free -> taken; held by another and unreferenced -> 0.
TEST_F(LibraryReleaseTest, UnloadClaim) {
  uint32_t r = Res(4, 9);
  EXPECT_EQ(Call<uint32_t>(&vel_RZResource_LockUsers, r), 1u);
  EXPECT_EQ(R(r)->unloadClaim, 1u);
  R(r)->refCount = 0;
  EXPECT_EQ(Call<uint32_t>(&vel_RZResource_LockUsers, r), 0u);
  // RemoveUser without the claim changes nothing.
  uint32_t lib = Library(3, 4, {r});
  uint32_t entry = vel::mem::at<RZPackageResourceLibrary>(lib)->entries[4];
  R(r)->refCount = 0;
  Call(&vel_RZResource_RemoveUser, r, entry);
  EXPECT_EQ(R(r)->packageRefs, entry);
  EXPECT_TRUE(Deferred().empty());
}

// Shutdown: the tables are released, then destruction unlinks what
// libraries still list and deletes the deferred list: unreferenced ones
// first (a package-linked one refreshed before), referenced ones at the end
// after their acquisitions are dropped.
TEST_F(LibraryReleaseTest, ShutdownSweeps) {
  uint32_t a = Res(4, 1), b = Res(4, 2), linked = Res(4, 3), kept = Res(6, 4);
  Library(2, 4, {a, b, linked});
  Library(4, 6, {kept});
  vel::resources::SetFlags(base(), linked, kFlagPackageLinked);
  Call(&vel_RZResourceMgrBC_ReleasePackage, kMgr, 2u);
  EXPECT_EQ(Deferred(), (std::vector<uint32_t>{a, b, linked}));
  // kept: still listed by package 4 and referenced by someone else too.
  R(kept)->refCount = R(kept)->refCount + 1;
  Call(&vel_RZResourceMgrBC_QueueForDestruction, kept);
  g_mgr_slot_calls.clear();
  Call(&vel_RZResourceMgrBC_DestroyAllResources, kMgr);
  EXPECT_EQ(SlotCount(2, kept), 2u);  // listed by a library, then the final sweep
  EXPECT_EQ(SlotCount(9, linked), 1u);
  EXPECT_EQ(Flags(linked) & kFlagPackageLinked, 0u);
  for (uint32_t r : {a, b, linked, kept}) {
    EXPECT_EQ(SlotCount(0, r), 1u);
    for (const auto& c : g_mgr_slot_calls) {
      if (c.slot == 0 && c.resource == r) {
        EXPECT_EQ(c.arg, 1u);
      }
    }
  }
  EXPECT_EQ(Flags(kept) & kFlagConstructed, 0u);
  // Unreferenced ones go first, in list order; the referenced one last.
  std::vector<uint32_t> deletes;
  for (const auto& c : g_mgr_slot_calls)
    if (c.slot == 0) deletes.push_back(c.resource);
  EXPECT_EQ(deletes, (std::vector<uint32_t>{a, b, linked, kept}));
  EXPECT_EQ(M()->deferred.count, 0u);
}

}  // namespace
}  // namespace tavel::test
