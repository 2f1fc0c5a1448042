#version 450
#extension GL_GOOGLE_include_directive : require
// Multisample colour resolve: every sample of an n x n footprint, n from the
// screen-space scale; then swizzle, multiplier and alpha rule.
#include "helper_common.glsl"

#ifndef SAMPLES
#define SAMPLES 4
#endif

layout(set = 0, binding = 0) uniform texture2DMS gTextures[kTextureHeapSize];
layout(set = 3, binding = 0) uniform sampler gSamplers[kSamplerHeapSize];
layout(location = 0) out vec4 outColor;

void main() {
  vec2 c = SourceCoord();
  ivec2 isize = textureSize(sampler2DMS(gTextures[pc.ResourceDescriptorIndex], gSamplers[1]));
  vec2 size = vec2(isize);
  int n = clamp(int(max(dFdx(c.x) * size.x, dFdy(c.y) * size.y) + 0.5), 1, 4);
  ivec2 base = ivec2(floor(c * size - float(n) * 0.5 + 0.5));
  vec4 sum = vec4(0.0);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      ivec2 p = clamp(base + ivec2(x, y), ivec2(0), isize - 1);
      for (int s = 0; s < SAMPLES; ++s) {
        sum += texelFetch(sampler2DMS(gTextures[pc.ResourceDescriptorIndex], gSamplers[1]), p, s);
      }
    }
  }
  vec4 color = SwizzleAndScale(sum / float(n * n * SAMPLES));
  outColor = vec4(color.rgb, pc.Param1 > 0.5 ? 1.0 : color.a);
}
