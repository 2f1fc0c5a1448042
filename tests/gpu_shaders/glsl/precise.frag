#version 450
// A pixel shader whose result must not be contracted into a fused multiply-add.
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;
void main() {
  precise float x = uv.x * uv.y + uv.x;
  color = vec4(x, uv, 1.0);
}
