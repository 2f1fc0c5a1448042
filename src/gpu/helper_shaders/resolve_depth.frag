#version 450
#extension GL_GOOGLE_include_directive : require
// Multisample depth resolve: sample 0 of the texel under the source coordinate.
#include "helper_common.glsl"

layout(set = 0, binding = 0) uniform texture2DMS gTextures[kTextureHeapSize];
layout(set = 3, binding = 0) uniform sampler gSamplers[kSamplerHeapSize];

void main() {
  vec2 c = SourceCoord();
  ivec2 isize = textureSize(sampler2DMS(gTextures[pc.ResourceDescriptorIndex], gSamplers[1]));
  ivec2 p = clamp(ivec2(c * vec2(isize)), ivec2(0), isize - 1);
  gl_FragDepth = texelFetch(sampler2DMS(gTextures[pc.ResourceDescriptorIndex], gSamplers[1]), p, 0).r;
}
