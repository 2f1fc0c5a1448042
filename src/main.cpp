// Program entry of tavel: sets up logging and the runtime, registers the main
// image and its module, and loads the game's main image.
#include <cstdio>
#include <string>

#include "default_image.h"
#include "kiln/filesystem.h"
#include "kiln/logging.h"
#include "kiln/runtime.h"
#include "kiln/system/kernel_state.h"

int main(int argc, char** argv) {
  kiln::InitLoggingEarly();
  std::filesystem::path game_root = argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::current_path();

  kiln::PathConfig paths;
  paths.game_data_root = game_root;
  kiln::Runtime runtime(paths);
  kiln::RuntimeConfig config;
  if (kiln::StatusFailed(runtime.Setup(PPCImageConfig, config))) {
    KILN_LOG_CRITICAL(core, "[boot] runtime set-up failed");
    kiln::FlushLogging();
    return 1;
  }
  std::string error;
  if (!vel::image::CheckMainReplacements(error)) {
    KILN_LOG_CRITICAL(core, "[boot] {}", error);
    kiln::FlushLogging();
    return 1;
  }
  if (PPCImageConfig.register_modules) PPCImageConfig.register_modules(&runtime.kernel_state());
  uint32_t status = runtime.LoadXexImage(game_root / "default.xex");
  if (kiln::StatusFailed(status)) {
    KILN_LOG_CRITICAL(core, "[boot] the main image could not be loaded (status {:08X})", status);
    kiln::FlushLogging();
    return 1;
  }
  return 0;
}
