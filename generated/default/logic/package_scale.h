// The package time scale of game objects, looked up once for each run of
// objects of one package.
#pragma once

#include <cstdint>

#include "base/record.h"
#include "logic/logic.h"
#include "logic/messages.h"
#include "math/constants.h"

namespace vel::logic {

struct PackageScale {
  uint32_t index = 0xFFFFFFFFu;
  float scale = 1.0f;
  // An index below 4096 with a loaded package gives its scale (+0x1D8), any
  // other the image's one.
  float Of(uint8_t* base, uint32_t object) {
    uint32_t p = vel::base::Rec<GOGameObj>(base, object)->package;
    if (p == index) return scale;
    index = p;
    uint32_t package = p < 4096 ? vel::base::Load32(base, kPackageTableWord + 4 * p) : 0;
    scale = package != 0 ? kiln::memory::Load<float>(base, package + 0x1D8)
                         : vel::math::k::F(base, vel::math::k::kOneA);
    return scale;
  }
};

}  // namespace vel::logic
