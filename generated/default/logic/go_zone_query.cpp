// Zone queries: the bounding spheres, the point-in-prism test (odd crossing
// rule in the local x-z plane, height band in local y) and the nearest point
// of the prism.
#include <cmath>
#include <cstring>

#include "base/record.h"
#include "logic/typed_objects.h"
#include "math/constants.h"
#include "math/vec3.h"
#include "vel/guest_call.h"

using vel::guest::Call;

namespace {

GOZone* ZoneAt(uint8_t* base, uint32_t z) { return vel::base::Rec<GOZone>(base, z); }

using ZonePoint = vel::math::Vec3;

ZonePoint ZoneVertex(uint8_t* base, uint32_t vertices, uint32_t i) { return vel::math::Load3(base, vertices + 12 * i); }

// The point at `in` transformed by the matrix at `matrix` into `out`.
void ZoneTransform(PPCContext& ctx, uint8_t* base, uint32_t out, uint32_t in, uint32_t matrix) {
  vel::guest::CallByName("D3DXVec3TransformCoord", ctx, base, out, in, matrix);
}


void ZoneRefreshWorldSphere(PPCContext& ctx, uint8_t* base, uint32_t z) {
  ZoneTransform(ctx, base, z + offsetof(GOZone, worldCentre), z + offsetof(GOZone, centre),
                z + offsetof(GOZone, object.world));
  vel::base::Store32(base, z + offsetof(GOZone, worldRadius), vel::base::Load32(base, z + offsetof(GOZone, radius)));
}

// The world point at `point` in the zone's local space (through the inverse
// of its world matrix).
ZonePoint ZoneToLocal(PPCContext& ctx, uint8_t* base, uint32_t z, uint32_t point, vel::guest::StackFrame& frame) {
  uint32_t inverse = frame.local(0), local = frame.local(64);
  std::memset(frame.host(0), 0, 64);
  vel::guest::CallByName("D3DXMatrixInverse", ctx, base, inverse, 0u, z + static_cast<uint32_t>(offsetof(GOZone, object.world)));
  ZoneTransform(ctx, base, local, point, inverse);
  return vel::math::Load3(base, local);
}

// One edge A -> B of the crossing rule: true when it crosses the test line
// through p to the negative-x side of p.
bool ZoneEdgeToggles(ZonePoint a, ZonePoint b, ZonePoint p) {
  if ((a.z < p.z) == (b.z < p.z)) return false;
  float q = (p.z - a.z) / (b.z - a.z);
  float xi = std::fma(b.x - a.x, q, a.x);
  return xi < p.x;
}

}  // namespace

KILN_GUEST_FUNCTION(vel_GOZone_GetWorldBSphere, 0x820FA860) {
  uint32_t z = ctx.r3.u32;
  ZoneRefreshWorldSphere(ctx, base, z);
  ctx.r3.u64 = z + offsetof(GOZone, worldCentre);
}

// (zone, world point) -> 1 inside the prism, else 0.
KILN_GUEST_FUNCTION(vel_GOZone_IsPointInZone, 0x820FB1B0) {
  uint32_t z = ctx.r3.u32, point = ctx.r4.u32;
  ZoneRefreshWorldSphere(ctx, base, z);
  GOZone* zone = ZoneAt(base, z);
  ZonePoint P = vel::math::Load3(base, point);
  float dx = P.x - zone->worldCentre[0], dy = P.y - zone->worldCentre[1], dz = P.z - zone->worldCentre[2];
  float d2 = dx * dx;
  d2 = d2 + dy * dy;
  d2 = d2 + dz * dz;
  float radius = zone->radius;
  if (!(d2 < radius * radius)) {
    ctx.r3.u64 = 0;
    return;
  }
  vel::guest::StackFrame frame(ctx, base, 80);
  ZonePoint p = ZoneToLocal(ctx, base, z, point, frame);
  if (p.y < 0.0f || p.y > static_cast<float>(zone->height)) {
    ctx.r3.u64 = 0;
    return;
  }
  uint32_t n = zone->count, vertices = zone->vertices, inside = 0;
  for (uint32_t i = 0; i < n; ++i) {
    ZonePoint a = ZoneVertex(base, vertices, i == 0 ? n - 1 : i - 1), b = ZoneVertex(base, vertices, i);
    if (ZoneEdgeToggles(a, b, p)) inside = 1 - inside;
  }
  ctx.r3.u64 = inside;
}

// (zone, world point, output): the nearest point of the prism, measured in
// the local x-z plane with the height clamped.
KILN_GUEST_FUNCTION(vel_GOZone_GetNearestPoint, 0x820FA8B0) {
  uint32_t z = ctx.r3.u32, point = ctx.r4.u32, out = ctx.r5.u32;
  GOZone* zone = ZoneAt(base, z);
  vel::guest::StackFrame frame(ctx, base, 96);
  ZonePoint p = ZoneToLocal(ctx, base, z, point, frame);
  float height = zone->height;
  float y = p.y < 0.0f ? 0.0f : (p.y > height ? height : p.y);
  bool in_band = p.y == y;
  float best = vel::math::k::F(base, vel::math::k::kLargeValue);
  float qx = p.x, qz = p.z;
  uint32_t n = zone->count, vertices = zone->vertices, inside = 0;
  for (uint32_t i = 0; i < n; ++i) {
    ZonePoint a = ZoneVertex(base, vertices, i == 0 ? n - 1 : i - 1), b = ZoneVertex(base, vertices, i);
    if (ZoneEdgeToggles(a, b, p)) inside = 1 - inside;
    float ex = b.x - a.x, ez = b.z - a.z;
    float num = ex * (p.x - a.x);
    num = num + ez * (p.z - a.z);
    float den = ex * ex;
    den = den + ez * ez;
    float t = num / den;
    if (t < 0.0f) t = 0.0f;
    else if (t > 1.0f) t = 1.0f;
    float cx = a.x + t * ex, cz = a.z + t * ez;
    float e2 = (cx - p.x) * (cx - p.x);
    e2 = e2 + (cz - p.z) * (cz - p.z);
    if (e2 < best) {
      best = e2;
      qx = cx;
      qz = cz;
    }
  }
  if (inside && in_band) {
    std::memmove(vel::base::Rec<uint8_t>(base, out), vel::base::Rec<uint8_t>(base, point), 12);
    return;
  }
  uint32_t local = frame.local(80);
  vel::math::Store3(base, local, inside ? ZonePoint{p.x, y, p.z} : ZonePoint{qx, y, qz});
  ZoneTransform(ctx, base, out, local, z + offsetof(GOZone, object.world));
}

// (zone): the local bounding sphere: the vertex centroid raised by the full
// height, and the distance to the farthest vertex.
KILN_GUEST_FUNCTION(vel_GOZone_ComputeBoundingSphere, 0x820FB050) {
  uint32_t z = ctx.r3.u32;
  GOZone* zone = ZoneAt(base, z);
  uint32_t n = zone->count, vertices = zone->vertices;
  float cx = 0.0f, cy = 0.0f, cz = 0.0f;
  for (uint32_t i = 0; i < n; ++i) {
    ZonePoint v = ZoneVertex(base, vertices, i);
    cx = cx + v.x;
    cy = cy + v.y;
    cz = cz + v.z;
  }
  float f = 1.0f / static_cast<float>(n);
  cx = cx * f;
  cz = cz * f;
  cy = cy * f + static_cast<float>(zone->height);
  float r2 = 0.0f;
  for (uint32_t i = 0; i < n; ++i) {
    ZonePoint v = ZoneVertex(base, vertices, i);
    float d2 = (v.y - cy) * (v.y - cy);
    d2 = d2 + (v.z - cz) * (v.z - cz);
    d2 = d2 + (v.x - cx) * (v.x - cx);
    if (r2 < d2) r2 = d2;
  }
  zone->centre[0] = cx;
  zone->centre[1] = cy;
  zone->centre[2] = cz;
  zone->radius = std::sqrt(r2);
}
