// Pipeline predictor: which material and technique each guest shader object
// was seen under, for the pipeline cache's diagnostics.
#pragma once

#include <cstdint>
#include <string>

namespace vel::gpu {

// First source wins.
void PsoPredictorNoteObject(uint32_t address, uint32_t material, uint32_t technique);
// "mat{material:x}:t{technique}" for an object seen, else "none".
std::string PsoPredictorDescribeObject(uint32_t address);
void ResetPsoPredictorObjectsForTesting();

}  // namespace vel::gpu
