// Small helpers the rigid-body operations share.
#include "base/record.h"
#include "kiln/guest_memory.h"
#include "physics/bodies/body_ops.h"

namespace vel::physics::body {

bool OwnerDrives(uint8_t* base, const PSBody* b) {
  uint32_t owner = b->owner;
  return owner != 0 && kiln::memory::Load<uint32_t>(base, owner + kOwnerDrivesWord) != 0;
}

void MulColumn(const vel::be<float> (&m)[9], const float (&v)[3], float (&out)[3]) {
  for (int r = 0; r < 3; ++r) {
    out[r] = (float(m[3 * r]) * v[0] + float(m[3 * r + 1]) * v[1]) + float(m[3 * r + 2]) * v[2];
  }
}

}  // namespace vel::physics::body
