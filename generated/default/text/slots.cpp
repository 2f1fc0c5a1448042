// The global string slots: a line's text and its subtitle times.
#include "kiln/logging.h"
#include "text/text_support.h"

using kiln::memory::Load;
using kiln::memory::Store;
using namespace vel::text;

namespace {

// The line entry of a slot, or 0 when the slot or line is out of range.
uint32_t SlotLine(uint8_t* base, uint32_t slot, uint32_t line) {
  if (slot >= kSlotCount) {
    KILN_LOG_WARN(vel, "[text] string slot {} out of range (line {})", slot, line);
    return 0;
  }
  uint32_t index = Load<uint32_t>(base, kSlotLineIndexes + 4 * slot);
  if (index == 0) return 0;
  uint32_t count = Load<uint32_t>(base, index);
  if (line >= count) {
    KILN_LOG_WARN(vel, "[text] line {} of string slot {} out of range ({} lines)", line, slot, count);
    return 0;
  }
  return index + 4 + sizeof(StringSlotLine) * line;
}

}  // namespace

KILN_GUEST_FUNCTION(vel_StringTable_FindSlotLine, 0x8208CC00) {
  uint32_t slot = ctx.r3.u32, line = ctx.r4.u32;
  uint32_t entry = SlotLine(base, slot, line);
  if (entry == 0) {
    ctx.r3.u64 = kEmptyString;
    return;
  }
  uint32_t text = Load<uint32_t>(base, kSlotTexts + 4 * slot);
  ctx.r3.u64 = uint32_t(text + 2 * Load<uint32_t>(base, entry + offsetof(StringSlotLine, textOffset)));
}

KILN_GUEST_FUNCTION(vel_StringTable_GetSlotLineTimes, 0x8208CC68) {
  uint32_t slot = ctx.r3.u32, line = ctx.r4.u32, a = ctx.r5.u32, b = ctx.r6.u32;
  uint32_t fallback = Load<uint32_t>(base, kDefaultFloat);
  Store<uint32_t>(base, a, fallback);
  Store<uint32_t>(base, b, fallback);
  uint32_t entry = SlotLine(base, slot, line);
  if (entry == 0) {
    ctx.r3.u64 = 0;
    return;
  }
  Store<uint32_t>(base, a, Load<uint32_t>(base, entry + offsetof(StringSlotLine, timeA)));
  Store<uint32_t>(base, b, Load<uint32_t>(base, entry + offsetof(StringSlotLine, timeB)));
  ctx.r3.u64 = 1;
}
