#version 450
// One triangle over the target: (0,0) top-left, (1,1) bottom-right.
layout(location = 0) out vec2 vTexcoord;

void main() {
  int i = gl_VertexIndex;
  vec2 uv = vec2(float((i * 2) & 2), float(i & 2));
  vTexcoord = uv;
  gl_Position = vec4(uv * 2.0 - 1.0, 0.0, 1.0);
}
