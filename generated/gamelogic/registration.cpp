// Registration of the game-logic module (gamelogic.dll): the runtime opens
// this library when the guest loads the module and registers it through the
// two exports below.
#include <vector>

#include "kiln/image.h"
#include "vel/image_registration.h"

namespace {
std::vector<kiln::PPCFuncMapping> g_mappings;
}

kiln::PPCImageInfo PPCImageConfig = [] {
  kiln::PPCImageInfo info{};
  info.code_base = 0x880A0000u;
  info.code_size = 0x00317D44u;
  info.image_base = 0x88080000u;
  info.image_size = 0x00390000u;
  info.init_crt_heap = 0;
  info.register_modules = nullptr;
  for (auto& option : info.options) option = 1;
  vel::image::BuildImage(info, g_mappings);
  return info;
}();

extern "C" __attribute__((visibility("default"))) const kiln::PPCImageInfo* KilnModule_GetImageInfo() {
  return &PPCImageConfig;
}

extern "C" __attribute__((visibility("default"))) void KilnModule_Register(
    kiln::runtime::IModuleRegistrar* registrar) {
  vel::image::RegisterAll(registrar, PPCImageConfig);
}
