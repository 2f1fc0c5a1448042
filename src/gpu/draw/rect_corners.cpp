// Rectangle corners: half floats, the right-angle test and the fourth corner.
#include "gpu/draw/rect_corners.h"

#include <cmath>
#include <cstring>

namespace vel::gpu {
namespace {

enum class CornerKind { kFloat32, kFloat16, kUint16, kUint8 };

struct CornerFormat {
  CornerKind kind;
  uint32_t components;
};

bool CornerFormatOf(uint32_t format, CornerFormat* out) {
  switch (format) {
    case 2: *out = {CornerKind::kFloat32, 4}; return true;
    case 6: *out = {CornerKind::kFloat32, 3}; return true;
    case 16: *out = {CornerKind::kFloat32, 2}; return true;
    case 34: *out = {CornerKind::kFloat32, 1}; return true;
    case 10: *out = {CornerKind::kFloat16, 4}; return true;
    case 26: *out = {CornerKind::kFloat16, 2}; return true;
    case 43: *out = {CornerKind::kFloat16, 1}; return true;
    case 11: case 12: case 13: *out = {CornerKind::kUint16, 4}; return true;
    case 27: case 28: case 29: *out = {CornerKind::kUint16, 2}; return true;
    case 45: case 47: *out = {CornerKind::kUint16, 1}; return true;
    case 20: case 21: case 22: case 24: *out = {CornerKind::kUint8, 4}; return true;
    case 38: case 39: case 40: *out = {CornerKind::kUint8, 2}; return true;
    case 50: case 51: case 52: *out = {CornerKind::kUint8, 1}; return true;
    default: return false;
  }
}

template <typename T>
T ReadAt(const uint8_t* p, uint32_t i) {
  T v;
  std::memcpy(&v, p + i * sizeof(T), sizeof(T));
  return v;
}
template <typename T>
void WriteAt(uint8_t* p, uint32_t i, T v) {
  std::memcpy(p + i * sizeof(T), &v, sizeof(T));
}

int64_t ClampTo(int64_t v, int64_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

}  // namespace

float HalfToFloat(uint16_t half) {
  const uint32_t exponent = (half >> 10) & 0x1F;
  const uint32_t fraction = half & 0x3FF;
  float value;
  if (exponent == 31) {
    value = fraction == 0 ? INFINITY : NAN;
  } else if (exponent == 0) {
    value = std::ldexp(float(fraction), -24);
  } else {
    value = std::ldexp(float(fraction + 1024), int(exponent) - 25);
  }
  return (half & 0x8000) ? -value : value;
}

uint16_t FloatToHalf(float value) {
  const uint16_t sign = std::signbit(value) ? 0x8000 : 0;
  const float magnitude = std::fabs(value);
  if (std::isnan(value)) return uint16_t(sign | 0x7E00);
  if (magnitude >= 65520.0f) return uint16_t(sign | 0x7C00);  // rounds past the largest half
  if (magnitude < std::ldexp(1.0f, -14)) {
    // Subnormal: a multiple of 2^-24, rounded to nearest.
    return uint16_t(sign | uint16_t(std::nearbyint(std::ldexp(magnitude, 24))));
  }
  int exponent = 0;
  const float mantissa = std::frexp(magnitude, &exponent);  // [0.5, 1)
  uint32_t bits = uint32_t(std::nearbyint(std::ldexp(mantissa, 11)));  // 1024..2048
  int biased = exponent + 14;
  if (bits == 2048) {
    bits = 1024;
    ++biased;
  }
  if (biased >= 31) return uint16_t(sign | 0x7C00);
  return uint16_t(sign | (uint32_t(biased) << 10) | (bits - 1024));
}

uint32_t RectRightAngleCorner(const float x[3], const float y[3]) {
  float c[3];
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3, k = (i + 2) % 3;
    const float e1x = x[j] - x[i], e1y = y[j] - y[i];
    const float e2x = x[k] - x[i], e2y = y[k] - y[i];
    const float dot = e1x * e2x + e1y * e2y;
    const float lengths = (e1x * e1x + e1y * e1y) * (e2x * e2x + e2y * e2y);
    c[i] = std::fabs(dot) / (std::sqrt(lengths) + 1e-20f);
  }
  if (c[2] < c[0] && c[2] < c[1]) return 2;
  if (c[1] < c[0]) return 1;
  return 0;
}

bool WriteFourthCornerElement(uint32_t hostFormat, const uint8_t* a, const uint8_t* b, const uint8_t* d,
                              uint8_t* out) {
  CornerFormat f;
  if (!CornerFormatOf(hostFormat, &f)) return false;
  for (uint32_t i = 0; i < f.components; ++i) {
    switch (f.kind) {
      case CornerKind::kFloat32:
        WriteAt<float>(out, i, ReadAt<float>(a, i) + ReadAt<float>(b, i) - ReadAt<float>(d, i));
        break;
      case CornerKind::kFloat16:
        WriteAt<uint16_t>(out, i,
                          FloatToHalf(HalfToFloat(ReadAt<uint16_t>(a, i)) + HalfToFloat(ReadAt<uint16_t>(b, i)) -
                                      HalfToFloat(ReadAt<uint16_t>(d, i))));
        break;
      case CornerKind::kUint16:
        WriteAt<uint16_t>(out, i, uint16_t(ClampTo(int64_t(ReadAt<uint16_t>(a, i)) + ReadAt<uint16_t>(b, i) -
                                                       ReadAt<uint16_t>(d, i),
                                                   65535)));
        break;
      case CornerKind::kUint8:
        out[i] = uint8_t(ClampTo(int64_t(a[i]) + b[i] - d[i], 255));
        break;
    }
  }
  return true;
}

}  // namespace vel::gpu
