// The primitive set of a physics object (PSObjectDesc, declared in
// physics/bodies/body.h): its active mask and the release of its primitives.
#pragma once

#include "kiln/guest_function.h"
#include "physics/bodies/body.h"

KILN_GUEST_DECLARE(vel_PSObjectDesc_UpdateActiveMask);
KILN_GUEST_DECLARE(vel_PSObjectDesc_ReleasePrimitives);
KILN_GUEST_DECLARE(vel_PSObjectDesc_CopyFrom);
KILN_GUEST_DECLARE(vel_PSObjectDesc_Reset);
