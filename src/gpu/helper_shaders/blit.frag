#version 450
#extension GL_GOOGLE_include_directive : require
// Scaling blit: box, Lanczos-2, Catmull-Rom or plain filtering, swizzle,
// colour multiplier, picture adjustment and a 1024-entry lookup table.
#include "helper_common.glsl"

layout(set = 0, binding = 0) uniform texture2D gTextures[kTextureHeapSize];
layout(set = 3, binding = 0) uniform sampler gSamplers[kSamplerHeapSize];
layout(location = 0) out vec4 outColor;

const float kPi = 3.14159265358979;

vec4 Bilinear(vec2 uv) {
  return textureLod(sampler2D(gTextures[pc.ResourceDescriptorIndex], gSamplers[0]), uv, 0.0);
}

void LanczosWeights(float x, out vec3 w, out float split) {
  float s = sin(kPi * x);
  float w0 = -s * cos(kPi * x * 0.5) / ((x + 1.0) * (x + 1.0));
  float w1 = s * sin(kPi * x * 0.5) / (x * x);
  float w2 = s * cos(kPi * x * 0.5) / ((1.0 - x) * (1.0 - x));
  float w3 = -s * sin(kPi * x * 0.5) / ((2.0 - x) * (2.0 - x));
  w = vec3(w0, w1 + w2, w3);
  split = w2 / (w1 + w2);
}

void main() {
  vec2 c = SourceCoord();
  ivec2 isize = textureSize(sampler2D(gTextures[pc.ResourceDescriptorIndex], gSamplers[0]), 0);
  vec2 size = vec2(isize);
  int mode = int(pc.Extra[0] + 0.5);
  vec4 color;
  if (mode == 1) {
    int f = max(int(pc.Extra[1] + 0.5), 2);
    int t = min(f, 8);
    ivec2 base = ivec2(floor(c * size - float(f) * 0.5 + 0.5));
    vec4 sum = vec4(0.0);
    for (int ty = 0; ty < t; ++ty) {
      for (int tx = 0; tx < t; ++tx) {
        ivec2 o = ivec2((tx * f + f / 2) / t, (ty * f + f / 2) / t);
        ivec2 p = clamp(base + o, ivec2(0), isize - 1);
        sum += texelFetch(sampler2D(gTextures[pc.ResourceDescriptorIndex], gSamplers[0]), p, 0);
      }
    }
    color = sum / float(t * t);
  } else if (mode == 2) {
    vec2 p = c * size - 0.5;
    vec2 b = floor(p);
    vec2 x = clamp(fract(p), 0.0001, 0.9999);
    vec3 wx, wy;
    float sx, sy;
    LanczosWeights(x.x, wx, sx);
    LanczosWeights(x.y, wy, sy);
    vec3 ux = vec3(b.x - 0.5, b.x + 0.5 + sx, b.x + 2.5) / size.x;
    vec3 uy = vec3(b.y - 0.5, b.y + 0.5 + sy, b.y + 2.5) / size.y;
    vec4 sum = vec4(0.0);
    for (int j = 0; j < 3; ++j) {
      for (int i = 0; i < 3; ++i) sum += Bilinear(vec2(ux[i], uy[j])) * (wx[i] * wy[j]);
    }
    color = sum / ((wx.x + wx.y + wx.z) * (wy.x + wy.y + wy.z));
  } else if (mode == 3) {
    vec2 p = c * size;
    vec2 b = floor(p - 0.5);
    vec2 f = p - (b + 0.5);
    vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));
    vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
    vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));
    vec2 w3 = f * f * (-0.5 + 0.5 * f);
    vec2 w12 = w1 + w2;
    vec2 t0 = (b - 0.5) / size;
    vec2 t12 = (b + 0.5 + w2 / w12) / size;
    vec2 t3 = (b + 2.5) / size;
    float k0 = w12.x * w0.y, k1 = w0.x * w12.y, k2 = w12.x * w12.y, k3 = w3.x * w12.y, k4 = w12.x * w3.y;
    vec4 sum = Bilinear(vec2(t12.x, t0.y)) * k0 + Bilinear(vec2(t0.x, t12.y)) * k1 +
               Bilinear(vec2(t12.x, t12.y)) * k2 + Bilinear(vec2(t3.x, t12.y)) * k3 +
               Bilinear(vec2(t12.x, t3.y)) * k4;
    color = sum / (k0 + k1 + k2 + k3 + k4);
  } else {
    bool exact = abs(dFdx(c.x) * size.x - 1.0) < 0.01 && abs(dFdy(c.y) * size.y - 1.0) < 0.01;
    color = exact ? texture(sampler2D(gTextures[pc.ResourceDescriptorIndex], gSamplers[1]), c)
                  : texture(sampler2D(gTextures[pc.ResourceDescriptorIndex], gSamplers[0]), c);
  }
  color = SwizzleAndScale(color);
  vec3 rgb = color.rgb;
  if (pc.ColorAdjust[3] > 0.0) {
    float luma = dot(rgb, vec3(0.2126, 0.7152, 0.0722));
    rgb = mix(vec3(luma), rgb, pc.ColorAdjust[2]);
    rgb = (rgb - 0.5) * pc.ColorAdjust[1] + 0.5;
    rgb = clamp(rgb + pc.ColorAdjust[0], 0.0, 1.0);
    rgb = pow(rgb, vec3(1.0 / pc.ColorAdjust[3]));
  }
  if (pc.Param1 > 1.5) {
    // The centres of a 1024-entry table.
    vec3 s = clamp(rgb, 0.0, 1.0) * 0.9990234375 + 0.00048828125;
    rgb.r = textureLod(sampler2D(gTextures[pc.ResourceDescriptorIndex2], gSamplers[0]), vec2(s.r, 0.5), 0.0).r;
    rgb.g = textureLod(sampler2D(gTextures[pc.ResourceDescriptorIndex2], gSamplers[0]), vec2(s.g, 0.5), 0.0).g;
    rgb.b = textureLod(sampler2D(gTextures[pc.ResourceDescriptorIndex2], gSamplers[0]), vec2(s.b, 0.5), 0.0).b;
  }
  outColor = vec4(rgb, pc.Param1 > 0.5 ? 1.0 : color.a);
}
