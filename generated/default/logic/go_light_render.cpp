// The render parameters of a light, rebuilt once per frame by the
// renderer's frame start: position, direction and lit colour for every kind,
// then the attenuation and spot terms of its kind.
#include "base/record.h"
#include "logic/messages.h"
#include "logic/typed_objects.h"
#include "math/constants.h"
#include "vel/guest_call.h"

using vel::guest::Call;
namespace lr = vel::logic::light;

namespace {

GOLight* RenderLight(uint8_t* base, uint32_t l) { return vel::base::Rec<GOLight>(base, l); }

void SetTerms(vel::be<float>* out, float a, float b, float c, float d) {
  out[0] = a;
  out[1] = b;
  out[2] = c;
  out[3] = d;
}

// The terms every kind writes.
void CommonTerms(GOLight* light) {
  for (int i = 0; i < 3; ++i) {
    light->position[i] = light->object.world[3][i];
    light->direction[i] = -static_cast<float>(light->object.world[2][i]);
    light->litColour[i] = light->colour[i] * light->intensity;
  }
}

// Clears the renderer's accumulators once per frame counter value.
void ClearAccumulators(uint8_t* base, GOLight* light) {
  uint32_t frame = vel::base::Load32(base, vel::logic::kFrameCounterWord);
  if (light->clearedFrame == frame) return;
  light->clearedFrame = frame;
  for (auto& a : light->accumulators) a = 0.0f;
}

// s = -1 / (end - start): A0 x distance + A1 runs from 1 at the start to 0 at the end.
float FalloffSlope(uint8_t* base, const GOLight* light) {
  return vel::math::k::F(base, vel::math::k::kMinusOneA) / (light->falloffEnd - light->falloffStart);
}

}  // namespace

KILN_GUEST_FUNCTION(vel_GOLight_UpdateUnattenuatedParams, 0x820F7900) {
  GOLight* light = RenderLight(base, ctx.r3.u32);
  CommonTerms(light);
  light->direction[3] = 1.0f;
  SetTerms(light->attenuation, 0.0f, 1.0f, 0.0f, 1.0f);
  SetTerms(light->spotTerms, 1.0f, 1.0f, 1.0f, 1.0f);
  ClearAccumulators(base, light);
}

KILN_GUEST_FUNCTION(vel_GOLight_UpdatePointParams, 0x820F7800) {
  GOLight* light = RenderLight(base, ctx.r3.u32);
  CommonTerms(light);
  light->direction[3] = 0.0f;
  float s = FalloffSlope(base, light);
  SetTerms(light->attenuation, s, 1.0f - light->falloffStart * s, 0.0f, 1.0f);
  SetTerms(light->spotTerms, light->spot[0], 1.0f, 0.0f, 1.0f);
}

KILN_GUEST_FUNCTION(vel_GOLight_UpdateSpotParams, 0x820F76B8) {
  GOLight* light = RenderLight(base, ctx.r3.u32);
  CommonTerms(light);
  light->direction[3] = 0.0f;
  float s = FalloffSlope(base, light);
  float t = vel::math::k::F(base, vel::math::k::kMinusOneA) / (light->outerCos - light->innerCos);
  SetTerms(light->attenuation, s, 1.0f - light->falloffStart * s, t, 1.0f - light->innerCos * t);
  SetTerms(light->spotTerms, light->spot[0], light->spot[1], 0.0f, 1.0f);
  ClearAccumulators(base, light);
}

// (light): the first kind bit of 0x40, 0x10, 0x20, 0x08 chooses the update;
// a light with none keeps its parameters.
KILN_GUEST_FUNCTION(vel_GOLight_UpdateRenderParams, 0x820F7270) {
  uint32_t l = ctx.r3.u32;
  GOLight* light = RenderLight(base, l);
  uint32_t flags = light->lightFlags;
  if (flags & lr::kUnattenuated) {
    Call(&vel_GOLight_UpdateUnattenuatedParams, ctx, base, l);
  } else if (flags & lr::kPoint) {
    Call(&vel_GOLight_UpdatePointParams, ctx, base, l);
  } else if (flags & lr::kSpot) {
    Call(&vel_GOLight_UpdateSpotParams, ctx, base, l);
  } else if (flags & lr::kDirectional) {
    CommonTerms(light);
    light->direction[3] = 0.0f;
    SetTerms(light->attenuation, 0.0f, 0.0f, 0.0f, 0.0f);
    SetTerms(light->spotTerms, 1.0f, 1.0f, 1.0f, 1.0f);
  }
}
