// The SPIR-V rewrite applied to guest shader modules before creation: the
// translator marks operations that must not be contracted (NoContraction);
// the rewrite turns that into the float-controls execution mode that keeps
// signed zeros, infinities and NaNs in 32-bit floats, for every entry point.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vel::gpu {

inline constexpr const char* kExtension = "SPV_KHR_float_controls";

// Rewrites the module in place; false (module untouched) when it has no
// NoContraction decoration, no entry point, already declares the mode, or is
// malformed.
bool StrictMathForMetal(std::vector<uint32_t>& module);

// The name of the module's first entry point, else "shaderMain".
std::string SpirvEntryPointName(const std::vector<uint32_t>& module);

}  // namespace vel::gpu
