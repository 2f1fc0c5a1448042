// The release of a package's contents before its record is freed: objects
// (destroyed now when they allow it, else handed to the manager's dying
// list), entities and their parts, string tables, the package's resources,
// HUD library, entity names and windows, its stream, pending links and lock.
// Also the freeing of an entity volume record's contents.
#include "base/record.h"
#include "base/recursive_lock.h"
#include "files/packages/packages.h"
#include "logic/game_object.h"
#include "logic/logic.h"
#include "memory/linear_alloc.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;
using vel::guest::Call;
using vel::guest::CallAt;
using vel::guest::CallByName;

namespace vel::packages {

void DestroyObjectNow(PPCContext& ctx, uint8_t* base, uint32_t object) {
  if (!(Rec<GOGameObj>(base, object)->flags & vel::logic::gobj::kKilled)) CallAt(kExtObjectKill, ctx, base, object);
  if (uint32_t instance = Rec<GOGameObj>(base, object)->logicInstance) {
    auto* li = Rec<GLLogicInstance>(base, instance);
    li->flags = li->flags | kInstanceDying;
  }
  vel::guest::CallVirtual(ctx, base, object, 0, 1u);
}

namespace {

// Objects: each gives back its used resources; then passes destroy what
// allows it until a pass destroys nothing; the rest goes to the dying list.
void PkgReleaseObjects(PPCContext& ctx, uint8_t* base, uint32_t p) {
  for (uint32_t o = Rec<PKPackage>(base, p)->objects; o != 0; o = Rec<GOGameObj>(base, o)->next) {
    CallAt(kExtObjectRemoveChild, ctx, base, o, 1u);
  }
  for (;;) {
    uint32_t first = Rec<PKPackage>(base, p)->objects;
    if (first == 0) return;
    bool destroyed = false;
    uint32_t kept_first = 0, kept_last = 0;
    for (uint32_t o = first; o != 0;) {
      uint32_t next = Rec<GOGameObj>(base, o)->next;
      if (vel::guest::CallVirtual<bool>(ctx, base, o, 2)) {
        DestroyObjectNow(ctx, base, o);
        destroyed = true;
      } else {
        Rec<GOGameObj>(base, o)->next = 0;
        if (kept_last != 0) {
          Rec<GOGameObj>(base, kept_last)->next = o;
        } else {
          kept_first = o;
        }
        kept_last = o;
      }
      o = next;
    }
    Rec<PKPackage>(base, p)->objects = kept_first;
    if (!destroyed && kept_first != 0) {
      auto* m = Rec<PKPackageMgrBC>(base, kManager);
      Rec<GOGameObj>(base, kept_last)->next = m->dying;
      m->dying = kept_first;
      Rec<PKPackage>(base, p)->objects = 0;
      return;
    }
  }
}

// Puts a render data block on the renderer's deferred-release list.
void PkgDeferRenderData(PPCContext& ctx, uint8_t* base, uint32_t block) {
  vel::base::Lock(ctx, base, kDeferredReleaseLock);
  Store32(base, block + 8, Load32(base, kDeferredReleaseList));
  Store32(base, block + 4, Load32(base, kDeferredReleaseStamp));
  Store32(base, kDeferredReleaseList, block);
  vel::base::Unlock(ctx, base, kDeferredReleaseLock);
}

void PkgUnlinkVolume(PPCContext& ctx, uint8_t* base, uint32_t volume) {
  uint32_t prev = 0;
  for (uint32_t v = Load32(base, kVolumeList); v != 0; prev = v, v = Load32(base, v + 56)) {
    if (v != volume) continue;
    Store32(base, prev != 0 ? prev + 56 : kVolumeList, Load32(base, v + 56));
    Store32(base, kVolumeList + 8, Load32(base, kVolumeList + 8) - 1);
    break;
  }
  if (uint32_t leaf = Load32(base, volume + 52)) CallByName(kRemoveLeafName, ctx, base, kVolumeTree, leaf);
  Call(&vel_PAK_FreeEntityVolume, ctx, base, volume);
  vel::memory::FreeUser(ctx, base, volume);
}

void PkgReleaseEntities(PPCContext& ctx, uint8_t* base, uint32_t p) {
  uint32_t count = Rec<PKPackage>(base, p)->entityCount, array = Rec<PKPackage>(base, p)->entities;
  if (array == 0) return;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t e = array + sizeof(PKEntity) * i;
    auto* rec = Rec<PKEntity>(base, e);
    if (uint32_t env = rec->collision) {
      CallByName(kCollisionEnvFreeName, ctx, base, env);
      vel::memory::FreeUser(ctx, base, env);
    }
    if (uint32_t bank = Rec<PKEntity>(base, e)->audioBank) {
      CallByName(kAudioBankFreeName, ctx, base, bank);
      vel::memory::FreeUser(ctx, base, bank);
    }
    if (uint32_t render = Rec<PKEntity>(base, e)->renderData) PkgDeferRenderData(ctx, base, render);
    if (uint32_t block = Rec<PKEntity>(base, e)->occluders) vel::memory::FreeUser(ctx, base, block);
    if (uint32_t volume = Rec<PKEntity>(base, e)->navMeshSet) PkgUnlinkVolume(ctx, base, volume);
    uint32_t lights = Rec<PKEntity>(base, e)->lights, n = Rec<PKEntity>(base, e)->lightCount;
    for (uint32_t k = 0; k < n && lights != 0; ++k) {
      if (uint32_t light = Load32(base, lights + 4 * k)) {
        CallByName(kClearLightProxiesName, ctx, base, light);
        vel::memory::FreeUser(ctx, base, light);
      }
    }
    if (lights != 0) vel::memory::FreeUser(ctx, base, lights);
  }
  for (uint32_t i = count; i-- > 0;) {
    auto* rec = Rec<PKEntity>(base, array + sizeof(PKEntity) * i);
    if ((rec->flags & 1u) && rec->occluderIndex != 0) vel::memory::FreeUser(ctx, base, rec->occluderIndex);
  }
  vel::memory::FreeUser(ctx, base, array - kEntityArrayPrefix);
  Rec<PKPackage>(base, p)->entities = 0;
  Rec<PKPackage>(base, p)->entityCount = 0;
}

// HUD windows: the trees of windows without a parent are destroyed, then the
// HUD manager lets go of the package's windows.
void PkgReleaseWindows(PPCContext& ctx, uint8_t* base, uint32_t p, uint32_t index) {
  uint32_t windows = Rec<PKPackage>(base, p)->hudWindows, built = Rec<PKPackage>(base, p)->hudWindowsBuilt;
  if (windows != 0 && built != 0) {
    vel::guest::StackFrame frame(ctx, base, sizeof(MMScratchPiece));
    uint32_t piece = frame.local(0);
    Call(&vel_MMScratchStack_Alloc, ctx, base, piece, 4 * built);
    uint32_t roots = Rec<MMScratchPiece>(base, piece)->address, n = 0;
    for (uint32_t i = 0; i < built; ++i) {
      uint32_t w = Load32(base, windows + 4 * i);
      if (w != 0 && Load32(base, w + 80) == 0) Store32(base, roots + 4 * n++, w);
    }
    for (uint32_t i = 0; i < n; ++i) CallByName(kDestroyWindowTreeName, ctx, base, kHudMgr, Load32(base, roots + 4 * i), 0u);
    Call(&vel_MMScratchStack_Release, ctx, base, piece);
  }
  CallByName(kReleasePackageWindowsName, ctx, base, kHudMgr, index, Load32(base, kHudMgr));
  if (windows != 0) vel::memory::FreeUser(ctx, base, windows);
  Rec<PKPackage>(base, p)->hudWindows = 0;
  Rec<PKPackage>(base, p)->hudWindowsBuilt = 0;
}

}  // namespace
}  // namespace vel::packages

// (package): releases everything the package owns; the caller frees the record.
KILN_GUEST_FUNCTION(vel_PKPackage_ReleaseContents, 0x821AA6F8) {
  using namespace vel::packages;
  uint32_t p = ctx.r3.u32;
  uint32_t index = static_cast<uint32_t>(static_cast<int32_t>(Rec<PKPackage>(base, p)->index));
  PkgReleaseObjects(ctx, base, p);
  PkgReleaseEntities(ctx, base, p);
  FreeStringTables(ctx, base, p);
  CallAt(kExtReleasePackageResources, ctx, base, kResourceMgr, index);
  CallByName(kReleaseHudLibraryName, ctx, base, index);
  Call(&vel_PKPackage_PurgeNameMap, ctx, base, kEntityNameMap, index);
  PkgReleaseWindows(ctx, base, p, index);
  CallByName(kQueueEnvMeshReleaseName, ctx, base, kEnvMeshMgr, index);
  if (uint32_t stream = Rec<PKPackage>(base, p)->stream) {
    vel::guest::CallVirtual(ctx, base, stream, 5);
    vel::guest::CallVirtual(ctx, base, stream, 0, 1u);
    Rec<PKPackage>(base, p)->stream = 0;
  }
  if (uint32_t links = Rec<PKPackage>(base, p)->linkTable) vel::memory::FreeUser(ctx, base, links);
  Rec<PKPackage>(base, p)->linkTable = 0;
  Rec<PKPackage>(base, p)->linkCount = 0;
  vel::base::CloseLockSemaphore(ctx, base, p + offsetof(PKPackage, lock));
}

// (volume record): frees what the record owns, not the record.
KILN_GUEST_FUNCTION(vel_PAK_FreeEntityVolume, 0x82223148) {
  using namespace vel::packages;
  uint32_t v = ctx.r3.u32;
  auto free_word = [&](uint32_t offset) {
    if (uint32_t block = Load32(base, v + offset)) vel::memory::FreeUser(ctx, base, block);
    Store32(base, v + offset, 0);
  };
  free_word(16);
  uint32_t shared = Load32(base, v + 48), n = Load32(base, v + 44);
  for (uint32_t i = 0; i < n && shared != 0; ++i) CallAt(kExtDestroySharedBlock, ctx, base, Load32(base, shared + 8 * i + 4));
  free_word(48);
  free_word(0);
  uint32_t blocks = Load32(base, v + 8), count = Load32(base, v + 12);
  for (uint32_t i = 0; i < count && blocks != 0; ++i) {
    if (uint32_t block = Load32(base, blocks + 4 * i)) vel::memory::FreeUser(ctx, base, block);
  }
  free_word(8);
  if (Load32(base, v + 40) & 1u) free_word(32);
  if (Load32(base, v + 28) & 1u) free_word(20);
}
