// The live-services record's construction and destruction (base part and
// live part), its class tables, the request-queue clean-up and the helpers
// the live-services files share: engine allocations, event posting, queue
// head removal.
#include <cstring>

#include "base/record.h"
#include "memory/memory_manager.h"
#include "online/live.h"
#include "vel/guest_call.h"

namespace vel::online {

uint32_t LiveAlloc(PPCContext& ctx, uint8_t* base, uint32_t size) { return vel::memory::Alloc(ctx, base, size, 16); }
void LiveFree(PPCContext& ctx, uint8_t* base, uint32_t block) { vel::memory::FreeUser(ctx, base, block); }

void LivePost(PPCContext& ctx, uint8_t* base, uint32_t event, std::initializer_list<uint32_t> words) {
  uint32_t payload = 0;
  if (words.size() != 0) {
    payload = LiveAlloc(ctx, base, uint32_t(words.size() * 4));
    uint32_t at = payload;
    for (uint32_t w : words) {
      vel::base::Store32(base, at, w);
      at += 4;
    }
  }
  vel::guest::Call(&vel_OLLive_PushRequest, ctx, base, event, 0u, payload);
}

uint32_t LivePopHead(PPCContext& ctx, uint8_t* base, uint32_t head, uint32_t next_offset) {
  const uint32_t lock = LiveField(offsetof(OLLive, workLock));
  vel::base::Lock(ctx, base, lock);
  const uint32_t node = vel::base::Load32(base, head);
  uint32_t first = 0;
  if (node != 0) {
    first = vel::base::Load32(base, node);
    vel::base::Store32(base, head, vel::base::Load32(base, node + next_offset));
  }
  vel::base::Unlock(ctx, base, lock);
  if (node != 0) LiveFree(ctx, base, node);
  return first;
}

void LiveAppend(PPCContext& ctx, uint8_t* base, uint32_t lock, uint32_t head, uint32_t node, uint32_t next_offset) {
  vel::base::Lock(ctx, base, lock);
  uint32_t link = head;
  while (vel::base::Load32(base, link) != 0) link = vel::base::Load32(base, link) + next_offset;
  vel::base::Store32(base, link, node);
  vel::base::Unlock(ctx, base, lock);
}

void LiveFreeWord(PPCContext& ctx, uint8_t* base, vel::be<uint32_t>& word) {
  const uint32_t block = word;
  word = 0;
  if (block != 0) LiveFree(ctx, base, block);
}

void LiveCloseHandleWord(PPCContext& ctx, uint8_t* base, vel::be<uint32_t>& word) {
  const uint32_t handle = word;
  if (handle != 0 && handle != 0xFFFFFFFFu) vel::guest::CallByName<uint32_t>("CloseHandle", ctx, base, handle);
  word = 0xFFFFFFFFu;
}

void LiveZeroOverlapped(uint8_t* base) { std::memset(&Live(base)->overlapped, 0, sizeof(OLLiveOverlapped)); }

}  // namespace vel::online

namespace {


// Frees every node of one queue (nodes link through `next_offset`).
void FreeLiveQueue(PPCContext& ctx, uint8_t* base, vel::be<uint32_t>& head, uint32_t next_offset) {
  uint32_t node = head;
  head = 0;
  while (node != 0) {
    const uint32_t next = vel::base::Load32(base, node + next_offset);
    vel::online::LiveFree(ctx, base, node);
    node = next;
  }
}

}  // namespace

// (record) the base part: class table, connection state 1, empty queues,
// both locks, the embedded lobby listener, flags 0.
KILN_GUEST_FUNCTION(vel_OLLive_ConstructBase, 0x821CBCE0) {
  const uint32_t r = ctx.r3.u32;
  OLLive* live = vel::base::Rec<OLLive>(base, r);
  std::memset(live, 0, offsetof(OLLive, zero90));
  live->classTable = vel::online::kLiveBaseClass;
  live->connectionState = 1;
  vel::base::InitLock(ctx, base, r + uint32_t(offsetof(OLLive, workLock)));
  vel::base::InitLock(ctx, base, r + uint32_t(offsetof(OLLive, eventLock)));
  const uint32_t l = r + uint32_t(offsetof(OLLive, lobby));
  live->lobby.classTable = vel::online::kLobbyListenerClass;
  vel::guest::CallByName("NetSdkAddr_Construct", ctx, base, l + uint32_t(offsetof(OLLobbyListener, addressA)));
  vel::guest::CallByName("NetSdkAddr_Construct", ctx, base, l + uint32_t(offsetof(OLLobbyListener, addressB)));
  live->lobby.queryResult[0] = vel::online::kKitResultClass;
  ctx.r3.u64 = r;
}

// (record) the live part.
KILN_GUEST_FUNCTION(vel_OLLive_Construct, 0x821CC678) {
  const uint32_t r = ctx.r3.u32;
  vel::guest::Call(&vel_OLLive_ConstructBase, ctx, base, r);
  OLLive* live = vel::base::Rec<OLLive>(base, r);
  std::memset(reinterpret_cast<uint8_t*>(live) + offsetof(OLLive, zero90), 0,
              vel::online::kLiveBytes - offsetof(OLLive, zero90));
  live->session = 0xFFFFFFFFu;
  live->statsView[1] = 1;
  live->statsView[2] = r + uint32_t(offsetof(OLLive, statsProperty));
  live->enumerator = 0xFFFFFFFFu;
  live->reservedHandle = 0xFFFFFFFFu;
  live->recheckTime = kiln::memory::Load<float>(base, 0x82067AC0u);
  live->firstFriendsPage = 1;
  live->classTable = vel::online::kLiveClass;
  ctx.r3.u64 = r;
}

// (record) under the work lock frees the achievement, read and write
// queues; no listener afterwards.
KILN_GUEST_FUNCTION(vel_OLLive_ClearQueues, 0x821CBEC0) {
  const uint32_t r = ctx.r3.u32;
  const uint32_t lock = r + uint32_t(offsetof(OLLive, workLock));
  vel::base::Lock(ctx, base, lock);
  OLLive* live = vel::base::Rec<OLLive>(base, r);
  FreeLiveQueue(ctx, base, live->achievementQueue, 4);
  FreeLiveQueue(ctx, base, live->readQueue, 16);
  FreeLiveQueue(ctx, base, live->writeQueue, 8);
  live->listener = 0;
  vel::base::Unlock(ctx, base, lock);
}

// (record) the live part's destruction.
KILN_GUEST_FUNCTION(vel_OLLive_Destroy, 0x821CC9D8) {
  const uint32_t r = ctx.r3.u32;
  vel::guest::Call(&vel_OLLive_ClearQueues, ctx, base, r);
  OLLive* live = vel::base::Rec<OLLive>(base, r);
  vel::online::LiveFreeWord(ctx, base, live->statsResults);
  vel::online::LiveFreeWord(ctx, base, live->friendsBuffer);
  vel::online::LiveFreeWord(ctx, base, live->userIds);
  vel::online::LiveFreeWord(ctx, base, live->profileResults);
  vel::online::LiveFreeWord(ctx, base, live->viewTable);
  vel::guest::Call(&vel_OLLive_EndSession, ctx, base, r);
  const uint32_t lock = r + uint32_t(offsetof(OLLive, workLock));
  vel::base::Lock(ctx, base, lock);
  FreeLiveQueue(ctx, base, live->profileQueue, 4);
  FreeLiveQueue(ctx, base, live->pictureQueue, 8);
  vel::base::Unlock(ctx, base, lock);
}

// (record) the base part's destruction.
KILN_GUEST_FUNCTION(vel_OLLive_DestroyBase, 0x821CBE18) {
  const uint32_t r = ctx.r3.u32;
  vel::base::Rec<OLLive>(base, r)->classTable = vel::online::kLiveBaseClass;
  vel::guest::Call(&vel_OLLive_ClearQueues, ctx, base, r);
  vel::base::CloseLockSemaphore(ctx, base, r + uint32_t(offsetof(OLLive, eventLock)));
  vel::guest::Call(&vel_OLLobbyListener_Delete, ctx, base, r + uint32_t(offsetof(OLLive, lobby)), 0u);
  vel::base::CloseLockSemaphore(ctx, base, r + uint32_t(offsetof(OLLive, workLock)));
}

// (record, flags) slot 0 of the base class table.
KILN_GUEST_FUNCTION(vel_OLLive_DeleteBase, 0x821CBDB8) {
  const uint32_t r = ctx.r3.u32, flags = ctx.r4.u32;
  vel::guest::Call(&vel_OLLive_DestroyBase, ctx, base, r);
  if (flags & 1) vel::online::LiveFree(ctx, base, r);
  ctx.r3.u64 = r;
}

// (record, flags) slot 0 of the live class table.
KILN_GUEST_FUNCTION(vel_OLLive_Delete, 0x821CC798) {
  const uint32_t r = ctx.r3.u32, flags = ctx.r4.u32;
  vel::guest::Call(&vel_OLLive_Destroy, ctx, base, r);
  vel::guest::Call(&vel_OLLive_DestroyBase, ctx, base, r);
  if (flags & 1) vel::online::LiveFree(ctx, base, r);
  ctx.r3.u64 = r;
}

namespace {
const kiln::ImageClassSlot kLiveBaseSlots[] = {{&vel_OLLive_DeleteBase, 0}};
const kiln::ImageClassSlot kLiveSlots[] = {{&vel_OLLive_Delete, 0}};
}  // namespace
KILN_IMAGE_CLASS_TABLE("OLLiveBase", vel::online::kLiveBaseClass, kLiveBaseSlots);
KILN_IMAGE_CLASS_TABLE("OLLive", vel::online::kLiveClass, kLiveSlots);
