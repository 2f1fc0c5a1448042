// Tolerances and factors of the collision routines that the game image keeps
// in its constant pool under roles only; the values chosen here keep the
// routines' stated behaviour. Words of the pool that other subsystems read too
// are declared once in math/constants.h.
#pragma once

namespace vel::physics::k {
// Manifold creation: the contact threshold is the bodies' bound radius times
// this factor ...
inline constexpr float kThresholdFactor = 0.5f;
// ... capped at this value.
inline constexpr float kThresholdCap = 0.25f;
}  // namespace vel::physics::k

namespace vel::physics::k {
// Combined friction is clamped to [kFrictionMin, kFrictionMax].
inline constexpr float kFrictionMin = 0.0f;
inline constexpr float kFrictionMax = 1.0f;
// Refresh drops a point that slid sideways by more than threshold² × this.
inline constexpr float kDriftFactor = 1.0f;
}  // namespace vel::physics::k

namespace vel::physics::k {
// Point acquisition of the environment manifolds: matching distance is this
// factor times the contact threshold ...
inline constexpr float kMatchRadiusFactor = 1.0f;
// ... for normals whose dot product is at least this;
inline constexpr float kNormalAgreement = 0.9f;
// a matched point is refreshed while the new separation is at most its own
// plus this slack (also the least squared direction length of the capsule
// support point);
inline constexpr float kRefreshSlack = 0.01f;
// candidates within this factor times the threshold of the deepest are deep;
inline constexpr float kDepthBandFactor = 0.5f;
// least squared segment length for the segment test;
inline constexpr float kSegmentThreshold = 1.0e-6f;
// a very low start of maximum searches (also the convex hull support search).
// Also the start of insertion's replacement search, below every area
// measure, so all-zero measures choose slot 0.
inline constexpr float kVeryLow = -3.0e38f;
}  // namespace vel::physics::k

namespace vel::physics::k {
// Solid sphere inertia: I0 = M r² k.
inline constexpr float kSphereInertia = 0.4f;
// Sphere pairs: centres closer than this are coincident (fallback normal).
inline constexpr float kSphereCoincidence = 1.0e-6f;
// Sphere/box: a centre this close to the box counts as inside it.
inline constexpr float kBoxCoincidence = 1.0e-6f;
// Sphere/capsule on the axis: below this segment parameter the start end is taken.
inline constexpr float kEndSelection = 0.5f;
}  // namespace vel::physics::k

namespace vel::physics::k {
// Solid box inertia: I = M k (a² + b²) for full edge lengths a, b.
inline constexpr float kBoxInertia = 1.0f / 12.0f;
// The convex margin the capsule's and the box's Support shrink by (their
// GetMargin answers it).
inline constexpr float kShapeMargin = 0.01f;
}  // namespace vel::physics::k

namespace vel::physics::k {
// Box inertia: half extents times this give the edge lengths ...
inline constexpr float kInertiaExtentScale = 2.0f;
// ... and an extent more than this many times each of the other two makes
// the box count as the cube of that extent.
inline constexpr float kBoxAspectLimit = 3.0f;
}  // namespace vel::physics::k

namespace vel::physics::k {
// Hull support: a direction with a squared length below this counts as +X.
inline constexpr float kSupportThreshold = 1.0e-12f;
// SupportWithMargin: a direction with a squared length below this becomes
// the diagonal of this component.
inline constexpr float kDirectionThreshold = 1.0e-12f;
inline constexpr float kFallbackComponent = 0.57735026f;
}  // namespace vel::physics::k

namespace vel::physics::k {
// Box/box: an axis whose separation exceeds this separates the boxes.
inline constexpr float kBoxSeparation = 0.0f;
// Box/box: an edge axis wins only when this factor times its separation
// exceeds the best separation so far (face axes are preferred on near ties).
inline constexpr float kEdgePreference = 1.05f;
// Box/box: edges with 1 - cos² not above this are parallel (the contact is
// then B's corner).
inline constexpr float kParallelEpsilon = 1.0e-6f;
// Contact selection: the starting angular difference, above every real one.
inline constexpr float kVeryLarge = 3.0e38f;
}  // namespace vel::physics::k

namespace vel::physics::k {
// Environment sphere sweep: a displacement component below this counts as
// parallel to the axis in the node's box test.
inline constexpr float kSweepParallel = 1.0e-6f;
}  // namespace vel::physics::k

namespace vel::physics::k {
// Sphere queries: a difference vector whose squared length does not exceed
// this counts as zero, and a query radius not above it counts as a ray.
inline constexpr float kQueryEpsilon = 1.0e-6f;
}  // namespace vel::physics::k

namespace vel::physics::k {
// The sweep tolerance of the triangle sweep, also the small distance below
// which the sphere's sector distance takes the apex itself as the point.
inline constexpr float kSweepTolerance = 1.0e-5f;
}  // namespace vel::physics::k

namespace vel::physics::k {
// Capsule sweep: a squared cross product of displacement and axis below
// this counts as parallel to the axis.
inline constexpr float kCapsuleParallel = 1.0e-8f;
}  // namespace vel::physics::k

namespace vel::physics::k {
// Triangle sweep: the start distance times the approach speed must lie
// below this for the sweep to go on (only approaching sweeps do).
inline constexpr float kApproachThreshold = 0.0f;
}  // namespace vel::physics::k
