// The kit's network implementation, its start settings and conditioning
// object, common addresses and the lobby service record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

struct NetSdkNetImpl {
  vel::be<uint32_t> classTable;    // +0
  vel::be<uint32_t> refCount;      // +4
  vel::be<int32_t> status;         // +8 0 not started, 1 waiting for the address, 2 ready, -1 failed
  vel::be<int32_t> socket;         // +12 host descriptor, -1 when none
  vel::be<uint32_t> localAddr;     // +16 counted reference, 0 until the address is known
  uint8_t option;                  // +20 start option byte
  uint8_t pad21[3];
  vel::be<uint32_t> conditioning;  // +24 counted reference, kept and not applied
  vel::be<uint32_t> dropped;       // +28 datagrams received without a connection to take them
};
static_assert(sizeof(NetSdkNetImpl) == 32);
static_assert(offsetof(NetSdkNetImpl, status) == 8);

// Start settings (on the caller's stack): option byte, conditioning object.
struct NetSdkStartSettings {
  uint8_t option;                  // +0
  uint8_t pad1[3];
  vel::be<uint32_t> conditioning;  // +4 0 or a conditioning object (the settings hold one reference)
  vel::be<uint32_t> words8[2];
};
static_assert(sizeof(NetSdkStartSettings) == 16);

// Line conditioning (simulated loss and delays): 80 bytes, values kept.
struct NetSdkConditioning {
  vel::be<uint32_t> classTable;  // +0
  vel::be<uint32_t> refCount;    // +4
  vel::be<float> single;         // +8
  vel::be<float> triple[3];      // +12
  uint8_t prepared;              // +24
  uint8_t pad[55];
};
static_assert(sizeof(NetSdkConditioning) == 80);

// One per host address (interned): the same address gives the same object.
struct NetSdkCommonAddr {
  vel::be<uint32_t> classTable;  // +0
  vel::be<uint32_t> refCount;    // +4
  vel::be<uint32_t> ipv4;        // +8
  vel::be<uint32_t> onlineIpv4;  // +12 0: online services offline
  vel::be<uint32_t> port;        // +16
  vel::be<uint32_t> next;        // +20 interned list
};
static_assert(sizeof(NetSdkCommonAddr) == 24);

struct NetSdkLobbyService {
  vel::be<uint32_t> classTable;  // +0
  vel::be<uint32_t> refCount;    // +4
  vel::be<uint32_t> listener;    // +8
  uint8_t rest[256];
};
static_assert(sizeof(NetSdkLobbyService) == 268);

namespace vel::netsdk {
inline constexpr uint32_t kConditioningClass = 0x8205BED0;
// The common address of a host address: the interned object with one more
// reference (created on first use).
uint32_t InternAddress(PPCContext& ctx, uint8_t* base, uint32_t ipv4, uint32_t port);
}  // namespace vel::netsdk

KILN_GUEST_DECLARE(NetSdkSingleton_NetImpl_getInstance);  // () -> network implementation
KILN_GUEST_DECLARE(NetSdkNetImpl_start);                  // (impl, settings) -> ok
KILN_GUEST_DECLARE(NetSdkNetImpl_getStatus);              // (impl) -> 1, 2 or -1
KILN_GUEST_DECLARE(NetSdkNetImpl_pump);                   // (impl)
KILN_GUEST_DECLARE(NetSdkNetImpl_receiveAll);             // (impl)
KILN_GUEST_DECLARE(NetSdkNetImpl_dispatchAll);            // (impl)
KILN_GUEST_DECLARE(NetSdkNetImpl_sendAll);                // (impl)
KILN_GUEST_DECLARE(NetSdkNetImpl_getLocalCommonAddr);     // (impl) -> address, one reference added
KILN_GUEST_DECLARE(NetSdkNetImpl_DestroySingleton);       // ()
KILN_GUEST_DECLARE(NetSdkStartSettings_Construct);        // (settings)
KILN_GUEST_DECLARE(NetSdkStartSettings_Destruct);         // (settings)
KILN_GUEST_DECLARE(NetSdkConditioning_Construct);         // (object) -> object
KILN_GUEST_DECLARE(NetSdkConditioning_setValue);          // (object, f)
KILN_GUEST_DECLARE(NetSdkConditioning_setValues);         // (object, f, f, f)
KILN_GUEST_DECLARE(NetSdkCommonAddr_getXnAddr);           // (address, XNADDR out)
KILN_GUEST_DECLARE(NetSdkLobbyService_Construct);         // (service) -> service
KILN_GUEST_DECLARE(NetSdkLobbyService_setListener);       // (service, listener)
