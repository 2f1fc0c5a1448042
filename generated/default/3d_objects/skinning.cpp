// Skinning for the soft bodies: the animated rest positions (and normals and
// tangents) of mesh vertices from the object's current bone matrices.
#include <algorithm>
#include <array>
#include <cstring>

#include "3d_objects/records.h"
#include "base/record.h"
#include "vel/guest_call.h"

namespace {

using vel::base::Load32;
using vel::base::Rec;

constexpr uint32_t kSkinGetInstanceDataAddr = 0x820AC018u;
constexpr uint32_t kSkinWeightScale = 0x82067B84u;  // K+244: a weight byte to a unit weight
constexpr uint32_t kSkinDescriptors = 76, kSkinBoneCount = 80, kSkinDescriptorBytes = 148, kSkinInverseBind = 64;

struct SkinMat {
  float m[4][4];
};
struct SkinVec {
  float x, y, z;
};

SkinMat LoadSkinMat(uint8_t* base, uint32_t at) {
  const auto* v = Rec<vel::be<float>>(base, at);
  SkinMat out;
  for (int i = 0; i < 16; ++i) out.m[i / 4][i % 4] = v[i];
  return out;
}

// a x b (a applied first), each entry summed in order in single precision.
SkinMat SkinMultiply(const SkinMat& a, const SkinMat& b) {
  SkinMat out;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      out.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
  return out;
}

// Skin and output matrices are affine (fourth column 0, 0, 0, 1): a point
// takes the translation row, a direction only the upper 3 x 3.
SkinVec SkinPoint(const SkinMat& s, const SkinVec& v) {
  return {v.x * s.m[0][0] + v.y * s.m[1][0] + v.z * s.m[2][0] + s.m[3][0],
          v.x * s.m[0][1] + v.y * s.m[1][1] + v.z * s.m[2][1] + s.m[3][1],
          v.x * s.m[0][2] + v.y * s.m[1][2] + v.z * s.m[2][2] + s.m[3][2]};
}
SkinVec SkinDirection(const SkinMat& s, const SkinVec& v) {
  return {v.x * s.m[0][0] + v.y * s.m[1][0] + v.z * s.m[2][0], v.x * s.m[0][1] + v.y * s.m[1][1] + v.z * s.m[2][1],
          v.x * s.m[0][2] + v.y * s.m[1][2] + v.z * s.m[2][2]};
}

SkinVec LoadSkinVec(uint8_t* base, uint32_t at) {
  const auto* v = Rec<vel::be<float>>(base, at);
  return {v[0], v[1], v[2]};
}
void StoreSkinVec(uint8_t* base, uint32_t at, const SkinVec& v) {
  auto* o = Rec<vel::be<float>>(base, at);
  o[0] = v.x, o[1] = v.y, o[2] = v.z;
}

// The skin matrices S_j = inverse bind-pose model matrix x bone model
// matrix. The console builds them on the thread's scratch stack; here they
// live in the routine's own host frame (a byte index reaches at most 256),
// so nothing is allocated and a short scratch stack cannot stop the game.
// An influence naming a bone at or above the bone count adds nothing.
class SkinMatrices {
 public:
  SkinMatrices(uint8_t* base, uint32_t data) {
    const uint32_t skeleton = Rec<Obj3dInstanceData>(base, data)->skeleton;
    count_ = std::min<uint32_t>(Load32(base, skeleton + kSkinBoneCount), 256);
    const uint32_t descriptors = Load32(base, skeleton + kSkinDescriptors);
    const uint32_t bones = Rec<Obj3dInstanceData>(base, data)->bones;
    for (uint32_t j = 0; j < count_; ++j) {
      m_[j] = SkinMultiply(LoadSkinMat(base, descriptors + kSkinDescriptorBytes * j + kSkinInverseBind),
                           LoadSkinMat(base, bones + 144 * j));
    }
  }
  const SkinMat* Find(uint8_t j) const { return j < count_ ? &m_[j] : nullptr; }

 private:
  uint32_t count_ = 0;
  std::array<SkinMat, 256> m_;
};

// One vertex's blended position (and, when asked, normal and tangent).
struct SkinInfluences {
  const uint8_t* index;
  const uint8_t* weight;
};

template <bool kNormals, bool kTangents>
void SkinOne(const SkinMatrices& s, float scale, const SkinInfluences& in, const SkinVec* pnt, SkinVec out[3]) {
  out[0] = out[1] = out[2] = {0, 0, 0};
  for (int k = 0; k < 4; ++k) {
    const float w = static_cast<float>(in.weight[k]) * scale;
    if (w == 0.0f) break;
    const SkinMat* found = s.Find(in.index[k]);
    if (found == nullptr) continue;
    const SkinMat& m = *found;
    const SkinVec p = SkinPoint(m, pnt[0]);
    out[0] = {out[0].x + w * p.x, out[0].y + w * p.y, out[0].z + w * p.z};
    if constexpr (kNormals) {
      const SkinVec n = SkinDirection(m, pnt[1]);
      out[1] = {out[1].x + w * n.x, out[1].y + w * n.y, out[1].z + w * n.z};
    }
    if constexpr (kTangents) {
      const SkinVec t = SkinDirection(m, pnt[2]);
      out[2] = {out[2].x + w * t.x, out[2].y + w * t.y, out[2].z + w * t.z};
    }
  }
}

template <bool kNormals, bool kTangents>
void SkinVertexLoop(uint8_t* base, const SkinMatrices& s, float scale, const SkinMat& m, uint32_t count,
                    uint32_t records, uint32_t out_pos, uint32_t out_normal, uint32_t out_tangent) {
  for (uint32_t v = 0; v < count; ++v) {
    const uint32_t r = records + 44 * v;
    const SkinVec in[3] = {LoadSkinVec(base, r), LoadSkinVec(base, r + 12), LoadSkinVec(base, r + 24)};
    SkinVec out[3];
    SkinOne<kNormals, kTangents>(s, scale, {Rec<uint8_t>(base, r + 36), Rec<uint8_t>(base, r + 40)}, in, out);
    StoreSkinVec(base, out_pos + 12 * v, SkinPoint(m, out[0]));
    if constexpr (kNormals) StoreSkinVec(base, out_normal + 12 * v, SkinDirection(m, out[1]));
    if constexpr (kTangents) StoreSkinVec(base, out_tangent + 12 * v, SkinDirection(m, out[2]));
  }
}

void ZeroSkinOutput(uint8_t* base, uint32_t out, uint32_t count) {
  if (out != 0) std::memset(Rec<uint8_t>(base, out), 0, size_t{count} * 12);
}

}  // namespace

// (object, out, count, 40-byte records, M, only-unsimulated byte).
KILN_GUEST_FUNCTION(vel_3dObj_SkinPositions, 0x820E4F80) {
  const uint32_t object = ctx.r3.u32, out = ctx.r4.u32, count = ctx.r5.u32, records = ctx.r6.u32;
  const uint32_t matrix = ctx.r7.u32;
  const bool only_unsimulated = (ctx.r8.u32 & 0xFF) != 0;
  const uint32_t data = vel::guest::CallAt<uint32_t>(kSkinGetInstanceDataAddr, ctx, base, object);
  if (Rec<Obj3dInstanceData>(base, data)->skeleton == 0u) {
    ZeroSkinOutput(base, out, count);
    return;
  }
  const SkinMatrices s(base, data);
  const float scale = kiln::memory::Load<float>(base, kSkinWeightScale);
  const SkinMat m = LoadSkinMat(base, matrix);
  for (uint32_t v = 0; v < count; ++v) {
    const uint32_t r = records + 40 * v;
    if (only_unsimulated && kiln::memory::Load<float>(base, r + 12) != 0.0f) continue;
    const SkinVec in[3] = {LoadSkinVec(base, r), {}, {}};
    SkinVec blended[3];
    SkinOne<false, false>(s, scale, {Rec<uint8_t>(base, r + 32), Rec<uint8_t>(base, r + 36)}, in, blended);
    StoreSkinVec(base, out + 12 * v, SkinPoint(m, blended[0]));
  }
}

// (object, positions out, normals out or 0, tangents out or 0, count,
// 44-byte records, M). Tangents without normals write nothing.
KILN_GUEST_FUNCTION(vel_3dObj_SkinVertices, 0x820E49D8) {
  const uint32_t object = ctx.r3.u32, out_pos = ctx.r4.u32, out_normal = ctx.r5.u32, out_tangent = ctx.r6.u32;
  const uint32_t count = ctx.r7.u32, records = ctx.r8.u32, matrix = ctx.r9.u32;
  const uint32_t data = vel::guest::CallAt<uint32_t>(kSkinGetInstanceDataAddr, ctx, base, object);
  if (Rec<Obj3dInstanceData>(base, data)->skeleton == 0u) {
    ZeroSkinOutput(base, out_pos, count);
    ZeroSkinOutput(base, out_normal, count);
    ZeroSkinOutput(base, out_tangent, count);
    return;
  }
  const SkinMatrices s(base, data);
  if (out_pos == 0) return;
  const float scale = kiln::memory::Load<float>(base, kSkinWeightScale);
  const SkinMat m = LoadSkinMat(base, matrix);
  if (out_normal == 0 && out_tangent == 0) {
    SkinVertexLoop<false, false>(base, s, scale, m, count, records, out_pos, 0, 0);
  } else if (out_normal != 0 && out_tangent == 0) {
    SkinVertexLoop<true, false>(base, s, scale, m, count, records, out_pos, out_normal, 0);
  } else if (out_normal != 0) {
    SkinVertexLoop<true, true>(base, s, scale, m, count, records, out_pos, out_normal, out_tangent);
  }
}
