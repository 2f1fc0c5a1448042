// The kit's singleton registry (destroyers run by NetSdkCore_quit), the
// three factory holders (the first class offered is kept) and the replica
// class registry (a hash table of factories keyed by 32-bit class id).
#include <cstring>

#include "base/record.h"
#include "kiln/logging.h"
#include "netsdk/netsdk.h"
#include "vel/guest_call.h"

namespace {

using vel::base::Rec;

NetSdkStatics* KitStatics(uint8_t* base) { return Rec<NetSdkStatics>(base, vel::netsdk::kStatics); }

constexpr uint32_t kRegistryBuckets = 16;

// A factory holder keeps the first factory it is given; a later one is
// deleted (the kit owns what it is handed).
void SetFactoryClass(PPCContext& ctx, uint8_t* base, uint32_t holder, uint32_t factory) {
  ctx.r3.u64 = 0;
  if (holder == 0 || factory == 0) return;
  if (vel::base::Load32(base, holder) != 0) {
    vel::guest::CallVirtual(ctx, base, factory, 0, 1u);
    ctx.r3.u64 = 0;
    return;
  }
  vel::base::Store32(base, holder, factory);
  ctx.r3.u64 = 1;
}

uint32_t RegistryNode(uint8_t* base, const NetSdkHashTable* table, uint32_t id) {
  uint32_t node = vel::base::Load32(base, table->buckets + 4u * vel::netsdk::ClassIdBucket(id, table->bucketCount));
  while (node != 0 && Rec<NetSdkHashNode>(base, node)->key != id) node = Rec<NetSdkHashNode>(base, node)->next;
  return node;
}

}  // namespace

KILN_GUEST_FUNCTION(NetSdkSingletonRegistry_getInstance, 0) { ctx.r3.u64 = vel::netsdk::kStatics; }

// (registry, destroyer) -> true when the destroyer was taken.
KILN_GUEST_FUNCTION(NetSdkSingletonRegistry_add, 0) {
  NetSdkStatics* s = Rec<NetSdkStatics>(base, ctx.r3.u32);
  const uint32_t n = s->destroyerCount;
  if (ctx.r4.u32 == 0 || n >= std::size(s->destroyers)) {
    ctx.r3.u64 = 0;
    return;
  }
  s->destroyers[n] = ctx.r4.u32;
  s->destroyerCount = n + 1;
  ctx.r3.u64 = 1;
}

// (flag): a nonzero flag puts the kit's own memory functions (the engine
// allocator directly) in place of installed hooks.
KILN_GUEST_FUNCTION(NetSdkCore_init, 0) {
  if (ctx.r3.u32 != 0) {
    for (uint32_t hook = vel::netsdk::kAllocateHook; hook <= vel::netsdk::kAlignedReallocateHook; ++hook)
      vel::netsdk::SetHook(vel::netsdk::KitHook(hook), 0);
  }
  KitStatics(base)->coreStarted = 1;
}

// Destroys the kit singletons, the last registered first; each destroyer
// clears its own global.
KILN_GUEST_FUNCTION(NetSdkCore_quit, 0) {
  for (;;) {
    NetSdkStatics* s = KitStatics(base);
    const uint32_t n = s->destroyerCount;
    if (n == 0) break;
    const uint32_t destroyer = s->destroyers[n - 1];
    s->destroyers[n - 1] = 0;
    s->destroyerCount = n - 1;
    vel::guest::CallAt(destroyer, ctx, base);
  }
  KitStatics(base)->coreStarted = 0;
}

KILN_GUEST_FUNCTION(NetSdkCommandFactoryImpl_setClass, 0) { SetFactoryClass(ctx, base, ctx.r3.u32, ctx.r4.u32); }
KILN_GUEST_FUNCTION(NetSdkPlayerFactoryImpl_setClass, 0) { SetFactoryClass(ctx, base, ctx.r3.u32, ctx.r4.u32); }
// The holder that takes a class is the one discovery creates game infos with.
KILN_GUEST_FUNCTION(NetSdkGameInfoFactoryImpl_setClass, 0) {
  const uint32_t holder = ctx.r3.u32;
  SetFactoryClass(ctx, base, holder, ctx.r4.u32);
  if (ctx.r3.u32 != 0) KitStatics(base)->gameInfoFactory = holder;
}

KILN_GUEST_FUNCTION(NetSdkFactoryHolder_Destruct, 0) {
  const uint32_t holder = ctx.r3.u32;
  if (KitStatics(base)->gameInfoFactory == holder) KitStatics(base)->gameInfoFactory = 0;
  const uint32_t factory = vel::base::Load32(base, holder);
  vel::base::Store32(base, holder, 0);
  if (factory != 0) vel::guest::CallVirtual(ctx, base, factory, 0, 1u);
}

KILN_GUEST_FUNCTION(NetSdkReplicaClassRegistry_Construct, 0) {
  const uint32_t reg = ctx.r3.u32;
  const uint32_t buckets = vel::netsdk::Allocate(ctx, base, 4 * kRegistryBuckets);
  std::memset(Rec<uint8_t>(base, buckets), 0, 4 * kRegistryBuckets);
  auto* r = Rec<NetSdkReplicaClassRegistry>(base, reg);
  std::memset(reinterpret_cast<uint8_t*>(r), 0, sizeof(*r));
  r->classTable = vel::netsdk::kReplicaClassRegistryClass;
  r->classes.bucketCount = kRegistryBuckets;
  r->classes.buckets = buckets;
  ctx.r3.u64 = reg;
}

// (registry, flags): deletes the registered factories and the nodes.
KILN_GUEST_FUNCTION(NetSdkReplicaClassRegistry_DeletingDtor, 0) {
  const uint32_t reg = ctx.r3.u32, flags = ctx.r4.u32;
  const uint32_t buckets = Rec<NetSdkReplicaClassRegistry>(base, reg)->classes.buckets;
  const uint32_t n = Rec<NetSdkReplicaClassRegistry>(base, reg)->classes.bucketCount;
  for (uint32_t b = 0; buckets != 0 && b < n; ++b) {
    uint32_t node = vel::base::Load32(base, buckets + 4 * b);
    while (node != 0) {
      const uint32_t next = Rec<NetSdkHashNode>(base, node)->next, factory = Rec<NetSdkHashNode>(base, node)->value;
      if (factory != 0) vel::guest::CallVirtual(ctx, base, factory, 0, 1u);
      vel::netsdk::Deallocate(ctx, base, node);
      node = next;
    }
  }
  if (buckets != 0) vel::netsdk::Deallocate(ctx, base, buckets);
  auto* r = Rec<NetSdkReplicaClassRegistry>(base, reg);
  r->classes.buckets = 0;
  r->classes.count = 0;
  if (flags & 1) vel::netsdk::Deallocate(ctx, base, reg);
}

// (registry, class id, factory) -> false when the id is taken already.
KILN_GUEST_FUNCTION(NetSdkReplicaClassRegistry_register, 0) {
  const uint32_t reg = ctx.r3.u32, id = ctx.r4.u32, factory = ctx.r5.u32;
  auto* table = &Rec<NetSdkReplicaClassRegistry>(base, reg)->classes;
  if (factory == 0 || table->buckets == 0 || RegistryNode(base, table, id) != 0) {
    ctx.r3.u64 = 0;
    return;
  }
  const uint32_t node = vel::netsdk::Allocate(ctx, base, sizeof(NetSdkHashNode));
  table = &Rec<NetSdkReplicaClassRegistry>(base, reg)->classes;
  const uint32_t head = table->buckets + 4u * vel::netsdk::ClassIdBucket(id, table->bucketCount);
  auto* n = Rec<NetSdkHashNode>(base, node);
  n->value = factory;
  n->key = id;
  n->next = vel::base::Load32(base, head);
  vel::base::Store32(base, head, node);
  table->count = table->count + 1;
  ctx.r3.u64 = 1;
}

namespace {
const kiln::ImageClassSlot kRegistrySlots[] = {{&NetSdkReplicaClassRegistry_DeletingDtor, 0},
                                               {&NetSdkReplicaClassRegistry_register, 0}};
}  // namespace
KILN_IMAGE_CLASS_TABLE("NetSdkReplicaClassRegistry", vel::netsdk::kReplicaClassRegistryClass, kRegistrySlots);
KILN_IMAGE_ZERO("netsdk: kit statics", vel::netsdk::kStatics, sizeof(NetSdkStatics));
