// Pipeline predictor: while the game loads models, materials and shader
// bundles, guesses the pipelines its draws will need by crossing what the
// guest objects name (shaders, declaration, stride, technique, pass,
// material class) with the compiled-in templates, and queues them on the
// precache. It also remembers which material or bundle first named each
// guest shader object, for the pipeline cache's diagnostics.
#pragma once

#include <cstdint>
#include <string>

namespace vel::gpu {

struct PsoPredictorStats {
  uint32_t models = 0, materials = 0, slots = 0, queued = 0, withoutTemplate = 0, shadowPairs = 0;
};

// Guest addresses; each answers the number of pipelines the precache accepted.
uint32_t PredictModelLoad(uint32_t model);
uint32_t PredictMaterialLoad(uint32_t material);
void PredictorNoteShaderBundle(uint32_t bundle);
// Depth-bias offset and slope the game sets for its shadow casters.
void PredictorNoteShadowBias(float offset, float slope);

// First source wins.
void PsoPredictorNoteObject(uint32_t address, uint32_t source, uint32_t index);
// "mat{source:x}:t{index}" for an object seen, else "none".
std::string PsoPredictorDescribeObject(uint32_t address);
PsoPredictorStats PsoPredictorGetStats();

// Tests: a fresh predictor.
void ResetPsoPredictorForTesting();

}  // namespace vel::gpu
