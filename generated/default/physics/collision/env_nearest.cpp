// The environment's nearest-point search: the triangle point nearest to a
// query point within a search radius, inside a region of three planes, on
// triangles of selected slopes and materials.
#include <cmath>

#include "base/record.h"
#include "base/recursive_lock.h"
#include "physics/collision/env_records.h"
#include "physics/collision/env_support.h"
#include "physics/queries_modules/query_records.h"
#include "text/text_support.h"
#include "vel/guest_call.h"

using vel::base::Rec;
namespace pe = vel::physics::env;

namespace {

// Whether a node lies wholly outside one region plane.
bool NearestOutside(const vel::be<float> n[3], float d, const vel::be<float> absn[3], const PSEnvOctreeNode* node) {
  float at = std::fmaf(float(n[2]), float(node->centre[2]),
                       std::fmaf(float(n[1]), float(node->centre[1]), float(n[0]) * float(node->centre[0]))) +
             d;
  float reach = std::fmaf(float(absn[2]), float(node->half[2]),
                          std::fmaf(float(absn[1]), float(node->half[1]), float(absn[0]) * float(node->half[0])));
  return at > reach;
}

uint32_t NearestCollect(uint8_t* base, uint32_t node, uint32_t query, uint32_t out, uint32_t capacity) {
  auto* q = Rec<PSArcSector>(base, query);
  auto* n = Rec<PSEnvOctreeInner>(base, node);
  uint32_t flags = n->node.flags, count = 0;
  float r2 = float(q->radius) * float(q->radius);
  for (uint32_t i = 0; i < 8 && count < capacity; ++i) {
    uint32_t child = Rec<PSEnvOctreeInner>(base, node)->child[i];
    if (!(flags & (1u << i)) || child == 0) continue;
    auto* c = Rec<PSEnvOctreeNode>(base, child);
    if (NearestOutside(q->normal, q->distance, q->absNormal, c) || NearestOutside(q->side1, q->d1, q->absSide1, c) ||
        NearestOutside(q->side2, q->d2, q->absSide2, c)) {
      continue;
    }
    float e = 0.0f;
    for (int a = 0; a < 3; ++a) {
      float g = std::fabs(float(q->apex[a]) - float(c->centre[a])) - float(c->half[a]);
      if (g > 0.0f) e = std::fmaf(g, g, e);
    }
    if (e > r2) continue;
    if (uint32_t(c->flags) & pe::kLeafFlag) {
      kiln::memory::Store<uint32_t>(base, out + 4 * count++, child);
    } else {
      count += NearestCollect(base, child, query, out + 4 * count, capacity - count);
    }
  }
  return count;
}

uint32_t NearestSearch(PPCContext& ctx, uint8_t* base, uint32_t e, uint32_t query, uint32_t best, uint32_t out) {
  uint32_t root = Rec<PSCollisionEnv>(base, e)->octree;
  if (root == 0) return 0;
  vel::text::ScratchBlock list(ctx, base, pe::kNearestTriangles * 4);
  uint32_t n = 0;
  auto* rootLeaf = Rec<PSEnvOctreeLeaf>(base, root);
  if (uint32_t(rootLeaf->node.flags) & pe::kLeafFlag) {
    uint32_t count = rootLeaf->triangleCount, from = rootLeaf->triangleList;
    n = count < pe::kNearestTriangles ? count : pe::kNearestTriangles;
    for (uint32_t k = 0; k < n; ++k) {
      kiln::memory::Store<uint32_t>(base, list.address() + 4 * k, kiln::memory::Load<uint32_t>(base, from + 4 * k));
    }
  } else {
    vel::text::ScratchBlock leaves(ctx, base, pe::kNearestLeaves * 4);
    uint32_t found = vel::guest::Call<uint32_t>(&vel_PSCollisionEnv_CollectRegionLeaves, ctx, base, e, root, query,
                                                leaves.address(), pe::kNearestLeaves);
    uint32_t lock = e + uint32_t(offsetof(PSCollisionEnv, lock));
    vel::base::Lock(ctx, base, lock);
    uint32_t s = pe::NextQueryStamp(base, e);
    for (uint32_t k = 0; k < found && n < pe::kNearestTriangles; ++k) {
      auto* leaf = Rec<PSEnvOctreeLeaf>(base, kiln::memory::Load<uint32_t>(base, leaves.address() + 4 * k));
      uint32_t count = leaf->triangleCount, from = leaf->triangleList;
      for (uint32_t j = 0; j < count && n < pe::kNearestTriangles; ++j) {
        uint32_t t = kiln::memory::Load<uint32_t>(base, from + 4 * j);
        uint32_t w = pe::LoadTriangleWord(base, t);
        if (pe::TriangleStamped(w, s)) continue;
        pe::StoreTriangleWord(base, t, pe::TriangleMarked(w, s));
        kiln::memory::Store<uint32_t>(base, list.address() + 4 * n++, t);
      }
    }
    vel::base::Unlock(ctx, base, lock);
  }
  vel::guest::StackFrame frame(ctx, base, 16);
  uint32_t d = frame.local(0), p = frame.local(4);
  auto* q = Rec<PSArcSector>(base, query);
  float low = q->slopeBandLow, high = q->slopeBandHigh;
  uint32_t categories = q->categoryMask, exclusion = q->exclusionMask;
  uint32_t found = 0;
  for (uint32_t k = 0; k < n; ++k) {
    uint32_t t = kiln::memory::Load<uint32_t>(base, list.address() + 4 * k);
    auto* tri = Rec<PSEnvTriangle>(base, t);
    float ny = tri->tri.normal[1];
    if (low < ny && ny < high) continue;
    kiln::memory::Store<float>(base, d, kiln::memory::Load<float>(base, best));
    uint32_t v = t + uint32_t(offsetof(PSEnvTriangle, tri.vertex));
    if (vel::guest::CallAt<uint8_t>(pe::kNearestTestTriangle, ctx, base, query, v, v + 12, v + 24, d, p) == 0) continue;
    auto* m = Rec<PSColMaterial>(base, Rec<PSEnvTriangle>(base, t)->material);
    uint32_t bits = m->collisionFlags;
    if ((bits & categories) == 0 || (bits & exclusion) != 0) continue;
    if (uint32_t(m->flags) & pe::kMaterialDisabled) continue;
    kiln::memory::Store<float>(base, best, kiln::memory::Load<float>(base, d));
    for (uint32_t a = 0; a < 3; ++a) kiln::memory::Store<uint32_t>(base, out + 4 * a, kiln::memory::Load<uint32_t>(base, p + 4 * a));
    found = 1;
  }
  return found;
}

}  // namespace

// (env, node, query, out, capacity) -> leaves appended below the node's
// children that lie in the region and within the search radius.
KILN_GUEST_FUNCTION(vel_PSCollisionEnv_CollectRegionLeaves, 0) {
  ctx.r3.u64 = NearestCollect(base, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32, ctx.r7.u32);
}

// (env, query, best distance, out point) -> 1 when a nearer triangle point
// was found. An environment without octree has none.
KILN_GUEST_FUNCTION(vel_PSCollisionEnv_NearestPoint, 0) {
  uint32_t found = NearestSearch(ctx, base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32);
  ctx.r3.u64 = found;
}
