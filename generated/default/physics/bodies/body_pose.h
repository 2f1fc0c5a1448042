// The body's own pose operations (integration with the shown pose, its
// rotation, the previous-step pose, translation).
#pragma once

#include "kiln/guest_function.h"

KILN_GUEST_DECLARE(vel_PSBody_Integrate);
KILN_GUEST_DECLARE(vel_PSBody_UpdateObjectRotation);
KILN_GUEST_DECLARE(vel_PSBody_SavePreviousPose);
KILN_GUEST_DECLARE(vel_PSBody_Translate);
