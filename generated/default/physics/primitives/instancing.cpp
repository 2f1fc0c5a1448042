// vel_PSObject_InstanciatePrimitives: primitives and their shapes from the
// packed descriptors. One primitive comes from the pools; several are built
// one after another in a 32 KB scratch block and moved into one heap block.
// Descriptors are outside input: a packed object that would not fit the
// scratch block, or a pool that gives nothing, leaves the set empty, and the
// descriptor bytes are counted either way so the caller's cursor stays right.
#include <cmath>
#include <cstring>
#include <optional>

#include "base/record.h"
#include "base/thread_data.h"
#include "d3dx/d3dx_transforms.h"
#include "kiln/guest_memory.h"
#include "kiln/logging.h"
#include "math/constants.h"
#include "memory/memory_manager.h"
#include "physics/bodies/body.h"
#include "physics/pair_collision/primitive.h"
#include "physics/primitives/instancing.h"
#include "physics/primitives/primitive_set.h"
#include "physics/primitives/shape_construction.h"
#include "text/text_support.h"
#include "vel/guest_call.h"

using vel::base::Rec;
using vel::physics::PSColPrim;
namespace pi = vel::physics::instancing;
namespace ps = vel::physics::shapes;
namespace mk = vel::math::k;

namespace {

uint32_t InstWord(uint8_t* base, uint32_t a) { return kiln::memory::Load<uint32_t>(base, a); }
uint16_t InstHalf(uint8_t* base, uint32_t a) { return kiln::memory::Load<uint16_t>(base, a); }

// Bytes of a mesh block's arrays (after its 72-byte header).
uint32_t InstMeshArrays(uint8_t* base, uint32_t block) {
  return 24u * InstHalf(base, block) + 20u * InstHalf(base, block + 2) + 20u * InstHalf(base, block + 4) +
         6u * InstHalf(base, block + 6);
}

// Bytes of a descriptor's shape data.
uint32_t InstShapeData(uint8_t* base, uint32_t type, uint32_t data) {
  switch (type) {
    case 0: return 4;
    case 1: return 8;
    case 2: return 12;
    case 3: return pi::kMeshHeader + InstMeshArrays(base, data);
    default: return 0;
  }
}

uint32_t InstHeadBytes(uint8_t* base, uint32_t desc) {
  const uint32_t flags = InstWord(base, desc + 96);
  return pi::kDescFixed + ((flags & pi::kDescMass) ? pi::kMassBlock : 0) + ((flags & pi::kDescKey) ? pi::kKeyWord : 0);
}

uint32_t InstShapeRecord(uint32_t type) { return type < 6 ? ps::kShapeRecordSize[type] : 0; }

// Constructs a shape of the type at `shape` and applies the descriptor's data.
void InstBuildShape(PPCContext& ctx, uint8_t* base, uint32_t type, uint32_t shape, uint32_t data) {
  auto f = [&](uint32_t off) { return kiln::memory::Load<float>(base, data + off); };
  auto put = [&](uint32_t off, float v) { kiln::memory::Store<float>(base, shape + off, v); };
  switch (type) {
    case 0:
      vel::guest::CallAt(pi::kSphereConstruct, ctx, base, shape);
      put(72, f(0));
      put(76, f(0));
      break;
    case 1:
      vel::guest::Call(&vel_PSShapeType1_Construct, ctx, base, shape);
      put(72, f(0) + f(4));
      put(76, f(0));
      put(80, f(0));
      put(100, f(0));
      put(84, f(4));
      put(104, f(4));
      break;
    case 2:
      vel::guest::Call(&vel_PSShapeBox_SetExtents, ctx, base, shape, data);
      break;
    case 3: {
      vel::guest::Call(&vel_PSShapeMesh_Construct, ctx, base, shape);
      const uint32_t c0 = InstHalf(base, data), c1 = InstHalf(base, data + 2), c2 = InstHalf(base, data + 4);
      const uint32_t arrays = data + pi::kMeshHeader;
      const uint32_t slots[5] = {arrays, arrays + 12 * c0, arrays + 24 * c0, arrays + 24 * c0 + 20 * c1,
                                 arrays + 24 * c0 + 20 * c1 + 20 * c2};
      for (uint32_t i = 0; i < 5; ++i) kiln::memory::Store<uint32_t>(base, data + 52 + 4 * i, slots[i]);
      kiln::memory::Store<uint32_t>(base, shape + 80, data);
      kiln::memory::Store<uint32_t>(base, shape + 164, InstMeshArrays(base, data));
      const float x = f(32), y = f(36), z = f(40);
      put(72, std::sqrt((x * x + y * y) + z * z));
      put(76, mk::F(base, ps::kMinExtent));
      break;
    }
    case 5:
      vel::guest::Call(&vel_PSShapeType5_Construct, ctx, base, shape);
      break;
    default:
      break;
  }
}

// The set left empty (nothing built); the bytes are still consumed.
void InstEmpty(PSObjectDesc* set) {
  set->primitives = 0;
  set->packedBlock = 0;
  set->primitiveCount = 0;
  set->packedSize = 0;
}

}  // namespace

// (set, n, descriptors, bone slots, bone slot count, owner or 0, slot output
// or 0, key map or 0) -> bytes of descriptor data consumed
KILN_GUEST_FUNCTION(vel_PSObject_InstanciatePrimitives, 0x821D2B38) {
  const uint32_t setAt = ctx.r3.u32, n = ctx.r4.u32, descs = ctx.r5.u32, boneSlots = ctx.r6.u32;
  const uint16_t boneSlotCount = uint16_t(ctx.r7.u32);
  const uint32_t owner = ctx.r8.u32, slotOut = ctx.r9.u32, keyMap = ctx.r10.u32;
  auto* set = Rec<PSObjectDesc>(base, setAt);
  vel::guest::Call(&vel_MMMemoryMgr_PushHeapTag, ctx, base, 0u);
  set->descFlags = set->descFlags & ~1u;
  set->boneSlots = boneSlots;
  set->boneSlotCount = boneSlotCount;
  set->boneSlotCount2 = boneSlotCount;
  set->packedSize = 0;

  // The descriptors' sizes first: the bytes they take and the room the
  // packed primitives and shapes need.
  uint32_t used = 0, packedNeed = 236 * n;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t desc = descs + used, type = InstWord(base, desc);
    const uint32_t head = InstHeadBytes(base, desc);
    used += head + InstShapeData(base, type, desc + head);
    packedNeed += InstShapeRecord(type);
  }
  const bool packed = n >= 2;
  if (packed && packedNeed > pi::kScratchBlock) {
    KILN_LOG_ERROR(vel, "[physics] {} primitives need {} bytes, more than the {}-byte instancing block; object left empty", n,
                  packedNeed, pi::kScratchBlock);
    InstEmpty(set);
    vel::guest::Call(&vel_MMMemoryMgr_PopHeapTag, ctx, base);
    ctx.r3.u64 = used;
    return;
  }

  std::optional<vel::text::ScratchBlock> first, block, third;
  if (packed) {
    first.emplace(ctx, base, (n * 4 + 15) & ~15u);
    block.emplace(ctx, base, pi::kScratchBlock);
    third.emplace(ctx, base, (n * 4 + 15) & ~15u);
    set->packedSize = 236 * n;
  }
  const uint32_t scratch = packed ? block->address() : 0;
  bool refused = false;
  uint32_t cursor = 0;
  for (uint32_t i = 0; i < n && !refused; ++i) {
    const uint32_t desc = descs + cursor, type = InstWord(base, desc), flags = InstWord(base, desc + 96);
    const uint32_t head = InstHeadBytes(base, desc), data = desc + head;
    const int32_t boneIndex = int32_t(InstWord(base, desc + 4));
    uint32_t bone = pi::kIdentityBone, index = 255;
    if (owner != 0 && boneIndex != -1) {
      bone = InstWord(base, InstWord(base, owner + 340) + 40) + 144 * uint32_t(boneIndex);
      index = uint32_t(boneIndex);
    }
    // The slot output only for entries the bone-slot table has.
    if (slotOut != 0 && i < boneSlotCount) {
      const uint32_t slot = InstWord(base, boneSlots + 8 * i + 4);
      kiln::memory::Store<uint32_t>(base, slotOut + 4 * slot, index);
    }
    uint32_t prim = 0;
    if (packed) {
      prim = scratch + 236 * i;
    } else {
      prim = vel::guest::CallAt<uint32_t>(pi::kPrimitiveTake, ctx, base);
      if (prim == 0) {
        refused = true;
        break;
      }
    }
    vel::guest::CallAt(pi::kPrimitiveConstruct, ctx, base, prim, bone);
    auto* p = Rec<PSColPrim>(base, prim);
    p->boneIndex = index;
    if ((flags & pi::kDescKey) != 0 && keyMap != 0) {
      const uint32_t key = InstWord(base, desc + head - pi::kKeyWord);
      if (key != 0xFFFFFFFFu) p->keyIndex = int32_t(vel::guest::CallAt<uint32_t>(pi::kCrcMapFind, ctx, base, keyMap + 52, key));
    }
    p->collisionFlagsObj = InstWord(base, desc + 76);
    p->collisionFlagsEnv = InstWord(base, desc + 80);
    p->disableCollisionFlags = InstWord(base, desc + 92);
    p->noCRFlagsObj = InstWord(base, desc + 84);
    p->noCRFlagsEnv = InstWord(base, desc + 88);
    uint32_t shape = 0;
    if (InstShapeRecord(type) != 0) {
      if (packed) {
        shape = scratch + set->packedSize;
        set->packedSize = set->packedSize + InstShapeRecord(type);
      } else {
        shape = vel::guest::CallAt<uint32_t>(pi::kShapeCreate[type], ctx, base);  // 0: the pool gave nothing
      }
      if (shape != 0) InstBuildShape(ctx, base, type, shape, data);
    }
    p->shape = shape;
    const uint32_t zero = mk::Word(base, mk::kZeroA);
    if ((flags & pi::kDescMass) != 0) {
      p->massWeight = InstWord(base, desc + 100);
      kiln::memory::Store<uint32_t>(base, prim + 40, InstWord(base, desc + 100));
      for (uint32_t k = 0; k < 3; ++k) kiln::memory::Store<uint32_t>(base, prim + 108 + 4 * k, InstWord(base, desc + 104 + 4 * k));
    } else {
      p->massWeight = zero;
      kiln::memory::Store<uint32_t>(base, prim + 40, zero);
    }
    std::memcpy(kiln::memory::Translate(base, prim + 44), kiln::memory::Translate(base, desc + 8), 64);
    vel::guest::Call(&xdk::D3DXVec3TransformNormal, ctx, base, prim + 120, prim + 108, prim + 44);
    p->flags = InstWord(base, desc + 72);
    if (!packed) set->primitives = prim;
    cursor += head + InstShapeData(base, type, data);
  }

  if (refused) {
    InstEmpty(set);
  } else {
    set->primitiveCount = n;
    if (packed) {
      const uint32_t bytes = set->packedSize;
      const uint32_t heapBlock = vel::memory::Alloc(ctx, base, bytes);
      set->packedBlock = heapBlock;
      if (heapBlock == 0) {
        InstEmpty(set);
      } else {
        std::memcpy(kiln::memory::Translate(base, heapBlock), kiln::memory::Translate(base, scratch), bytes);
        set->primitives = heapBlock;
        for (uint32_t i = 0; i < n; ++i) {
          auto* p = Rec<PSColPrim>(base, heapBlock + 236 * i);
          if (p->shape != 0) p->shape = p->shape - scratch + heapBlock;
          p->worldMatrixPtr = heapBlock + 236 * i + 136;
        }
      }
    }
  }
  third.reset();
  block.reset();
  first.reset();
  vel::guest::Call(&vel_PSObjectDesc_UpdateActiveMask, ctx, base, setAt);
  vel::guest::Call(&vel_MMMemoryMgr_PopHeapTag, ctx, base);
  ctx.r3.u64 = used;
}
