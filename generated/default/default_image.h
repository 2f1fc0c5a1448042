// The main image (default.xex) as the program carries it.
#pragma once

#include <span>
#include <string>

#include "kiln/function_registry.h"
#include "kiln/guest_function.h"
#include "kiln/image.h"

namespace kiln::system {
class KernelState;
}

// The main image's description, handed to the runtime at set-up.
extern kiln::PPCImageInfo PPCImageConfig;
// Module-registration callback: declares gamelogic.dll as tavel_GameLogic.
void RegisterRecompiledModules(kiln::system::KernelState* kernel);
extern "C" void tavel_RegisterFunctions(kiln::runtime::IModuleRegistrar* registrar);

namespace vel::image {
std::span<const kiln::GuestReplacementRecord> MainReplacements();
std::span<const kiln::GuestFunctionRecord> MainFunctions();
std::span<const kiln::ImageFactRecord> MainFacts();
// Start-up check: every host replacement is what its guest address dispatches to.
bool CheckMainReplacements(std::string& error);
}  // namespace vel::image
