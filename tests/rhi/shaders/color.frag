#version 450
// The push-constant colour; specialisation 1 swaps red and blue.
layout(constant_id = 0) const uint kSwapRedBlue = 0;
layout(push_constant) uniform Constants {
  vec4 color;
  vec2 offset;
  uint textureSlot;
  uint samplerSlot;
} pc;
layout(location = 0) out vec4 outColor;
void main() {
  outColor = kSwapRedBlue == 1 ? pc.color.bgra : pc.color;
}
