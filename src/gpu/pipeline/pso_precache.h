// Pipeline precache workers: the table of every key hash offered to them,
// with the source that offered it first.
#pragma once

#include <cstdint>

#include "gpu/pipeline/pipeline_cache.h"

namespace vel::gpu {

// Enters a key hash offered to the workers (first source kept).
void PsoPrecacheRemember(uint64_t hash, PsoSource source);
// Whether the key hash was offered; when so and source is given, its source.
bool PsoPrecacheKnown(uint64_t hash, PsoSource* source);
// Tests: empty the table.
void ResetPsoPrecacheKnownForTesting();

}  // namespace vel::gpu
