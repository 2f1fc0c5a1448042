// Shared steps of the message code: the logic manager's lists and the
// handle lookups messages use.
#pragma once

#include <cstdint>

#include "kiln/ppc_context.h"
#include "logic/logic.h"

namespace vel::logic {

inline constexpr uint32_t kFrameCounterWord = 0x824E5A90u;
inline constexpr uint32_t kPackageTableWord = 0x824C8DF0u;  // 4096 package pointers
inline constexpr uint32_t kRootPackageReceiving = 0x82227010u;
inline constexpr uint32_t kHandleAllocAddr = 0x820F5F48u;
inline constexpr uint32_t kHandleResolveAddr = 0x820F3130u;
inline constexpr uint32_t kGetObjAddr = 0x82085860u;
inline constexpr uint32_t kStartLogicAddr = 0x820F0758u;
inline constexpr uint32_t kAnyType = 264;
inline constexpr uint32_t kNoObject = 0xFFFFFFFFu, kOwnObject = 0x80000001u, kLastResult = 0x80000006u;

inline uint32_t ManagerLock() { return kEngineContext + offsetof(GLEngineContext, managerLock); }
GLEngineContext* Context(uint8_t* base);

// Appends a message record (linked through +0x1C/+0x20) at a list's tail.
void ListAppend(uint8_t* base, uint32_t list, uint32_t record);
// Unlinks it; its links are cleared.
void ListUnlink(uint8_t* base, uint32_t list, uint32_t record);

// The engine handle of a game object, allocated on first use (0 when the
// table is full).
uint32_t HandleOf(PPCContext& ctx, uint8_t* base, uint32_t object);

}  // namespace vel::logic

KILN_GUEST_DECLARE(vel_Engine_DispatchEvent);
KILN_GUEST_DECLARE(vel_GLLogicInstance_SendEvent);
KILN_GUEST_DECLARE(vel_GLLogicMgrBC_PostMessage);
KILN_GUEST_DECLARE(vel_GLLogicMgrBC_PostDelayedMessage);
KILN_GUEST_DECLARE(vel_GLLogicInstance_PostToOwnObject);
KILN_GUEST_DECLARE(vel_GLLogicMgr_DeliverMessages);
KILN_GUEST_DECLARE(vel_Engine_UpdateTimerCallbacks);
KILN_GUEST_DECLARE(vel_GLLogicMessage_Fill);
KILN_GUEST_DECLARE(vel_GLLogicMgr_MustDeferMessage);
KILN_GUEST_DECLARE(vel_GLLogicMgr_DeliverMessage);
KILN_GUEST_DECLARE(vel_GLLogicMgr_FreeDelayedMessage);
KILN_GUEST_DECLARE(vel_GLLogicMgr_UnlinkDelayedMessage);
