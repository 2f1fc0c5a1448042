// The kit's id-keyed table (replicas by their 16-bit id): a list of nodes
// kept in ascending id order, walked with first and advance.
#include "base/record.h"
#include "netsdk/netsdk.h"
#include "vel/guest_call.h"

namespace {

using vel::base::Rec;

// A table never holds more than the 16-bit id space; a walk stops there even
// when a node's link is damaged.
constexpr uint32_t kIdMapMaxNodes = 0x10000;

NetSdkIdMapNode* IdNode(uint8_t* base, uint32_t node) { return Rec<NetSdkIdMapNode>(base, node); }

}  // namespace

// (map) -> the node of the lowest id, 0 when empty
KILN_GUEST_FUNCTION(NetSdkIdMap_first, 0) { ctx.r3.u64 = uint32_t(Rec<NetSdkIdMap>(base, ctx.r3.u32)->head); }

// (node) -> the node of the next id, 0 after the last
KILN_GUEST_FUNCTION(NetSdkIdMap_advance, 0) {
  const uint32_t node = ctx.r3.u32;
  ctx.r3.u64 = node == 0 ? 0u : uint32_t(IdNode(base, node)->next);
}

// (map, id) -> node or 0
KILN_GUEST_FUNCTION(NetSdkIdMap_find, 0) {
  const uint32_t id = ctx.r4.u32;
  uint32_t node = Rec<NetSdkIdMap>(base, ctx.r3.u32)->head;
  for (uint32_t n = 0; node != 0 && n < kIdMapMaxNodes; ++n, node = IdNode(base, node)->next) {
    if (IdNode(base, node)->id == id) break;
    if (IdNode(base, node)->id > id) {
      node = 0;
      break;
    }
  }
  ctx.r3.u64 = node;
}

// (map, id, value) -> the new node, 0 when the id is taken
KILN_GUEST_FUNCTION(NetSdkIdMap_insert, 0) {
  const uint32_t map = ctx.r3.u32, id = ctx.r4.u32, value = ctx.r5.u32;
  uint32_t link = map + uint32_t(offsetof(NetSdkIdMap, head));
  for (uint32_t n = 0; n < kIdMapMaxNodes; ++n) {
    const uint32_t node = vel::base::Load32(base, link);
    if (node == 0 || IdNode(base, node)->id > id) break;
    if (IdNode(base, node)->id == id) {
      ctx.r3.u64 = 0;
      return;
    }
    link = node + uint32_t(offsetof(NetSdkIdMapNode, next));
  }
  const uint32_t fresh = vel::guest::Call<uint32_t>(&NetSdk_Allocate, ctx, base, uint32_t(sizeof(NetSdkIdMapNode)));
  IdNode(base, fresh)->next = vel::base::Load32(base, link);
  IdNode(base, fresh)->id = id;
  IdNode(base, fresh)->value = value;
  vel::base::Store32(base, link, fresh);
  Rec<NetSdkIdMap>(base, map)->count = Rec<NetSdkIdMap>(base, map)->count + 1;
  ctx.r3.u64 = fresh;
}

// (map, id) -> the removed node's value, 0 when the id is not there
KILN_GUEST_FUNCTION(NetSdkIdMap_erase, 0) {
  const uint32_t map = ctx.r3.u32, id = ctx.r4.u32;
  uint32_t link = map + uint32_t(offsetof(NetSdkIdMap, head));
  for (uint32_t n = 0; n < kIdMapMaxNodes; ++n) {
    const uint32_t node = vel::base::Load32(base, link);
    if (node == 0 || IdNode(base, node)->id > id) break;
    if (IdNode(base, node)->id == id) {
      const uint32_t value = IdNode(base, node)->value;
      vel::base::Store32(base, link, IdNode(base, node)->next);
      Rec<NetSdkIdMap>(base, map)->count = Rec<NetSdkIdMap>(base, map)->count - 1;
      vel::guest::Call(&NetSdk_Deallocate, ctx, base, node);
      ctx.r3.u64 = value;
      return;
    }
    link = node + uint32_t(offsetof(NetSdkIdMapNode, next));
  }
  ctx.r3.u64 = 0;
}
