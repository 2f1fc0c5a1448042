// Bounding-volume tree insertion (descent by Manhattan distance of doubled
// centres, refit up to the first enclosing ancestor) and the box walk that
// hands every leaf meeting a query box to a visitor.
#include <cmath>
#include <vector>

#include "base/record.h"
#include "kiln/guest_memory.h"
#include "memory/shared_pool.h"
#include "physics/queries_modules/bvtree_records.h"
#include "vel/guest_call.h"

using vel::base::Rec;
namespace bvt = vel::physics::bvtree;

namespace {

uint32_t BvBox(uint32_t node) { return node + uint32_t(offsetof(PSBVNode, boxMin)); }

// Manhattan distance between doubled centres, summed x, y, then z.
float BvDistance(PSBVNode* a, PSBVNode* b) {
  float d[3];
  for (int k = 0; k < 3; ++k) {
    const float sa = float(a->boxMin[k]) + float(a->boxMax[k]);
    const float sb = float(b->boxMin[k]) + float(b->boxMax[k]);
    d[k] = std::fabs(sa - sb);
  }
  return (d[0] + d[1]) + d[2];
}

// p's box holds w's box; an unordered comparison counts as held.
bool BvEncloses(PSBVNode* p, PSBVNode* w) {
  for (int k = 0; k < 3; ++k) {
    if (float(p->boxMin[k]) > float(w->boxMin[k]) || float(p->boxMax[k]) < float(w->boxMax[k])) return false;
  }
  return true;
}

bool BvApart(PSBVNode* n, const float q[6]) {
  return q[3] < float(n->boxMin[0]) || float(n->boxMax[0]) < q[0] || float(n->boxMin[1]) > q[4] ||
         float(n->boxMax[1]) < q[1] || float(n->boxMin[2]) > q[5] || float(n->boxMax[2]) < q[2];
}

}  // namespace

// (root word address, leaf with box and user set)
KILN_GUEST_FUNCTION(vel_PSBVTree_InsertLeaf, 0x821DA898) {
  const uint32_t rootWord = ctx.r3.u32, leaf = ctx.r4.u32;
  auto* l = Rec<PSBVNode>(base, leaf);
  const uint32_t root = kiln::memory::Load<uint32_t>(base, rootWord);
  if (root == 0) {
    kiln::memory::Store<uint32_t>(base, rootWord, leaf);
    l->parent = 0;
    return;
  }
  uint32_t sibling = root;
  for (auto* s = Rec<PSBVNode>(base, sibling); s->child1 != 0; s = Rec<PSBVNode>(base, sibling)) {
    const float d0 = BvDistance(l, Rec<PSBVNode>(base, s->child0));
    const float d1 = BvDistance(l, Rec<PSBVNode>(base, s->child1));
    sibling = d0 < d1 ? uint32_t(s->child0) : uint32_t(s->child1);
  }
  auto* s = Rec<PSBVNode>(base, sibling);
  const uint32_t node = vel::guest::Call<uint32_t>(&vel_SharedPool48_Alloc, ctx, base);
  auto* n = Rec<PSBVNode>(base, node);
  const uint32_t parent = s->parent;
  n->parent = parent;
  n->user = 0;
  n->child1 = 0;
  vel::guest::CallAt(bvt::kBoxUnion, ctx, base, BvBox(leaf), BvBox(sibling), BvBox(node));
  s->parent = node;
  n->child0 = sibling;
  l->parent = node;
  n->child1 = leaf;
  if (parent == 0) {
    kiln::memory::Store<uint32_t>(base, rootWord, node);
    return;
  }
  auto* p = Rec<PSBVNode>(base, parent);
  if (p->child1 == sibling) p->child1 = node;
  else p->child0 = node;
  // Refit until an ancestor already holds the grown box.
  uint32_t w = node;
  for (uint32_t at = parent; at != 0;) {
    auto* pa = Rec<PSBVNode>(base, at);
    if (BvEncloses(pa, Rec<PSBVNode>(base, w))) break;
    vel::guest::CallAt(bvt::kBoxUnion, ctx, base, BvBox(pa->child0), BvBox(pa->child1), BvBox(at));
    w = at;
    at = pa->parent;
  }
}

// (root word address, query box, visitor): every leaf whose box meets the
// query box goes to the visitor's slot 1, second child first; a 0 answer
// stops the walk. Deep trees keep every pending subtree: the pending list
// grows beyond the usual 64 entries instead of dropping children.
KILN_GUEST_FUNCTION(vel_PSBVTree_QueryBox, 0x821DA740) {
  const uint32_t rootWord = ctx.r3.u32, box = ctx.r4.u32, visitor = ctx.r5.u32;
  const uint32_t root = kiln::memory::Load<uint32_t>(base, rootWord);
  if (root == 0) return;
  float q[6];
  for (int k = 0; k < 6; ++k) q[k] = kiln::memory::Load<float>(base, box + 4 * k);
  std::vector<uint32_t> pending;
  pending.reserve(64);
  pending.push_back(root);
  while (!pending.empty()) {
    const uint32_t at = pending.back();
    pending.pop_back();
    auto* n = Rec<PSBVNode>(base, at);
    if (BvApart(n, q)) continue;
    if (n->child1 == 0) {
      const uint32_t go = vel::guest::CallVirtual<uint32_t>(ctx, base, visitor, 1, at);
      if ((go & 0xFF) == 0) return;
      continue;
    }
    pending.push_back(n->child0);
    pending.push_back(n->child1);
  }
}
