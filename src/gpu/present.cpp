// The present pass. So far it holds the upscale filter setting that the
// pass chooses its filter by.
#include <string>

#include "kiln/cvar.h"

std::string* FLAGS_vel_upscale_storage_() {
  static std::string value = "bicubic";
  return &value;
}

namespace vel::gpu {
namespace {

kiln::cvar::FlagRegistrar& PresentUpscaleRegistrar() {
  static kiln::cvar::FlagRegistrar registrar(kiln::cvar::MakeStringFlag(
      "vel_upscale", &FLAGS_vel_upscale_storage_, "bicubic", "Filter used for upscaling", "HollowClock/Graphics"));
  return registrar;
}

const bool g_present_upscale_registered = [] {
  PresentUpscaleRegistrar().allowed({"bilinear", "bicubic", "lanczos"});
  return true;
}();

}  // namespace
}  // namespace vel::gpu
