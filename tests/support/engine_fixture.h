// Fixture for the engine base layer: the per-thread slot, the thread body
// routine, a memory manager over a fresh region, and a stand-in for the C
// runtime's sprintf (the name a pool record formats is not kept).
#pragma once

#include <map>

#include "base/record.h"
#include "base/recursive_lock.h"
#include "base/thread.h"
#include "base/thread_data.h"
#include "guest_fixture.h"
#include "kiln/function_registry.h"
#include "memory/memory_manager.h"

namespace tavel::test {

class EngineTest : public GuestTest {
 protected:
  static constexpr uint32_t kRegion = 12u << 20;

  void SetUp() override {
    GuestTest::SetUp();
    if (!kiln::runtime::FindFunctionByName("sprintf")) {
      kiln::runtime::AssignSyntheticAddress("sprintf", +[](PPCContext& c, uint8_t*) { c.r3.u64 = 0; });
    }
    Call(&vel_MTThreadMgr_AllocTlsSlot);
    Store<uint32_t>(vel::base::kThreadBodyWord, vel::guest::AddressOf(&vel_MTThreadMgr_FreeStaticThreadData));
  }

  // Builds and publishes a manager with the engine's layout: 2 MiB small heap,
  // the rest general; in `block` (280 + region bytes) when one is given.
  uint32_t MakeManager(uint32_t region = kRegion, uint32_t block = 0) {
    mgr_ = block != 0 ? block : Alloc(280 + region, 16);
    vel::memory::ConstructManager(ctx(), base(), mgr_, mgr_ + 280, region);
    Store<uint32_t>(vel::memory::kMemoryMgrWord, mgr_);
    uint32_t starts = Alloc(4), sizes = Alloc(4), indexes = Alloc(20);
    Store<uint32_t>(starts, mgr_ + 280);
    Store<uint32_t>(sizes, region);
    Store<uint32_t>(indexes, 0);
    Store<uint32_t>(indexes + 4, 0);
    EXPECT_EQ(Call<uint32_t>(&vel_MMMemoryMgr_InitHeaps, starts, sizes, indexes), 1u);
    return mgr_;
  }
  uint32_t General() const { return mgr_ + 24; }
  uint32_t Small() const { return mgr_ + 132; }
  MMMemoryMgr* Mgr() { return vel::base::Rec<MMMemoryMgr>(base(), mgr_); }
  MMHeap* Heap(uint32_t h) { return vel::base::Rec<MMHeap>(base(), h); }
  MMBlockHeader* Header(uint32_t user) { return vel::base::Rec<MMBlockHeader>(base(), user - 16); }

  uint32_t MMAlloc(uint32_t size, uint32_t align = 16, uint32_t id = 0xFFFFFFFFu, uint32_t offset = 0) {
    return Call<uint32_t>(&vel_MMMemoryMgr_Alloc, size, align, id, offset);
  }
  void MMFree(uint32_t user) { Call(&vel_MMMemoryMgr_FreeArray, user); }
  bool Check(uint32_t heap) { return Call<uint32_t>(&vel_MMHeap_Check, heap) == 1; }

  uint32_t mgr_ = 0;
};

}  // namespace tavel::test
