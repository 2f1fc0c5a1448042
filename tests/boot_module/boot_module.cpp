// A stand-in game-logic module for the boot test: export 1 answers one class
// checksum, export 2 copies the engine's interface words into the module's
// globals, as the real module's exports do.
#include "kiln/guest_function.h"
#include "kiln/guest_memory.h"

namespace {
// Module globals: a marker word, then the 39 interface words.
constexpr uint32_t kGlobals = 0x883F0000u;
constexpr uint32_t kInterfaceWords = 39;
constexpr uint32_t kKnownClass = 0x1234ABCDu, kKnownFactory = 0x880A1000u;
}  // namespace

KILN_GUEST_FUNCTION(GameLogic_0001, 0x880A0040) { ctx.r3.u64 = ctx.r3.u32 == kKnownClass ? kKnownFactory : 0; }

KILN_GUEST_FUNCTION(GameLogic_0002, 0x880A6F30) {
  uint32_t iface = ctx.r3.u32;
  for (uint32_t k = 0; k < kInterfaceWords; ++k) {
    kiln::memory::Store<uint32_t>(base, kGlobals + 4 + 4 * k, kiln::memory::Load<uint32_t>(base, iface + 4 * k));
  }
  kiln::memory::Store<uint32_t>(base, kGlobals, kiln::memory::Load<uint32_t>(base, kGlobals) + 1);
}
