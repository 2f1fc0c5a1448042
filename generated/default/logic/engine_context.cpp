// The engine context: its image record.
#include "logic/logic.h"

KILN_IMAGE_ZERO("engine context", vel::logic::kEngineContext, sizeof(GLEngineContext));
