// Package references: Load with its dependencies, Unload, re-reference,
// force unload, activation requests and the dependency queries.
#include <bitset>
#include <cstring>

#include "base/record.h"
#include "files/packages/packages.h"
#include "kiln/logging.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"

using vel::base::Rec;
using vel::guest::Call;

namespace vel::packages {
namespace {

PKPackageDesc* PkgDesc(uint8_t* base, uint32_t index) {
  uint32_t d = DescriptionAt(base, index);
  return d != 0 ? Rec<PKPackageDesc>(base, d) : nullptr;
}

uint32_t PkgDependencyCount(const PKPackageDesc* d) {
  uint32_t n = d->dependencyCount;
  return n < kMaxDependencies ? n : kMaxDependencies;
}

int32_t PkgAddRefCount(uint8_t* base, uint32_t package, int32_t delta) {
  auto* word = reinterpret_cast<uint32_t*>(&Rec<PKPackage>(base, package)->refCount);
  uint32_t seen = __atomic_load_n(word, __ATOMIC_RELAXED);
  for (;;) {
    uint32_t next = __builtin_bswap32(static_cast<uint32_t>(static_cast<int32_t>(__builtin_bswap32(seen)) + delta));
    if (__atomic_compare_exchange_n(word, &seen, next, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) {
      return static_cast<int32_t>(__builtin_bswap32(next));
    }
  }
}

// Re-reference: one more reference; a package that was unloading is revived
// and its dependencies regain a reference each.
void PkgReference(PPCContext& ctx, uint8_t* base, uint32_t manager, uint32_t index) {
  uint32_t p = PackageAt(base, index);
  PKPackageDesc* d = PkgDesc(base, index);
  if (p == 0 || d == nullptr) return;
  PkgAddRefCount(base, p, 1);
  if (Flags(base, p) & flag::kUnloading) {
    AndFlags(base, p, ~flag::kUnloading);
    for (uint32_t k = 0; k < PkgDependencyCount(d); ++k) PkgReference(ctx, base, manager, d->dependencies[k]);
  }
}

// Indexes whose Load is under way on this thread: a dependency that leads
// back to one of them (a cycle in package-list data) is not loaded again.
thread_local std::bitset<kMaxPackages> pkg_loading;

bool PkgListsDependency(uint8_t* base, uint32_t index, uint32_t dependency) {
  PKPackageDesc* d = PkgDesc(base, index);
  if (d == nullptr) return false;
  for (uint32_t k = 0; k < PkgDependencyCount(d); ++k) {
    if (d->dependencies[k] == dependency) return true;
  }
  return false;
}

}  // namespace
}  // namespace vel::packages

// (manager, index, owner, load flags, priority class) -> package record or 0.
KILN_GUEST_FUNCTION(vel_PKPackageMgrBC_Load, 0x821B0D50) {
  using namespace vel::packages;
  uint32_t manager = ctx.r3.u32, index = ctx.r4.u32, owner = ctx.r5.u32, load_flags = ctx.r6.u32,
           priority = ctx.r7.u32;
  ctx.r3.u64 = 0;
  PKPackageDesc* d = PkgDesc(base, index);
  if (d == nullptr) return;
  auto* m = Rec<PKPackageMgrBC>(base, manager);
  if (uint32_t p = m->packages[index]) {
    if (Flags(base, p) & flag::kUnloading) {
      AndFlags(base, p, ~flag::kUnloading);
      for (uint32_t k = 0; k < PkgDependencyCount(d); ++k) PkgReference(ctx, base, manager, d->dependencies[k]);
    }
    PkgAddRefCount(base, p, 1);
    ctx.r3.u64 = p;
    return;
  }
  // The queue count is one byte: a load that would make it overflow is refused.
  if (m->queueCount >= kMaxQueued) {
    KILN_LOG_ERROR(vel, "[package] {} packages wait to be mounted: package {} not loaded", kMaxQueued, index);
    return;
  }
  pkg_loading.set(index);
  for (uint32_t k = 0; k < PkgDependencyCount(d); ++k) {
    uint32_t dep = d->dependencies[k];
    if (dep < kMaxPackages && pkg_loading.test(dep)) {
      KILN_LOG_ERROR(vel, "[package] package {} depends on {}, which depends on it: dependency not loaded", index, dep);
      continue;
    }
    Call<uint32_t>(&vel_PKPackageMgrBC_Load, ctx, base, manager, dep, kNoHandle, 0u, priority);
  }
  pkg_loading.reset(index);
  // A dependency's load may have filled the queue.
  if (m->queueCount >= kMaxQueued) {
    KILN_LOG_ERROR(vel, "[package] {} packages wait to be mounted: package {} not loaded", kMaxQueued, index);
    return;
  }
  uint32_t p = vel::memory::Alloc(ctx, base, sizeof(PKPackage), 16);
  if (p == 0) {
    KILN_LOG_ERROR(vel, "[package] no memory for the record of package {}", index);
    return;
  }
  Call<uint32_t>(&vel_PKPackage_Construct, ctx, base, p);
  auto* pk = Rec<PKPackage>(base, p);
  pk->next = 0;
  if (m->first == 0) {
    m->first = p;
  } else {
    uint32_t last = m->first;
    while (Rec<PKPackage>(base, last)->next != 0) last = Rec<PKPackage>(base, last)->next;
    Rec<PKPackage>(base, last)->next = p;
  }
  m->packages[index] = p;
  pk->loadFlags = load_flags | d->loadFlags;
  OrFlags(base, p, flag::kQueued);
  pk->index = static_cast<int32_t>(index);
  pk->owner = owner;
  pk->priorityClass = priority;
  m->queue[m->queueCount] = p;
  m->queueCount = static_cast<uint8_t>(m->queueCount + 1);
  ctx.r3.u64 = p;
}

// (manager, index): drops one reference; at 0 the package is marked
// unloading and its dependencies are unloaded once.
KILN_GUEST_FUNCTION(vel_PKPackageMgrBC_Unload, 0x821B0F18) {
  using namespace vel::packages;
  uint32_t manager = ctx.r3.u32, index = ctx.r4.u32;
  uint32_t p = PackageAt(base, index);
  PKPackageDesc* d = PkgDesc(base, index);
  if (p == 0 || d == nullptr || (Flags(base, p) & flag::kUnloading)) return;
  if (PkgAddRefCount(base, p, -1) != 0) return;
  OrFlags(base, p, flag::kUnloading);
  for (uint32_t k = 0; k < PkgDependencyCount(d); ++k) {
    Call(&vel_PKPackageMgrBC_Unload, ctx, base, manager, static_cast<uint32_t>(d->dependencies[k]));
  }
}

// (manager, index): one more reference, reviving an unloading package.
KILN_GUEST_FUNCTION(vel_PKPackageMgrBC_AddRef, 0x821B0C98) {
  using namespace vel::packages;
  PkgReference(ctx, base, ctx.r3.u32, ctx.r4.u32);
}

// (manager, index): force unload. Packages that list the index as a direct
// dependency are force-unloaded first, then every remaining reference goes.
KILN_GUEST_FUNCTION(vel_EntityType_PropagateToChildren, 0) {
  using namespace vel::packages;
  uint32_t manager = ctx.r3.u32, index = ctx.r4.u32;
  uint32_t p = PackageAt(base, index);
  if (p == 0 || (Flags(base, p) & flag::kUnloading)) return;
  for (uint32_t q = Rec<PKPackageMgrBC>(base, manager)->first; q != 0; q = Rec<PKPackage>(base, q)->next) {
    uint32_t qi = static_cast<uint32_t>(static_cast<int32_t>(Rec<PKPackage>(base, q)->index));
    if (PkgListsDependency(base, qi, index)) {
      Call(&vel_EntityType_PropagateToChildren, ctx, base, manager, qi);
    }
  }
  while (Rec<PKPackage>(base, p)->refCount > 0 && !(Flags(base, p) & flag::kUnloading)) {
    Call(&vel_PKPackageMgrBC_Unload, ctx, base, manager, index);
  }
}

// (index, activate) -> 1 when the request was recorded.
KILN_GUEST_FUNCTION(vel_PKPackageMgrBC_RequestActivation, 0x821B0718) {
  using namespace vel::packages;
  uint32_t index = ctx.r3.u32;
  bool activate = (ctx.r4.u32 & 0xFF) != 0;
  ctx.r3.u64 = 0;
  uint32_t p = PackageAt(base, index);
  if (p == 0) return;
  uint32_t f = Flags(base, p);
  if (!(f & flag::kQueued) && (f & (flag::kReady | flag::kLinked))) {
    if (activate) {
      OrFlags(base, p, flag::kActivationRequested);
    } else {
      AndFlags(base, p, ~flag::kActivationRequested);
    }
    ctx.r3.u64 = 1;
    return;
  }
  if (f & flag::kLoadFailed) return;
  KILN_LOG_ERROR(vel, "[package] activation requested for package {} before it was loaded (flags {:08X})", index, f);
}

// (manager, index, other) -> true when other is a direct or indirect dependency.
KILN_GUEST_FUNCTION(vel_PKPackageMgrBC_DependsOn, 0) {
  using namespace vel::packages;
  uint32_t manager = ctx.r3.u32, index = ctx.r4.u32, other = ctx.r5.u32;
  ctx.r3.u64 = 0;
  PKPackageDesc* d = PkgDesc(base, index);
  if (d == nullptr) return;
  for (uint32_t k = 0; k < PkgDependencyCount(d); ++k) {
    uint32_t dep = d->dependencies[k];
    if (dep == other || Call<bool>(&vel_PKPackageMgrBC_DependsOn, ctx, base, manager, dep, other)) {
      ctx.r3.u64 = 1;
      return;
    }
  }
}

// (package) -> true when a record of the manager's list lists the package's
// index among its direct dependencies.
KILN_GUEST_FUNCTION(vel_EntityList_CheckActive, 0x821ADEE0) {
  using namespace vel::packages;
  uint32_t index = static_cast<uint32_t>(static_cast<int32_t>(Rec<PKPackage>(base, ctx.r3.u32)->index));
  ctx.r3.u64 = 0;
  for (uint32_t q = Rec<PKPackageMgrBC>(base, kManager)->first; q != 0; q = Rec<PKPackage>(base, q)->next) {
    uint32_t qi = static_cast<uint32_t>(static_cast<int32_t>(Rec<PKPackage>(base, q)->index));
    if (PkgListsDependency(base, qi, index)) {
      ctx.r3.u64 = 1;
      return;
    }
  }
}
