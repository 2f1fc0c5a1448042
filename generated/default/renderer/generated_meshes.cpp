// The two meshes the renderer generates at display initialisation: a sphere
// of radius K36 (an octahedron subdivided twice, 384 vertices) and a cone of
// ten segments (60 vertices), both non-indexed triangle lists of three
// floats per vertex.
#include <cmath>
#include <cstring>
#include <numbers>

#include "base/record.h"
#include "math/constants.h"
#include "memory/memory_manager.h"
#include "renderer/device_init.h"
#include "vel/guest_call.h"
#include "xdk/crt_math.h"

using vel::base::Rec;
using namespace vel::renderer;

namespace {

namespace mk = vel::math::k;

struct GeneratedMeshes {
  be<uint32_t> sphere;        // +0x00
  be<uint32_t> cone;          // +0x04
  be<uint32_t> sphereCount;   // +0x08
  be<uint32_t> coneCount;     // +0x0C
  be<float> radius;           // +0x10
};
static_assert(sizeof(GeneratedMeshes) == 0x14);

constexpr uint32_t kVertexBytes = 12;
constexpr uint32_t kConeSegments = 10;
constexpr float kConeStepDegrees = 36.0f;
// The console image's degrees-to-radians factor of the cone angles; its
// address is not known, so its value is written here.
constexpr float kDegreesToRadians = std::numbers::pi_v<float> / 180.0f;

void PutVertex(uint8_t* base, uint32_t at, float x, float y, float z) {
  auto* v = Rec<vel::be<float>>(base, at);
  v[0] = x;
  v[1] = y;
  v[2] = z;
}

// T1 + T2 scaled to length K36, into a 12-byte local.
void Midpoint(uint8_t* base, uint32_t out, uint32_t a, uint32_t b) {
  const auto* p = Rec<vel::be<float>>(base, a);
  const auto* q = Rec<vel::be<float>>(base, b);
  const float x = float(p[0]) + float(q[0]), y = float(p[1]) + float(q[1]), z = float(p[2]) + float(q[2]);
  const float scale = mk::F(base, mk::kOneA) / std::sqrt(x * x + y * y + z * z);
  PutVertex(base, out, x * scale, y * scale, z * scale);
}

}  // namespace

KILN_GUEST_FUNCTION(vel_GfxDevice_SubdivideSphereTriangle, 0x821030A0) {
  const uint32_t depth = ctx.r3.u32, cursor = ctx.r4.u32;
  const uint32_t t1 = ctx.r5.u32, t2 = ctx.r6.u32, t3 = ctx.r7.u32;
  if (depth == 0) {
    const uint32_t at = vel::base::Load32(base, cursor);
    for (uint32_t i = 0; i < 3; ++i) {
      const uint32_t corner = i == 0 ? t1 : i == 1 ? t2 : t3;
      std::memcpy(Rec<uint8_t>(base, at + kVertexBytes * i), Rec<uint8_t>(base, corner), kVertexBytes);
    }
    vel::base::Store32(base, cursor, at + 3 * kVertexBytes);
    return;
  }
  vel::guest::StackFrame frame(ctx, base, 3 * kVertexBytes);
  const uint32_t m12 = frame.local(0), m23 = frame.local(kVertexBytes), m31 = frame.local(2 * kVertexBytes);
  Midpoint(base, m12, t1, t2);
  Midpoint(base, m23, t2, t3);
  Midpoint(base, m31, t3, t1);
  const uint32_t next = depth - 1;
  vel::guest::Call(&vel_GfxDevice_SubdivideSphereTriangle, ctx, base, next, cursor, t1, m12, m31);
  vel::guest::Call(&vel_GfxDevice_SubdivideSphereTriangle, ctx, base, next, cursor, m12, m23, m31);
  vel::guest::Call(&vel_GfxDevice_SubdivideSphereTriangle, ctx, base, next, cursor, m12, t2, m23);
  vel::guest::Call(&vel_GfxDevice_SubdivideSphereTriangle, ctx, base, next, cursor, m31, m23, t3);
}

KILN_GUEST_FUNCTION(vel_GfxDevice_BuildSphereAndConeMeshes, 0x82103350) {
  const uint32_t r = ctx.r3.u32;
  const float a = mk::F(base, mk::kMinusOneA), b = mk::F(base, mk::kOneA), z = mk::F(base, mk::kZeroA);
  Rec<GeneratedMeshes>(base, r)->sphereCount = kSphereVertices;
  const uint32_t sphere = vel::memory::Alloc(ctx, base, kSphereVertices * kVertexBytes, 32);
  Rec<GeneratedMeshes>(base, r)->sphere = sphere;

  vel::guest::StackFrame frame(ctx, base, 6 * kVertexBytes + 16);
  const uint32_t xa = frame.local(0), ya = xa + 12, za = xa + 24, xb = xa + 36, yb = xa + 48, zb = xa + 60;
  const uint32_t cursor = frame.local(72);
  PutVertex(base, xa, a, z, z);
  PutVertex(base, ya, z, a, z);
  PutVertex(base, za, z, z, a);
  PutVertex(base, xb, b, z, z);
  PutVertex(base, yb, z, b, z);
  PutVertex(base, zb, z, z, b);
  vel::base::Store32(base, cursor, sphere);
  const uint32_t faces[8][3] = {{ya, xa, za}, {ya, za, xb}, {ya, xb, zb}, {ya, zb, xa},
                                {yb, za, xa}, {yb, xa, zb}, {yb, zb, xb}, {yb, xb, za}};
  if (sphere != 0) {
    for (const auto& f : faces) {
      vel::guest::Call(&vel_GfxDevice_SubdivideSphereTriangle, ctx, base, 2u, cursor, f[0], f[1], f[2]);
    }
  }

  const float radius = b, height = b;
  Rec<GeneratedMeshes>(base, r)->radius = radius;
  Rec<GeneratedMeshes>(base, r)->coneCount = kConeVertices;
  const uint32_t cone = vel::memory::Alloc(ctx, base, kConeVertices * kVertexBytes, 32);
  Rec<GeneratedMeshes>(base, r)->cone = cone;
  if (cone == 0) return;
  float ring[kConeSegments + 1][2];
  for (uint32_t k = 0; k <= kConeSegments; ++k) {
    const double angle = double(kDegreesToRadians * (kConeStepDegrees * float(k)));
    ring[k][0] = radius * float(vel::guest::Call<double>(&xdk::cos, ctx, base, angle));
    ring[k][1] = radius * float(vel::guest::Call<double>(&xdk::sin, ctx, base, angle));
  }
  uint32_t at = cone;
  for (uint32_t k = 1; k <= kConeSegments; ++k) {  // sides: apex, Pk, Pk-1
    PutVertex(base, at, z, z, z);
    PutVertex(base, at + 12, ring[k][0], height, ring[k][1]);
    PutVertex(base, at + 24, ring[k - 1][0], height, ring[k - 1][1]);
    at += 36;
  }
  for (uint32_t k = 1; k <= kConeSegments; ++k) {  // cap: centre, Pk-1, Pk
    PutVertex(base, at, z, height, z);
    PutVertex(base, at + 12, ring[k - 1][0], height, ring[k - 1][1]);
    PutVertex(base, at + 24, ring[k][0], height, ring[k][1]);
    at += 36;
  }
}
