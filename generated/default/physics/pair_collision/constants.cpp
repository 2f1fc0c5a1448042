// The physics constants whose values only the game image holds: tolerances,
// sentinels and limits (tests give each one documented value).
#include "kiln/guest_function.h"
#include "physics/pair_collision/constants.h"

namespace vel::physics::k {

KILN_IMAGE_UNKNOWN("physics: line-triangle parallel tolerance", kLineParallelEpsilon, 4);
KILN_IMAGE_UNKNOWN("physics: smallest squared radial length", kMinRadialSqr, 4);
KILN_IMAGE_UNKNOWN("physics: small relative tolerance", kSegmentParallelTau, 4);
KILN_IMAGE_UNKNOWN("physics: simplex flatness tolerance", kSimplexFlatness, 4);
KILN_IMAGE_UNKNOWN("physics: smallest squared support direction", kMinSupportDirSqr, 4);
KILN_IMAGE_UNKNOWN("physics: convex pair large value", kGjkLargeValue, 4);
KILN_IMAGE_UNKNOWN("physics: convex pair progress tolerance", kGjkProgress, 4);
KILN_IMAGE_UNKNOWN("physics: convex pair short axis", kGjkShortAxis, 4);
KILN_IMAGE_UNKNOWN("physics: penetration tolerance", kPenetrationTolerance, 4);
KILN_IMAGE_UNKNOWN("physics: polytope inside tolerance", kEpaInsideTolerance, 4);
KILN_IMAGE_UNKNOWN("physics: polytope plane tolerance", kEpaPlaneTolerance, 4);
KILN_IMAGE_UNKNOWN("physics: capsule parallel line entry", kCapsuleParallelEntry, 4);
KILN_IMAGE_UNKNOWN("physics: capsule parallel line exit", kCapsuleParallelExit, 4);
KILN_IMAGE_UNKNOWN("physics: capsule unit parameter low", kCapsuleUnitLow, 4);
KILN_IMAGE_UNKNOWN("physics: capsule unit parameter high", kCapsuleUnitHigh, 4);
KILN_IMAGE_UNKNOWN("physics: capsule empty piece", kCapsuleUnitNone, 4);
KILN_IMAGE_UNKNOWN("physics: box interval start big", kSearchBig, 4);
KILN_IMAGE_UNKNOWN("physics: box interval start -big", kSearchNegBig, 4);
KILN_IMAGE_UNKNOWN("physics: box search start low", kSearchLow, 4);
KILN_IMAGE_UNKNOWN("physics: box search start high", kSearchHigh, 4);
KILN_IMAGE_UNKNOWN("physics: hull size factor", kHullSizeFactor, 4);
namespace {
const uint8_t kEdgeJoiningBytes[3] = {0, 2, 1};
}  // namespace
KILN_IMAGE_FACT("physics: edge joining two vertices", kEdgeJoiningTable + 1, 3, ::kiln::ImageFactKind::kKnown, 0,
                kEdgeJoiningBytes);
KILN_IMAGE_U32("physics: edge after next 0", kEdgeAfterNextTable, 2);
KILN_IMAGE_U32("physics: edge after next 1", kEdgeAfterNextTable + 4, 0);
KILN_IMAGE_U32("physics: edge after next 2", kEdgeAfterNextTable + 8, 1);
KILN_IMAGE_U32("physics: next vertex 0", kNextVertexTable, 1);
KILN_IMAGE_U32("physics: next vertex 1", kNextVertexTable + 4, 2);
KILN_IMAGE_U32("physics: next vertex 2", kNextVertexTable + 8, 0);

}  // namespace vel::physics::k
