// The engine handle table (8192 slots) and the child-handle table kind
// (2048 slots): allocation and release under the table's lock, lock-free
// resolution, the special handle values and the object queries they run
// over the seven object lists or a package's own list.
#include <algorithm>

#include "base/record.h"
#include "base/recursive_lock.h"
#include "logic/logic.h"
#include "logic/messages.h"
#include "math/constants.h"
#include "vel/guest_call.h"
#include "vel/mem.h"

using vel::base::Load32;
using vel::base::Rec;
using namespace vel::logic;

namespace {

constexpr uint32_t kHandleLock = 0x824E7270u, kHandleSlots = 0x824E7284u, kHandleFree = 0x824F7284u,
                   kHandleHint = 0x824F7288u, kHandleCount = 8192;
constexpr uint32_t kChildSlots = 0x14, kChildFree = 0x4014, kChildHint = 0x4018, kChildCount = 2048;
constexpr uint32_t kObjectLists = 0x824AB9B4u;  // seven {first, last, count}, type 257 + n
constexpr uint32_t kNameTable = 0x824ABA24u;
constexpr uint32_t kHashFindAddr = 0x820DEF90u;
constexpr uint32_t kGameObjKilled = 0x20000000u;
constexpr uint32_t kStartQuery = 0x80000002u, kContinueLast = 0x80000003u, kContinueAfter = 0x80000004u;
constexpr uint32_t kFirstType = 257;
constexpr uint32_t kPackageOwnList = 0x1B4, kPackageFlags = 0xA0;

}  // namespace

KILN_IMAGE_ZERO("engine handle table", kHandleLock, kHandleHint + 4 - kHandleLock);

namespace {

GOGameObj* GameObj(uint8_t* base, uint32_t o) { return Rec<GOGameObj>(base, o); }

// Slot words are read and written atomically: resolution takes no lock.
uint32_t SlotWord(uint8_t* base, uint32_t a) { return vel::mem::AtomicLoad32(base, a); }
void SetSlotWord(uint8_t* base, uint32_t a, uint32_t v) { vel::mem::AtomicStore32(base, a, v); }

uint32_t AllocIn(PPCContext& ctx, uint8_t* base, uint32_t lock, uint32_t slots, uint32_t free_word,
                 uint32_t hint_word, uint32_t count, uint32_t object) {
  vel::base::Lock(ctx, base, lock);
  uint32_t handle = 0;
  if (Load32(base, free_word) != 0) {
    uint32_t hint = std::min(Load32(base, hint_word), count - 1);
    uint32_t found = count;
    for (uint32_t i = hint; i < count && found == count; ++i)
      if (SlotWord(base, slots + 8 * i + 4) == 0) found = i;
    for (uint32_t i = 0; i < hint && found == count; ++i)
      if (SlotWord(base, slots + 8 * i + 4) == 0) found = i;
    if (found != count) {
      SetSlotWord(base, slots + 8 * found + 4, object);
      vel::base::Store32(base, free_word, Load32(base, free_word) - 1);
      handle = (found << 16) | (SlotWord(base, slots + 8 * found) & 0xFFFF);
    }
  }
  vel::base::Unlock(ctx, base, lock);
  return handle;
}

void FreeIn(PPCContext& ctx, uint8_t* base, uint32_t lock, uint32_t slots, uint32_t free_word, uint32_t count,
            uint32_t handle) {
  uint32_t index = handle >> 16;
  if (index >= count) return;
  vel::base::Lock(ctx, base, lock);
  uint32_t slot = slots + 8 * index;
  if (SlotWord(base, slot) == (handle & 0xFFFF)) {
    uint32_t serial = SlotWord(base, slot) + 1;
    SetSlotWord(base, slot, serial >= 0x10000 ? 1 : serial);
    SetSlotWord(base, slot + 4, 0);
    vel::base::Store32(base, free_word, Load32(base, free_word) + 1);
  }
  vel::base::Unlock(ctx, base, lock);
}

bool TypeOk(uint8_t* base, uint32_t object, uint32_t type) {
  return type == kAnyType || GameObj(base, object)->type == type;
}

// The query's per-object tests, in their order; d2 is set when a distance
// test ran.
bool Passes(uint8_t* base, const GLObjectQuery& q, uint32_t object, uint32_t type, bool killed_ok, uint32_t mask,
            float best, float& d2) {
  const GOGameObj* o = GameObj(base, object);
  uint32_t f = q.flags;
  if (!killed_ok && (o->flags & kGameObjKilled)) return false;
  if (type != kAnyType && o->type != type) return false;
  uint32_t n = o->type - kFirstType;
  if (mask != 0x7F && (n > 6 || !(mask & (1u << n)))) return false;
  if ((f & (1u << 21)) && (o->flags & 0x81) != 0x81) return false;
  bool id_ok = o->groupId == q.groupId, any_ok = (o->groupMask & q.anyMask) != 0;
  if (f & (1u << 10)) {
    if (!id_ok && !any_ok) return false;
  } else {
    if ((f & (1u << 8)) && !id_ok) return false;
    if ((f & (1u << 9)) && !any_ok) return false;
  }
  if ((f & (1u << 11)) && (o->groupMask & q.noneMask) != 0) return false;
  if ((f & (1u << 14)) && o->package != q.package) return false;
  if ((f & (1u << 15)) && o->sourceHandle != q.sourceHandle) return false;
  if (f & ((1u << 12) | (1u << 13) | (1u << 17) | (1u << 18))) {
    float dx = q.centre[0] - o->world[3][0], dy = q.centre[1] - o->world[3][1], dz = q.centre[2] - o->world[3][2];
    float sum = dx * dx;
    sum = sum + dz * dz;
    sum = sum + dy * dy;
    d2 = sum;
    float r2 = q.radius * q.radius;
    if ((f & (1u << 12)) && !(d2 < r2)) return false;
    if (!(f & (1u << 12)) && (f & (1u << 13)) && d2 < r2) return false;
    if ((f & (1u << 17)) && !(d2 < best)) return false;
    if ((f & (1u << 18)) && d2 < best) return false;
  }
  return true;
}

uint32_t RunQuery(uint8_t* base, uint32_t handle, uint32_t query, uint32_t start, uint32_t type, bool killed_ok) {
  GLObjectQuery& q = *Rec<GLObjectQuery>(base, query);
  uint32_t f = q.flags;
  bool extreme = (f & ((1u << 17) | (1u << 18))) != 0;
  uint32_t from = 0;
  if (handle == kStartQuery) {
    if (start != 0) return 0;
  } else if (handle == kContinueLast) {
    from = q.lastResult;
    if (from == 0) return 0;
  } else {
    from = start;
  }
  uint32_t list = 0;
  if (from != 0) {
    list = GameObj(base, from)->type - kFirstType;
    if (list > 6 || extreme) return 0;
  }
  uint32_t mask = f & 0x7F;
  if (mask == 0) mask = 0x7F;
  float best = (f & (1u << 17)) ? vel::math::k::F(base, vel::math::k::kLargeValue)
                                : vel::math::k::F(base, vel::math::k::kMinusOneA);
  uint32_t result = 0;
  auto consider = [&](uint32_t o) {
    float d2 = 0.0f;
    if (!Passes(base, q, o, type, killed_ok, mask, best, d2)) return false;
    result = o;
    if (!extreme) return true;
    best = d2;
    return false;
  };
  if (f & (1u << 14)) {
    if (q.package >= 4096) return 0;
    uint32_t package = Load32(base, kPackageTableWord + 4 * q.package);
    if (package == 0) return 0;
    if (!(Load32(base, package + kPackageFlags) & 0x1)) {
      uint32_t o = from != 0 ? static_cast<uint32_t>(GameObj(base, from)->next) : Load32(base, package + kPackageOwnList);
      for (; o != 0; o = GameObj(base, o)->next)
        if (consider(o)) break;
      return result != 0 && TypeOk(base, result, type) ? result : 0;
    }
  }
  bool done = false;
  for (uint32_t n = list; n < 7 && !done; ++n) {
    uint32_t o;
    if (n == list && from != 0) {
      o = GameObj(base, from)->next;
    } else {
      if (!(mask & (1u << n))) continue;
      o = Load32(base, kObjectLists + 12 * n);
    }
    for (; o != 0 && !done; o = GameObj(base, o)->next) done = consider(o);
  }
  return result != 0 && TypeOk(base, result, type) ? result : 0;
}

uint32_t Resolve(uint8_t* base, uint32_t handle, uint32_t query, uint32_t start, uint32_t type, bool killed_ok) {
  uint32_t result = 0;
  if (handle & 0x80000000u) {
    if (handle >= kStartQuery && handle <= kContinueAfter) {
      if (query == 0) return 0;
      result = RunQuery(base, handle, query, start, type, killed_ok);
    }
  } else {
    if (start != 0) return 0;
    uint32_t index = handle >> 16;
    if (handle != 0 && index < kHandleCount) {
      uint32_t slot = kHandleSlots + 8 * index;
      uint32_t object = SlotWord(base, slot + 4);
      if (SlotWord(base, slot) == (handle & 0xFFFF) && object != 0 &&
          (killed_ok || !(GameObj(base, object)->flags & kGameObjKilled)) && TypeOk(base, object, type))
        result = object;
    }
  }
  if (query != 0) Rec<GLObjectQuery>(base, query)->lastResult = result;
  return result;
}

}  // namespace

namespace vel::logic {
void FreeEngineHandle(PPCContext& ctx, uint8_t* base, uint32_t handle) {
  FreeIn(ctx, base, kHandleLock, kHandleSlots, kHandleFree, kHandleCount, handle);
}
uint32_t AllocTableHandle(PPCContext& ctx, uint8_t* base, uint32_t table, uint32_t count, uint32_t pointer) {
  return AllocIn(ctx, base, table, table + kChildSlots, table + kChildSlots + 8 * count,
                 table + kChildSlots + 8 * count + 4, count, pointer);
}
void FreeTableHandle(PPCContext& ctx, uint8_t* base, uint32_t table, uint32_t count, uint32_t handle) {
  FreeIn(ctx, base, table, table + kChildSlots, table + kChildSlots + 8 * count, count, handle);
}
}  // namespace vel::logic

KILN_GUEST_FUNCTION(vel_Handle_Alloc, 0x820F5F48) {
  ctx.r3.u64 = AllocIn(ctx, base, kHandleLock, kHandleSlots, kHandleFree, kHandleHint, kHandleCount, ctx.r3.u32);
}

KILN_GUEST_FUNCTION(vel_Handle_Resolve, 0x820F3130) {
  ctx.r3.u64 = Resolve(base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32, (ctx.r7.u32 & 0xFF) != 0);
}

KILN_GUEST_FUNCTION(vel_GOGameObjMgrBC_GetObj, 0x82085860) {
  uint32_t handle = ctx.r3.u32, query = ctx.r4.u32, start = ctx.r5.u32, type = ctx.r6.u32;
  uint32_t result = 0;
  if (handle == kNoObject) {
    ctx.r3.u64 = 0;
    return;
  }
  if (handle == kOwnObject || handle == kLastResult) {
    if (start != 0 || (handle == kLastResult && query == 0)) {
      ctx.r3.u64 = 0;
      return;
    }
    if (handle == kOwnObject) {
      uint32_t current = CurrentInstance(ctx, base);
      result = current != 0 ? static_cast<uint32_t>(Rec<GLLogicInstance>(base, current)->object) : 0;
    } else {
      result = Rec<GLObjectQuery>(base, query)->lastResult;
    }
    if (result != 0 && !TypeOk(base, result, type)) result = 0;
    if (query != 0) Rec<GLObjectQuery>(base, query)->lastResult = result;
    ctx.r3.u64 = result;
    return;
  }
  ctx.r3.u64 = Resolve(base, handle, query, start, type, (ctx.r7.u32 & 0xFF) != 0);
}

// (type, name CRC, check) -> the handle registered under the name, or
// 0xFFFFFFFF; with the check, only when it names a live object of the type.
KILN_GUEST_FUNCTION(vel_Texture_FindHandleFromCRC, 0x820F4380) {
  uint32_t type = ctx.r3.u32, crc = ctx.r4.u32;
  bool check = (ctx.r5.u32 & 0xFF) != 0;
  vel::guest::StackFrame frame(ctx, base, 16);
  uint32_t result_record = frame.local(0), key = frame.local(8);
  vel::base::Store32(base, key, crc);
  vel::guest::CallAt(kHashFindAddr, ctx, base, result_record, kNameTable, key);
  uint32_t node = Load32(base, result_record);
  uint32_t handle = node != 0 ? Load32(base, node + 0x0C) : kNoObject;
  if (node != 0 && check) {
    uint32_t object = 0;
    if (handle == kOwnObject) {
      uint32_t current = CurrentInstance(ctx, base);
      object = current != 0 ? static_cast<uint32_t>(Rec<GLLogicInstance>(base, current)->object) : 0;
    } else if (handle != kNoObject && handle != kLastResult) {
      object = Resolve(base, handle, 0, 0, kAnyType, false);
    }
    if (object == 0 || !TypeOk(base, object, type)) handle = kNoObject;
  }
  ctx.r3.u64 = handle;
}

KILN_GUEST_FUNCTION(vel_Object_AllocChildHandle, 0x820F6080) {
  uint32_t t = ctx.r3.u32;
  ctx.r3.u64 = AllocIn(ctx, base, t, t + kChildSlots, t + kChildFree, t + kChildHint, kChildCount, ctx.r4.u32);
}

KILN_GUEST_FUNCTION(vel_Object_FreeChildHandle, 0x820F6190) {
  uint32_t t = ctx.r3.u32;
  FreeIn(ctx, base, t, t + kChildSlots, t + kChildFree, kChildCount, ctx.r4.u32);
}
