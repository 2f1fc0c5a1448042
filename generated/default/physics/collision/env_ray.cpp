// The environment ray walk: the octree leaves a thin ray segment crosses,
// visited front to back so a hit found early cuts the rest.
#include <cmath>

#include "base/record.h"
#include "physics/collision/env_records.h"
#include "physics/queries_modules/query_records.h"
#include "vel/guest_call.h"

using vel::base::Rec;
namespace pe = vel::physics::env;

namespace {

uint32_t RayWalkNode(PPCContext& ctx, uint8_t* base, uint32_t e, uint32_t node, uint32_t sweep, uint32_t hit,
                     uint32_t fraction) {
  auto* n = Rec<PSEnvOctreeInner>(base, node);
  auto* q = Rec<PSQuery>(base, sweep);
  float s[3], D[3], c[3], h[3];
  for (int a = 0; a < 3; ++a) {
    s[a] = q->start[a];
    D[a] = q->displacement[a];
    c[a] = n->node.centre[a];
    h[a] = n->node.half[a];
  }
  float f = kiln::memory::Load<float>(base, fraction);
  float tIn = 0.0f;
  for (int a = 0; a < 3; ++a) {
    float d = s[a] - c[a];
    if (std::fabs(d) > h[a]) {
      if (d * D[a] >= 0.0f) return 0;
      float t = (std::fabs(d) - h[a]) / std::fabs(D[a]);
      if (t > tIn) {
        tIn = t;
        if (t > f) return 0;
      }
    }
  }
  uint32_t flags = n->node.flags;
  if (flags & pe::kLeafFlag) return vel::guest::Call<uint8_t>(&vel_PSCollisionEnv_RayLeaf, ctx, base, e, node, sweep,
                                                               hit, fraction);
  // The child holding the entry point, and the entry point's offsets from
  // that child's low corner.
  uint32_t k = 0;
  float off[3];
  for (int a = 0; a < 3; ++a) {
    float E = std::fmaf(tIn, D[a], s[a]);
    if (E > c[a]) k |= 1u << a;
    off[a] = E - ((k >> a) & 1 ? c[a] : c[a] - h[a]);
  }
  const bool firstHit = (uint32_t(q->flags) & vel::physics::query::kFlagFirstHit) != 0;
  uint32_t found = 0;
  for (;;) {
    if (flags & (1u << k)) {
      uint32_t child = Rec<PSEnvOctreeInner>(base, node)->child[k];
      if (vel::guest::Call<uint8_t>(&vel_PSCollisionEnv_RayWalk, ctx, base, e, child, sweep, hit, fraction) != 0) {
        found = 1;
      }
      if (found && firstHit) return 1;
    }
    int axis = -1;
    float best = 0.0f;
    for (int a = 0; a < 3; ++a) {
      if (D[a] == 0.0f) continue;
      float u = (D[a] > 0.0f ? h[a] - off[a] : off[a]) / std::fabs(D[a]);
      if (axis < 0 || u < best) {
        axis = a;
        best = u;
      }
    }
    if (axis < 0) break;
    if (best > kiln::memory::Load<float>(base, fraction)) break;
    bool set = (k >> axis) & 1;
    if ((D[axis] > 0.0f) == set) break;  // the node's own face
    k ^= 1u << axis;
    off[axis] += set ? h[axis] : -h[axis];
  }
  return found;
}

}  // namespace

// (env, node, sweep, hit, fraction) -> 1 when a leaf below the node reported
// a hit. A node of 0 (an environment without octree) is hit by nothing.
KILN_GUEST_FUNCTION(vel_PSCollisionEnv_RayWalk, 0x821EBF68) {
  uint32_t node = ctx.r4.u32;
  ctx.r3.u64 = node == 0 ? 0 : RayWalkNode(ctx, base, ctx.r3.u32, node, ctx.r5.u32, ctx.r6.u32, ctx.r7.u32);
}

// The physics queries' name for the ray walk.
KILN_GUEST_ALIAS(vel_PSEnvPrimitive_RayIntersect, vel_PSCollisionEnv_RayWalk);
