// Loading a collision environment from its package sub-chunk (id 3004): the
// header and material name map, then the octree, materials, triangles,
// placed shapes, shape instances and boxes, whose stored indices become
// addresses.
//
// Package data is outside input: every count is checked against the size of
// its section, every tree offset and list against the tree section (nodes and
// lists may not overlap, the tree is at most 64 levels deep), every index
// against its count and the shapes against the staging buffer, before any of
// it is resolved. A load that fails a check or gets no memory frees what it
// took, leaves the environment empty (no octree) and answers 0.
#include <cstring>
#include <vector>

#include "base/record.h"
#include "base/thread_data.h"
#include "kiln/logging.h"
#include "math/constants.h"
#include "memory/memory_manager.h"
#include "physics/collision/env_records.h"
#include "physics/collision/env_support.h"
#include "physics/collision/shape_records.h"
#include "resource_types/chunk.h"
#include "stream/bu_stream.h"
#include "text/text_support.h"
#include "vel/guest_call.h"

using vel::base::Rec;
using vel::guest::Call;
namespace ph = vel::physics;
namespace pe = vel::physics::env;

namespace {

// The header of the first sub-chunk (48 bytes; the old one has the first 24).
struct EnvLoadHeader {
  vel::be<uint32_t> sizeTreeAndMaterials;
  vel::be<uint32_t> triangleCount;
  vel::be<uint32_t> treeSize;
  vel::be<uint32_t> materialCount;
  vel::be<uint32_t> reserved10, reserved14;
  vel::be<uint32_t> shapeStart, shapeEnd, shapeCount, count24, reserved28, boxCount;
};
static_assert(sizeof(EnvLoadHeader) == 48);

uint32_t EnvLoadWord(uint8_t* base, uint32_t a) { return kiln::memory::Load<uint32_t>(base, a); }

bool EnvLoadRead(PPCContext& ctx, uint8_t* base, uint32_t stream, uint32_t dest, uint32_t bytes) {
  if (bytes == 0) return true;
  return Call<uint32_t>(&vel_BUStream_Read, ctx, base, stream, dest, bytes) == bytes;
}

// Bytes still free on the calling thread's scratch stack.
uint32_t EnvScratchRoom(PPCContext& ctx, uint8_t* base) {
  auto* t = Rec<MTStaticThreadData>(base, vel::base::ThreadData(ctx, base));
  uint32_t cap = t->scratchCapacity, used = t->scratchUsed;
  return cap > used ? cap - used : 0;
}

// The structural check of a tree section read into `block` (before any of
// its words are turned into addresses). Every node and leaf list claims its
// bytes: an overlap, a node met twice, an offset or list outside the
// section, a reference beyond its count or a tree deeper than 64 levels
// fails.
class EnvTreeCheck {
 public:
  EnvTreeCheck(uint8_t* base, uint32_t block, uint32_t size, bool old, uint32_t triangles, uint32_t boxes,
               uint32_t instances)
      : base_(base), block_(block), size_(size), old_(old), triangles_(triangles), boxes_(boxes),
        instances_(instances), claimed_(size / 4 + 1, 0) {}

  bool Node(uint32_t off, uint32_t depth) {
    if (depth > pe::kMaxTreeDepth) return Fail("tree deeper than 64 levels");
    if (uint64_t(off) + sizeof(PSEnvOctreeNode) > size_) return Fail("node outside the tree section");
    uint32_t flags = EnvLoadWord(base_, block_ + off);
    if (flags & pe::kLeafFlag) return old_ ? OldLeaf(off) : Leaf(off);
    if (!Claim(off, sizeof(PSEnvOctreeInner))) return false;
    for (uint32_t i = 0; i < 8; ++i) {
      if (!(flags & (1u << i))) continue;
      if (!Node(EnvLoadWord(base_, block_ + off + 0x1C + 4 * i), depth + 1)) return false;
    }
    return true;
  }
  const char* reason() const { return reason_; }

 private:
  bool Fail(const char* why) {
    reason_ = why;
    return false;
  }
  bool Claim(uint32_t off, uint64_t bytes) {
    if ((off & 3) != 0) return Fail("tree offset not word aligned");
    if (uint64_t(off) + bytes > size_) return Fail("node or list outside the tree section");
    for (uint64_t w = off / 4; w < (uint64_t(off) + bytes + 3) / 4; ++w) {
      if (claimed_[w]) return Fail("tree nodes or lists overlap");
      claimed_[w] = 1;
    }
    return true;
  }
  bool List(uint32_t off, uint32_t count, uint32_t limit) {
    if (count == 0) return true;
    if (!Claim(off, uint64_t(count) * 4)) return false;
    for (uint32_t k = 0; k < count; ++k) {
      if (EnvLoadWord(base_, block_ + off + 4 * k) >= limit) return Fail("leaf entry beyond its count");
    }
    return true;
  }
  bool OldLeaf(uint32_t off) {
    if (uint64_t(off) + sizeof(PSEnvOldLeaf) > size_) return Fail("leaf outside the tree section");
    uint32_t count = EnvLoadWord(base_, block_ + off + 0x1C);
    if (!Claim(off, sizeof(PSEnvOldLeaf) + uint64_t(count) * 4)) return false;
    for (uint32_t k = 0; k < count; ++k) {
      if (EnvLoadWord(base_, block_ + off + 0x20 + 4 * k) >= triangles_) return Fail("leaf entry beyond its count");
    }
    return true;
  }
  bool Leaf(uint32_t off) {
    if (!Claim(off, sizeof(PSEnvOctreeLeaf))) return false;
    auto* l = Rec<PSEnvOctreeLeaf>(base_, block_ + off);
    return List(l->triangleList, l->triangleCount, triangles_) && List(l->boxList, l->boxCount, boxes_) &&
           List(l->shapeInstanceList, l->shapeInstanceCount, instances_);
  }

  uint8_t* base_;
  uint32_t block_, size_;
  bool old_;
  uint32_t triangles_, boxes_, instances_;
  std::vector<uint8_t> claimed_;  // one byte per word of the section
  const char* reason_ = "";
};

// Old layout: child words become addresses in the block; 20 bytes of growth per leaf.
void EnvRelocateOld(uint8_t* base, uint32_t node, uint32_t counter, uint32_t block) {
  auto* n = Rec<PSEnvOctreeInner>(base, node);
  uint32_t flags = n->node.flags;
  if (flags & pe::kLeafFlag) {
    kiln::memory::Store<uint32_t>(base, counter, EnvLoadWord(base, counter) + 20);
    return;
  }
  for (uint32_t i = 0; i < 8; ++i) {
    if (!(flags & (1u << i))) continue;
    uint32_t child = block + n->child[i];
    n->child[i] = child;
    EnvRelocateOld(base, child, counter, block);
  }
}

void EnvConvertOld(uint8_t* base, uint32_t old, uint32_t node, uint32_t cursor, uint32_t nblock) {
  auto advance = [&](uint32_t by) {
    kiln::memory::Store<uint32_t>(base, cursor, EnvLoadWord(base, cursor) + by);
  };
  advance(28);
  std::memcpy(kiln::memory::Translate(base, node), kiln::memory::Translate(base, old), 32);
  uint32_t flags = EnvLoadWord(base, old);
  if (!(flags & pe::kLeafFlag)) {
    advance(32);
    auto* o = Rec<PSEnvOctreeInner>(base, old);
    for (uint32_t i = 0; i < 8; ++i) {
      auto* n = Rec<PSEnvOctreeInner>(base, node);
      if (!(flags & (1u << i))) {
        n->child[i] = 0;
        continue;
      }
      uint32_t child = nblock + EnvLoadWord(base, cursor);
      n->child[i] = child;
      EnvConvertOld(base, o->child[i], child, cursor, nblock);
    }
    return;
  }
  advance(12);
  auto* l = Rec<PSEnvOctreeLeaf>(base, node);
  l->boxCount = 0;
  l->shapeInstanceCount = 0;
  l->boxList = 0;
  l->shapeInstanceList = 0;
  uint32_t list = nblock + EnvLoadWord(base, cursor) + 12;
  l->triangleList = list;
  advance(12);
  uint32_t count = l->triangleCount;
  std::memmove(kiln::memory::Translate(base, list), kiln::memory::Translate(base, old + 0x20), size_t(count) * 4);
  advance(4 * count);
}

uint32_t EnvTriangleAddress(uint8_t* base, const PSCollisionEnv* env, uint32_t ref) {
  return EnvLoadWord(base, env->triangleBlocks + 4 * (ref >> 10)) + (ref & 0x3FF) * uint32_t(sizeof(PSEnvTriangle));
}

void EnvResolveRefs(uint8_t* base, const PSCollisionEnv* env, uint32_t list, uint32_t count) {
  for (uint32_t k = 0; k < count; ++k) {
    kiln::memory::Store<uint32_t>(base, list + 4 * k, EnvTriangleAddress(base, env, EnvLoadWord(base, list + 4 * k)));
  }
}

void EnvResolveIndices(uint8_t* base, uint32_t list, uint32_t count, uint32_t array, uint32_t stride) {
  for (uint32_t k = 0; k < count; ++k) {
    kiln::memory::Store<uint32_t>(base, list + 4 * k, array + stride * EnvLoadWord(base, list + 4 * k));
  }
}

void EnvResolveOld(uint8_t* base, const PSCollisionEnv* env, uint32_t node) {
  auto* n = Rec<PSEnvOctreeInner>(base, node);
  uint32_t flags = n->node.flags;
  if (flags & pe::kLeafFlag) {
    auto* l = Rec<PSEnvOctreeLeaf>(base, node);
    EnvResolveRefs(base, env, l->triangleList, l->triangleCount);
    return;
  }
  for (uint32_t i = 0; i < 8; ++i) {
    if (flags & (1u << i)) EnvResolveOld(base, env, n->child[i]);
  }
}

void EnvResolveCurrent(uint8_t* base, const PSCollisionEnv* env, uint32_t node) {
  auto* n = Rec<PSEnvOctreeInner>(base, node);
  uint32_t flags = n->node.flags;
  uint32_t tree = env->octree;
  if (flags & pe::kLeafFlag) {
    auto* l = Rec<PSEnvOctreeLeaf>(base, node);
    // List words are offsets from the start of the tree section, like child words.
    auto list = [&](vel::be<uint32_t>& word, uint32_t count) {
      word = count != 0 ? tree + uint32_t(word) : 0u;
      return uint32_t(word);
    };
    EnvResolveRefs(base, env, list(l->triangleList, l->triangleCount), l->triangleCount);
    EnvResolveIndices(base, list(l->boxList, l->boxCount), l->boxCount, env->boxes, sizeof(PSEnvBox));
    EnvResolveIndices(base, list(l->shapeInstanceList, l->shapeInstanceCount), l->shapeInstanceCount,
                      env->shapeInstances, sizeof(PSEnvShapeInstance));
    return;
  }
  for (uint32_t i = 0; i < 8; ++i) {
    if (!(flags & (1u << i))) continue;
    uint32_t child = tree + n->child[i];
    n->child[i] = child;
    EnvResolveCurrent(base, env, child);
  }
}

// Object sizes of the shape types, 0 for records that build nothing.
uint32_t EnvShapeObjectSize(uint32_t type) {
  switch (type) {
    case ph::kShapeSphere: return sizeof(PSSphereShape);
    case ph::kShapeCapsule: return sizeof(PSCapsuleShape);
    case ph::kShapeBox: return sizeof(PSBoxShape);
    case ph::kShapePlane: return sizeof(PSPlaneShape);
    default: return 0;
  }
}

void EnvStoreIdentity(uint8_t* base, uint32_t m) {
  uint32_t zero = vel::math::k::Word(base, vel::math::k::kZeroA), one = vel::math::k::Word(base, vel::math::k::kOneA);
  for (uint32_t i = 0; i < 16; ++i) kiln::memory::Store<uint32_t>(base, m + 4 * i, i % 5 == 0 ? one : zero);
}

// Builds the object of one shape record at `obj` and places it.
void EnvBuildShape(PPCContext& ctx, uint8_t* base, uint32_t type, uint32_t rec, uint32_t obj, uint32_t identity) {
  std::memset(kiln::memory::Translate(base, obj), 0, EnvShapeObjectSize(type));
  uint32_t payload = rec + 0x44;
  switch (type) {
    case ph::kShapeSphere: {
      Call(&vel_PSTransform_Construct, ctx, base, obj);
      uint32_t r = EnvLoadWord(base, payload);
      kiln::memory::Store<uint32_t>(base, obj + offsetof(PSShape, boundingRadius), r);
      kiln::memory::Store<uint32_t>(base, obj + offsetof(PSShape, innerRadius), r);
      break;
    }
    case ph::kShapeCapsule: {
      vel::guest::CallAt(ph::kCapsuleConstruct, ctx, base, obj);
      float r = kiln::memory::Load<float>(base, payload), h = kiln::memory::Load<float>(base, payload + 4);
      auto* c = Rec<PSCapsuleShape>(base, obj);
      c->base.boundingRadius = r + h;
      c->radius = r;
      c->baseRadius = r;
      c->halfLength = h;
      c->baseHalfLength = h;
      break;
    }
    case ph::kShapeBox: {
      auto* b = Rec<PSBoxShape>(base, obj);
      b->base.table = ph::kBoxClass;
      b->base.type = ph::kShapeBox;
      EnvStoreIdentity(base, obj + offsetof(PSShape, world));
      b->base.boundingRadius = 0.0f;
      b->base.innerRadius = 0.0f;
      b->word50 = 0;
      vel::guest::CallAt(ph::kBoxConstruct, ctx, base, obj, payload);
      break;
    }
    default:
      vel::guest::CallAt(ph::kPlaneConstruct, ctx, base, obj);
      break;
  }
  std::memcpy(kiln::memory::Translate(base, obj + offsetof(PSShape, world)), kiln::memory::Translate(base, rec + 4), 64);
  vel::guest::CallVirtual(ctx, base, obj, ph::kSlotSetTransform, pe::kIdentityBone, rec + 4, identity, 0u);
}

}  // namespace

// (env, stream, M) -> 1, or 0 when memory or data ran out. Triangles in
// blocks of 1024; material indices become addresses, flags the flag byte.
namespace {
bool EnvLoadTrianglesBody(PPCContext& ctx, uint8_t* base) {
  uint32_t e = ctx.r3.u32, stream = ctx.r4.u32, m = ctx.r5.u32;
  auto* env = Rec<PSCollisionEnv>(base, e);
  uint32_t blocks = (m + pe::kTrianglesPerBlock - 1) >> 10;
  env->triangleCount = m;
  if (blocks == 0) return true;
  uint32_t table = vel::memory::Alloc(ctx, base, blocks * 4, 16);
  if (table == 0) {
    return false;
  }
  std::memset(kiln::memory::Translate(base, table), 0, size_t(blocks) * 4);
  env = Rec<PSCollisionEnv>(base, e);
  env->triangleBlocks = table;
  env->triangleBlockCount = blocks;
  uint32_t remaining = m;
  for (uint32_t b = 0; b < blocks; ++b) {
    uint32_t n = remaining < pe::kTrianglesPerBlock ? remaining : pe::kTrianglesPerBlock;
    uint32_t block = vel::memory::Alloc(ctx, base, n * uint32_t(sizeof(PSEnvTriangle)), 16);
    if (block == 0) {
      return false;
    }
    kiln::memory::Store<uint32_t>(base, table + 4 * b, block);
    if (!EnvLoadRead(ctx, base, stream, block, n * uint32_t(sizeof(PSEnvTriangle)))) {
      return false;
    }
    env = Rec<PSCollisionEnv>(base, e);
    uint32_t materials = env->materials, count = env->materialCount;
    for (uint32_t k = 0; k < n; ++k) {
      auto* t = Rec<PSEnvTriangle>(base, block + k * uint32_t(sizeof(PSEnvTriangle)));
      uint32_t index = t->material;
      if (index >= count) index = 0;
      t->material = materials + uint32_t(sizeof(PSColMaterial)) * index;
      t->tri.flags = pe::TriangleFlagByte(t->tri.flags);
    }
    remaining -= n;
  }
  return true;
}
}  // namespace

KILN_GUEST_FUNCTION(vel_PSCollisionEnv_LoadTriangles, 0) {
  ctx.r3.u64 = EnvLoadTrianglesBody(ctx, base) ? 1 : 0;
}

// (env, stream, count, size, offsets) -> 1, or 0 when the section is not
// well formed or memory ran out. Builds the objects in a 32768-byte staging
// buffer, then copies them into one block.
namespace {
bool EnvLoadShapesBody(PPCContext& ctx, uint8_t* base) {
  uint32_t e = ctx.r3.u32, stream = ctx.r4.u32, count = ctx.r5.u32, size = ctx.r6.u32, offsets = ctx.r7.u32;
  if (uint64_t(vel::memory::Round16(size)) + pe::kShapeStaging > EnvScratchRoom(ctx, base) || size > 0x7FFFFFF0u) {
    KILN_LOG_ERROR(vel, "[collision] environment {:08X}: shape section of {} bytes exceeds the scratch stack", e, size);
    return false;
  }
  vel::guest::StackFrame frame(ctx, base, 64);
  uint32_t identity = frame.local(0);
  EnvStoreIdentity(base, identity);
  vel::text::ScratchBlock read(ctx, base, size);
  vel::text::ScratchBlock staging(ctx, base, pe::kShapeStaging);
  if (!EnvLoadRead(ctx, base, stream, read.address(), size)) {
    KILN_LOG_ERROR(vel, "[collision] environment {:08X}: shape section cut short", e);
    return false;
  }
  uint32_t pos = 0, out = 0;
  bool unbuilt = false;
  for (uint32_t i = 0; i < count; ++i) {
    kiln::memory::Store<uint32_t>(base, offsets + 4 * i, out);
    if (uint64_t(pos) + 68 > size) {
      KILN_LOG_ERROR(vel, "[collision] environment {:08X}: shape record {} outside its section", e, i);
      return false;
    }
    uint32_t rec = read.address() + pos;
    uint32_t type = EnvLoadWord(base, rec);
    uint64_t length = 68;
    if (type == ph::kShapeHull) {
      if (uint64_t(pos) + 68 + 8 > size) {
        KILN_LOG_ERROR(vel, "[collision] environment {:08X}: shape record {} outside its section", e, i);
        return false;
      }
      auto u16 = [&](uint32_t k) { return uint64_t(kiln::memory::Load<uint16_t>(base, rec + 0x44 + 2 * k)); };
      length = 68 + 72 + 24 * u16(0) + 20 * (u16(1) + u16(2)) + 6 * u16(3);
    } else if (type == ph::kShapeSphere) {
      length = 72;
    } else if (type == ph::kShapeCapsule) {
      length = 76;
    } else if (type == ph::kShapeBox) {
      length = 80;
    }
    if (pos + length > size) {
      KILN_LOG_ERROR(vel, "[collision] environment {:08X}: shape record {} outside its section", e, i);
      return false;
    }
    uint32_t object = EnvShapeObjectSize(type);
    if (object == 0) {
      unbuilt = true;
    } else {
      if (out + object > pe::kShapeStaging) {
        KILN_LOG_ERROR(vel, "[collision] environment {:08X}: shapes exceed the {}-byte staging buffer", e,
                       pe::kShapeStaging);
        return false;
      }
      EnvBuildShape(ctx, base, type, rec, staging.address() + out, identity);
      out += object;
    }
    pos += uint32_t(length);
  }
  if (unbuilt) {
    KILN_LOG_WARN(vel, "[collision] environment {:08X}: shape records of types that build no object; their "
                  "instances take the next object", e);
  }
  if (out != 0) {
    uint32_t block = vel::memory::Alloc(ctx, base, out, 16);
    if (block == 0) return false;
    std::memcpy(kiln::memory::Translate(base, block), kiln::memory::Translate(base, staging.address()), out);
    Rec<PSCollisionEnv>(base, e)->shapeBlock = block;
  }
  return true;
}
}  // namespace

KILN_GUEST_FUNCTION(vel_PSCollisionEnv_LoadShapes, 0) {
  ctx.r3.u64 = EnvLoadShapesBody(ctx, base) ? 1 : 0;
}

// (env, stream, count, offsets) -> 1, or 0 on an index out of range or no memory.
namespace {
bool EnvLoadShapeInstancesBody(PPCContext& ctx, uint8_t* base) {
  uint32_t e = ctx.r3.u32, stream = ctx.r4.u32, count = ctx.r5.u32, offsets = ctx.r6.u32;
  uint32_t block = vel::memory::Alloc(ctx, base, count * uint32_t(sizeof(PSEnvShapeInstance)) + 4, 16);
  if (block == 0) return false;
  kiln::memory::Store<uint32_t>(base, block, count);
  uint32_t first = block + 4;
  uint32_t cls = pe::ShapeInstanceClass();
  for (uint32_t k = 0; k < count; ++k) Rec<PSEnvShapeInstance>(base, first + 12 * k)->classWord = cls;
  auto* env = Rec<PSCollisionEnv>(base, e);
  env->shapeInstances = first;
  if (!EnvLoadRead(ctx, base, stream, first, count * 12)) return false;
  env = Rec<PSCollisionEnv>(base, e);
  uint32_t shapes = env->shapeBlock, materials = env->materials, materialCount = env->materialCount;
  for (uint32_t k = 0; k < count; ++k) {
    auto* s = Rec<PSEnvShapeInstance>(base, first + 12 * k);
    if (s->shape >= count || s->material >= materialCount) {
      KILN_LOG_ERROR(vel, "[collision] environment {:08X}: shape instance {} refers beyond its counts", e, k);
      return false;
    }
  }
  for (uint32_t k = 0; k < count; ++k) {
    auto* s = Rec<PSEnvShapeInstance>(base, first + 12 * k);
    s->material = materials + uint32_t(sizeof(PSColMaterial)) * uint32_t(s->material);
    s->shape = shapes + EnvLoadWord(base, offsets + 4 * uint32_t(s->shape));
  }
  return true;
}
}  // namespace

KILN_GUEST_FUNCTION(vel_PSCollisionEnv_LoadShapeInstances, 0) {
  ctx.r3.u64 = EnvLoadShapeInstancesBody(ctx, base) ? 1 : 0;
}

// (env, stream, count) -> 1, or 0 on an index out of range or no memory.
namespace {
bool EnvLoadBoxesBody(PPCContext& ctx, uint8_t* base) {
  uint32_t e = ctx.r3.u32, stream = ctx.r4.u32, count = ctx.r5.u32;
  auto* env = Rec<PSCollisionEnv>(base, e);
  env->clearedWord = 0;
  if (count == 0) {
    env->boxes = 0;
    return true;
  }
  uint32_t block = vel::memory::Alloc(ctx, base, count * uint32_t(sizeof(PSEnvBox)) + 4, 16);
  if (block == 0) return false;
  kiln::memory::Store<uint32_t>(base, block, count);
  uint32_t first = block + 4, cls = pe::EnvBoxClass();
  for (uint32_t k = 0; k < count; ++k) {
    auto* b = Rec<PSEnvBox>(base, first + 96 * k);
    b->classWord = cls;
    b->shapeInstance = 0;
  }
  env = Rec<PSCollisionEnv>(base, e);
  env->boxes = first;
  if (!EnvLoadRead(ctx, base, stream, first, count * 96)) return false;
  env = Rec<PSCollisionEnv>(base, e);
  uint32_t instances = env->shapeInstances, instanceCount = env->shapeInstanceCount;
  for (uint32_t k = 0; k < count; ++k) {
    if (Rec<PSEnvBox>(base, first + 96 * k)->shapeInstance >= instanceCount) {
      KILN_LOG_ERROR(vel, "[collision] environment {:08X}: box {} refers beyond the shape instances", e, k);
      return false;
    }
  }
  for (uint32_t k = 0; k < count; ++k) {
    auto* b = Rec<PSEnvBox>(base, first + 96 * k);
    b->shapeInstance = instances + 12 * uint32_t(b->shapeInstance);
  }
  return true;
}
}  // namespace

KILN_GUEST_FUNCTION(vel_PSCollisionEnv_LoadBoxes, 0) {
  ctx.r3.u64 = EnvLoadBoxesBody(ctx, base) ? 1 : 0;
}

// (env, node, counter, block): child words of an old tree become addresses.
KILN_GUEST_FUNCTION(vel_PSCollisionEnv_RelocateOldTree, 0) {
  EnvRelocateOld(base, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32);
}

// (env, old node, new node, cursor, old block, new block): the old tree laid
// out again depth first with 52-byte leaves followed by their references.
KILN_GUEST_FUNCTION(vel_PSCollisionEnv_ConvertOldTree, 0) {
  EnvConvertOld(base, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32, ctx.r8.u32);
}

// (env, node): triangle references of a converted old tree become addresses.
KILN_GUEST_FUNCTION(vel_PSCollisionEnv_ResolveLeaves, 0) {
  EnvResolveOld(base, Rec<PSCollisionEnv>(base, ctx.r3.u32), ctx.r4.u32);
}

// (env, node): child offsets, list words and list entries of a current tree
// become addresses.
KILN_GUEST_FUNCTION(vel_PSCollisionEnv_ResolveTree, 0) {
  EnvResolveCurrent(base, Rec<PSCollisionEnv>(base, ctx.r3.u32), ctx.r4.u32);
}

namespace {

// The body of the load; false on a failed check or no memory (the caller
// then releases what was taken).
bool EnvLoadBody(PPCContext& ctx, uint8_t* base, uint32_t e, uint32_t chunk, uint32_t stream, bool& loaded) {
  loaded = false;
  vel::guest::StackFrame frame(ctx, base, 2 * sizeof(LDChunk) + sizeof(EnvLoadHeader) + 16);
  uint32_t sub1 = frame.local(0), sub2 = frame.local(sizeof(LDChunk)), hdr = frame.local(2 * sizeof(LDChunk));
  std::memset(kiln::memory::Translate(base, sub1), 0, 2 * sizeof(LDChunk) + sizeof(EnvLoadHeader));
  auto fail = [&](const char* why) {
    KILN_LOG_ERROR(vel, "[collision] environment {:08X} refused: {}", e, why);
    return false;
  };
  if (Call<uint32_t>(&vel_LDChunk_ReadSub, ctx, base, chunk, sub1, stream) == 0) return fail("no header sub-chunk");
  uint32_t v1 = Rec<LDChunk>(base, sub1)->header.Version();
  uint32_t size1 = Rec<LDChunk>(base, sub1)->header.size;
  uint32_t headerBytes = v1 == pe::kOldVersion ? 24 : 48;
  if (!EnvLoadRead(ctx, base, stream, hdr, headerBytes)) return fail("header cut short");
  auto* h = Rec<EnvLoadHeader>(base, hdr);
  uint32_t n = h->materialCount;
  if (uint64_t(headerBytes) + uint64_t(n) * 8 > size1) return fail("name map beyond its sub-chunk");
  if (n != 0) {
    uint32_t map = vel::memory::Alloc(ctx, base, n * 8, 16);
    if (map == 0) return fail("no memory for the name map");
    auto* env = Rec<PSCollisionEnv>(base, e);
    env->nameMapEntries = map;
    env->nameMapCount = static_cast<uint16_t>(n);
    env->nameMapCount2 = static_cast<uint16_t>(n);
    env->nameMapFlags = env->nameMapFlags | 1u;
    if (!EnvLoadRead(ctx, base, stream, map, n * 8)) return fail("name map cut short");
  } else {
    auto* env = Rec<PSCollisionEnv>(base, e);
    env->nameMapCount = 0;
    env->nameMapCount2 = 0;
    env->nameMapFlags = env->nameMapFlags | 1u;
  }
  if (Call<uint32_t>(&vel_LDChunk_ReadSub, ctx, base, chunk, sub2, stream) == 0) return fail("no data sub-chunk");
  uint32_t size2 = Rec<LDChunk>(base, sub2)->header.size;
  if (size2 == 0) return true;  // empty: the name map stays, no octree
  uint32_t v2 = Rec<LDChunk>(base, sub2)->header.Version();
  h = Rec<EnvLoadHeader>(base, hdr);
  if (v1 == pe::kOldVersion) {
    h->shapeStart = size2;
    h->shapeEnd = size2;
    h->reserved28 = size2;
    h->shapeCount = 0;
    h->count24 = 0;
    h->boxCount = 0;
  }
  const bool old = v2 == pe::kOldVersion;
  uint32_t s = h->sizeTreeAndMaterials, t = h->treeSize, m = h->triangleCount;
  uint32_t shapeCount = h->shapeCount, boxCount = h->boxCount, count24 = h->count24;
  uint32_t shapeStart = h->shapeStart, shapeEnd = h->shapeEnd;
  if (s < t) return fail("tree larger than tree and materials");
  uint32_t materialBytes = s - t;
  if (uint64_t(n) * sizeof(PSColMaterial) > materialBytes) return fail("materials beyond their section");
  if (m != 0 && n == 0) return fail("triangles without materials");
  if (!old && shapeEnd < shapeStart) return fail("shape section ends before it starts");
  if (old && v1 != pe::kOldVersion && shapeCount != 0) return fail("old tree with shape instances");
  uint32_t shapeBytes = old ? 0 : shapeEnd - shapeStart;
  uint64_t total = uint64_t(s) + uint64_t(m) * sizeof(PSEnvTriangle) + shapeBytes +
                   uint64_t(shapeCount) * sizeof(PSEnvShapeInstance) + uint64_t(boxCount) * sizeof(PSEnvBox);
  if (total > size2) return fail("sections beyond the data sub-chunk");
  if (t < sizeof(PSEnvOctreeNode)) return fail("tree section without a root");
  if (uint64_t(shapeCount) * 4 + 16 > EnvScratchRoom(ctx, base)) return fail("shape count beyond the scratch stack");

  // Tree.
  uint32_t tree = vel::memory::Alloc(ctx, base, t, 16, 0);
  if (tree == 0) return fail("no memory for the tree");
  Rec<PSCollisionEnv>(base, e)->octree = tree;
  if (!EnvLoadRead(ctx, base, stream, tree, t)) return fail("tree cut short");
  EnvTreeCheck check(base, tree, t, old, m, boxCount, shapeCount);
  if (!check.Node(0, 1)) return fail(check.reason());
  if (old) {
    uint32_t counter = frame.local(2 * sizeof(LDChunk) + sizeof(EnvLoadHeader));
    kiln::memory::Store<uint32_t>(base, counter, 0);
    Call(&vel_PSCollisionEnv_RelocateOldTree, ctx, base, e, tree, counter, tree);
    uint32_t grown = vel::memory::Alloc(ctx, base, t + EnvLoadWord(base, counter), 16, 0);
    if (grown == 0) return fail("no memory for the converted tree");
    kiln::memory::Store<uint32_t>(base, counter, 0);
    Call(&vel_PSCollisionEnv_ConvertOldTree, ctx, base, e, tree, grown, counter, tree, grown);
    vel::memory::FreeUser(ctx, base, tree);
    Rec<PSCollisionEnv>(base, e)->octree = grown;
  }

  // Materials.
  auto* env = Rec<PSCollisionEnv>(base, e);
  env->materialCount = n;
  if (materialBytes != 0) {
    uint32_t materials = vel::memory::Alloc(ctx, base, materialBytes, 16);
    if (materials == 0) return fail("no memory for the materials");
    Rec<PSCollisionEnv>(base, e)->materials = materials;
    if (!EnvLoadRead(ctx, base, stream, materials, materialBytes)) return fail("materials cut short");
  }
  if (Call<uint32_t>(&vel_PSCollisionEnv_LoadTriangles, ctx, base, e, stream, m) == 0) return fail("triangles");

  // Shapes, shape instances, boxes.
  {
    vel::text::ScratchBlock offsets(ctx, base, vel::memory::Round16(shapeCount * 4));
    if (!old && (shapeBytes != 0 || shapeCount != 0)) {
      if (Call<uint32_t>(&vel_PSCollisionEnv_LoadShapes, ctx, base, e, stream, shapeCount, shapeBytes,
                         offsets.address()) == 0) {
        return fail("shapes");
      }
    }
    env = Rec<PSCollisionEnv>(base, e);
    env->shapeInstanceCount = shapeCount;
    env->headerCount = count24;
    if (shapeCount != 0) {
      if (Call<uint32_t>(&vel_PSCollisionEnv_LoadShapeInstances, ctx, base, e, stream, shapeCount,
                         offsets.address()) == 0) {
        return fail("shape instances");
      }
    } else {
      env->shapeInstances = 0;
    }
    if (Call<uint32_t>(&vel_PSCollisionEnv_LoadBoxes, ctx, base, e, stream, boxCount) == 0) return fail("boxes");
  }

  // Stored indices become addresses.
  env = Rec<PSCollisionEnv>(base, e);
  if (old) {
    Call(&vel_PSCollisionEnv_ResolveLeaves, ctx, base, e, uint32_t(env->octree));
  } else {
    Call(&vel_PSCollisionEnv_ResolveTree, ctx, base, e, uint32_t(env->octree));
  }
  env = Rec<PSCollisionEnv>(base, e);
  for (uint32_t k = 0; k < n; ++k) {
    Rec<PSColMaterial>(base, env->materials + uint32_t(sizeof(PSColMaterial)) * k)->owner = e;
  }
  loaded = true;
  return true;
}

}  // namespace

// (env, environment chunk, stream) -> 1 when loaded; 0 for an empty data
// sub-chunk (the name map loaded, no octree) or refused data (nothing kept).
KILN_GUEST_FUNCTION(vel_PSCollisionEnv_Load, 0) {
  uint32_t e = ctx.r3.u32, chunk = ctx.r4.u32, stream = ctx.r5.u32;
  bool loaded = false;
  if (!EnvLoadBody(ctx, base, e, chunk, stream, loaded)) {
    pe::ReleaseData(ctx, base, e);
    pe::ReleaseNameMap(ctx, base, e);
    pe::ClearData(base, e);
  }
  ctx.r3.u64 = loaded ? 1 : 0;
}
