// Look-up of a replica class in the kit's replica class registry: the hash
// of the id's four bytes picks the bucket, the chain is walked for the id.
#include "base/record.h"
#include "netsdk/netsdk.h"
#include "online/net_mgr.h"

KILN_GUEST_FUNCTION(vel_OLNet_FindReplicaClass, 0x821C5128) {
  const auto* table = vel::base::Rec<NetSdkHashTable>(base, ctx.r3.u32);
  const uint32_t id = kiln::memory::Load<uint32_t>(base, ctx.r4.u32);
  ctx.r3.u64 = 0;
  if (table->count == 0 || table->bucketCount == 0) return;
  uint32_t node = kiln::memory::Load<uint32_t>(base, table->buckets + 4u * vel::netsdk::ClassIdBucket(id, table->bucketCount));
  while (node != 0) {
    const auto* n = vel::base::Rec<NetSdkHashNode>(base, node);
    if (n->key == id) {
      ctx.r3.u64 = node;
      return;
    }
    node = n->next;
  }
}
