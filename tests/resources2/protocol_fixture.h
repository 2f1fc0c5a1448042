// Fixture for the discardable-data protocol: resources of a test class whose
// slots 3, 4, 5, 9 and 11 record their calls, dependency lists laid out by
// hand, the walk's locks, a scratch stack for the calling thread and a
// recording loading thread.
#pragma once

#include <mutex>

#include "../resources/resource_fixture.h"
#include "files/resources/discardable.h"
#include "files/resources/request_queue.h"
#include "xdk/xdk.h"

namespace tavel::test {

struct SlotCall {
  uint32_t slot, resource, arg;
};
struct WorkCall {
  uint32_t resource, offset, package, kind, level;
};
inline std::vector<SlotCall> g_slot_calls;
inline std::vector<WorkCall> g_work_calls;
inline uint32_t g_resident_answer = 1;
// Called from slot 5 when set (a residency test that asks again).
inline void (*g_resident_hook)(PPCContext&, uint8_t*, uint32_t) = nullptr;

class ProtocolTest : public ResourceTest {
 protected:
  static constexpr uint32_t kFrame = 77;
  static constexpr uint32_t kScratch = 0x10000;

  void SetUp() override {
    ResourceTest::SetUp();
    g_slot_calls.clear();
    g_work_calls.clear();
    g_resident_answer = 1;
    g_resident_hook = nullptr;
    InitRegistry();
    using namespace vel::resources;
    vel::base::InitLock(ctx(), base(), kDiscardableLock);
    vel::base::InitLock(ctx(), base(), kQueryLock);
    Store<uint32_t>(kFrameCounter, kFrame);
    Store<uint8_t>(kAbortByte, 0);
    Store<uint32_t>(kCurrentPackage, 0);
    auto* data = vel::mem::at<MTStaticThreadData>(vel::base::ThreadData(ctx(), base()));
    data->scratchBase = Alloc(kScratch);
    data->scratchCapacity = kScratch;
    data->scratchUsed = 0;
    table_ = Alloc(64);
    for (uint32_t s = 0; s < 16; ++s) Store<uint32_t>(table_ + 4 * s, 0);
    SlotDouble(3, "load", +[](PPCContext& c, uint8_t*) { g_slot_calls.push_back({3, c.r3.u32, c.r4.u32}); });
    SlotDouble(4, "unload", +[](PPCContext& c, uint8_t*) { g_slot_calls.push_back({4, c.r3.u32, 0}); });
    SlotDouble(5, "resident", +[](PPCContext& c, uint8_t* b) {
      g_slot_calls.push_back({5, c.r3.u32, c.r4.u32});
      if (g_resident_hook) g_resident_hook(c, b, c.r3.u32);
      c.r3.u64 = g_resident_answer;
    });
    SlotDouble(9, "refresh", +[](PPCContext& c, uint8_t*) { g_slot_calls.push_back({9, c.r3.u32, 0}); });
    SlotDouble(11, "drop", +[](PPCContext& c, uint8_t*) { g_slot_calls.push_back({11, c.r3.u32, 0}); });
    Double(kLoadingThreadAddResToProcess, +[](PPCContext& c, uint8_t* b) {
      EXPECT_EQ(c.r3.u32, vel::resources::kLoadingThread);
      uint32_t w = c.r4.u32;
      g_work_calls.push_back({kiln::memory::Load<uint32_t>(b, w), kiln::memory::Load<uint32_t>(b, w + 4),
                              kiln::memory::Load<uint16_t>(b, w + 8), kiln::memory::Load<uint32_t>(b, w + 12), c.r5.u32});
    });
  }
  void SlotDouble(uint32_t slot, const char* name, PPCFunc* fn) {
    std::string n = std::string("protocol test slot ") + name;
    Store<uint32_t>(table_ + 4 * slot, kiln::runtime::AssignSyntheticAddress(n.c_str(), fn));
  }

  // A registered resource of the test class (one reference: its registration).
  uint32_t Res(uint32_t type_code, uint32_t crc, bool recursive = true) {
    uint32_t r = NewBase(type_code, crc);
    Store<uint32_t>(r, table_);
    R(r)->refCount = 1;
    if (!recursive) vel::mem::AtomicStore32(base(), r + offsetof(RZResource, flags), 0);
    return r;
  }
  static uint32_t Rec(uint32_t resource) { return resource + 12; }
  // Resolved dependency entries (kind = the target's type code).
  void Deps(uint32_t owner_record, std::vector<std::pair<uint16_t, uint32_t>> targets) {
    uint32_t list = owner_record;
    if (targets.size() > 2) {
      list = Alloc(8 * static_cast<uint32_t>(targets.size()));
      Store<uint32_t>(owner_record, list);
    }
    auto* s = vel::mem::at<RZDiscardableState>(owner_record);
    s->deps = list;
    s->depCount = static_cast<uint16_t>(targets.size());
    for (size_t i = 0; i < targets.size(); ++i) {
      Store<uint16_t>(list + 8 * i, targets[i].first);
      Store<uint16_t>(list + 8 * i + 2, vel::resources::ref::kResolved);
      Store<uint32_t>(list + 8 * i + 4, targets[i].second);
    }
  }
  void DependsOn(uint32_t owner, std::vector<uint32_t> targets) {
    std::vector<std::pair<uint16_t, uint32_t>> t;
    for (uint32_t x : targets) t.push_back({static_cast<uint16_t>(R(x)->typeCode), x});
    Deps(Rec(owner), t);
  }
  uint32_t DepEntry(uint32_t owner, uint32_t i) { return static_cast<uint32_t>(R(owner)->state.deps) + 8 * i; }
  uint32_t AcquireNow(uint32_t r, uint32_t priority = 1) {
    return Call<uint32_t>(&vel_RZResourceMgrBC_AcquireDiscardableData, r, priority, 1u);
  }
  void ReleaseNow(uint32_t r) { Call(&vel_RZResourceMgrBC_ReleaseDiscardableData, r, 1u); }
  int16_t Acq(uint32_t r) { return R(r)->state.acquisitions; }
  uint16_t Tally(uint32_t r) { return R(r)->state.tally; }
  uint32_t Flags(uint32_t r) { return vel::mem::AtomicLoad32(base(), r + offsetof(RZResource, flags)); }
  uint32_t Refs(uint32_t r) { return R(r)->refCount; }
  size_t SlotCount(uint32_t slot, uint32_t r) {
    size_t n = 0;
    for (const auto& c : g_slot_calls) n += (c.slot == slot && c.resource == r);
    return n;
  }
  uint32_t ScratchUsed() {
    return vel::mem::at<MTStaticThreadData>(vel::base::ThreadData(ctx(), base()))->scratchUsed;
  }
  // A user record {+4 load flag, +6 package, +8 data offset, +12 next} as
  // the resource's first package reference.
  uint32_t AddPackageRef(uint32_t r, uint16_t package, uint32_t offset) {
    uint32_t u = Alloc(16);
    Store<uint16_t>(u + 6, package);
    Store<uint32_t>(u + 8, offset);
    Store<uint32_t>(u + 12, R(r)->packageRefs);
    R(r)->packageRefs = u;
    return u;
  }

  uint32_t table_ = 0;
};

}  // namespace tavel::test
