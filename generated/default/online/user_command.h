// The game's user command OLNetUserCommand over the kit's user command.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

struct OLNetUserCommand {
  vel::be<uint32_t> classTable;   // +0 0x82069C20
  vel::be<uint32_t> refCount;     // +4 kit base
  vel::be<uint32_t> tickCount;    // +8 1 to 4 on the wire; 0 after construction and reset
  vel::be<uint32_t> inputValues;  // +12 E floats, one per input entry
  vel::be<uint32_t> extraData;    // +16 the extra fields' value record (D bytes)
  vel::be<uint32_t> previous;     // +20 owned command the replay starts from, or 0
  uint8_t taken;                  // +24 kit base: taken flag
  uint8_t pad[3];
};
static_assert(sizeof(OLNetUserCommand) == 28);
static_assert(offsetof(OLNetUserCommand, tickCount) == 8);
static_assert(offsetof(OLNetUserCommand, inputValues) == 12);
static_assert(offsetof(OLNetUserCommand, extraData) == 16);
static_assert(offsetof(OLNetUserCommand, previous) == 20);
static_assert(offsetof(OLNetUserCommand, taken) == 24);

namespace vel::online {
inline constexpr uint32_t kUserCommandClass = 0x82069C20;
// Logic-input arrays of the input manager: value array pointer, companion
// array pointer, entry count.
inline constexpr uint32_t kLogicInputValues = 0x824C7A24;
inline constexpr uint32_t kLogicInputCompanion = 0x824C7A28;
inline constexpr uint32_t kLogicInputCount = 0x824C7A2C;
}  // namespace vel::online

KILN_GUEST_DECLARE(vel_OLNetMgr_SetCommandTable);          // (entries, count, extra descriptors, extra count) -> ok
KILN_GUEST_DECLARE(vel_OLNetUserCommand_Construct);        // (command)
KILN_GUEST_DECLARE(vel_OLNetUserCommand_AllocBuffers);     // (command) -> ok
KILN_GUEST_DECLARE(vel_OLNetUserCommand_Destruct);         // (command)
KILN_GUEST_DECLARE(vel_OLNetUserCommand_DeletingDtor);     // (command, flags)
KILN_GUEST_DECLARE(vel_OLNetUserCommand_Reset);            // (command)
KILN_GUEST_DECLARE(vel_OLNetUserCommand_KeepPrevious);     // (command, source)
KILN_GUEST_DECLARE(vel_OLNetUserCommand_CaptureInput);     // (command)
KILN_GUEST_DECLARE(vel_OLNetUserCommand_ApplyToInput);     // (command, save A, save B)
KILN_GUEST_DECLARE(vel_OLNetUserCommand_ApplyWithPrevious);  // (command)
KILN_GUEST_DECLARE(vel_OLNetUserCommand_Write);            // (command, buffer reference, baseline or 0)
KILN_GUEST_DECLARE(vel_OLNetUserCommand_Read);             // (command, buffer reference) -> ok
