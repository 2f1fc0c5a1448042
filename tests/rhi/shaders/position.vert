#version 450
// Positions in clip space, moved by the push-constant offset.
layout(location = 0) in vec2 inPosition;
layout(push_constant) uniform Constants {
  vec4 color;
  vec2 offset;
  uint textureSlot;
  uint samplerSlot;
} pc;
layout(location = 0) out vec2 outUv;
void main() {
  outUv = inPosition * 0.5 + 0.5;
  gl_Position = vec4(inPosition + pc.offset, 0.0, 1.0);
}
