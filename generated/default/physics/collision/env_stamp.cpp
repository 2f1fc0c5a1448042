// The environment's query stamp shared by the stamped queries (gathers,
// nearest-point search, view gather).
#include "base/record.h"
#include "physics/collision/env_records.h"
#include "physics/collision/env_support.h"

using vel::base::Rec;

namespace vel::physics::env {

uint32_t NextQueryStamp(uint8_t* base, uint32_t e) {
  auto* env = Rec<PSCollisionEnv>(base, e);
  uint32_t stamp = uint32_t(env->queryStamp) + 1;
  if ((stamp & 0xFFFFu) == 0) {
    uint32_t blocks = env->triangleBlockCount, table = env->triangleBlocks, left = env->triangleCount;
    for (uint32_t b = 0; b < blocks && table != 0; ++b) {
      uint32_t block = kiln::memory::Load<uint32_t>(base, table + 4 * b);
      uint32_t n = left < kTrianglesPerBlock ? left : kTrianglesPerBlock;
      for (uint32_t k = 0; k < n; ++k) {
        uint32_t t = block + k * uint32_t(sizeof(PSEnvTriangle));
        StoreTriangleWord(base, t, LoadTriangleWord(base, t) & 0xFFu);
      }
      left -= n;
    }
    ++stamp;
  }
  env->queryStamp = stamp;
  return stamp & 0xFFFFu;
}

}  // namespace vel::physics::env
