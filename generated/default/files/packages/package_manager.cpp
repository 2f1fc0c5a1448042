// The package manager record: construction, destruction and the deleting
// destructor, plus the small host helpers the package routines share.
#include <cstring>

#include "base/record.h"
#include "files/packages/packages.h"
#include "kiln/cvar.h"
#include "kiln/logging.h"
#include "memory/memory_manager.h"
#include "resource_types/chunk.h"
#include "vel/guest_call.h"
#include "xdk/xdk.h"

// The main package's file name (at most 11 characters) is game data: it
// comes from this setting.
KILN_DEFINE_string(vel_main_package_name, "", "File name of the main package (game data, at most 11 characters)",
                   "HollowClock/Game");

using vel::base::Rec;
using vel::guest::Call;

namespace vel::packages {

uint32_t PackageAt(uint8_t* base, uint32_t index) {
  return index < kMaxPackages ? vel::base::Load32(base, kPackageTable + 4 * index) : 0;
}
uint32_t DescriptionAt(uint8_t* base, uint32_t index) {
  return index < kMaxPackages ? vel::base::Load32(base, kDescriptionTable + 4 * index) : 0;
}

namespace {
uint32_t* PkgFlagsWord(uint8_t* base, uint32_t package) {
  return reinterpret_cast<uint32_t*>(&Rec<PKPackage>(base, package)->flags);
}
}  // namespace

uint32_t Flags(uint8_t* base, uint32_t package) {
  return __builtin_bswap32(__atomic_load_n(PkgFlagsWord(base, package), __ATOMIC_ACQUIRE));
}
void OrFlags(uint8_t* base, uint32_t package, uint32_t bits) {
  __atomic_fetch_or(PkgFlagsWord(base, package), __builtin_bswap32(bits), __ATOMIC_ACQ_REL);
}
void AndFlags(uint8_t* base, uint32_t package, uint32_t bits) {
  __atomic_fetch_and(PkgFlagsWord(base, package), __builtin_bswap32(bits), __ATOMIC_ACQ_REL);
}

void RegisterChunkReader(uint8_t* base, uint32_t manager) {
  vel::base::Store32(base, kChunkReaders + 4 * kPackageListChunk, manager);
}

void RemoveFromQueue(uint8_t* base, uint32_t manager, uint32_t index) {
  auto* m = Rec<PKPackageMgrBC>(base, manager);
  uint32_t count = m->queueCount;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t p = m->queue[i];
    if (p == 0 || static_cast<uint32_t>(Rec<PKPackage>(base, p)->index) != index) continue;
    for (uint32_t j = i + 1; j < count; ++j) m->queue[j - 1] = static_cast<uint32_t>(m->queue[j]);
    m->queueCount = static_cast<uint8_t>(count - 1);
    return;
  }
}

void SleepMs(PPCContext& ctx, uint8_t* base, uint32_t ms) { Call(&xdk::Sleep, ctx, base, ms); }

}  // namespace vel::packages


// (manager) -> manager: the empty manager with the main package's description.
KILN_GUEST_FUNCTION(vel_PKPackageMgrBC_Construct, 0x821B0248) {
  using namespace vel::packages;
  uint32_t manager = ctx.r3.u32;
  auto* m = Rec<PKPackageMgrBC>(base, manager);
  uint32_t buckets = vel::memory::Alloc(ctx, base, kNameBuckets * 20, 16);
  for (uint32_t b = 0; b < kNameBuckets && buckets != 0; ++b) {
    uint32_t bucket = buckets + 20 * b;
    vel::base::Store32(base, bucket, bucket);
    vel::base::Store32(base, bucket + 4, bucket);
    vel::base::Store32(base, bucket + 8, 0);
    vel::base::Store32(base, bucket + 12, 0);
    vel::base::Store32(base, bucket + 16, 0);
  }
  m->nameBuckets = buckets;
  m->nameBucketCount = kNameBuckets;
  m->nameCount = 0;
  vel::base::InitLock(ctx, base, manager + offsetof(PKPackageMgrBC, lock));
  m->first = 0;
  m->dying = 0;
  std::memset(static_cast<void*>(m->packages), 0, sizeof(m->packages));
  std::memset(static_cast<void*>(m->descriptions), 0, sizeof(m->descriptions));
  uint32_t main = vel::memory::Alloc(ctx, base, sizeof(PKPackageDesc), 16);
  if (main != 0) {
    auto* d = Rec<PKPackageDesc>(base, main);
    std::memset(static_cast<void*>(d), 0, sizeof(PKPackageDesc));
    const std::string& name = *FLAGS_vel_main_package_name_storage_();
    std::strncpy(d->name, name.c_str(), 11);
    m->descriptions[kMainPackage] = main;
  }
  m->queueCount = 0;
  m->currentMount = 0;
  RegisterChunkReader(base, manager);
  ctx.r3.u64 = manager;
}

// (manager): frees every package record and description and the entity-name map.
KILN_GUEST_FUNCTION(vel_PKPackageMgrBC_Destruct, 0x821B0420) {
  using namespace vel::packages;
  uint32_t manager = ctx.r3.u32;
  auto* m = Rec<PKPackageMgrBC>(base, manager);
  for (uint32_t p = m->first; p != 0;) {
    uint32_t next = Rec<PKPackage>(base, p)->next;
    Call(&vel_PKPackage_FinishAndRelease, ctx, base, p);
    vel::memory::FreeUser(ctx, base, p);
    p = next;
  }
  m->first = 0;
  std::memset(static_cast<void*>(m->packages), 0, sizeof(m->packages));
  for (uint32_t i = kMaxPackages; i-- > 0;) {
    if (uint32_t d = m->descriptions[i]) vel::memory::FreeUser(ctx, base, d);
    m->descriptions[i] = 0;
  }
  vel::base::CloseLockSemaphore(ctx, base, manager + offsetof(PKPackageMgrBC, lock));
  if (m->nameBuckets != 0) {
    Call(&vel_PKPackageMgrBC_ClearEntityNames, ctx, base, manager + offsetof(PKPackageMgrBC, nameBuckets));
    vel::memory::FreeUser(ctx, base, m->nameBuckets);
    m->nameBuckets = 0;
  }
  // The chunk-reader base part: the record becomes a plain chunk reader and
  // leaves every table slot that names it.
  Call(&vel_LDChunkHandler_DeletingDestruct, ctx, base, manager, 0u);
}

// (manager, flags) -> manager: destroys, and frees the record when bit 0 is set.
KILN_GUEST_FUNCTION(vel_PKPackageMgrBC_DeletingDtor, 0x821B03C0) {
  uint32_t manager = ctx.r3.u32, flags = ctx.r4.u32;
  Call(&vel_PKPackageMgrBC_Destruct, ctx, base, manager);
  if ((flags & 1u) && manager != 0) vel::memory::FreeUser(ctx, base, manager);
  ctx.r3.u64 = manager;
}

KILN_GUEST_ALIAS(vel_PKPackageMgrBC_Delete, vel_PKPackageMgrBC_DeletingDtor);
