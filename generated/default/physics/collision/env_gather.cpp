// Environment gathers: every triangle, box and shape instance of one
// environment that a query sphere or box reaches and whose material shares a
// collision category with the query. The octree walk collects triangle
// candidates into a scratch buffer; the output step then drops the ones this
// gather already reported (the environment's query stamp, under its lock).
#include <cmath>
#include <cstring>

#include "base/record.h"
#include "base/recursive_lock.h"
#include "math/math.h"
#include "physics/collision/env_records.h"
#include "physics/collision/env_support.h"
#include "physics/collision/shape_records.h"
#include "text/text_support.h"
#include "vel/guest_call.h"

using vel::base::Rec;
using vel::guest::Call;
namespace pe = vel::physics::env;

namespace {

// The working query as the walk reads it: the volume (sphere: centre and
// radius; box: centre and half extents), the mask and the three outputs.
// `guest` is its guest copy, whose leading words the box and sphere tests read.
struct EnvGatherQuery {
  uint32_t guest;
  float centre[3];
  float size[3];  // sphere: radius in [0]; box: half extents
  uint32_t mask;
  uint32_t out[3], cap[3];  // triangles, shape instances, boxes
};

EnvGatherQuery EnvGatherReadQuery(uint8_t* base, uint32_t q, bool box) {
  EnvGatherQuery w{};
  w.guest = q;
  if (box) {
    auto* b = Rec<PSEnvBoxQuery>(base, q);
    for (int a = 0; a < 3; ++a) {
      w.centre[a] = b->centre[a];
      w.size[a] = b->half[a];
    }
    w.mask = b->categoryMask;
    w.out[0] = b->triangles, w.cap[0] = b->triangleCapacity;
    w.out[1] = b->shapeInstances, w.cap[1] = b->shapeInstanceCapacity;
    w.out[2] = b->boxes, w.cap[2] = b->boxCapacity;
  } else {
    auto* s = Rec<PSEnvSphereQuery>(base, q);
    for (int a = 0; a < 3; ++a) w.centre[a] = s->centre[a];
    w.size[0] = s->radius;
    w.mask = s->categoryMask;
    w.out[0] = s->triangles, w.cap[0] = s->triangleCapacity;
    w.out[1] = s->shapeInstances, w.cap[1] = s->shapeInstanceCapacity;
    w.out[2] = s->boxes, w.cap[2] = s->boxCapacity;
  }
  return w;
}

uint32_t EnvGatherCategories(uint8_t* base, uint32_t material) {
  return Rec<PSColMaterial>(base, material)->collisionFlags;
}

// The node reach test of the sphere walk: false when the sphere misses the
// node; `mask` keeps the children on the sphere's side of the centre.
bool EnvGatherSphereNode(const PSEnvOctreeNode* n, const EnvGatherQuery& q, uint32_t& mask) {
  float r = q.size[0];
  float rem = r * r;
  mask = 0xFF;
  for (int a = 0; a < 3; ++a) {
    float d = q.centre[a] - float(n->centre[a]);
    float e = std::fabs(d) - float(n->half[a]);
    if (e > 0.0f) {
      rem = -std::fmaf(e, e, -rem);
      if (rem < 0.0f) return false;
    }
    if (d > r) mask &= pe::kPositiveSide[a];
    if (d < -r) mask &= pe::kNegativeSide[a];
  }
  return true;
}

bool EnvGatherBoxNode(const PSEnvOctreeNode* n, const EnvGatherQuery& q, uint32_t& mask) {
  mask = 0xFF;
  for (int a = 0; a < 3; ++a) {
    float d = q.centre[a] - float(n->centre[a]);
    float k = q.size[a];
    if (std::fabs(d) > k + float(n->half[a])) return false;
    if (d > k) mask &= pe::kPositiveSide[a];
    if (d < -k) mask &= pe::kNegativeSide[a];
  }
  return true;
}

// n . c + d of a plane given as normal and offset.
float EnvGatherPlane(const vel::physics::PSTrianglePlane& p, const float c[3]) {
  return std::fmaf(float(p.normal[2]), c[2], std::fmaf(float(p.normal[1]), c[1], float(p.normal[0]) * c[0])) +
         float(p.offset);
}

float EnvGatherDist2(const vel::be<float> v[3], const float c[3]) {
  float d0 = c[0] - float(v[0]), d1 = c[1] - float(v[1]), d2 = c[2] - float(v[2]);
  return std::fmaf(d2, d2, std::fmaf(d1, d1, d0 * d0));
}

// Whether the sphere reaches the triangle: within the radius of its plane,
// and inside its edges or within the radius of the nearest edge's segment.
bool EnvGatherSphereTriangle(const PSEnvTriangle* t, const EnvGatherQuery& q) {
  const float* c = q.centre;
  float r = q.size[0], r2 = r * r;
  vel::physics::PSTrianglePlane face;
  for (int a = 0; a < 3; ++a) face.normal[a] = float(t->tri.normal[a]);
  face.offset = float(t->tri.offset);
  float dist = EnvGatherPlane(face, c);
  if (std::fabs(dist) > r) return false;
  float best = 0.0f;
  int edge = -1;
  for (int i = 0; i < 3; ++i) {
    float e = EnvGatherPlane(t->tri.edgePlane[i], c);
    if (e > best) {
      if (std::fmaf(e, e, dist * dist) > r2) return false;
      best = e;
      edge = i;
    }
  }
  if (edge < 0) return true;
  const vel::be<float>* a = t->tri.vertex[edge];
  const vel::be<float>* b = t->tri.vertex[(edge + 1) % 3];
  float E[3] = {float(b[0]) - float(a[0]), float(b[1]) - float(a[1]), float(b[2]) - float(a[2])};
  float u = std::fmaf(E[2], c[2] - float(a[2]), std::fmaf(E[1], c[1] - float(a[1]), E[0] * (c[0] - float(a[0]))));
  if (u < 0.0f) return EnvGatherDist2(a, c) <= r2;
  if (u <= std::fmaf(E[2], E[2], std::fmaf(E[1], E[1], E[0] * E[0]))) return true;
  return EnvGatherDist2(b, c) <= r2;
}

bool EnvGatherBoxesOverlap(const EnvGatherQuery& q, const float lo[3], const float hi[3]) {
  for (int a = 0; a < 3; ++a) {
    if (q.centre[a] + q.size[a] < lo[a] || q.centre[a] - q.size[a] > hi[a]) return false;
  }
  return true;
}

// One gather's walk over the octree.
class EnvGatherWalk {
 public:
  EnvGatherWalk(PPCContext& ctx, uint8_t* base, const EnvGatherQuery& q, bool box, uint32_t bounds)
      : ctx_(ctx), base_(base), q_(q), box_(box), bounds_(bounds) {}

  // Inner node: the cursor advances by what the subtree appended; counts
  // get that advance (untouched when the volume misses the node).
  void Walk(uint32_t node, uint32_t cursor[3], uint32_t counts[3]) {
    auto* n = Rec<PSEnvOctreeInner>(base_, node);
    uint32_t mask;
    if (!(box_ ? EnvGatherBoxNode(&n->node, q_, mask) : EnvGatherSphereNode(&n->node, q_, mask))) return;
    uint32_t noted[3] = {cursor[0], cursor[1], cursor[2]};
    uint32_t present = uint32_t(n->node.flags) & mask;
    for (uint32_t i = 0; i < 8; ++i) {
      if (!(present & (1u << i))) continue;
      uint32_t child = Rec<PSEnvOctreeInner>(base_, node)->child[i];
      if (uint32_t(Rec<PSEnvOctreeNode>(base_, child)->flags) & pe::kLeafFlag) {
        uint32_t local[3] = {0, 0, 0};
        Leaf(child, cursor, local);
        for (int k = 0; k < 3; ++k) cursor[k] += local[k];
      } else {
        uint32_t ignored[3] = {0, 0, 0};
        Walk(child, cursor, ignored);
      }
    }
    for (int k = 0; k < 3; ++k) counts[k] = cursor[k] - noted[k];
  }

  // Leaf: appends from the cursor positions and stores the numbers appended.
  void Leaf(uint32_t leaf, const uint32_t cursor[3], uint32_t counts[3]) {
    auto* l = Rec<PSEnvOctreeLeaf>(base_, leaf);
    uint32_t mask;
    if (!box_ && !EnvGatherSphereNode(&l->node, q_, mask)) return;
    const uint32_t triangles = l->triangleCount, triangleList = l->triangleList;
    const uint32_t boxes = l->boxCount, boxList = l->boxList;
    const uint32_t instances = l->shapeInstanceCount, instanceList = l->shapeInstanceList;
    Append(0, triangleList, triangles, cursor, counts, [&](uint32_t t) {
      auto* tri = Rec<PSEnvTriangle>(base_, t);
      if ((EnvGatherCategories(base_, tri->material) & q_.mask) == 0) return false;
      if (!box_) return EnvGatherSphereTriangle(tri, q_);
      uint32_t v = t + uint32_t(offsetof(PSEnvTriangle, tri.vertex));
      return Call<uint8_t>(&vel_BUBoundingBox_IntersectsTriangle, ctx_, base_, q_.guest, v, v + 12, v + 24) != 0;
    });
    Append(2, boxList, boxes, cursor, counts, [&](uint32_t b) {
      uint32_t material = Rec<PSEnvShapeInstance>(base_, Rec<PSEnvBox>(base_, b)->shapeInstance)->material;
      if ((EnvGatherCategories(base_, material) & q_.mask) == 0) return false;
      return Reaches(b + uint32_t(offsetof(PSEnvBox, boxMin)));
    });
    Append(1, instanceList, instances, cursor, counts, [&](uint32_t si) {
      auto* inst = Rec<PSEnvShapeInstance>(base_, si);
      if ((EnvGatherCategories(base_, inst->material) & q_.mask) == 0) return false;
      uint32_t shape = inst->shape;
      vel::guest::CallVirtual(ctx_, base_, shape, vel::physics::kSlotWorldBounds,
                              shape + uint32_t(offsetof(PSShape, world)), bounds_, bounds_ + 12);
      return Reaches(bounds_);
    });
  }

 private:
  // Appends the accepted entries of a leaf list to output `slot` from its
  // cursor position up to its capacity; counts[slot] := number appended. A
  // cursor already at the capacity leaves the count untouched.
  template <typename Accept>
  void Append(int slot, uint32_t list, uint32_t count, const uint32_t cursor[3], uint32_t counts[3], Accept accept) {
    if (cursor[slot] >= q_.cap[slot]) return;
    uint32_t n = 0;
    for (uint32_t k = 0; k < count && cursor[slot] + n < q_.cap[slot]; ++k) {
      uint32_t entry = kiln::memory::Load<uint32_t>(base_, list + 4 * k);
      if (accept(entry)) kiln::memory::Store<uint32_t>(base_, q_.out[slot] + 4 * (cursor[slot] + n++), entry);
    }
    counts[slot] = n;
  }

  // Whether the query volume reaches a min-max box at `box`.
  bool Reaches(uint32_t box) {
    if (!box_) return Call<uint8_t>(&vel_BUBoundingBox_IntersectsSphere, ctx_, base_, box, q_.guest) != 0;
    float lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      lo[a] = kiln::memory::Load<float>(base_, box + 4 * a);
      hi[a] = kiln::memory::Load<float>(base_, box + 12 + 4 * a);
    }
    return EnvGatherBoxesOverlap(q_, lo, hi);
  }

  PPCContext& ctx_;
  uint8_t* base_;
  const EnvGatherQuery& q_;
  bool box_;
  uint32_t bounds_;  // 24 guest bytes for a shape's world bounds
};

void EnvGather(PPCContext& ctx, uint8_t* base, bool box) {
  uint32_t e = ctx.r3.u32, query = ctx.r4.u32;
  uint32_t triPos = ctx.r5.u32, siPos = ctx.r6.u32, boxPos = ctx.r7.u32;
  uint32_t triOut = ctx.r8.u32, siOut = ctx.r9.u32, boxOut = ctx.r10.u32;
  kiln::memory::Store<uint32_t>(base, triOut, 0);
  kiln::memory::Store<uint32_t>(base, siOut, 0);
  kiln::memory::Store<uint32_t>(base, boxOut, 0);
  uint32_t root = Rec<PSCollisionEnv>(base, e)->octree;
  if (root == 0) return;
  EnvGatherQuery caller = EnvGatherReadQuery(base, query, box);
  vel::text::ScratchBlock candidates(ctx, base, pe::kGatherCandidates * 4);
  vel::guest::StackFrame frame(ctx, base, 24);
  EnvGatherQuery work = caller;
  work.out[0] = candidates.address();
  work.cap[0] = pe::kGatherCandidates;
  uint32_t cursor[3] = {0, siPos, boxPos}, counts[3] = {0, 0, 0};
  EnvGatherWalk walk(ctx, base, work, box, frame.local(0));
  if (uint32_t(Rec<PSEnvOctreeNode>(base, root)->flags) & pe::kLeafFlag) {
    walk.Leaf(root, cursor, counts);
  } else {
    walk.Walk(root, cursor, counts);
  }
  uint32_t lock = e + uint32_t(offsetof(PSCollisionEnv, lock));
  vel::base::Lock(ctx, base, lock);
  uint32_t s = pe::NextQueryStamp(base, e);
  uint32_t appended = 0;
  for (uint32_t k = 0; k < counts[0] && triPos + appended < caller.cap[0]; ++k) {
    uint32_t t = kiln::memory::Load<uint32_t>(base, candidates.address() + 4 * k);
    uint32_t w = pe::LoadTriangleWord(base, t);
    if (pe::TriangleStamped(w, s)) continue;
    kiln::memory::Store<uint32_t>(base, caller.out[0] + 4 * (triPos + appended++), t);
    pe::StoreTriangleWord(base, t, pe::TriangleMarked(w, s));
  }
  vel::base::Unlock(ctx, base, lock);
  kiln::memory::Store<uint32_t>(base, triOut, appended);
  kiln::memory::Store<uint32_t>(base, siOut, counts[1]);
  kiln::memory::Store<uint32_t>(base, boxOut, counts[2]);
}

// The walk steps as guest functions: (env, node, query, cursor, counts) and
// (leaf, query, cursor, counts); cursor and counts are three guest words each.
void EnvGatherStep(PPCContext& ctx, uint8_t* base, bool box, bool leaf) {
  uint32_t node = leaf ? ctx.r3.u32 : ctx.r4.u32, query = leaf ? ctx.r4.u32 : ctx.r5.u32;
  uint32_t cursorAt = leaf ? ctx.r5.u32 : ctx.r6.u32, countsAt = leaf ? ctx.r6.u32 : ctx.r7.u32;
  EnvGatherQuery q = EnvGatherReadQuery(base, query, box);
  uint32_t cursor[3], counts[3];
  for (uint32_t k = 0; k < 3; ++k) {
    cursor[k] = kiln::memory::Load<uint32_t>(base, cursorAt + 4 * k);
    counts[k] = kiln::memory::Load<uint32_t>(base, countsAt + 4 * k);
  }
  vel::guest::StackFrame frame(ctx, base, 24);
  EnvGatherWalk walk(ctx, base, q, box, frame.local(0));
  if (leaf) {
    walk.Leaf(node, cursor, counts);
  } else {
    walk.Walk(node, cursor, counts);
  }
  for (uint32_t k = 0; k < 3; ++k) {
    kiln::memory::Store<uint32_t>(base, cursorAt + 4 * k, cursor[k]);
    kiln::memory::Store<uint32_t>(base, countsAt + 4 * k, counts[k]);
  }
}

}  // namespace

KILN_GUEST_FUNCTION(vel_PSCollisionEnv_GatherSphere, 0x821E9F10) { EnvGather(ctx, base, false); }
KILN_GUEST_FUNCTION(vel_PSCollisionEnv_GatherBox, 0) { EnvGather(ctx, base, true); }
KILN_GUEST_FUNCTION(vel_PSCollisionEnv_WalkSphere, 0) { EnvGatherStep(ctx, base, false, false); }
KILN_GUEST_FUNCTION(vel_PSCollisionEnv_LeafSphere, 0) { EnvGatherStep(ctx, base, false, true); }
KILN_GUEST_FUNCTION(vel_PSCollisionEnv_WalkBox, 0) { EnvGatherStep(ctx, base, true, false); }
KILN_GUEST_FUNCTION(vel_PSCollisionEnv_LeafBox, 0) { EnvGatherStep(ctx, base, true, true); }

// The physics queries' name for the sphere gather.
KILN_GUEST_ALIAS(vel_PSEnvironment_ProcessBatch, vel_PSCollisionEnv_GatherSphere);
