// The physics-object base record: every simulated thing (rigid body, spring
// system, module or ragdoll compound) contains one, and the world's lists,
// broad phase and passes reach the thing through it.
#include "array/bu_array.h"
#include "base/record.h"
#include "base/recursive_lock.h"
#include "kiln/guest_memory.h"
#include "math/constants.h"
#include "memory/memory_manager.h"
#include "physics/objects/physics_object.h"
#include "vel/guest_call.h"

using vel::base::Rec;
namespace po = vel::physics::object;
namespace mk = vel::math::k;

KILN_IMAGE_UNKNOWN("physics: environment cache initial centre", po::kCacheInitialCentre, 4);

namespace {

void ObjectStore32(uint8_t* base, uint32_t a, uint32_t v) { kiln::memory::Store<uint32_t>(base, a, v); }

// The containing object's copy of the flags word (kind 0: the body's +160;
// kind 2: every sub-body's +160); other kinds keep none.
void RefreshFlagCopies(uint8_t* base, uint32_t object) {
  auto* o = Rec<PSObject>(base, object);
  const uint32_t flags = o->flags;
  if (o->kind == po::kKindBody) {
    ObjectStore32(base, object - 616, flags);
  } else if (o->kind == po::kKindCompound) {
    const uint32_t list = kiln::memory::Load<uint32_t>(base, object + po::kCompoundSubBodies);
    const uint32_t count = kiln::memory::Load<uint32_t>(base, object + po::kCompoundSubBodyCount);
    for (uint32_t i = 0; i < count; ++i) {
      Rec<PSBody>(base, kiln::memory::Load<uint32_t>(base, list + 4 * i))->objectFlagsMirror = flags;
    }
  }
}

// The same for the 16-bit island index (+164).
void RefreshIslandCopies(uint8_t* base, uint32_t object) {
  auto* o = Rec<PSObject>(base, object);
  const uint16_t index = o->islandIndex;
  if (o->kind == po::kKindBody) {
    kiln::memory::Store<uint16_t>(base, object - 612, index);
  } else if (o->kind == po::kKindCompound) {
    const uint32_t list = kiln::memory::Load<uint32_t>(base, object + po::kCompoundSubBodies);
    const uint32_t count = kiln::memory::Load<uint32_t>(base, object + po::kCompoundSubBodyCount);
    for (uint32_t i = 0; i < count; ++i) {
      Rec<PSBody>(base, kiln::memory::Load<uint32_t>(base, list + 4 * i))->groupIndexMirror = index;
    }
  }
}

}  // namespace

// (object): the defaults; the containing class stores its table and kind.
KILN_GUEST_FUNCTION(vel_PSObject_Construct, 0x821CF648) {
  const uint32_t object = ctx.r3.u32;
  auto* o = Rec<PSObject>(base, object);
  const uint32_t zero = mk::Word(base, mk::kZeroA);
  o->table = po::kBaseClass;
  o->owner = 0;
  o->proxy = 0;
  // The environment cache's words (+44 and +68..+95 stay unset).
  for (uint32_t at : {12u, 16u, 32u, 36u, 40u}) ObjectStore32(base, object + at, 0);
  for (uint32_t at : {20u, 24u, 28u, 48u}) ObjectStore32(base, object + at, 0xFFFFFFFFu);
  const uint32_t centre = mk::Word(base, po::kCacheInitialCentre);
  for (uint32_t at : {52u, 56u, 60u}) ObjectStore32(base, object + at, centre);
  ObjectStore32(base, object + 64, zero);
  ObjectStore32(base, object + 96, zero);
  for (uint32_t i = 0; i < 4; ++i) ObjectStore32(base, object + 100 + 4 * i, zero);  // centre and radius
  o->collideMask = 0;
  o->envCollideMask = 0;
  o->flags = 0;
  o->islandIndex = 0xFFFF;
  const uint32_t large = mk::Word(base, mk::kLargeValue);
  ObjectStore32(base, object + uint32_t(offsetof(PSObject, activityA)), large);
  ObjectStore32(base, object + uint32_t(offsetof(PSObject, activityB)), large);
  ObjectStore32(base, object + uint32_t(offsetof(PSObject, timeFactor)), mk::Word(base, mk::kOneA));
  ObjectStore32(base, object + uint32_t(offsetof(PSObject, timeFactorCopy)), zero);
}

// (object): frees the environment cache's two arrays and takes the object
// out of the world's `objects` list.
KILN_GUEST_FUNCTION(vel_PSObject_Destruct, 0x821CF750) {
  const uint32_t object = ctx.r3.u32;
  Rec<PSObject>(base, object)->table = po::kBaseClass;
  for (uint32_t at : {16u, 12u}) {
    const uint32_t block = kiln::memory::Load<uint32_t>(base, object + at);
    if (block != 0) vel::memory::FreeUser(ctx, base, block);
  }
  vel::guest::StackFrame frame(ctx, base, 16);
  ObjectStore32(base, frame.local(0), object);
  vel::guest::Call(&vel_BUArray_SwapRemoveValue4, ctx, base, po::kWorldObjects, frame.local(0));
}

// (object, flags) -> object: destruction, then the memory when flags bit 0.
KILN_GUEST_FUNCTION(vel_PSObject_DeletingDestruct, 0x821CF6F0) {
  const uint32_t object = ctx.r3.u32, flags = ctx.r4.u32;
  vel::guest::Call(&vel_PSObject_Destruct, ctx, base, object);
  if ((flags & 1) != 0 && object != 0) vel::memory::FreeUser(ctx, base, object);
  ctx.r3.u64 = object;
}

// (source, destination): activities, time factor, kind and flags without the
// in-world bit; the destination's copies follow the copied kind.
KILN_GUEST_FUNCTION(vel_PSObject_CopySettings, 0x821CF7D0) {
  const auto* s = Rec<PSObject>(base, ctx.r3.u32);
  auto* d = Rec<PSObject>(base, ctx.r4.u32);
  d->activityA = s->activityA;
  d->activityB = s->activityB;
  d->kind = s->kind;
  d->timeFactor = s->timeFactor;
  d->flags = s->flags & ~po::kFlagInWorld;
  RefreshFlagCopies(base, ctx.r4.u32);
}

// (object, index)
KILN_GUEST_FUNCTION(vel_PSObject_SetIslandIndex, 0x821CF848) {
  Rec<PSObject>(base, ctx.r3.u32)->islandIndex = uint16_t(ctx.r4.u32);
  RefreshIslandCopies(base, ctx.r3.u32);
}

// (object, bits)
KILN_GUEST_FUNCTION(vel_PSObject_AddFlags, 0x821CF898) {
  auto* o = Rec<PSObject>(base, ctx.r3.u32);
  o->flags = o->flags | ctx.r4.u32;
  RefreshFlagCopies(base, ctx.r3.u32);
}

// (object, bits)
KILN_GUEST_FUNCTION(vel_PSObject_RemoveFlags, 0x821CF8F0) {
  auto* o = Rec<PSObject>(base, ctx.r3.u32);
  o->flags = o->flags & ~ctx.r4.u32;
  RefreshFlagCopies(base, ctx.r3.u32);
}

// (object, in): sets or clears the in-world bit.
KILN_GUEST_FUNCTION(vel_PSObject_SetInWorld, 0x821CFA40) {
  auto* o = Rec<PSObject>(base, ctx.r3.u32);
  o->flags = ctx.r4.u32 != 0 ? (o->flags | po::kFlagInWorld) : (o->flags & ~po::kFlagInWorld);
  RefreshFlagCopies(base, ctx.r3.u32);
}
KILN_GUEST_ALIAS(vel_PSCompound_UpdateGroup, vel_PSObject_SetIslandIndex);

namespace {
constexpr uint32_t kCacheFill = 0x821EE450u;          // vel_PSEnvPrimitiveCache_Fill (cache, sphere, mask or 0, key)
constexpr uint32_t kCompoundRebuildCache = 0x821DCE30u;  // vel_PSCompound_RebuildEnvCache (compound)
constexpr uint32_t kCompoundLock = 192, kCompoundCacheDirty = 176;
}  // namespace

// (object, force byte) -> the cache (object + 12): refilled around the
// object's bounding sphere, except for a fixed body whose cache was filled
// before (unless forced or flagged 0x800); a compound first rebuilds its
// shared cache when it is marked dirty.
KILN_GUEST_FUNCTION(vel_PSEnvPrimitiveCache_Update, 0x821CF948) {
  const uint32_t object = ctx.r3.u32;
  const bool force = (ctx.r4.u32 & 0xFF) != 0;
  auto* o = Rec<PSObject>(base, object);
  bool refill = true;
  if (o->kind == po::kKindCompound) {
    vel::base::Lock(ctx, base, object + kCompoundLock);
    const uint32_t word = kiln::memory::Load<uint32_t>(base, object + kCompoundCacheDirty);
    ObjectStore32(base, object + kCompoundCacheDirty, word & ~1u);
    vel::base::Unlock(ctx, base, object + kCompoundLock);
    if ((word & 1) != 0) vel::guest::CallAt(kCompoundRebuildCache, ctx, base, object);
  } else if (o->kind == po::kKindBody) {
    const bool fixed = kiln::memory::Load<float>(base, object - 132) == mk::F(base, mk::kZeroA);
    const bool filled = kiln::memory::Load<uint32_t>(base, object + 20) != 0xFFFFFFFFu;
    refill = !(fixed && filled) || force || (o->flags & 0x800) != 0;
  }
  if (refill) {
    const uint32_t mask = (o->flags & 0x20) != 0 ? object + 120 : 0u;
    vel::guest::CallAt(kCacheFill, ctx, base, object + 12, object + 100, mask, 0xFFFFFFFFu);
  }
  ctx.r3.u64 = object + 12;
}
