// Shared declarations of the helper passes: the push-constant block at byte
// 24 of the 88-byte range, the texture heap at set 0 and the sampler heap at
// set 3, sized by specialisation constants 1 and 2 (id 0 is the guest
// pipelines').
layout(constant_id = 1) const uint kTextureHeapSize = 32;
layout(constant_id = 2) const uint kSamplerHeapSize = 32;

layout(push_constant) uniform HelperPushConstants {
  layout(offset = 24) uint ResourceDescriptorIndex;
  uint ResourceDescriptorIndex2;
  float Param0;
  float Param1;
  float SourceRect[4];
  float ColorAdjust[4];
  float Extra[4];
} pc;

layout(location = 0) in vec2 vTexcoord;

vec2 SourceCoord() {
  return mix(vec2(pc.SourceRect[0], pc.SourceRect[1]), vec2(pc.SourceRect[2], pc.SourceRect[3]), vTexcoord);
}

// Output component k takes the 3-bit field k of the code: 0-3 a channel, 5 one, else zero.
vec4 ApplySwizzle(vec4 c, uint code) {
  vec4 result;
  for (int k = 0; k < 4; ++k) {
    uint field = (code >> (3 * k)) & 7u;
    result[k] = field < 4u ? c[field] : (field == 5u ? 1.0 : 0.0);
  }
  return result;
}

// Swizzle, colour multiplier; the alpha rule comes last.
vec4 SwizzleAndScale(vec4 c) {
  if (pc.Param1 < 0.5 && (pc.ResourceDescriptorIndex2 & 0x80000000u) != 0u) {
    c = ApplySwizzle(c, pc.ResourceDescriptorIndex2);
  }
  c.rgb *= pc.Param0;
  return c;
}
