// The name registry: 193 buckets of resources chained through their hash
// link, keyed by name CRC and type code, under the registry lock.
#include "base/record.h"
#include "files/resources/resource.h"
#include "vel/guest_call.h"
#include "vel/mem.h"

using vel::base::Rec;
using namespace vel::resources;

KILN_IMAGE_ZERO("resource name registry", kRegistry, sizeof(RZResourceRegistry));

namespace {

uint32_t RegistryBucket(const RZResourceRegistry* reg, uint32_t crc, uint32_t type_code) {
  uint32_t count = reg->bucketCount;
  return static_cast<uint32_t>(reg->buckets) + 4 * ((crc + type_code) % count);
}

}  // namespace

// (manager, type code, name CRC): the newest resource registered under both
// values, with one more reference (a released one is revived). Name CRC and
// type code are compared one by one, so two pairs with the same sum are told
// apart.
KILN_GUEST_FUNCTION(vel_RZResourceMgrBC_FindRecord, 0x82176658) {
  uint32_t manager = ctx.r3.u32, type_code = ctx.r4.u32 & 0xFFFF, crc = ctx.r5.u32;
  uint32_t registry = manager + kRegistryOffset;
  auto* reg = Rec<RZResourceRegistry>(base, registry);
  uint32_t lock = registry + offsetof(RZResourceRegistry, lock);
  vel::base::Lock(ctx, base, lock);
  uint32_t found = 0;
  if (reg->bucketCount != 0 && reg->buckets != 0) {
    for (uint32_t r = vel::base::Load32(base, RegistryBucket(reg, crc, type_code)); r != 0;
         r = Rec<RZResource>(base, r)->hashLink) {
      auto* res = Rec<RZResource>(base, r);
      if (res->nameCrc == crc && res->typeCode == type_code) {
        vel::mem::AtomicAdd32(base, r + offsetof(RZResource, refCount), 1);
        found = r;
        break;
      }
    }
  }
  vel::base::Unlock(ctx, base, lock);
  ctx.r3.u64 = found;
}

// (type code, name CRC): the handle of the resource the registry holds under
// both, 0xFFFFFFFF when there is none or it has no handle.
KILN_GUEST_FUNCTION(vel_RZResourceMgrBC_FindHandleByTypeCRC, 0x82176710) {
  uint32_t type_code = ctx.r3.u32 & 0xFFFF, crc = ctx.r4.u32;
  uint32_t r = vel::guest::Call<uint32_t>(&vel_RZResourceMgrBC_FindRecord, ctx, base, kResourceMgr, type_code, crc);
  uint32_t handle = kNoHandle;
  if (r != 0) {
    handle = Rec<RZResource>(base, r)->handle;
    vel::guest::Call(&vel_RZResource_Release, ctx, base, r);
  }
  ctx.r3.u64 = handle;
}

// (resource): unlinks a named resource from its bucket; one not in its chain
// changes nothing.
KILN_GUEST_FUNCTION(vel_RZResourceMgrBC_RemoveRecord, 0) {
  uint32_t resource = ctx.r3.u32;
  auto* reg = Rec<RZResourceRegistry>(base, kRegistry);
  uint32_t lock = kRegistry + offsetof(RZResourceRegistry, lock);
  vel::base::Lock(ctx, base, lock);
  if (reg->bucketCount != 0 && reg->buckets != 0) {
    auto* res = Rec<RZResource>(base, resource);
    uint32_t link = RegistryBucket(reg, res->nameCrc, res->typeCode);
    for (uint32_t r = vel::base::Load32(base, link); r != 0; r = vel::base::Load32(base, link)) {
      if (r == resource) {
        vel::base::Store32(base, link, res->hashLink);
        reg->count = reg->count - 1;
        break;
      }
      link = r + static_cast<uint32_t>(offsetof(RZResource, hashLink));
    }
  }
  vel::base::Unlock(ctx, base, lock);
}
