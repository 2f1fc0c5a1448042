// The audio library's engine object, its engine callback object and the
// mastering voice on the chosen output device.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

// The engine callback object at 0x824C79E8: class table, then the byte its
// critical-error operation sets when the output device is lost.
struct ADEngineCallback {
  vel::be<uint32_t> classTable;
  uint8_t deviceLost;
  uint8_t pad[3];
};
static_assert(offsetof(ADEngineCallback, deviceLost) == 4);

namespace vel::voices {
// The engine's GetDeviceCount into the guest word `word`; false when the call
// fails.
bool QueryDeviceCount(PPCContext& ctx, uint8_t* base, uint32_t engine, uint32_t word, uint32_t* count);
}  // namespace vel::voices

KILN_GUEST_DECLARE(vel_ADAudioEngine_Start);         // () -> 1 when engine, device and mastering voice exist
KILN_GUEST_DECLARE(vel_ADAudioEngine_SelectDevice);  // (engine) -> chosen index or -1
KILN_GUEST_DECLARE(vel_ADAudioEngine_Stop);          // ()
KILN_GUEST_DECLARE(vel_ADAudioEngine_WatchDevice);   // (), at the start of each audio update
KILN_GUEST_DECLARE(vel_ADAudioEngine_RefreshDeviceList);  // ()
KILN_GUEST_DECLARE(vel_ADEngineCallback_OnPassStart);     // (object)
KILN_GUEST_DECLARE(vel_ADEngineCallback_OnPassEnd);       // (object)
KILN_GUEST_DECLARE(vel_ADEngineCallback_OnCriticalError);  // (object, error)
