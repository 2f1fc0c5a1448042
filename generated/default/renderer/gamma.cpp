// The gamma ramp: the three display parameters shape a 256-entry response
// curve that goes to the device as a 256-entry ramp or as a 128-segment
// piece-wise linear ramp, chosen (with an optional shaping step) by the
// front buffer's format, always through the output-encoding curve.
#include <cmath>
#include <cstdint>

#include "base/record.h"
#include "d3d/d3d.h"
#include "kiln/logging.h"
#include "math/constants.h"
#include "renderer/gfx_context.h"
#include "vel/guest_call.h"
#include "xdk/crt_math.h"

using vel::base::Rec;
using namespace vel::renderer;
namespace mk = vel::math::k;

namespace {

// Console-image constants of the curve (known pool words come from the
// shared pool declarations).
constexpr uint32_t kGammaC0 = mk::kOneA, kGammaC12 = mk::kZeroA, kGammaC20 = mk::kTwoA, kGammaC24 = mk::kHalfA;
constexpr uint32_t kGammaC100 = 0x82067B18u, kGammaC112 = 0x82067B24u, kGammaC120 = 0x82067B2Cu;
constexpr uint32_t kGammaC152 = 0x82067B4Cu, kGammaC156 = 0x82067B50u, kGammaC160 = 0x82067B54u;
constexpr uint32_t kGammaC172 = 0x82067B60u, kGammaD492 = 0x82067CA0u, kGammaC500 = 0x82067CA8u;
constexpr uint32_t kGammaC504 = 0x82067CACu;
constexpr uint32_t kEncodeE0 = 0x82067C70u, kEncodeE64 = 0x82067CB0u, kEncodeE68 = 0x82067CB4u;
constexpr uint32_t kEncodeD72 = 0x82067CB8u, kEncodeE80 = 0x82067CC0u;

constexpr uint32_t kLevelDescBytes = 32;
constexpr uint32_t kRampBytes = 3 * 256 * 2;  // both ramp forms: 1536 bytes

}  // namespace

KILN_IMAGE_UNKNOWN("gamma: output scale c100", kGammaC100, 4);
KILN_IMAGE_UNKNOWN("gamma: shaping knee c112", kGammaC112, 4);
KILN_IMAGE_UNKNOWN("gamma: shaping knee c120", kGammaC120, 4);
KILN_IMAGE_UNKNOWN("gamma: shaping knee c152", kGammaC152, 4);
KILN_IMAGE_UNKNOWN("gamma: shaping offset c156", kGammaC156, 4);
KILN_IMAGE_UNKNOWN("gamma: shaping offset c160", kGammaC160, 4);
KILN_IMAGE_UNKNOWN("gamma: contrast scale c172", kGammaC172, 4);
KILN_IMAGE_UNKNOWN("gamma: contrast base d492", kGammaD492, 8);
KILN_IMAGE_UNKNOWN("gamma: input step c500", kGammaC500, 4);
KILN_IMAGE_UNKNOWN("gamma: curve ceiling c504", kGammaC504, 4);
KILN_IMAGE_UNKNOWN("gamma encode: offset e0", kEncodeE0, 4);
KILN_IMAGE_UNKNOWN("gamma encode: linear limit e64", kEncodeE64, 4);
KILN_IMAGE_UNKNOWN("gamma encode: linear slope e68", kEncodeE68, 4);
KILN_IMAGE_UNKNOWN("gamma encode: exponent d72", kEncodeD72, 8);
KILN_IMAGE_UNKNOWN("gamma encode: scale e80", kEncodeE80, 4);

namespace {

float GammaK(uint8_t* base, uint32_t address) { return mk::F(base, address); }
double GammaD(uint8_t* base, uint32_t address) { return kiln::memory::Load<double>(base, address); }

// The console C runtime's pow.
double CrtPow(PPCContext& ctx, uint8_t* base, double x, double y) {
  return vel::guest::Call<double>(&xdk::pow, ctx, base, x, y);
}

// E(x): e80 * x^d72 - e0 above e64, else e68 * x; rounded to single.
float Encode(PPCContext& ctx, uint8_t* base, float x) {
  if (x > GammaK(base, kEncodeE64)) {
    const double p = CrtPow(ctx, base, x, GammaD(base, kEncodeD72));
    return float(double(GammaK(base, kEncodeE80)) * p - double(GammaK(base, kEncodeE0)));
  }
  return GammaK(base, kEncodeE68) * x;
}

float Shape(uint8_t* base, float x) {
  const float c120 = GammaK(base, kGammaC120), c152 = GammaK(base, kGammaC152), c112 = GammaK(base, kGammaC112);
  if (x > c120) return GammaK(base, kGammaC20) * (x - c120) + GammaK(base, kGammaC24);
  if (x > c152) return (x - c152) + GammaK(base, kGammaC156);
  if (x > c112) return GammaK(base, kGammaC24) * (x - c112) + GammaK(base, kGammaC160);
  return c112 * x;
}

// c100 * x truncated to a 64-bit integer (saturating), low 16 bits.
uint16_t ToRampValue(uint8_t* base, float x) {
  const float v = GammaK(base, kGammaC100) * x;
  int64_t i;
  if (std::isnan(v)) {
    i = INT64_MIN;
  } else if (v >= 9223372036854775807.0f) {
    i = INT64_MAX;
  } else if (v < -9223372036854775808.0f) {
    i = INT64_MIN;
  } else {
    i = int64_t(v);
  }
  return uint16_t(uint64_t(i) & 0xFFFFu);
}

struct GammaForm {
  bool piecewise, shaping, known;
};

GammaForm FormOf(uint32_t format) {
  switch (format) {
    case 0x18280106u: case 0x28280106u: return {false, false, true};
    case 0x18287F06u: case 0x28287F06u: return {false, true, true};
    case 0x18280136u: case 0x28280136u: return {true, false, true};
    case 0x18287F36u: case 0x28287F36u: return {true, true, true};
    default: return {false, false, false};
  }
}

}  // namespace

KILN_GUEST_FUNCTION(vel_GfxDevice_EncodeGammaValue, 0x8210C400) {
  const float x = float(ctx.f1);
  ctx.f1 = Encode(ctx, base, x);
}

KILN_GUEST_FUNCTION(vel_GfxDevice_ApplyGammaRamp, 0x8210B988) {
  GfxContext* g = Rec<GfxContext>(base, kGfxContext);
  // The dirty byte is cleared before the parameters are read, so a change
  // the logic thread makes during the rebuild sets it again and is applied
  // by the next rebuild instead of being lost.
  __atomic_store_n(&g->gammaDirty, uint8_t(0), __ATOMIC_SEQ_CST);
  const float p1 = g->displayParam[0], p2 = g->displayParam[1], p3 = g->displayParam[2];

  vel::guest::StackFrame frame(ctx, base, kLevelDescBytes + kRampBytes);
  const uint32_t desc = frame.local(0), ramp = frame.local(kLevelDescBytes);
  vel::guest::CallByName("D3DTexture_GetLevelDesc", ctx, base, uint32_t(g->frontBuffer), 0u, desc);
  const GammaForm form = FormOf(vel::base::Load32(base, desc));
  if (!form.known) return;

  const float c0 = GammaK(base, kGammaC0), c12 = GammaK(base, kGammaC12), c20 = GammaK(base, kGammaC20);
  const float c24 = GammaK(base, kGammaC24), c172 = GammaK(base, kGammaC172), c500 = GammaK(base, kGammaC500);
  const float c504 = GammaK(base, kGammaC504);
  const float a = float(CrtPow(ctx, base, GammaD(base, kGammaD492), (c24 * (c0 + p3) - c24) * c172));
  const float gexp = -c20 * (c24 * (c0 + p1) - c0);
  const float o = c24 * (c0 + p2) - c24;
  float t[256];
  for (int i = 0; i < 256; ++i) {
    const float x = (a * float(i) + (c0 - a)) * c500;
    float v = float(double(o) + CrtPow(ctx, base, x, gexp));
    if (v < c12) v = c12;
    if (v > c504) v = c504;
    t[i] = v;
  }

  auto* out = Rec<vel::be<uint16_t>>(base, ramp);
  const auto value_of = [&](float x) {
    if (form.shaping) x = Shape(base, x);
    return ToRampValue(base, Encode(ctx, base, x));
  };
  const uint32_t device = g->device;
  if (!form.piecewise) {
    for (int i = 0; i < 256; ++i) {
      const uint16_t v = value_of(t[i]);
      for (int ch = 0; ch < 3; ++ch) out[ch * 256 + i] = v;
    }
    vel::guest::Call(&xdk::D3DDevice_SetGammaRamp, ctx, base, device, ramp);
    return;
  }
  uint16_t bases[128];
  for (int n = 0; n < 128; ++n) bases[n] = value_of((t[2 * n] + t[2 * n + 1]) * c24);
  for (int ch = 0; ch < 3; ++ch) {
    for (int n = 0; n < 128; ++n) {
      const uint16_t delta = n < 127 ? uint16_t(bases[n + 1] - bases[n]) : uint16_t(0xFFFF - bases[127]);
      out[ch * 256 + 2 * n] = bases[n];
      out[ch * 256 + 2 * n + 1] = delta;
    }
  }
  vel::guest::Call(&xdk::D3DDevice_SetPWLGamma, ctx, base, device, ramp);
}
