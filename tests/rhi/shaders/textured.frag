#version 450
// Samples texture slot and sampler slot chosen by the push constants.
layout(push_constant) uniform Constants {
  vec4 color;
  vec2 offset;
  uint textureSlot;
  uint samplerSlot;
} pc;
layout(set = 0, binding = 0) uniform texture2D textures[16];
layout(set = 1, binding = 0) uniform sampler samplers[4];
layout(location = 0) in vec2 inUv;
layout(location = 0) out vec4 outColor;
void main() {
  outColor = texture(sampler2D(textures[pc.textureSlot], samplers[pc.samplerSlot]), inUv);
}
