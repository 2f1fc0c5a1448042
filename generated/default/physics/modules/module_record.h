// The head of a physics module (PSModule) as the body's module lists use it;
// the module subsystem owns the rest of the record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

struct PSModuleHead {
  vel::be<uint32_t> vtable;        // +0
  vel::be<uint32_t> unknown4;      // +4
  vel::be<uint32_t> owner;         // +8: the body it is attached to
  vel::be<uint32_t> next[4];       // +12: links in phase lists 1, 2, 4 and 8
  vel::be<uint32_t> unknown28;     // +28
  vel::be<uint32_t> contextMask;   // +32
  vel::be<uint32_t> unknown36;     // +36
  vel::be<uint32_t> priority;      // +40: sort key, compared unsigned
};
static_assert(offsetof(PSModuleHead, owner) == 8);
static_assert(offsetof(PSModuleHead, next) == 12);
static_assert(offsetof(PSModuleHead, contextMask) == 32);
static_assert(offsetof(PSModuleHead, priority) == 40);

namespace vel::physics::module {
// Virtual slots of a module: phase 2, phase 1, phase 4, phase 8, phase bits.
inline constexpr uint32_t kSlotPhase2 = 1;
inline constexpr uint32_t kSlotPhase1 = 2;
inline constexpr uint32_t kSlotPhase4 = 3;
inline constexpr uint32_t kSlotPhase8 = 4;
inline constexpr uint32_t kSlotPhaseBits = 7;
}  // namespace vel::physics::module

KILN_GUEST_DECLARE(vel_PSBody_AttachModule);          // (body, module)
KILN_GUEST_DECLARE(vel_PSBody_SortModules);           // (array data, -, lo, hi)
KILN_GUEST_DECLARE(vel_BUArray_PushBack4Body);        // (array, value address)
KILN_GUEST_DECLARE(vel_PSBody_RebuildModuleLists);    // (body)
KILN_GUEST_DECLARE(vel_PSBody_RunModulePhase1);       // (body; f1 dt)
KILN_GUEST_DECLARE(vel_PSBody_RunModulePhase2);       // (body, r4, -, r6; f1) -> OR of results
KILN_GUEST_DECLARE(vel_PSBody_RunModulePhase4);       // (body; f1 dt)
KILN_GUEST_DECLARE(vel_PSBody_RunModulePhase8);       // (body; f1 dt)
