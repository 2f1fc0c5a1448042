#include "kiln/ppc_trap.h"

#include <string>

#include "kiln/guest_memory.h"
#include "kiln/logging.h"

void ppc_trap(PPCContext& ctx, uint8_t* base, uint16_t type) {
  switch (type) {
    case 0:
    case 22:
      KILN_LOG_WARN(cpu, "tw/td trap hit (type {})", type);
      break;
    case 20:
    case 26: {
      // Service trap: the guest's debug print of r4's low 16 bits of text at r3.
      if (auto* logger = kiln::log::cpu(); logger && base) {
        uint32_t address = ctx.r3.u32;
        uint32_t length = ctx.r4.u32 & 0xFFFF;
        std::string text(reinterpret_cast<const char*>(kiln::memory::Translate(base, address)), length);
        logger->debug("(service trap) {}", text);
      }
      break;
    }
    case 25:
      break;
    default:
      KILN_LOG_WARN(cpu, "Unknown trap type {}", type);
      break;
  }
}
