#version 450
#extension GL_GOOGLE_include_directive : require
// Depth from the red channel of a sampled depth image.
#include "helper_common.glsl"

layout(set = 0, binding = 0) uniform texture2D gTextures[kTextureHeapSize];
layout(set = 3, binding = 0) uniform sampler gSamplers[kSamplerHeapSize];

void main() {
  gl_FragDepth = texture(sampler2D(gTextures[pc.ResourceDescriptorIndex], gSamplers[1]), SourceCoord()).r;
}
