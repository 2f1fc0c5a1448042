#version 450
// A vertex shader without precise results: created unchanged.
layout(location = 0) in vec4 position;
layout(location = 1) in vec2 texcoord;
layout(location = 0) out vec2 uv;
void main() {
  uv = texcoord;
  gl_Position = position;
}
