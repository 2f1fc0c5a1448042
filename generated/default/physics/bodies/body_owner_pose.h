// The body's pose towards its game object (interpolation into the owner,
// bone tracking, rebuilding the transform, placing from the owner).
#pragma once

#include <cstdint>

#include "kiln/guest_function.h"

namespace vel::physics::body {

// Game-object words these operations read and write.
inline constexpr uint32_t kOwnerWorldMatrix = 32;   // 4x4: rows X, Y, Z, translation (+80)
inline constexpr uint32_t kOwnerLocalMatrix = 96;   // written before the owner rebuilds its world matrix
inline constexpr uint32_t kOwnerFirstChild = 224;   // children linked through +232
inline constexpr uint32_t kOwnerNextChild = 232;
inline constexpr uint32_t kOwnerObject3d = 24;      // a child's 3D-object record
inline constexpr uint32_t kOwnerPhysicsWord = 236;  // non-zero: not driven by its body
inline constexpr uint32_t kOwnerScale = 252;        // Z, Y, X row scale factors (+252, +256, +260)
inline constexpr uint32_t kOwnerSkeleton = 340;     // record whose +40 is the 144-byte bone array

// Neighbours reached by guest address until they are built.
inline constexpr uint32_t kSlerp = 0x82191168u;        // vel_BUQuaternion_Slerp (first, out, second; f1 t)
inline constexpr uint32_t kInvertRigid = 0x821A6430u;  // vel_BUMatrix_InvertRigid (source, out)

}  // namespace vel::physics::body

KILN_GUEST_DECLARE(vel_PSBody_Interpolate);
KILN_GUEST_DECLARE(vel_PSBody_TrackAttachBone);
KILN_GUEST_DECLARE(vel_PSBody_RebuildTransform);
KILN_GUEST_DECLARE(vel_PSBody_PlaceAtOwner);
KILN_GUEST_DECLARE(vel_PSBody_SetOrientationFromOwner);
