// Registration of the main image (default.xex): its description, the mapping
// array built from the guest functions linked into the program, and the
// declaration of the game-logic module.
#include "default_image.h"

#include <vector>

#include "kiln/system/kernel_state.h"
#include "vel/image_registration.h"

namespace {
std::vector<kiln::PPCFuncMapping> g_mappings;
}

void RegisterRecompiledModules(kiln::system::KernelState* kernel) {
  kernel->RegisterRecompiledModule("gamelogic.dll", "data/gamelogic.dll", "tavel_GameLogic");
}

kiln::PPCImageInfo PPCImageConfig = [] {
  kiln::PPCImageInfo info{};
  info.code_base = 0x82080000u;
  info.code_size = 0x0030E6ECu;
  info.image_base = 0x82000000u;
  info.image_size = 0x00600000u;
  info.init_crt_heap = 1;
  info.register_modules = &RegisterRecompiledModules;
  for (auto& option : info.options) option = 1;
  vel::image::BuildImage(info, g_mappings);
  return info;
}();

extern "C" void tavel_RegisterFunctions(kiln::runtime::IModuleRegistrar* registrar) {
  vel::image::RegisterAll(registrar, PPCImageConfig);
}

namespace vel::image {

std::span<const kiln::GuestReplacementRecord> MainReplacements() { return ReplacementRecords(); }
std::span<const kiln::GuestFunctionRecord> MainFunctions() { return FunctionRecords(); }
std::span<const kiln::ImageFactRecord> MainFacts() { return FactRecords(); }

bool CheckMainReplacements(std::string& error) {
  return kiln::runtime::CheckReplacements(FunctionRecords(), ReplacementRecords(), error);
}

}  // namespace vel::image
