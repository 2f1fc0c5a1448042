// The engine's two random tables: a shuffled permutation of 0..255 and 256
// floats from the C runtime's generator.
#include <cmath>

#include "base/record.h"
#include "base_routines/base_routines.h"
#include "math/constants.h"
#include "memory/memory_manager.h"
#include "stream/bu_stream.h"
#include "vel/guest_call.h"
#include "xdk/xdk.h"

using vel::base::Load32;
using vel::base::Store32;
using vel::guest::Call;
using namespace vel::base_routines;

KILN_IMAGE_ZERO("random tables", kRandomPermutation, 8);
KILN_IMAGE_F32_BITS("random scale (1/32767)", kRandomScale, 0x38000100);

KILN_GUEST_FUNCTION(vel_BURandom_InitTables, 0x8230B198) {
  uint32_t permutation = vel::guest::CallAt<uint32_t>(vel::stream::kAllocSaveGameData, ctx, base, 1024u);
  Store32(base, kRandomPermutation, permutation);
  uint32_t floats = vel::guest::CallAt<uint32_t>(vel::stream::kAllocSaveGameData, ctx, base, 1024u);
  Store32(base, kRandomFloats, floats);
  float s = vel::math::k::F(base, kRandomScale);
  double a = vel::math::k::F(base, vel::math::k::kTwo), b = vel::math::k::F(base, vel::math::k::kOne);
  for (uint32_t i = 0; i < 256; ++i) {
    Store32(base, permutation + 4 * i, i);
    float r = float(Call<int32_t>(&xdk::rand, ctx, base)) * s;
    kiln::memory::Store<float>(base, floats + 4 * i, float(std::fma(double(r), a, -b)));
  }
  for (uint32_t i = 0; i < 256; ++i) {
    float r = float(Call<int32_t>(&xdk::rand, ctx, base)) * s;
    uint32_t j = 255u * uint32_t(int32_t(r));
    uint32_t pi = Load32(base, permutation + 4 * i), pj = Load32(base, permutation + 4 * j);
    Store32(base, permutation + 4 * i, pj);
    Store32(base, permutation + 4 * j, pi);
  }
}

KILN_GUEST_FUNCTION(vel_BURandom_FreeTables, 0x8230B140) {
  Call(&vel_MMMemoryMgr_FreeArray, ctx, base, Load32(base, kRandomPermutation));
  Call(&vel_MMMemoryMgr_FreeArray, ctx, base, Load32(base, kRandomFloats));
  Store32(base, kRandomPermutation, 0);
  Store32(base, kRandomFloats, 0);
}
