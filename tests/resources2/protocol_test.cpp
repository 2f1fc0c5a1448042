// The discardable-data protocol: acquisition and release at once, the
// recursive-load flag, queued acquisitions, the package being mounted, the
// hand-over to the loading thread, dependency cycles and the walk's limits.
#include "protocol_fixture.h"

namespace tavel::test {
namespace {

using namespace vel::resources;

// Acquired twice and released once, the data stays; the second release
// unloads it and releases each dependency once.
TEST_F(ProtocolTest, SecondReleaseUnloadsAndReleasesEachDependencyOnce) {
  uint32_t a = Res(1, 0xA), b = Res(1, 0xB), c = Res(1, 0xC);
  DependsOn(a, {b, c});
  EXPECT_EQ(AcquireNow(a, 2), 1u);
  EXPECT_EQ(AcquireNow(a, 2), 0u);
  EXPECT_EQ(Acq(a), 2);
  for (uint32_t r : {a, b, c}) {
    EXPECT_EQ(SlotCount(3, r), 1u);
    EXPECT_EQ(Flags(r) & 0x81, 0x81u);
    EXPECT_EQ(Refs(r), 2u);  // the acquisition's reference
    EXPECT_EQ(R(r)->state.walkSlot, 0xFF);
  }
  EXPECT_EQ(g_slot_calls[0].arg, 2u);  // slot 3 gets the priority
  EXPECT_EQ(Acq(b), 1);
  EXPECT_EQ(Load<uint16_t>(DepEntry(a, 0) + 2), ref::kResolved | ref::kHeld | ref::kCompleted);
  EXPECT_EQ(R(a)->state.stateBits & dstate::kSettled, dstate::kSettled);
  EXPECT_EQ(Load<uint32_t>(kWalkDepth), 0u);
  EXPECT_EQ(ScratchUsed(), 0u);

  ReleaseNow(a);
  EXPECT_EQ(Acq(a), 1);
  EXPECT_EQ(SlotCount(4, a), 0u);
  EXPECT_EQ(Flags(a) & 0x81, 0x81u);

  R(a)->releaseFrame = 0;
  ReleaseNow(a);
  for (uint32_t r : {a, b, c}) {
    EXPECT_EQ(Acq(r), 0);
    EXPECT_EQ(SlotCount(4, r), 1u);
    EXPECT_EQ(Flags(r) & 0xA3, 0u);
    EXPECT_EQ(Flags(r) & kFlagConstructed, kFlagConstructed);
    EXPECT_EQ(Refs(r), 1u);
    EXPECT_EQ(static_cast<uint32_t>(R(r)->releaseFrame), kFrame);
    EXPECT_EQ(R(r)->state.stateBits & dstate::kSettled, 0);
  }
  EXPECT_EQ(Load<uint16_t>(DepEntry(a, 0) + 2) & (ref::kHeld | ref::kCounted), 0);
  EXPECT_EQ(Load<uint32_t>(kWalkDepth), 0u);
  EXPECT_EQ(static_cast<uint32_t>(vel::mem::at<BURecursiveLock>(kDiscardableLock)->recursion), 0u);
}

// Without the recursive-load flag: no load or unload slot, no dependency walk.
TEST_F(ProtocolTest, WithoutRecursiveFlagNoSlotsAndNoDependencies) {
  uint32_t a = Res(1, 0xA, false), b = Res(1, 0xB);
  DependsOn(a, {b});
  EXPECT_EQ(AcquireNow(a), 1u);
  EXPECT_EQ(Flags(a) & 0x81, 0x81u);
  EXPECT_EQ(Refs(a), 2u);
  EXPECT_EQ(Acq(b), 0);
  ReleaseNow(a);
  EXPECT_EQ(Acq(a), 0);
  EXPECT_EQ(Flags(a) & 0x81, 0u);
  EXPECT_EQ(Refs(a), 1u);
  EXPECT_TRUE(g_slot_calls.empty());
  EXPECT_EQ(Acq(b), 0);
}

// A release of data nobody acquired changes nothing (no count below zero, no
// reference dropped that was never taken).
TEST_F(ProtocolTest, ReleaseWithoutAcquisitionIsIgnored) {
  uint32_t a = Res(1, 0xA);
  ReleaseNow(a);
  EXPECT_EQ(Acq(a), 0);
  EXPECT_EQ(Refs(a), 1u);
  EXPECT_TRUE(g_slot_calls.empty());
  EXPECT_TRUE(logs_.Contains("not acquired: ignored"));
  EXPECT_EQ(AcquireNow(a), 1u);  // the next acquisition is still the first
  EXPECT_EQ(SlotCount(3, a), 1u);
}

// A queued acquisition answers whether the resource is still unacquired.
TEST_F(ProtocolTest, QueuedAcquisitionAnswersWhetherTheLoadIsPending) {
  StartUp(pools::kRefResRequestPool, 8, 8);
  auto* q = vel::mem::at<RefResAsyncQueue>(kRequestQueue);
  std::memset(vel::mem::at<uint8_t>(kRequestQueue), 0, sizeof(RefResAsyncQueue));
  vel::base::InitLock(ctx(), base(), kRequestQueue + offsetof(RefResAsyncQueue, lock));
  q->semaphore = Call<uint32_t>(&xdk::CreateSemaphoreA, 0u, 0u, 0x7FFFFFFFu, 0u);
  q->consumerWaits = 1;
  uint32_t a = Res(1, 0xA), b = Res(1, 0xB);
  EXPECT_EQ(Call<uint32_t>(&vel_RZResourceMgrBC_AcquireDiscardableData, a, 1u, 0u), 1u);
  AcquireNow(b);
  EXPECT_EQ(Call<uint32_t>(&vel_RZResourceMgrBC_AcquireDiscardableData, b, 1u, 0u), 0u);
  EXPECT_EQ(static_cast<uint32_t>(q->count), 2u);
  EXPECT_EQ(Call<uint32_t>(&vel_RefResAsyncQueue_ProcessOne, kRequestQueue), 1u);
  EXPECT_EQ(Acq(a), 1);
  EXPECT_EQ(Refs(a), 2u);  // the request's reference is gone, the acquisition's stays
  // A queued release of a null resource queues nothing.
  Call(&vel_RZResourceMgrBC_ReleaseDiscardableData, 0u, 0u);
  EXPECT_EQ(static_cast<uint32_t>(q->count), 1u);
}

// On the mounting package's own thread, before its library is read
// completely (flag 0x8000), nothing loads; after it, the load starts.
TEST_F(ProtocolTest, MountingPackageThreadDefersTheLoad) {
  constexpr uint16_t kIndex = 7;
  uint32_t package = Alloc(0x230), mount = Alloc(32);
  Store<uint32_t>(package + 0x224, mount);
  Store<uint32_t>(mount + 20, Call<uint32_t>(&xdk::GetCurrentThreadId));
  Store<uint32_t>(kCurrentPackage, package);
  Store<uint32_t>(kPackageTable + 4 * kIndex, package);
  struct Case {
    uint32_t type;
    uint32_t flags;
    bool loads;
  } cases[] = {{1, 0, false}, {4, 0, false}, {1, 0x8000, true}, {4, 0x8000, true}};
  for (const auto& c : cases) {
    g_work_calls.clear();
    Store<uint32_t>(package + 0xA0, c.flags);
    uint32_t r = Res(c.type, 0x100 + c.type + c.flags);
    AddPackageRef(r, 2, 0x40);  // another package's reference first
    AddPackageRef(r, kIndex, 0x80);
    EXPECT_EQ(AcquireNow(r), 1u);
    EXPECT_EQ(Refs(r), 2u);
    bool loaded = c.type == 1 ? (Flags(r) & 0x81) == 0x81 : g_work_calls.size() == 1;
    EXPECT_EQ(loaded, c.loads) << c.type << " " << c.flags;
  }
  // Another thread's mount does not hold the load back.
  Store<uint32_t>(package + 0xA0, 0);
  Store<uint32_t>(mount + 20, 0x12345);
  uint32_t r = Res(1, 0x999);
  AddPackageRef(r, kIndex, 0x80);
  AcquireNow(r);
  EXPECT_EQ(Flags(r) & 0x81, 0x81u);
}

// Types 3, 4, 5, 6, 11 and 14 hand a request for their first package
// reference to the loading thread; without one nothing happens. Other types
// are resident at once.
TEST_F(ProtocolTest, ThreadLoadedTypesGoToTheLoadingThread) {
  for (uint32_t type : {3u, 4u, 5u, 6u, 11u, 14u}) {
    g_work_calls.clear();
    uint32_t r = Res(type, 0x200 + type);
    AddPackageRef(r, 9, 0x1000);
    AddPackageRef(r, 12, 0x2345);
    Call<uint32_t>(&vel_RZResourceMgrBC_AcquireDiscardableData, r, 3u, 1u);
    ASSERT_EQ(g_work_calls.size(), 1u) << type;
    EXPECT_EQ(g_work_calls[0].resource, r);
    EXPECT_EQ(g_work_calls[0].offset, 0x2345u);
    EXPECT_EQ(g_work_calls[0].package, 12u);
    EXPECT_EQ(g_work_calls[0].kind, 0u);
    EXPECT_EQ(g_work_calls[0].level, 3u);
    EXPECT_EQ(Flags(r) & 0x81, 0u) << type;
    uint32_t bare = Res(type, 0x300 + type);
    AcquireNow(bare);
    EXPECT_EQ(g_work_calls.size(), 1u) << type;
    EXPECT_EQ(Flags(bare) & 0x81, 0u) << type;
  }
  for (uint32_t type : {1u, 2u, 7u, 12u, 13u, 15u}) {
    uint32_t r = Res(type, 0x400 + type);
    AddPackageRef(r, 9, 0x1000);
    AcquireNow(r);
    EXPECT_EQ(Flags(r) & 0x81, 0x81u) << type;
  }
  EXPECT_TRUE(g_work_calls.size() == 1u);
}

// A refresh goes to the loading thread for the first package reference
// only; a resource without one answers false and queues nothing.
TEST_F(ProtocolTest, AddResToRefreshUsesTheFirstPackageReference) {
  uint32_t r = Res(4, 0x44);
  EXPECT_EQ(Call<uint32_t>(&vel_RZResourceMgrBC_AddResToRefresh, r, 2u), 0u);
  EXPECT_TRUE(g_work_calls.empty());
  AddPackageRef(r, 3, 0x100);
  AddPackageRef(r, 5, 0x500);
  EXPECT_EQ(Call<uint32_t>(&vel_RZResourceMgrBC_AddResToRefresh, r, 2u), 1u);
  ASSERT_EQ(g_work_calls.size(), 1u);
  EXPECT_EQ(g_work_calls[0].resource, r);
  EXPECT_EQ(g_work_calls[0].offset, 0x500u);
  EXPECT_EQ(g_work_calls[0].package, 5u);
  EXPECT_EQ(g_work_calls[0].kind, 2u);
  EXPECT_EQ(g_work_calls[0].level, 2u);
}

// The unload: with the quit flag a texture drops its data at once; without
// it the loading thread gets {resource, -1, 0xFFFF, unload} at level 2.
TEST_F(ProtocolTest, EndOfDataByQuitFlag) {
  for (uint8_t quit : {0, 1}) {
    g_slot_calls.clear();
    g_work_calls.clear();
    Store<uint8_t>(kAbortByte, quit);
    uint32_t t = Res(4, 0x500 + quit);
    vel::resources::SetFlags(base(), t, 0xA3);
    R(t)->refCount = 2;
    EXPECT_EQ(Call<uint32_t>(&vel_RZResource_EndDiscardableData, t), 1u);
    EXPECT_EQ(static_cast<uint32_t>(R(t)->releaseFrame), kFrame);
    EXPECT_EQ(Refs(t), 1u);
    if (quit) {
      EXPECT_EQ(SlotCount(11, t), 1u);
      EXPECT_EQ(Flags(t) & 0xA3, 0u);
      EXPECT_TRUE(g_work_calls.empty());
    } else {
      EXPECT_EQ(SlotCount(11, t), 0u);
      EXPECT_EQ(Flags(t) & 0xA3, 0xA3u);
      ASSERT_EQ(g_work_calls.size(), 1u);
      EXPECT_EQ(g_work_calls[0].resource, t);
      EXPECT_EQ(g_work_calls[0].offset, 0xFFFFFFFFu);
      EXPECT_EQ(g_work_calls[0].package, 0xFFFFu);
      EXPECT_EQ(g_work_calls[0].kind, 1u);
      EXPECT_EQ(g_work_calls[0].level, 2u);
    }
  }
}

// Two resources depending on each other, acquired once from outside: each
// cycle edge counts once; the outside release frees both at the end of the
// outermost release.
TEST_F(ProtocolTest, CycleHeldOnlyFromInsideIsFreed) {
  uint32_t a = Res(1, 0xA), b = Res(1, 0xB);
  DependsOn(a, {b});
  DependsOn(b, {a});
  EXPECT_EQ(AcquireNow(a), 1u);
  EXPECT_EQ(Acq(a), 2);
  EXPECT_EQ(Acq(b), 1);
  EXPECT_EQ(Tally(a), 1u);
  EXPECT_EQ(Tally(b), 1u);
  EXPECT_EQ(Load<uint16_t>(DepEntry(b, 0) + 2) & ref::kCycle, ref::kCycle);
  EXPECT_EQ(Load<uint16_t>(DepEntry(a, 0) + 2) & ref::kCycle, ref::kCycle);
  EXPECT_EQ(SlotCount(3, a), 1u);
  EXPECT_EQ(SlotCount(3, b), 1u);
  // A second acquisition from outside after settling adds no tally.
  AcquireNow(a);
  EXPECT_EQ(Tally(a), 1u);
  ReleaseNow(a);

  ReleaseNow(a);
  for (uint32_t r : {a, b}) {
    EXPECT_EQ(Acq(r), 0) << r;
    EXPECT_EQ(Tally(r), 0u) << r;
    EXPECT_EQ(SlotCount(4, r), 1u) << r;
    EXPECT_EQ(Flags(r) & 0x81, 0u) << r;
    EXPECT_EQ(Refs(r), 1u) << r;
    EXPECT_EQ(R(r)->state.stateBits, 0) << r;
  }
  EXPECT_EQ(Load<uint32_t>(kCandidateCount), 0u);
  EXPECT_EQ(Load<uint32_t>(kCandidateList), 0u);
  EXPECT_EQ(ScratchUsed(), 0u);
  // Freed once, the pair can be acquired and collected again.
  AcquireNow(a);
  ReleaseNow(a);
  for (uint32_t r : {a, b}) {
    EXPECT_EQ(Acq(r), 0) << r;
    EXPECT_EQ(SlotCount(4, r), 2u) << r;
    EXPECT_EQ(Refs(r), 1u) << r;
  }
}

// The same pair with a second acquisition from outside on the other member:
// the cycle is held from outside and nothing is unloaded.
TEST_F(ProtocolTest, CycleHeldFromOutsideStays) {
  uint32_t a = Res(1, 0xA), b = Res(1, 0xB);
  DependsOn(a, {b});
  DependsOn(b, {a});
  AcquireNow(a);
  AcquireNow(b);
  ReleaseNow(a);
  EXPECT_EQ(Acq(a), 1);
  EXPECT_EQ(Acq(b), 2);
  EXPECT_TRUE(g_slot_calls.size() == 2u);  // the two loads only
  EXPECT_EQ(Flags(a) & 0x81, 0x81u);
  EXPECT_EQ(ScratchUsed(), 0u);
}

// The walk stack holds 68 records: a chain of 68 is acquired whole; in a
// chain of 69 the last acquisition is refused with an error and nothing is
// written past the stack.
TEST_F(ProtocolTest, WalkStackDepthIsChecked) {
  for (uint32_t length : {68u, 69u}) {
    logs_.Clear();
    std::vector<uint32_t> chain;
    for (uint32_t i = 0; i < length; ++i) chain.push_back(Res(1, 0x10000 * length + i));
    for (uint32_t i = 0; i + 1 < length; ++i) DependsOn(chain[i], {chain[i + 1]});
    uint32_t after = Load<uint32_t>(kWalkStack + 4 * kWalkStackCapacity);
    AcquireNow(chain[0]);
    EXPECT_EQ(Load<uint32_t>(kWalkStack + 4 * kWalkStackCapacity), after);
    for (uint32_t i = 0; i < 68; ++i) EXPECT_EQ(Acq(chain[i]), 1) << i;
    if (length == 69) {
      EXPECT_EQ(Acq(chain[68]), 0);
      EXPECT_EQ(Flags(chain[68]) & 0x81, 0u);
      EXPECT_TRUE(logs_.Contains("dependency walk deeper than 68 records"));
    } else {
      EXPECT_FALSE(logs_.Contains("deeper than"));
    }
    ReleaseNow(chain[0]);
    for (uint32_t r : chain) EXPECT_EQ(Acq(r), 0);
    for (uint32_t r : chain) EXPECT_EQ(Refs(r), 1u);
    EXPECT_EQ(Load<uint32_t>(kWalkDepth), 0u);
  }
}

// The candidate list holds 2048 entries: the 2049th candidate is not
// collected, and the blocks go back to the scratch stack.
TEST_F(ProtocolTest, CandidateListStopsWhenFull) {
  uint32_t owner = Res(1, 0x1);
  uint32_t e = Alloc(8);
  Store<uint32_t>(e, 0x00010000u);
  Store<uint32_t>(e + 4, owner);
  ASSERT_EQ(Call<uint32_t>(&vel_RZDiscardableData_Enter, e), 1u);
  std::vector<uint32_t> records;
  uint32_t entries = Alloc(8 * 2049);
  for (uint32_t i = 0; i < 2049; ++i) {
    uint32_t r = Alloc(80);
    Call(&vel_RZResource_Construct, r, 1u, 0xFFFFFFFFu);
    Store<uint32_t>(entries + 8 * i, 0x00010000u);
    Store<uint32_t>(entries + 8 * i + 4, r);
    records.push_back(r);
    Call(&vel_RZDiscardableData_AddCycleCandidate, entries + 8 * i);
  }
  EXPECT_EQ(Load<uint32_t>(kCandidateCount), 2048u);
  EXPECT_EQ(R(records[2047])->state.stateBits & dstate::kCandidate, dstate::kCandidate);
  EXPECT_EQ(R(records[2048])->state.stateBits & dstate::kCandidate, 0);
  EXPECT_TRUE(logs_.Contains("cycle candidate list full (2048 entries)"));
  Call(&vel_RZDiscardableData_Leave, 0u);
  EXPECT_EQ(Load<uint32_t>(kCandidateCount), 0u);
  EXPECT_EQ(ScratchUsed(), 0u);
}

}  // namespace
}  // namespace tavel::test
