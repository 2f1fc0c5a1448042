// Fixture for the resource manager: the manager constructed at its fixed
// address over a fresh memory manager, the resource types' pool growth
// recorded instead of run (most pools belong to types not built here), a
// test resource class whose slots record their calls, and package libraries
// laid out by hand.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "../resources/resource_fixture.h"
#include "files/resources/discardable.h"
#include "files/resources/resource_manager.h"
#include "kiln/runtime.h"

namespace tavel::test {

struct MgrSlotCall {
  uint32_t slot, resource, arg;
};
inline std::vector<MgrSlotCall> g_mgr_slot_calls;
inline std::vector<std::pair<uint32_t, uint32_t>> g_mgr_grows;  // (grow address, n)

// The grow routines of the 24 pools the construction starts, in its order.
inline constexpr uint32_t kMgrGrows[24] = {
    0x82163A60u, 0x821649C0u, 0x82165208u, 0x821657F8u, 0x82166E08u, 0x82166EB8u, 0x82166F68u, 0x82164CC8u,
    0x82167388u, 0x82171618u, 0x82169C78u, 0x8216C858u, 0x8216D730u, 0x8216E5F8u, 0x8216E6A8u, 0x82170460u,
    0x82171248u, 0x821726B8u, 0x8217A6F8u, 0x82167C20u, 0x82162810u, 0x82161C88u, 0x82179E20u, 0x8216B6A0u};

// The request pool is the manager's own: its growth runs for real unless a
// test counts every block the manager makes.
inline bool g_mgr_grow_request_pool = true;

template <size_t I>
void MgrGrowDouble(PPCContext& c, uint8_t* b) {
  g_mgr_grows.push_back({kMgrGrows[I], c.r3.u32});
  if (I == 23 && g_mgr_grow_request_pool) vel::guest::Call(&vel_RefResRequestPool_Grow, c, b, c.r3.u32);
}
template <size_t... I>
void MgrInstallGrows(kiln::Runtime&, std::index_sequence<I...>) {
  (kiln::runtime::SetFunction(kMgrGrows[I], &MgrGrowDouble<I>), ...);
}

// Puts `fn` under a registered name (registering the name first when no
// function has it yet), for neighbours reached by name.
inline void DoubleName(const char* name, PPCFunc* fn) {
  if (!kiln::runtime::FindFunctionByName(name)) kiln::runtime::AssignSyntheticAddress(name, fn);
  kiln::runtime::SetFunction(kiln::runtime::GuestAddressOfName(name), fn);
}

class ManagerTest : public ResourceTest {
 protected:
  static constexpr uint32_t kMgr = vel::resources::kResourceMgr;

  void SetUp() override {
    ResourceTest::SetUp();
    g_mgr_slot_calls.clear();
    g_mgr_grows.clear();
    g_mgr_grow_request_pool = true;
    InitRegistry();
    MgrInstallGrows(runtime(), std::make_index_sequence<24>{});
    Store<uint32_t>(vel::resources::kFrameCounter, 10);
    table_ = Alloc(64);
    for (uint32_t s = 0; s < 16; ++s) Store<uint32_t>(table_ + 4 * s, 0);
    SlotDouble(0, "delete", +[](PPCContext& c, uint8_t*) { g_mgr_slot_calls.push_back({0, c.r3.u32, c.r4.u32}); });
    SlotDouble(2, "unlink", +[](PPCContext& c, uint8_t*) { g_mgr_slot_calls.push_back({2, c.r3.u32, 0}); });
    SlotDouble(9, "release references",
               +[](PPCContext& c, uint8_t*) { g_mgr_slot_calls.push_back({9, c.r3.u32, 0}); });
  }
  void SlotDouble(uint32_t slot, const char* name, PPCFunc* fn) {
    std::string n = std::string("manager test slot ") + name;
    Store<uint32_t>(table_ + 4 * slot, kiln::runtime::AssignSyntheticAddress(n.c_str(), fn));
  }
  void Construct() { Call(&vel_RZResourceMgrBC_Construct, kMgr); }
  RZResourceMgrBC* M() { return vel::mem::at<RZResourceMgrBC>(kMgr); }

  // A named resource of the test class with a handle, as the library reader
  // leaves it (no reference of its own yet).
  uint32_t Res(uint16_t type_code, uint32_t crc) {
    uint32_t r = NewBase(type_code, crc);
    Store<uint32_t>(r, table_);
    uint32_t h = Call<uint32_t>(&vel_RZResourceMgrBC_AllocHandle);
    vel::resources::BindHandle(base(), h, r);
    R(r)->handle = h;
    return r;
  }
  // Package `index`'s library with one entry list of type code `type`
  // naming `resources`, each entry holding a reference and linked at the
  // head of its resource's package references.
  uint32_t Library(uint32_t index, uint32_t type, std::vector<uint32_t> resources, bool held = false) {
    uint32_t lib = M()->libraries[index];
    if (lib == 0) {
      lib = MMAlloc(sizeof(RZPackageResourceLibrary));
      std::memset(vel::mem::at<uint8_t>(lib), 0, sizeof(RZPackageResourceLibrary));
      M()->libraries[index] = lib;
    }
    uint32_t n = static_cast<uint32_t>(resources.size());
    uint32_t list = MMAlloc(16 * n);
    for (uint32_t i = 0; i < n; ++i) {
      auto* e = vel::mem::at<RZPackageResourceEntry>(list + 16 * i);
      e->resource = resources[i];
      e->held = held ? 1 : 0;
      e->package = static_cast<uint16_t>(index);
      e->dataOffset = 100 * i;
      e->next = R(resources[i])->packageRefs;
      R(resources[i])->packageRefs = list + 16 * i;
      R(resources[i])->refCount = R(resources[i])->refCount + 1;
    }
    auto* l = vel::mem::at<RZPackageResourceLibrary>(lib);
    l->entries[type] = list;
    l->counts[type] = n;
    l->capacities[type] = n;
    return lib;
  }
  size_t SlotCount(uint32_t slot, uint32_t r) {
    size_t n = 0;
    for (const auto& c : g_mgr_slot_calls) n += (c.slot == slot && c.resource == r);
    return n;
  }
  uint32_t Flags(uint32_t r) { return vel::mem::AtomicLoad32(base(), r + offsetof(RZResource, flags)); }
  std::vector<uint32_t> Deferred() {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < M()->deferred.count; ++i) out.push_back(Load<uint32_t>(M()->deferred.data + 4 * i));
    return out;
  }
  uint32_t UsedBytes() { return Heap(General())->used + Heap(Small())->used; }

  uint32_t table_ = 0;
};

}  // namespace tavel::test
