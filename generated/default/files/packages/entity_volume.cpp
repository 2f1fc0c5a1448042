// The volume record (navigation-mesh set) of an entity: read it, attach it
// to its entity, link it at the head of the engine's volume list and give it
// a leaf, boxed by its octree's root, in the volume tree.
#include <cstring>

#include "base/record.h"
#include "files/packages/packages.h"
#include "kiln/logging.h"
#include "memory/memory_manager.h"
#include "memory/shared_pool.h"
#include "vel/guest_call.h"

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;
using vel::guest::Call;
using vel::guest::CallByName;

// (package, chunk, stream, entity index): content 3007 of an entity.
KILN_GUEST_FUNCTION(vel_PAK_CreateEntityVolume, 0x821AC488) {
  using namespace vel::packages;
  uint32_t p = ctx.r3.u32, chunk = ctx.r4.u32, stream = ctx.r5.u32, e = ctx.r6.u32;
  uint32_t index = static_cast<uint32_t>(static_cast<int32_t>(Rec<PKPackage>(base, p)->index));
  uint32_t set = vel::memory::Alloc(ctx, base, sizeof(NavMeshSet), 16);
  if (set == 0) return;
  std::memset(kiln::memory::Translate(base, set), 0, sizeof(NavMeshSet));
  auto* s = Rec<NavMeshSet>(base, set);
  s->meshMap.flags = 1;
  s->groupMap.flags = 1;
  s->tag = (index << 16) | (e & 0xFFFF);
  bool read = Call<uint32_t>(&vel_PAK_LoadEntityVolume, ctx, base, set, chunk, stream) != 0;
  const char* drop = !read ? "its data was refused"
                     : Rec<NavMeshSet>(base, set)->octree == 0 ? "it has no octree to place it by"
                     : e >= Rec<PKPackage>(base, p)->entityCount ? "it belongs to no entity"
                                                                 : nullptr;
  if (drop != nullptr) {
    // Nothing is published: the set and what it holds go back.
    KILN_LOG_ERROR(vel, "[package] navigation mesh of entity {} in package {} is dropped: {}", e, index, drop);
    Call(&vel_PAK_FreeEntityVolume, ctx, base, set);
    vel::memory::FreeUser(ctx, base, set);
    return;
  }
  Rec<PKEntity>(base, Rec<PKPackage>(base, p)->entities + sizeof(PKEntity) * e)->navMeshSet = set;
  Store32(base, set + offsetof(NavMeshSet, next), Load32(base, kVolumeList));
  Store32(base, kVolumeList, set);
  uint32_t leaf = Call<uint32_t>(&vel_SharedPool48_Alloc, ctx, base);
  if (leaf != 0) {
    Store32(base, leaf, 0);
    Store32(base, leaf + 8, 0);
    Store32(base, leaf + 36, set);
    // The root node's centre and half-extents become the leaf's {min, max}.
    CallByName(kBoxFromCenterExtentsName, ctx, base, leaf + 12, Rec<NavMeshSet>(base, set)->octree + 4);
    CallByName(kInsertLeafName, ctx, base, kVolumeTree, leaf);
    Store32(base, set + offsetof(NavMeshSet, treeLeaf), leaf);
  }
  Store32(base, kVolumeList + 8, Load32(base, kVolumeList + 8) + 1);
}
