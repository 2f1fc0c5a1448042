// More D3DX routines of the development kit, on 4x4 row-major big-endian
// matrices in the row-vector convention (v' = v x M), in single precision.
// Every routine returns its output address in r3; the output may be one of
// the inputs.
//   D3DXVec3TransformCoord(out, v, M)        (x, y, z, 1) x M divided by its w
//                                            (w = 0 gives IEEE infinities)
//   D3DXVec3TransformNormal(out, v, M)       v times the upper 3x3
//   D3DXPlaneTransform(out, plane, M)        the four floats as a row vector x M
//   D3DXMatrixTranspose(out, M)
//   D3DXMatrixMultiplyTranspose(out, A, B)   transpose(A x B)
//   D3DXMatrixInverse(out, det, M)           det (when not 0) gets the
//                                            determinant; a singular or
//                                            non-finite M returns 0 in r3 and
//                                            leaves out as it was
//   D3DXMatrixRotationQuaternion(out, q)     rotation of a unit quaternion
//   D3DXMatrixRotationYawPitchRoll(out, yaw f1, pitch f2, roll f3)
//                                            roll about Z, then pitch about X,
//                                            then yaw about Y
#pragma once

#include "kiln/guest_function.h"

namespace xdk {
KILN_GUEST_DECLARE(D3DXVec3TransformCoord);
KILN_GUEST_DECLARE(D3DXVec3TransformNormal);
KILN_GUEST_DECLARE(D3DXPlaneTransform);
KILN_GUEST_DECLARE(D3DXMatrixTranspose);
KILN_GUEST_DECLARE(D3DXMatrixMultiplyTranspose);
KILN_GUEST_DECLARE(D3DXMatrixInverse);
KILN_GUEST_DECLARE(D3DXMatrixRotationQuaternion);
KILN_GUEST_DECLARE(D3DXMatrixRotationYawPitchRoll);
}  // namespace xdk
