// Resource base, handles and the name registry.
#include "resource_fixture.h"

namespace tavel::test {
namespace {

using namespace vel::resources;

class RegistryTest : public ResourceTest {
 protected:
  void SetUp() override {
    ResourceTest::SetUp();
    InitRegistry();
  }
  uint32_t Resolve(uint32_t handle) { return Call<uint32_t>(&vel_RZResourceMgrBC_GetResourceByHandle, handle); }
  uint32_t Find(uint32_t type_code, uint32_t crc) {
    return Call<uint32_t>(&vel_RZResourceMgrBC_FindRecord, kResourceMgr, type_code, crc);
  }
  uint32_t Release(uint32_t r) { return Call<uint32_t>(&vel_RZResource_Release, r); }
  RZResourceHandleTable* T() { return vel::mem::at<RZResourceHandleTable>(kHandleTable); }
};

TEST_F(RegistryTest, ConstructionSetsTheBaseFields) {
  uint32_t r = NewBase(4, 0x1234);
  EXPECT_EQ(R(r)->classTable, kBaseClass);
  EXPECT_EQ(R(r)->nameCrc, 0x1234u);
  EXPECT_EQ(R(r)->handle, kNoHandle);  // named: no handle here
  for (auto& w : R(r)->state.room) EXPECT_EQ(w, 0xFFFFFFFFu);
  EXPECT_EQ(R(r)->state.walkSlot, 0xFF);
  EXPECT_EQ(R(r)->state.visitStamp, 0xFFFFFFFFu);
  EXPECT_EQ(R(r)->typeCode, 4u);
  EXPECT_EQ(R(r)->keepFrames, 0);
  EXPECT_EQ(R(r)->flags, kFlagConstructed);
  EXPECT_EQ(R(r)->refCount, 0u);
  EXPECT_EQ(vel::mem::at<RZResourceRegistry>(kRegistry)->count, 1u);
  EXPECT_EQ(T()->freeCount, kHandleSlots);
}

// An unnamed resource gets serial 1 in the lowest slot; after its release
// the slot comes back with serial 2 and the old handle resolves to null.
TEST_F(RegistryTest, HandleSerialsMoveOn) {
  uint32_t a = NewBase(9, kUnnamed);
  EXPECT_EQ(R(a)->handle, 0x00000001u);
  EXPECT_EQ(T()->freeCount, kHandleSlots - 1);
  EXPECT_EQ(Resolve(0x00000001u), a);
  EXPECT_EQ(R(a)->refCount, 1u);
  EXPECT_EQ(Release(a), 0u);
  EXPECT_EQ(R(a)->handle, kNoHandle);
  EXPECT_EQ(T()->freeCount, kHandleSlots);
  uint32_t b = NewBase(9, kUnnamed);
  EXPECT_EQ(R(b)->handle, 0x00000002u);
  EXPECT_EQ(Resolve(0x00000001u), 0u);
  EXPECT_EQ(Resolve(0x00000002u), b);
  // A second unnamed resource takes the next slot.
  uint32_t c = NewBase(9, kUnnamed);
  EXPECT_EQ(R(c)->handle, 0x00010001u);
}

TEST_F(RegistryTest, SerialWrapsToOneNotZero) {
  uint32_t h = 0;
  for (int i = 0; i < 65535; ++i) {
    h = Call<uint32_t>(&vel_RZResourceMgrBC_AllocHandle);
    ASSERT_EQ(h >> 16, 0u);
    Call(&vel_RZResourceMgrBC_FreeHandle, h);
  }
  EXPECT_EQ(h & 0xFFFF, 0xFFFFu);
  EXPECT_EQ(Call<uint32_t>(&vel_RZResourceMgrBC_AllocHandle), 0x00000001u);
}

TEST_F(RegistryTest, ResolutionRejectsBadHandles) {
  uint32_t r = Alloc(128);
  // Bind a resource to the last slot (index 24575) by hand.
  T()->slots[kHandleSlots - 1].serial = 7;
  T()->slots[kHandleSlots - 1].resource = r;
  EXPECT_EQ(Resolve(((kHandleSlots - 1) << 16) | 7), r);  // slot 24575
  EXPECT_EQ(Resolve((kHandleSlots << 16) | 7), 0u);        // slot 24576
  EXPECT_EQ(Resolve(((kHandleSlots + 1) << 16) | 7), 0u);
  EXPECT_EQ(Resolve(((kHandleSlots - 1) << 16) | 8), 0u);  // stale serial
  EXPECT_EQ(Resolve(kNoHandle), 0u);
  EXPECT_EQ(Resolve(0x00000001u), 0u);  // an empty slot
  // A handle handed out but not bound resolves to null.
  uint32_t h = Call<uint32_t>(&vel_RZResourceMgrBC_AllocHandle);
  EXPECT_EQ(Resolve(h), 0u);
  EXPECT_EQ(Call<uint32_t>(&vel_RZResourceMgrBC_AllocHandle), 0x00010001u);  // skipped while handed out
  BindHandle(base(), h, r);
  EXPECT_EQ(Resolve(h), r);
  EXPECT_EQ(R(r)->refCount, 2u);
}

TEST_F(RegistryTest, NewestOfTwoSameKeyResourcesIsFound) {
  uint32_t older = NewBase(5, 0xAB);
  uint32_t newer = NewBase(5, 0xAB);
  EXPECT_EQ(Find(5, 0xAB), newer);
  Call(&vel_RZResourceMgrBC_RemoveRecord, newer);
  EXPECT_EQ(Find(5, 0xAB), older);
  EXPECT_EQ(vel::mem::at<RZResourceRegistry>(kRegistry)->count, 1u);
  Call(&vel_RZResourceMgrBC_RemoveRecord, newer);  // not in its chain any more
  EXPECT_EQ(vel::mem::at<RZResourceRegistry>(kRegistry)->count, 1u);
}

// Pairs whose sums agree (CRC 0x1234 of type code 4, CRC 0x1235 of type
// code 3) share a bucket and are told apart.
TEST_F(RegistryTest, FindRecordComparesNameAndTypeApart) {
  uint32_t a = NewBase(4, 0x1234);
  uint32_t b = NewBase(3, 0x1235);
  EXPECT_EQ(Find(4, 0x1234), a);
  EXPECT_EQ(Find(3, 0x1235), b);
  EXPECT_EQ(Find(4, 0x1235), 0u);
  EXPECT_EQ(Find(3, 0x1234), 0u);
  EXPECT_EQ(Find(5, 0x1233), 0u);
}

TEST_F(RegistryTest, ReleasedNamedResourceIsRevived) {
  Store<uint32_t>(kFrameCounter, 77);
  uint32_t r = NewBase(7, 0x55);
  EXPECT_EQ(Find(7, 0x55), r);
  EXPECT_EQ(Release(r), 0u);
  EXPECT_EQ(R(r)->releaseFrame, 77u);
  EXPECT_EQ(Find(7, 0x55), r);
  EXPECT_EQ(R(r)->refCount, 1u);
}

TEST_F(RegistryTest, FindHandleByTypeCRC) {
  uint32_t r = NewBase(7, 0x55);
  EXPECT_EQ(Call<uint32_t>(&vel_RZResourceMgrBC_FindHandleByTypeCRC, 7u, 0x55u), kNoHandle);
  EXPECT_EQ(R(r)->refCount, 0u);
  uint32_t h = Call<uint32_t>(&vel_RZResourceMgrBC_AllocHandle);
  BindHandle(base(), h, r);
  R(r)->handle = h;
  EXPECT_EQ(Call<uint32_t>(&vel_RZResourceMgrBC_FindHandleByTypeCRC, 7u, 0x55u), h);
  EXPECT_EQ(Call<uint32_t>(&vel_RZResourceMgrBC_FindHandleByTypeCRC, 8u, 0x55u), kNoHandle);
  EXPECT_EQ(R(r)->refCount, 0u);
}

// A full table answers 0xFFFFFFFF with one error line; an unnamed resource
// then keeps no handle and resolves to nothing.
TEST_F(RegistryTest, FullHandleTable) {
  for (uint32_t i = 0; i < kHandleSlots; ++i) ASSERT_EQ(Call<uint32_t>(&vel_RZResourceMgrBC_AllocHandle) >> 16, i);
  EXPECT_EQ(T()->freeCount, 0u);
  logs_.Clear();
  uint32_t r = NewBase(9, kUnnamed);
  EXPECT_EQ(R(r)->handle, kNoHandle);
  EXPECT_EQ(logs_.Count("handle table is full"), 1u);
  EXPECT_EQ(Resolve(static_cast<uint32_t>(R(r)->handle)), 0u);
  EXPECT_EQ(T()->freeCount, 0u);
  // One slot freed: the next unnamed resource gets it.
  Call(&vel_RZResourceMgrBC_FreeHandle, (5u << 16) | 1u);
  uint32_t s = NewBase(9, kUnnamed);
  EXPECT_EQ(R(s)->handle, (5u << 16) | 2u);
}

uint32_t g_registry_test_slot5 = 0;
std::vector<uint32_t> g_registry_test_loaded_args;

TEST_F(RegistryTest, Residency) {
  uint32_t slot5 = kiln::runtime::AssignSyntheticAddress("ResourcesTest_Slot5", +[](PPCContext& c, uint8_t*) {
    c.r3.u64 = g_registry_test_slot5;
  });
  Double(kIsDiscardableDataLoaded, +[](PPCContext& c, uint8_t* b) {
    g_registry_test_loaded_args = {c.r3.u32, kiln::memory::Load<uint32_t>(b, c.r4.u32),
                                   kiln::memory::Load<uint32_t>(b, c.r4.u32 + 4)};
    c.r3.u64 = 1;
  });
  uint32_t table = Alloc(64);
  Store<uint32_t>(table + 20, slot5);
  uint32_t r = NewBase(3, 0x99);
  R(r)->classTable = table;
  g_registry_test_slot5 = 1;
  EXPECT_EQ(Call<uint32_t>(&vel_RZResource_IsResident, r, 0u), 0u);  // flag 0x1 clear
  EXPECT_EQ(Call<uint32_t>(&vel_RZResource_IsResident, r, 1u), 0u);
  EXPECT_TRUE(g_registry_test_loaded_args.empty());
  SetFlags(base(), r, kFlagResident);
  EXPECT_EQ(Call<uint32_t>(&vel_RZResource_IsResident, r, 0u), 1u);
  g_registry_test_slot5 = 0;
  EXPECT_EQ(Call<uint32_t>(&vel_RZResource_IsResident, r, 0u), 0u);
  EXPECT_EQ(Call<uint32_t>(&vel_RZResource_IsResident, r, 1u), 1u);
  EXPECT_EQ(g_registry_test_loaded_args, (std::vector<uint32_t>{r + 12, 0u, r}));
  EXPECT_EQ(Call<uint32_t>(&vel_RZResource_IsLoadAttempted, r), 0u);
  SetFlags(base(), r, kFlagLoadAttempted);
  EXPECT_EQ(Call<uint32_t>(&vel_RZResource_IsLoadAttempted, r), 1u);
}

std::vector<uint32_t> g_registry_test_destroyed;

// The base destructor: base class back, shared data block released, handle
// freed, a dependency list of three entries freed (of two: kept).
TEST_F(RegistryTest, BaseDestructor) {
  Double(kObjectDestroyType, +[](PPCContext& c, uint8_t*) { g_registry_test_destroyed.push_back(c.r3.u32); });
  for (uint16_t deps : {2, 3}) {
    uint32_t r = Call<uint32_t>(&vel_MMMemoryMgr_Alloc, 128u, 16u, 0xFFFFFFFFu, 0u);
    Call(&vel_RZResource_Construct, r, 9u, kUnnamed);
    uint32_t block = Call<uint32_t>(&vel_MMMemoryMgr_Alloc, 64u, 16u, 0xFFFFFFFFu, 0u);
    uint32_t handle = R(r)->handle;
    R(r)->classTable = 0x1234;
    R(r)->sharedData = 0x4560;
    R(r)->state.room[0] = block;
    R(r)->state.depCount = deps;
    uint32_t used = Heap(General())->used + Heap(Small())->used;
    g_registry_test_destroyed.clear();
    EXPECT_EQ(Call<uint32_t>(&vel_RZResource_DeletingDtor, r, 0u), r);
    EXPECT_EQ(R(r)->classTable, kBaseClass);
    EXPECT_EQ(g_registry_test_destroyed, (std::vector<uint32_t>{0x4560}));
    EXPECT_EQ(R(r)->handle, kNoHandle);
    EXPECT_EQ(Resolve(handle), 0u);
    EXPECT_EQ(R(r)->state.depCount, 0u);
    uint32_t after = Heap(General())->used + Heap(Small())->used;
    if (deps == 3) {
      EXPECT_LT(after, used);
    } else {
      EXPECT_EQ(after, used);
    }
    used = after;
    R(r)->sharedData = 0;
    Call<uint32_t>(&vel_RZResource_DeletingDtor, r, 1u);  // flag 1: the memory goes back
    EXPECT_LT(Heap(General())->used + Heap(Small())->used, used);
  }
}

// Handle resolution racing with frees and reallocation: a resolved handle
// always gives the resource bound to it, never another slot's or a freed one.
TEST_F(RegistryTest, ResolutionRacesWithFreesStress) {
  constexpr int kSlots = 8;
  std::vector<uint32_t> res(2 * kSlots);
  for (auto& r : res) r = Alloc(128);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::atomic<uint32_t>> handles(kSlots);
  for (int i = 0; i < kSlots; ++i) {
    uint32_t h = Call<uint32_t>(&vel_RZResourceMgrBC_AllocHandle);
    BindHandle(base(), h, res[2 * i]);
    handles[i] = h;
  }
  std::thread writer = Guest([&](PPCContext& c, uint8_t* b) {
    for (int n = 0; n < 20000; ++n) {
      int i = n % kSlots;
      vel::guest::Call(&vel_RZResourceMgrBC_FreeHandle, c, b, handles[i].load());
      uint32_t h = vel::guest::Call<uint32_t>(&vel_RZResourceMgrBC_AllocHandle, c, b);
      BindHandle(b, h, res[2 * (h >> 16) + (n / kSlots) % 2]);
      handles[h >> 16] = h;
    }
    stop = true;
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.push_back(Guest([&, t](PPCContext& c, uint8_t* b) {
      uint32_t n = 0;
      while (!stop) {
        uint32_t h = handles[(n++ + t) % kSlots].load();
        uint32_t r = vel::guest::Call<uint32_t>(&vel_RZResourceMgrBC_GetResourceByHandle, c, b, h);
        if (r != 0 && r != res[2 * (h >> 16)] && r != res[2 * (h >> 16) + 1]) bad++;
        if (r != 0) vel::mem::AtomicAdd32(b, r + 48, -1);
      }
    }));
  }
  writer.join();
  for (auto& th : readers) th.join();
  EXPECT_EQ(bad.load(), 0);
  for (auto r : res) EXPECT_EQ(R(r)->refCount, 0u);
}

}  // namespace
}  // namespace tavel::test
