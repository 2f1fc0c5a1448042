// The query and hit records that the physics queries share with the
// collision environment's walks: the ray and sphere sweep record, its hit
// record, and the flat arc sector of the nearest-point searches.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vel/be.h"

// A ray (radius 0) or swept sphere from start to start + displacement.
struct PSQuery {
  vel::be<float> start[3];         // +0
  vel::be<float> displacement[3];  // +12
  vel::be<float> radius;           // +24
  vel::be<uint32_t> bodyMask;      // +28: bodies are tested only when not 0
  vel::be<uint32_t> bodyExclusion;  // +32
  vel::be<uint32_t> ignoredObject;  // +36: handle of a game object whose bodies are ignored
  vel::be<uint32_t> collisionMask;  // +40: environment mask (material collision flags)
  vel::be<uint32_t> exclusionMask;  // +44
  vel::be<uint32_t> flags;          // +48: PSQueryFlag
  vel::be<uint32_t> bodyExclusion2;  // +52
  vel::be<uint32_t> sphereTransform;  // +56
  vel::be<uint32_t> eventWordB;     // +60: copied into hit events
  vel::be<uint32_t> targetHandle;   // +64: event receiver
  vel::be<uint32_t> eventWordA;     // +68
};
static_assert(offsetof(PSQuery, displacement) == 12);
static_assert(offsetof(PSQuery, radius) == 24);
static_assert(offsetof(PSQuery, collisionMask) == 40);
static_assert(offsetof(PSQuery, exclusionMask) == 44);
static_assert(offsetof(PSQuery, flags) == 48);
static_assert(offsetof(PSQuery, eventWordB) == 60);
static_assert(offsetof(PSQuery, targetHandle) == 64);
static_assert(offsetof(PSQuery, eventWordA) == 68);
static_assert(sizeof(PSQuery) == 72);

struct PSQueryResult {
  vel::be<float> point[3];             // +0
  vel::be<float> normal[3];            // +12
  vel::be<uint32_t> bodyHandle;        // +24: H0, 0xFFFFFFFF for no body
  vel::be<uint32_t> triangleWord;      // +28: index within a primitive cache, or -1
  vel::be<uint32_t> materialFlags;     // +32: collision flags of the hit material
  vel::be<uint32_t> materialIndex;     // +36
  vel::be<uint32_t> environmentId;     // +40
  vel::be<float> fraction;             // +44: H1, the hit fraction
};
static_assert(offsetof(PSQueryResult, bodyHandle) == 24);
static_assert(offsetof(PSQueryResult, materialIndex) == 36);
static_assert(offsetof(PSQueryResult, environmentId) == 40);
static_assert(offsetof(PSQueryResult, fraction) == 44);
static_assert(sizeof(PSQueryResult) == 48);

// The sweep and hit records under the environment's names.
using PSEnvSweep = PSQuery;
using PSEnvHit = PSQueryResult;

// The flat sector (apex, two corners, thickness) of the arc and
// nearest-point searches: the query point with its search radius and the
// region bounded by three planes (n . p + d <= 0 inside), the supporting
// plane and the two side planes of the sector.
struct PSArcSector {
  vel::be<float> apex[3];         // +0x00: the query point
  vel::be<float> corner1[3];      // +0x0C: boundary point B
  vel::be<float> corner2[3];      // +0x18: boundary point C
  vel::be<float> radius;          // +0x24: search radius
  vel::be<uint32_t> categoryMask;  // +0x28
  vel::be<float> normal[3];       // +0x2C: plane A, the supporting plane
  vel::be<float> distance;        // +0x38
  vel::be<float> absNormal[3];    // +0x3C
  vel::be<float> side1[3];        // +0x48: plane B, edge apex-corner1
  vel::be<float> d1;              // +0x54
  vel::be<float> side2[3];        // +0x58: plane C, edge apex-corner2
  vel::be<float> d2;              // +0x64
  vel::be<float> absSide1[3];     // +0x68
  vel::be<float> absSide2[3];     // +0x74
  vel::be<uint32_t> exclusionMask;  // +0x80
  vel::be<float> slopeBandLow;    // +0x84: faces whose normal y lies strictly between the two are skipped
  vel::be<float> slopeBandHigh;   // +0x88
  vel::be<uint32_t> objectTest;   // +0x8C: body-test masks from here
  vel::be<uint32_t> word90;       // +0x90
  vel::be<uint32_t> word94;       // +0x94
};
static_assert(offsetof(PSArcSector, normal) == 0x2C);
static_assert(offsetof(PSArcSector, side1) == 0x48);
static_assert(offsetof(PSArcSector, side2) == 0x58);
static_assert(offsetof(PSArcSector, absSide2) == 0x74);
static_assert(offsetof(PSArcSector, objectTest) == 0x8C);
static_assert(sizeof(PSArcSector) == 152);
using PSEnvNearestQuery = PSArcSector;

namespace vel::physics::query {
inline constexpr uint32_t kFlagFirstHit = 0x40;
inline constexpr uint32_t kFlagPushOut = 0x80;
inline constexpr uint32_t kFlagSurfacePoint = 0x200;
inline constexpr uint32_t kFlagEvents = 0x1000;
}  // namespace vel::physics::query

// The query sphere of the shapes' CollideSphere, and the contact it fills.
struct PSSphereQuery {
  vel::be<uint32_t> word0;
  vel::be<uint32_t> size;      // +4
  vel::be<uint32_t> target;    // +8
  vel::be<float> centre[3];    // +12
  vel::be<float> radius;       // +24
  vel::be<uint32_t> flags;     // +28: bit 0x100 the caller wants the contact
};
static_assert(offsetof(PSSphereQuery, centre) == 12);
static_assert(offsetof(PSSphereQuery, radius) == 24);
static_assert(offsetof(PSSphereQuery, flags) == 28);

struct PSSphereContact {
  vel::be<uint32_t> word0, word4;
  vel::be<float> position[3];  // +8: the query centre just touching the shape
  vel::be<float> normal[3];    // +20: from the shape towards the query centre
};
static_assert(offsetof(PSSphereContact, position) == 8);
static_assert(offsetof(PSSphereContact, normal) == 20);

namespace vel::physics::query {
inline constexpr uint32_t kSphereWantsContact = 0x100;
}  // namespace vel::physics::query
