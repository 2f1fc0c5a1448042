// Fixture for game objects: the logic fixture, the generic object pool with
// tiny blocks, the child-handle table and the memory-block lock as the
// manager's construction leaves them, and every neighbour a game object
// reaches by address doubled and recorded.
#pragma once

#include <cstring>

#include "../logic/logic_fixture.h"
#include "logic/game_object.h"
#include "math/constants.h"

namespace tavel::test {

namespace gameobj_test {
namespace g = vel::logic::gobj;
inline constexpr uint32_t kSoftBodyDetach = 3;  // recorded tag of the by-name neighbour
inline constexpr float kOff = 1.0e30f;          // the test's choice of the image's large value
}  // namespace gameobj_test

class GameObjTest : public LogicTest {
 protected:
  void SetUp() override {
    LogicTest::SetUp();
    using namespace gameobj_test;
    StartUp(vel::logic::pools::kObject, 2, 1);
    Store<float>(vel::math::k::kOneA, 1.0f);
    Store<float>(vel::math::k::kZeroA, 0.0f);
    Store<float>(vel::math::k::kLargeValue, kOff);
    Synthetic("vel_SoftBody_DetachFromObject", &RecordRoutine<kSoftBodyDetach>);
    DoubleAll<g::kInitHandleSlotAddr, g::kClearDependenciesAddr, g::kRemoveChildAddr, g::kAddChildAddr,
              g::kRefArrayReleaseAddr, g::kDetachMaterialAddr, g::kTimerFreeAddr, g::kDetachCuesAddr,
              g::kUpdateCuesAddr, g::kUpdateTimersAddr, g::kKillAddr, g::kFreeBlockRecordAddr>();
    // The used-resource neighbours move the acquisition count as theirs do.
    rec_.effects[g::kRemoveChildAddr] = [this](PPCContext& c, uint8_t*) {
      if (c.r4.u32 == 0) Go(c.r3.u32)->acquisitions = Go(c.r3.u32)->acquisitions - 1;
    };
    rec_.effects[g::kAddChildAddr] = [this](PPCContext& c, uint8_t*) {
      if (c.r4.u32 == 0) Go(c.r3.u32)->acquisitions = Go(c.r3.u32)->acquisitions + 1;
    };
    rec_.effects[g::kKillAddr] = [this](PPCContext& c, uint8_t*) {
      Go(c.r3.u32)->flags = Go(c.r3.u32)->flags | g::kKilled;
    };
    vel::base::InitLock(ctx(), base(), g::kChildHandleTable, 4000);
    for (uint32_t i = 0; i < 2048; ++i) Store<uint32_t>(g::kChildHandleTable + 0x14 + 8 * i, 1);
    Store<uint32_t>(g::kChildHandleTable + 0x4014, 2048);
    Store<uint32_t>(g::kChildHandleTable + 0x4018, 0);
    vel::base::InitLock(ctx(), base(), g::kMemoryBlockLock, 4000);
    Store<uint32_t>(g::kFirstMemoryBlock, 0);
  }
  template <uint32_t... A>
  void DoubleAll() {
    (Double(A, &RecordRoutine<A>), ...);
  }

  // The object-name table (manager +0x74, 109 self-linked buckets) and its
  // node pool, as the manager's construction and global construction leave them.
  static constexpr uint32_t kNameTableAddr = vel::logic::gobj::kManager + 0x74, kNameNodePool = 0x825529A8u;
  void LayOutNameTable() {
    std::memset(vel::mem::at<uint8_t>(kNameNodePool), 0, 56);
    Store<uint32_t>(kNameNodePool + 4, 4096);
    vel::base::InitLock(ctx(), base(), kNameNodePool + 0x18, 4000);
    Store<uint8_t>(kNameNodePool + 0x2C, 0x80);
    uint32_t buckets = Alloc(109 * 20);
    for (uint32_t b = 0; b < 109; ++b) {
      Store<uint32_t>(buckets + 20 * b, buckets + 20 * b);
      Store<uint32_t>(buckets + 20 * b + 4, buckets + 20 * b);
      Store<uint32_t>(buckets + 20 * b + 16, 0);
    }
    Store<uint32_t>(kNameTableAddr, buckets);
    Store<uint32_t>(kNameTableAddr + 4, 109);
    Store<uint32_t>(kNameTableAddr + 8, 0);
  }

  GOGameObj* Go(uint32_t o) { return Rec<GOGameObj>(o); }
  // A constructed plain object from the generic pool.
  uint32_t NewObject(uint32_t crc = 0, uint32_t type = 257) {
    uint32_t o = Call<uint32_t>(&vel_ObjectPool_New);
    Call(&vel_GOGameObj_Construct, o, crc, type);
    return o;
  }
  void AddChild(uint32_t parent, uint32_t child) {
    Go(child)->parent = parent;
    if (Go(parent)->firstChild == 0) {
      Go(parent)->firstChild = child;
      return;
    }
    uint32_t c = Go(parent)->firstChild;
    while (Go(c)->nextSibling != 0) c = Go(c)->nextSibling;
    Go(c)->nextSibling = child;
  }
  // An object record of a recording class table (slot n records n).
  uint32_t Recording() {
    uint32_t r = Alloc(16);
    if (recording_table_ == 0) {
      recording_table_ = Alloc(4 * kRecordingSlots);
      FillRecordingTable(base(), recording_table_, std::make_index_sequence<kRecordingSlots>());
    }
    Store<uint32_t>(r, recording_table_);
    return r;
  }
  uint32_t recording_table_ = 0;
  std::vector<uint32_t> Args(uint32_t target, int reg = 0) {
    std::vector<uint32_t> out;
    for (const auto& c : rec_.To(target)) out.push_back(c.r[reg]);
    return out;
  }
};

}  // namespace tavel::test
