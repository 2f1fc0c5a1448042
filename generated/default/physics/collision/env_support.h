// Helpers the environment's loader, release and queries share.
#pragma once

#include <cstdint>

#include "kiln/memory.h"
#include "kiln/ppc_context.h"

namespace vel::physics::env {
// The class words of shape instances and boxes: the guest address of the
// class's one operation, its deleting destructor.
uint32_t ShapeInstanceClass();
uint32_t EnvBoxClass();
// Frees the octree, materials, triangles, shapes, boxes and shape instances
// (each pointer that is 0 is skipped).
void ReleaseData(PPCContext& ctx, uint8_t* base, uint32_t env);
// Frees the name map's entries when the map owns them.
void ReleaseNameMap(PPCContext& ctx, uint8_t* base, uint32_t env);
// Leaves the record without data: every pointer and count of the loaded data
// 0 (link, id, lock, stamp and world leaf kept).
void ClearData(uint8_t* base, uint32_t env);
}  // namespace vel::physics::env

namespace vel::physics::env {
// Advances the environment's query stamp and answers its low 16 bits, the
// mark of one stamped query. The caller holds the environment's lock. When
// the low half wraps to 0, every triangle's stamp bits are cleared first and
// the value 0 (the mark of a triangle never reported) is skipped, so no
// triangle is taken for reported by a stamp of an earlier round.
uint32_t NextQueryStamp(uint8_t* base, uint32_t env);
// A triangle's flags word (flag byte and stamp). Stamped queries rewrite it
// under the environment's lock while other threads read the flag byte
// without it, so both sides access the word atomically (relaxed).
inline uint32_t LoadTriangleWord(uint8_t* base, uint32_t triangle) {
  auto* w = reinterpret_cast<uint32_t*>(kiln::memory::Translate(base, triangle + 0x68));
  return __builtin_bswap32(__atomic_load_n(w, __ATOMIC_RELAXED));
}
inline void StoreTriangleWord(uint8_t* base, uint32_t triangle, uint32_t value) {
  auto* w = reinterpret_cast<uint32_t*>(kiln::memory::Translate(base, triangle + 0x68));
  __atomic_store_n(w, __builtin_bswap32(value), __ATOMIC_RELAXED);
}
// Whether a triangle's flags word carries the stamp `s`, and marking it.
inline bool TriangleStamped(uint32_t word, uint32_t s) { return (word >> 8) == s; }
inline uint32_t TriangleMarked(uint32_t word, uint32_t s) { return (s << 8) | (word & 0xFFu); }
}  // namespace vel::physics::env
