// The D3DX math routines of the development kit (row-vector convention).
//   D3DXMatrixMultiply(out, A, B)            out = A x B; out may be A or B
//   D3DXMatrixRotationAxis(out, axis, angle) rotation by angle (f1) about the
//                                            normalised axis
//   D3DXQuaternionRotationMatrix(out, M)     unit quaternion (x, y, z, w) of M's
//                                            rotation rows
// Each returns its output address in r3.
#pragma once

#include "kiln/guest_function.h"

namespace xdk {
KILN_GUEST_DECLARE(D3DXMatrixMultiply);
KILN_GUEST_DECLARE(D3DXMatrixRotationAxis);
KILN_GUEST_DECLARE(D3DXQuaternionRotationMatrix);
}  // namespace xdk
