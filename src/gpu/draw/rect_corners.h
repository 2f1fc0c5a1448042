// The geometry of a guest rectangle: three corners given, the right angle
// found from their positions and the fourth corner made as a + b - d per
// vertex element, component by component in the element's host format.
#pragma once

#include <cstdint>

namespace vel::gpu {

// IEEE half precision as the console stores it (exponent 31: infinity or
// NaN; exponent 0: fraction x 2^-24).
float HalfToFloat(uint16_t half);
uint16_t FloatToHalf(float value);

// The corner (0, 1 or 2) whose edges are closest to a right angle: the one
// with the smallest |cos| of the angle between its two edges (ties to the
// lower corner, 2 only when strictly smallest).
uint32_t RectRightAngleCorner(const float x[3], const float y[3]);

// Writes one vertex element of the fourth corner: vertex[a] + vertex[b] -
// vertex[d] for each component (host-order bytes), by host format: float
// sums for 32-bit floats, half sums re-encoded for 16-bit floats, unsigned
// sums clamped to the component's range for 16- and 8-bit integers. Formats
// outside the table leave `out` as it is. Returns whether it wrote.
bool WriteFourthCornerElement(uint32_t hostFormat, const uint8_t* a, const uint8_t* b, const uint8_t* d,
                              uint8_t* out);

}  // namespace vel::gpu
