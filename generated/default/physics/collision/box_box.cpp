// Box against box: a separating-axis test over the 15 axes of two oriented
// boxes; the best axis gives one edge/edge contact or up to four face
// contacts from the incident face clipped against the reference face.
#include <cmath>
#include <cstdint>

#include "base/record.h"
#include "physics/collision/collision_constants.h"
#include "physics/collision/collision_vec.h"
#include "physics/collision/pair_contact.h"
#include "physics/collision/shape_records.h"
#include "vel/guest_call.h"

namespace {

namespace bbp = vel::physics;

struct BoxFrame {
  bbp::V3 axis[3];
  bbp::V3 pos;
  float half[3];
};

BoxFrame LoadBoxFrame(uint8_t* base, uint32_t box) {
  BoxFrame f;
  for (int i = 0; i < 3; ++i) f.axis[i] = bbp::ShapeRow(base, box, i);
  f.pos = bbp::ShapeCentre(base, box);
  auto* b = vel::base::Rec<PSBoxShape>(base, box);
  for (int i = 0; i < 3; ++i) f.half[i] = b->halfExtents[i];
  return f;
}

bbp::V3 ScaleV3(bbp::V3 v, float t) { return {v.x * t, v.y * t, v.z * t}; }

struct BoxContact {
  bbp::V3 point;
  float separation;
};

// Face contacts (codes 1 to 6) relative to the reference box's position;
// returns their count (0 to 4) and writes them in emission order.
int FaceContacts(PPCContext& ctx, uint8_t* base, const BoxFrame& ref, const BoxFrame& inc, bbp::V3 nref, int axisN,
                 BoxContact* out) {
  using bbp::Dot;
  float nr[3], anr[3];
  for (int k = 0; k < 3; ++k) nr[k] = Dot(nref, inc.axis[k]), anr[k] = std::fabs(nr[k]);
  int m, u, v;
  if (anr[1] > anr[0]) {
    if (anr[1] > anr[2]) m = 1, u = 0, v = 2;
    else m = 2, u = 0, v = 1;
  } else {
    if (anr[0] > anr[2]) m = 0, u = 1, v = 2;
    else m = 2, u = 0, v = 1;
  }
  bbp::V3 rel = bbp::Sub(inc.pos, ref.pos);
  bbp::V3 c = nr[m] < 0 ? bbp::AddScaled(rel, inc.half[m], inc.axis[m]) : bbp::AddScaled(rel, -inc.half[m], inc.axis[m]);
  int r1 = axisN == 0 ? 1 : 0, r2 = axisN == 2 ? 1 : 2;
  float c1 = Dot(c, ref.axis[r1]), c2 = Dot(c, ref.axis[r2]);
  float m11 = Dot(ref.axis[r1], inc.axis[u]), m12 = Dot(ref.axis[r1], inc.axis[v]);
  float m21 = Dot(ref.axis[r2], inc.axis[u]), m22 = Dot(ref.axis[r2], inc.axis[v]);
  float k1 = m11 * inc.half[u], k2 = m21 * inc.half[u], k3 = m12 * inc.half[v], k4 = m22 * inc.half[v];
  float quad[8] = {c1 - k1 - k3, c2 - k2 - k4, c1 - k1 + k3, c2 - k2 + k4,
                   c1 + k1 + k3, c2 + k2 + k4, c1 + k1 - k3, c2 + k2 - k4};

  vel::guest::StackFrame frame(ctx, base, 8 + 32 + 64 + 64 + 16);
  uint32_t half = frame.local(0), in = frame.local(8), clipped = frame.local(40), kept = frame.local(104),
           chosen = frame.local(168);
  kiln::memory::Store<float>(base, half, ref.half[r1]);
  kiln::memory::Store<float>(base, half + 4, ref.half[r2]);
  for (int i = 0; i < 8; ++i) kiln::memory::Store<float>(base, in + 4 * i, quad[i]);
  int n = int(vel::guest::Call<uint32_t>(&vel_PSBoxShape_ClipIncidentFace, ctx, base, half, in, clipped));
  if (n == 0) return 0;

  float det = 1.0f / (m11 * m22 - m12 * m21);
  BoxContact cand[8];
  int kept_n = 0;
  for (int i = 0; i < n; ++i) {
    float x = kiln::memory::Load<float>(base, clipped + 8 * i) - c1;
    float y = kiln::memory::Load<float>(base, clipped + 8 * i + 4) - c2;
    float ku = det * (m22 * x - m12 * y), kv = det * (-m21 * x + m11 * y);
    bbp::V3 point = bbp::AddScaled(bbp::AddScaled(c, ku, inc.axis[u]), kv, inc.axis[v]);
    float depth = ref.half[axisN] - Dot(nref, point);
    if (depth >= 0) {
      cand[kept_n] = {point, -depth};
      kiln::memory::Store<float>(base, kept + 8 * kept_n, x + c1);
      kiln::memory::Store<float>(base, kept + 8 * kept_n + 4, y + c2);
      ++kept_n;
    }
  }
  if (kept_n <= 4) {
    for (int i = 0; i < kept_n; ++i) out[i] = cand[i];
    return kept_n;
  }
  int deepest = 0;
  for (int i = 1; i < kept_n; ++i)
    if (cand[i].separation < cand[deepest].separation) deepest = i;
  vel::guest::Call(&vel_PSBoxShape_SelectContacts, ctx, base, uint32_t(kept_n), kept, 4u, uint32_t(deepest), chosen);
  for (int i = 0; i < 4; ++i) out[i] = cand[kiln::memory::Load<uint32_t>(base, chosen + 4 * i)];
  return 4;
}

}  // namespace

// (box A, box B, pair record) -> 0 when separated or without contact points,
// 1 when contacts were handed to the pair's manifold.
KILN_GUEST_FUNCTION(vel_PSBoxShape_CollideBox, 0) {
  namespace pk = vel::physics::k;
  using bbp::Dot;
  uint32_t pair = ctx.r5.u32;
  const BoxFrame A = LoadBoxFrame(base, ctx.r3.u32), B = LoadBoxFrame(base, ctx.r4.u32);
  bbp::V3 p = bbp::Sub(B.pos, A.pos);
  float pp[3], R[3][3], Q[3][3];
  for (int i = 0; i < 3; ++i) {
    pp[i] = Dot(p, A.axis[i]);
    for (int j = 0; j < 3; ++j) R[i][j] = Dot(A.axis[i], B.axis[j]), Q[i][j] = std::fabs(R[i][j]);
  }
  const float* a = A.half;
  const float* b = B.half;
  float s = pk::kVeryLow;
  int code = 0;
  bool invert = false;
  bbp::V3 axis{};  // world for face codes, A's axes for edge codes

  for (int i = 0; i < 3; ++i) {
    float e = pp[i];
    float s2 = std::fabs(e) - (a[i] + b[0] * Q[i][0] + b[1] * Q[i][1] + b[2] * Q[i][2]);
    if (s2 > pk::kBoxSeparation) return void(ctx.r3.u64 = 0);
    if (s2 > s) s = s2, code = 1 + i, axis = A.axis[i], invert = e < 0;
  }
  for (int j = 0; j < 3; ++j) {
    float e = Dot(p, B.axis[j]);
    float s2 = std::fabs(e) - (a[0] * Q[0][j] + a[1] * Q[1][j] + a[2] * Q[2][j] + b[j]);
    if (s2 > pk::kBoxSeparation) return void(ctx.r3.u64 = 0);
    if (s2 > s) s = s2, code = 4 + j, axis = B.axis[j], invert = e < 0;
  }
  for (int i = 0; i < 3; ++i) {
    int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
    for (int j = 0; j < 3; ++j) {
      int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
      // A_i x B_j in A's axes: component i is 0, then (i1, i2) = (-R[i2][j], R[i1][j]).
      float L[3];
      L[i] = 0;
      L[i1] = -R[i2][j];
      L[i2] = R[i1][j];
      float e = pp[0] * L[0] + pp[1] * L[1] + pp[2] * L[2];
      float s2 = std::fabs(e) - (a[i1] * Q[i2][j] + a[i2] * Q[i1][j] + b[j1] * Q[i][j2] + b[j2] * Q[i][j1]);
      if (s2 > pk::kBoxSeparation) return void(ctx.r3.u64 = 0);
      float len = std::sqrt(L[0] * L[0] + L[1] * L[1] + L[2] * L[2]);
      if (!(len > 0)) continue;
      s2 = s2 / len;
      if (pk::kEdgePreference * s2 > s)
        s = s2, code = 7 + 3 * i + j, axis = {L[0] / len, L[1] / len, L[2] / len}, invert = e < 0;
    }
  }
  if (code == 0) return void(ctx.r3.u64 = 0);

  bbp::V3 n = code <= 6 ? axis
                        : bbp::AddScaled(bbp::AddScaled(ScaleV3(A.axis[0], axis.x), axis.y, A.axis[1]), axis.z,
                                         A.axis[2]);
  if (invert) n = ScaleV3(n, -1.0f);

  BoxContact contacts[4];
  int count;
  if (code >= 7) {
    bbp::V3 pa = A.pos, pb = B.pos;
    for (int k = 0; k < 3; ++k) {
      pa = bbp::AddScaled(pa, Dot(n, A.axis[k]) > 0 ? a[k] : -a[k], A.axis[k]);
      pb = bbp::AddScaled(pb, Dot(n, B.axis[k]) > 0 ? -b[k] : b[k], B.axis[k]);
    }
    bbp::V3 ua = A.axis[(code - 7) / 3], ub = B.axis[(code - 7) % 3];
    bbp::V3 d = bbp::Sub(pb, pa);
    float c = Dot(ua, ub), q1 = Dot(ua, d), q2 = -Dot(ub, d);
    float D = 1.0f - c * c;
    float beta = D > pk::kParallelEpsilon ? (c * q1 + q2) / D : 0.0f;
    contacts[0] = {bbp::AddScaled(pb, beta, ub), s};
    count = 1;
  } else {
    bool refA = code <= 3;
    count = FaceContacts(ctx, base, refA ? A : B, refA ? B : A, refA ? n : ScaleV3(n, -1.0f),
                         refA ? code - 1 : code - 4, contacts);
    if (count == 0) return void(ctx.r3.u64 = 0);
    bbp::V3 origin = refA ? A.pos : B.pos;
    for (int i = 0; i < count; ++i) contacts[i].point = bbp::Add(origin, contacts[i].point);
  }

  float inv = -1.0f / std::sqrt(bbp::Len2(n));
  float normal[3] = {n.x * inv, n.y * inv, n.z * inv};
  bool respond = vel::base::Rec<PSShapePairRecord>(base, pair)->respond != 0;
  for (int i = 0; i < (respond ? count : 1); ++i) {
    float point[3] = {contacts[i].point.x, contacts[i].point.y, contacts[i].point.z};
    bbp::EmitContact(ctx, base, pair, normal, point, contacts[i].separation);
  }
  ctx.r3.u64 = 1;
}
