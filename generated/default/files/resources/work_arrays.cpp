// The loading thread's growable arrays of 24-byte work records, the loading
// thread object's construction, and the memory stream's chunk release.
#include <algorithm>
#include <cstring>

#include "base/record.h"
#include "base/recursive_lock.h"
#include "base/thread.h"
#include "files/resources/request_queue.h"
#include "kiln/logging.h"
#include "memory/memory_manager.h"
#include "stream/bu_stream.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "xdk/xdk.h"

using vel::base::Rec;

namespace {

// Gives the array storage for exactly `target` elements, keeping what fits.
// When the memory manager refuses the block the old storage, capacity and
// size stay as they were.
void WorkArrayReserve(PPCContext& ctx, uint8_t* base, uint32_t array, uint32_t target) {
  auto* a = Rec<BUArray24>(base, array);
  uint64_t bytes64 = uint64_t(target) * sizeof(RZDiscardableWorkRecord);
  uint32_t bytes = bytes64 > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes64);
  uint32_t block = vel::memory::Alloc(ctx, base, bytes, 16);
  if (block == 0) {
    KILN_LOG_ERROR(vel, "[resource] no memory for {} work records: the array keeps its {} elements", target,
                   static_cast<uint32_t>(a->capacity));
    return;
  }
  uint32_t old = a->data;
  uint32_t keep = std::min<uint32_t>(a->capacity, target);
  if (old != 0 && keep != 0)
    std::memmove(base + block, base + old, size_t(keep) * sizeof(RZDiscardableWorkRecord));
  if (old != 0 && a->owned) vel::memory::FreeUser(ctx, base, old);
  a = Rec<BUArray24>(base, array);
  a->data = block;
  a->capacity = target;
  a->owned = 1;
}

void WorkArrayInit(PPCContext& ctx, uint8_t* base, uint32_t array) {
  auto* a = Rec<BUArray24>(base, array);
  a->capacity = 0;
  a->size = 0;
  a->step = vel::resources::kWorkListStep;
  a->minimum = vel::resources::kWorkListMinimum;
  a->shrink = 1;
  a->owned = 0;
  a->pad[0] = a->pad[1] = 0;
  a->data = 0;
  WorkArrayReserve(ctx, base, array, vel::resources::kWorkListMinimum);
}

}  // namespace

// Resizes to n elements: the capacity moves to the smallest whole number of
// growth steps above the minimum that holds n (shrinking only when allowed);
// the size becomes n when the capacity holds it.
KILN_GUEST_FUNCTION(vel_BUArray24_Resize, 0x8216B5F8) {
  uint32_t array = ctx.r3.u32;
  uint32_t n = ctx.r4.u32;
  auto* a = Rec<BUArray24>(base, array);
  uint32_t step = a->step;
  if (step != 0) {
    uint64_t m = a->minimum;
    uint64_t g = std::max<uint64_t>(m, n);
    uint64_t t64 = m + ((g + step - m - 1) / step) * step;
    uint32_t t = t64 > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(t64);
    uint32_t cap = a->capacity;
    if (cap < t || (cap > t && a->shrink)) WorkArrayReserve(ctx, base, array, t);
  }
  a = Rec<BUArray24>(base, array);
  if (a->capacity >= n) a->size = n;
}

KILN_GUEST_FUNCTION(vel_RZDiscardableDataLoadingThread_Construct, 0x82169E38) {
  uint32_t object = ctx.r3.u32;
  auto* t = Rec<RZDiscardableDataLoadingThread>(base, object);
  vel::base::InitThreadObject(t->thread, vel::resources::kLoadingThreadClass);
  t->busy = 0;
  t->reloadStrings = 0;
  for (uint32_t i = 0; i < 4; ++i)
    WorkArrayInit(ctx, base, object + offsetof(RZDiscardableDataLoadingThread, lists) + i * sizeof(BUArray24));
  vel::base::InitLock(ctx, base, object + offsetof(RZDiscardableDataLoadingThread, listLock));
  t = Rec<RZDiscardableDataLoadingThread>(base, object);
  t->currentPackage = 0;
  t->owner = 0;
  uint32_t semaphore = vel::guest::Call<uint32_t>(&xdk::CreateSemaphoreA, ctx, base, 0u, 0u, 0x7FFFFFFFu, 0u);
  t = Rec<RZDiscardableDataLoadingThread>(base, object);
  t->semaphore = semaphore;
  t->wakeCount = 0;
  t->providers = 0;
  vel::base::InitLock(ctx, base, object + offsetof(RZDiscardableDataLoadingThread, providerLock));
}

// Frees every chunk record of a memory stream, and the chunks' data when the
// stream owns it.
KILN_GUEST_FUNCTION(vel_BUMemStream_FreeChunks, 0x8216B808) {
  uint32_t stream = ctx.r3.u32;
  auto* s = Rec<BUMemStream>(base, stream);
  bool owning = s->owning != 0;
  uint32_t chunk = s->firstChunk;
  while (chunk != 0) {
    uint32_t data = vel::base::Load32(base, chunk);
    uint32_t next = vel::base::Load32(base, chunk + 4);
    if (owning && data != 0) vel::memory::FreeUser(ctx, base, data);
    vel::memory::FreeUser(ctx, base, chunk);
    chunk = next;
  }
  s = Rec<BUMemStream>(base, stream);
  s->firstChunk = 0;
  s->currentChunk = 0;
}
