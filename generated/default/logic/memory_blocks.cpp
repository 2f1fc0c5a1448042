// Logic memory blocks: memory the game logic asks for on behalf of its
// object, named by a handle of the manager's child-handle table and kept on
// one manager-wide list (under its lock) so that the owner's or the
// manager's destruction frees what is left.
#include "base/record.h"
#include "base/recursive_lock.h"
#include "kiln/logging.h"
#include "logic/game_object.h"
#include "logic/logic.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;
using vel::guest::Call;
using namespace vel::logic;

namespace {

constexpr uint32_t kBlkSize = 0x00, kBlkData = 0x04, kBlkHandle = 0x08, kBlkOwner = 0x0C, kBlkNext = 0x10;
constexpr uint32_t kBlkRecordBytes = 20, kBlkSlots = 2048;

GOGameObjMgr* BlkMgr(uint8_t* base) { return Rec<GOGameObjMgr>(base, gobj::kManager); }

// The record a handle names, or 0 when the handle is stale or foreign.
uint32_t BlkRecordOf(uint8_t* base, uint32_t handle) {
  uint32_t slot = handle >> 16;
  if (slot >= kBlkSlots) return 0;
  const auto& s = BlkMgr(base)->childSlots[slot];
  return s.serial == (handle & 0xFFFF) ? static_cast<uint32_t>(s.pointer) : 0;
}

}  // namespace

// (size) -> block handle or 0: a block owned by the calling instance's object.
KILN_GUEST_FUNCTION(vel_GOGameObjMgrBC_MemoryAlloc, 0x820F5780) {
  uint32_t size = ctx.r3.u32;
  uint32_t instance = CurrentInstance(ctx, base);
  uint32_t object = instance != 0 ? static_cast<uint32_t>(Rec<GLLogicInstance>(base, instance)->object) : 0;
  if (size == 0 || object == 0) {
    ctx.r3.u64 = 0;
    return;
  }
  vel::base::Lock(ctx, base, gobj::kMemoryBlockLock);
  uint32_t handle = 0;
  uint32_t record = vel::memory::Alloc(ctx, base, kBlkRecordBytes);
  if (record != 0) {
    Store32(base, record + kBlkSize, size);
    Store32(base, record + kBlkHandle, 0xFFFFFFFFu);
    Store32(base, record + kBlkOwner, 0);
    Store32(base, record + kBlkNext, 0);
    uint32_t data = vel::memory::Alloc(ctx, base, size, 16, 0);
    Store32(base, record + kBlkData, data);
    if (data != 0) handle = Call<uint32_t>(&vel_Object_AllocChildHandle, ctx, base, gobj::kChildHandleTable, record);
    if (handle != 0) {
      Store32(base, record + kBlkHandle, handle);
      Store32(base, record + kBlkOwner, object);
      GOGameObj* o = Rec<GOGameObj>(base, object);
      o->memoryBlocks = static_cast<uint8_t>(o->memoryBlocks + 1);
      Store32(base, record + kBlkNext, BlkMgr(base)->firstBlock);
      BlkMgr(base)->firstBlock = record;
    } else {
      KILN_LOG_ERROR(vel, "[gameobj] a logic memory block of {} bytes could not be had", size);
      Call(&vel_GOGameObjMgrBC_FreeBlockRecord, ctx, base, record);
    }
  } else {
    KILN_LOG_ERROR(vel, "[gameobj] no memory for a logic memory block record");
  }
  vel::base::Unlock(ctx, base, gobj::kMemoryBlockLock);
  ctx.r3.u64 = handle;
}

// (handle): a stale or foreign handle changes nothing. The handle is tested
// again under the list's lock, so two threads freeing one block free it once.
KILN_GUEST_FUNCTION(vel_GOGameObjMgrBC_MemoryFree, 0x820F5880) {
  uint32_t handle = ctx.r3.u32;
  if (BlkRecordOf(base, handle) == 0) return;
  vel::base::Lock(ctx, base, gobj::kMemoryBlockLock);
  if (uint32_t record = BlkRecordOf(base, handle); record != 0) {
    uint32_t owner = Load32(base, record + kBlkOwner);
    GOGameObj* o = Rec<GOGameObj>(base, owner);
    o->memoryBlocks = static_cast<uint8_t>(o->memoryBlocks - 1);
    uint32_t next = Load32(base, record + kBlkNext);
    if (BlkMgr(base)->firstBlock == record) {
      BlkMgr(base)->firstBlock = next;
    } else {
      for (uint32_t b = BlkMgr(base)->firstBlock; b != 0; b = Load32(base, b + kBlkNext)) {
        if (Load32(base, b + kBlkNext) == record) {
          Store32(base, b + kBlkNext, next);
          break;
        }
      }
    }
    Call(&vel_GOGameObjMgrBC_FreeBlockRecord, ctx, base, record);
    Call(&vel_Object_FreeChildHandle, ctx, base, gobj::kChildHandleTable, handle);
  }
  vel::base::Unlock(ctx, base, gobj::kMemoryBlockLock);
}

// (record): its data (when any), then the record.
KILN_GUEST_FUNCTION(vel_GOGameObjMgrBC_FreeBlockRecord, 0x820F2F80) {
  uint32_t record = ctx.r3.u32;
  if (uint32_t data = Load32(base, record + kBlkData); data != 0) vel::memory::FreeUser(ctx, base, data);
  vel::memory::FreeUser(ctx, base, record);
}
