// Environment triangles in a view: the triangles of one environment inside
// or crossing a frustum of six planes, facing the eye or double-sided, each
// once, with a flag for those that cross a plane.
#include <cmath>

#include "base/record.h"
#include "base/recursive_lock.h"
#include "physics/collision/env_records.h"
#include "physics/collision/env_support.h"
#include "text/text_support.h"
#include "vel/guest_call.h"

using vel::base::Rec;
namespace pe = vel::physics::env;

namespace {

constexpr uint32_t kViewPlanes = 6;

float ViewPlaneAt(uint8_t* base, uint32_t plane, float x, float y, float z) {
  auto f = [&](uint32_t k) { return kiln::memory::Load<float>(base, plane + 4 * k); };
  return std::fmaf(f(2), z, std::fmaf(f(1), y, f(0) * x)) + f(3);
}

void ViewWalk(uint8_t* base, uint32_t node, uint32_t planes, uint32_t planeCount, uint32_t count, uint32_t capacity,
              uint32_t candidates, uint32_t states, uint32_t mask) {
  auto* n = Rec<PSEnvOctreeInner>(base, node);
  float c[3], h[3];
  for (int a = 0; a < 3; ++a) c[a] = n->node.centre[a], h[a] = n->node.half[a];
  uint32_t inside = 1;
  for (uint32_t p = 0; p < planeCount; ++p) {
    uint32_t plane = planes + 16 * p;
    float s = ViewPlaneAt(base, plane, c[0], c[1], c[2]);
    auto f = [&](uint32_t k) { return kiln::memory::Load<float>(base, plane + 4 * k); };
    float r = std::fabs(f(0) * h[0]) + std::fabs(f(1) * h[1]) + std::fabs(f(2) * h[2]);
    if (r < s) return;
    if (-r < s) inside = 0;
  }
  uint32_t flags = n->node.flags;
  if (!(flags & pe::kLeafFlag)) {
    for (uint32_t i = 0; i < 8; ++i) {
      uint32_t child = Rec<PSEnvOctreeInner>(base, node)->child[i];
      if ((flags & (1u << i)) && child != 0) {
        ViewWalk(base, child, planes, planeCount, count, capacity, candidates, states, mask);
      }
    }
    return;
  }
  auto* l = Rec<PSEnvOctreeLeaf>(base, node);
  uint32_t triangles = l->triangleCount, list = l->triangleList;
  for (uint32_t k = 0; k < triangles; ++k) {
    uint32_t at = kiln::memory::Load<uint32_t>(base, count);
    if (at >= capacity) return;
    uint32_t t = kiln::memory::Load<uint32_t>(base, list + 4 * k);
    uint32_t material = Rec<PSEnvTriangle>(base, t)->material;
    if ((uint32_t(Rec<PSColMaterial>(base, material)->collisionFlags) & mask) == 0) continue;
    kiln::memory::Store<uint32_t>(base, candidates + 4 * at, t);
    kiln::memory::Store<uint32_t>(base, states + 4 * at, inside ? 0u : 1u);
    kiln::memory::Store<uint32_t>(base, count, at + 1);
  }
}

void ViewGather(PPCContext& ctx, uint8_t* base, uint32_t e, uint32_t planes, uint32_t eye, uint32_t count,
                uint32_t outTriangles, uint32_t outFlags, uint32_t mask) {
  uint32_t root = Rec<PSCollisionEnv>(base, e)->octree;
  if (root == 0) {
    kiln::memory::Store<uint32_t>(base, count, 0);
    return;
  }
  vel::text::ScratchBlock candidates(ctx, base, pe::kViewCandidates * 4);
  vel::text::ScratchBlock states(ctx, base, pe::kViewCandidates * 4);
  ViewWalk(base, root, planes, kViewPlanes, count, pe::kViewCandidates, candidates.address(), states.address(), mask);
  uint32_t gathered = kiln::memory::Load<uint32_t>(base, count), kept = 0;
  uint32_t lock = e + uint32_t(offsetof(PSCollisionEnv, lock));
  vel::base::Lock(ctx, base, lock);
  uint32_t s = pe::NextQueryStamp(base, e);
  for (uint32_t k = 0; k < gathered; ++k) {
    uint32_t t = kiln::memory::Load<uint32_t>(base, candidates.address() + 4 * k);
    uint32_t w = pe::LoadTriangleWord(base, t);
    if (pe::TriangleStamped(w, s)) continue;
    pe::StoreTriangleWord(base, t, pe::TriangleMarked(w, s));
    kiln::memory::Store<uint32_t>(base, candidates.address() + 4 * kept, t);
    kiln::memory::Store<uint32_t>(base, states.address() + 4 * kept,
                                  kiln::memory::Load<uint32_t>(base, states.address() + 4 * k));
    ++kept;
  }
  vel::base::Unlock(ctx, base, lock);
  float ex = kiln::memory::Load<float>(base, eye), ey = kiln::memory::Load<float>(base, eye + 4),
        ez = kiln::memory::Load<float>(base, eye + 8);
  uint32_t out = 0;
  for (uint32_t k = 0; k < kept; ++k) {
    uint32_t t = kiln::memory::Load<uint32_t>(base, candidates.address() + 4 * k);
    auto* tri = Rec<PSEnvTriangle>(base, t);
    const bool twoSided = (pe::LoadTriangleWord(base, t) & vel::physics::kTriTwoSided) != 0;
    float k0 = std::fmaf(float(tri->tri.vertex[0][2]) - ez, float(tri->tri.normal[2]),
                         std::fmaf(float(tri->tri.vertex[0][1]) - ey, float(tri->tri.normal[1]),
                                   (float(tri->tri.vertex[0][0]) - ex) * float(tri->tri.normal[0])));
    uint32_t flag = 0;
    if (kiln::memory::Load<uint32_t>(base, states.address() + 4 * k) == 0) {
      if (!twoSided && k0 > 0.0f) continue;
    } else {
      if (k0 > 0.0f && !twoSided) continue;
      bool outside = false;
      for (uint32_t p = 0; p < kViewPlanes && !outside; ++p) {
        uint32_t over = 0;
        for (int v = 0; v < 3; ++v) {
          float d = ViewPlaneAt(base, planes + 16 * p, tri->tri.vertex[v][0], tri->tri.vertex[v][1],
                                tri->tri.vertex[v][2]);
          if (d > 0.0f) ++over;
        }
        if (over == 3) outside = true;
        if (over != 0) flag = 1;
      }
      if (outside) continue;
    }
    kiln::memory::Store<uint32_t>(base, outTriangles + 4 * out, t);
    kiln::memory::Store<uint32_t>(base, outFlags + 4 * out, flag);
    ++out;
  }
  kiln::memory::Store<uint32_t>(base, count, out);
}

}  // namespace

// (env, six planes, eye, count, out triangles, out flags, mask): the
// caller's arrays take up to 16384 entries. An environment without octree
// gives none.
KILN_GUEST_FUNCTION(vel_PSCollisionEnv_GatherInView, 0) {
  ViewGather(ctx, base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32, ctx.r7.u32, ctx.r8.u32, ctx.r9.u32);
}

// (env, node, planes, plane count, count, capacity, candidates, leaf states,
// mask): the mask is the ninth argument, in the caller's parameter area.
KILN_GUEST_FUNCTION(vel_PSCollisionEnv_FrustumWalk, 0) {
  uint32_t mask = kiln::memory::Load<uint32_t>(base, ctx.r1.u32 + 0x54);
  ViewWalk(base, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32, ctx.r7.u32, ctx.r8.u32, ctx.r9.u32, ctx.r10.u32, mask);
}
