// The bounding-volume tree's node record: inner nodes from the shared 48-byte
// pool enclose their two children; a leaf has second child 0 and carries the
// entry it stands for.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

struct PSBVNode {
  vel::be<uint32_t> parent;     // +0: 0 for the root
  vel::be<uint32_t> child0;     // +4: inner nodes only
  vel::be<uint32_t> child1;     // +8: 0 marks a leaf
  vel::be<float> boxMin[3];     // +12
  vel::be<float> boxMax[3];     // +24
  vel::be<uint32_t> user;       // +36: a leaf's entry; 0 in inner nodes
};
static_assert(sizeof(PSBVNode) == 40);
static_assert(offsetof(PSBVNode, child0) == 4);
static_assert(offsetof(PSBVNode, child1) == 8);
static_assert(offsetof(PSBVNode, boxMin) == 12);
static_assert(offsetof(PSBVNode, boxMax) == 24);
static_assert(offsetof(PSBVNode, user) == 36);

namespace vel::physics::bvtree {
// Box union of the navigation-mesh subsystem: (box a, box b, out), per axis
// the smaller minimum and the larger maximum.
inline constexpr uint32_t kBoxUnion = 0x82224F60u;
}  // namespace vel::physics::bvtree

KILN_GUEST_DECLARE(vel_PSBVTree_InsertLeaf);  // (root word address, leaf)
KILN_GUEST_DECLARE(vel_PSBVTree_QueryBox);    // (root word address, box 6 x f32, visitor)
