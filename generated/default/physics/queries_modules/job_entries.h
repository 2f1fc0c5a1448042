// Guest entries the job queue runs: completion of queued ray requests and
// the environment task slice.
#pragma once

#include "kiln/guest_function.h"

KILN_GUEST_DECLARE(vel_PSRayRequest_Execute);  // (request record)
KILN_GUEST_DECLARE(vel_PSEnvTask_RunSlice);    // (task, context) -> 1
