// BUPool48: the global pool of 48-byte items the descriptor heap takes its
// descriptors from, and the deleting destructors that hand objects back.
#include "base/record.h"
#include "memory/desc_heap.h"
#include "memory/pool48.h"
#include "vel/guest_call.h"

using vel::guest::Call;
using namespace vel::memory;

// The static constructor sets the lock and the counts; the rest is the
// image's data: an empty pool whose growth count comes with the image.
KILN_IMAGE_ZERO("BUPool48 fresh count", kBUPool48, 4);
KILN_IMAGE_UNKNOWN("BUPool48 items per page", kBUPool48GrowCount, 4);
KILN_IMAGE_ZERO("BUPool48", kBUPool48 + 8, sizeof(BUPool48) - 8);

namespace {
const kiln::ImageClassSlot kPoolItemSlots[] = {{&vel_BUPoolItem_DeletingDestructor, 0}};
}  // namespace

KILN_IMAGE_CLASS_TABLE("MMBlockDesc", kBlockDescClass, kPoolItemSlots);
KILN_IMAGE_CLASS_TABLE("BUPoolItem", kPoolItemClass, kPoolItemSlots);

KILN_GUEST_FUNCTION(vel_BUPool48_Grow, 0x82081B40) { pool48::AddPage(ctx, base, kBUPool48, ctx.r3.u32); }

KILN_GUEST_FUNCTION(vel_BUPool48_Alloc, 0x82081A40) {
  ctx.r3.u64 = pool48::Take(ctx, base, kBUPool48, [](PPCContext& c, uint8_t* b, uint32_t, uint32_t n) {
    Call(&vel_BUPool48_Grow, c, b, n);
  });
}

KILN_GUEST_FUNCTION(vel_BUPool48_Free, 0x82081928) {
  pool48::Give(ctx, base, kBUPool48, ctx.r3.u32, &pool48::ReleasePage);
}

KILN_GUEST_FUNCTION(vel_BUPoolItem_DeletingDestructor, 0x82081638) {
  uint32_t item = ctx.r3.u32, flags = ctx.r4.u32;
  if (item != 0) {
    vel::base::Store32(base, item, kPoolItemClass);
    if (flags & 1) Call(&vel_BUPool48_Free, ctx, base, item);
  }
  ctx.r3.u64 = item;
}

KILN_GUEST_FUNCTION(vel_MMObject_DeletingDestructor, 0x820817B0) {
  uint32_t object = ctx.r3.u32, flags = ctx.r4.u32;
  if (object != 0) {
    vel::base::Store32(base, object, kMMObjectClass);
    if (flags & 1) FreeUser(ctx, base, object);
  }
  ctx.r3.u64 = object;
}
