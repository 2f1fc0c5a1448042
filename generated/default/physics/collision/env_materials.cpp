// Collision materials at run time: switching a material off or on and
// changing its collision categories, with the record of what changed that
// the next world step hands to every body.
#include "base/record.h"
#include "physics/collision/env_records.h"
#include "vel/mem.h"

using vel::base::Rec;
namespace pe = vel::physics::env;

namespace {

// The physics world's material change word and mask; the main thread
// changes them too, so bits are added atomically.
constexpr uint32_t kMaterialChangeWord = 0x824A18C4u;
constexpr uint32_t kMaterialChangeMask = 0x824A18C8u;

void MaterialAtomicOr(uint8_t* base, uint32_t address, uint32_t bits) {
  auto* word = reinterpret_cast<uint32_t*>(kiln::memory::Translate(base, address));
  uint32_t expected = __builtin_bswap32(__atomic_load_n(word, __ATOMIC_RELAXED));
  while (!vel::mem::CompareExchange32(base, address, expected, expected | bits)) {
  }
}

PSColMaterial* MaterialAt(uint8_t* base, uint32_t env, uint32_t index) {
  auto* e = Rec<PSCollisionEnv>(base, env);
  if (index >= uint32_t(e->materialCount)) return nullptr;
  return Rec<PSColMaterial>(base, e->materials + index * uint32_t(sizeof(PSColMaterial)));
}

}  // namespace

// (env, material index, new flags): only a change of the disabled bit is
// stored, marked changed, and recorded for the next world step.
KILN_GUEST_FUNCTION(vel_PSColMaterial_SetFlags, 0) {
  PSColMaterial* m = MaterialAt(base, ctx.r3.u32, ctx.r4.u32);
  uint32_t next = ctx.r5.u32;
  if (m == nullptr) return;
  uint32_t old = m->flags;
  if (old == next) return;
  bool was = (old & pe::kMaterialDisabled) != 0, now = (next & pe::kMaterialDisabled) != 0;
  if (!was && now) {
    m->flags = next | pe::kMaterialChanged;
    MaterialAtomicOr(base, kMaterialChangeWord, pe::kChangeRemoved);
    MaterialAtomicOr(base, kMaterialChangeMask, m->collisionFlags);
  } else if (was && !now) {
    m->flags = next | pe::kMaterialChanged;
    MaterialAtomicOr(base, kMaterialChangeWord, pe::kChangeRestored);
  }
}

// (env, material index, new collision flags).
KILN_GUEST_FUNCTION(vel_PSColMaterial_SetCollisionFlags, 0) {
  PSColMaterial* m = MaterialAt(base, ctx.r3.u32, ctx.r4.u32);
  uint32_t next = ctx.r5.u32;
  if (m == nullptr) return;
  uint32_t old = m->collisionFlags;
  if (old == next) return;
  if (old == 0) {
    MaterialAtomicOr(base, kMaterialChangeWord, pe::kChangeFirstCategories | pe::kChangeRemoved);
    MaterialAtomicOr(base, kMaterialChangeMask, next);
  } else if (next > old) {
    MaterialAtomicOr(base, kMaterialChangeWord, pe::kChangeRemoved);
    MaterialAtomicOr(base, kMaterialChangeMask, next - old);
  } else {
    MaterialAtomicOr(base, kMaterialChangeWord, pe::kChangeRestored);
  }
  m->flags = uint32_t(m->flags) | pe::kMaterialChanged;
  m->collisionFlags = next;
}
