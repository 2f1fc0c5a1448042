// Console loader functions of the development kit.
#include <string>

#include "kiln/guest_function.h"
#include "kiln/guest_memory.h"
#include "kiln/system/kernel_state.h"
#include "xdk/support.h"
#include "xdk/xdk.h"
#include "xdk/xdk_strings.h"

namespace xdk {

namespace {
constexpr uint32_t kErrorModNotFound = 126;

}  // namespace

// HMODULE LoadLibraryA(LPCSTR path): a module declared as recompiled is
// opened as its host library; anything else is not found.
KILN_GUEST_FUNCTION(LoadLibraryA, 0) {
  std::string path = ReadGuestString(base, ctx.r3.u32, 1024);
  uint32_t handle = 0;
  if (auto* kernel = kiln::system::kernel_state()) handle = kernel->LoadRecompiledModule(path);
  if (handle == 0) SetLastError(kErrorModNotFound);
  ctx.r3.u64 = handle;
}

}  // namespace xdk
