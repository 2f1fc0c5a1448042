// A reverb slot of the audio manager's reverb manager (eight 88-byte slots
// in one block, its address at 0x824C3D08), as the voice layer reads and
// fills it: the submix voice with its reverb effect and parameter block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

struct ADReverbSlot {
  vel::be<uint32_t> flags;  // 0x01 in use, 0x02 released, 0x04 countdown
  vel::be<uint32_t> references;
  vel::be<uint32_t> reverbResource;
  vel::be<uint16_t> settingsVersion;
  vel::be<uint16_t> lastChangeCounter;
  vel::be<uint32_t> clearedWord;
  vel::be<int32_t> zoneId;
  vel::be<uint32_t> keepWord;
  vel::be<float> tailTime;
  vel::be<uint32_t> freeFrame;
  vel::be<uint32_t> zoneObject;
  vel::be<uint32_t> zoneDataResource;
  vel::be<uint32_t> zoneData;
  vel::be<uint32_t> portalPaths;
  vel::be<uint32_t> gainWords[2];
  vel::be<uint32_t> submixVoice;          // 60
  vel::be<uint32_t> effectDescriptor[3];  // 64: {effect, initial state, output channels}
  vel::be<uint32_t> effectChain[2];       // 76: {count, descriptor address}
  vel::be<uint32_t> parameterBlock;       // 84: the platform reverb parameters (56 bytes)
};
static_assert(offsetof(ADReverbSlot, zoneId) == 20);
static_assert(offsetof(ADReverbSlot, submixVoice) == 60);
static_assert(offsetof(ADReverbSlot, effectDescriptor) == 64);
static_assert(offsetof(ADReverbSlot, effectChain) == 76);
static_assert(offsetof(ADReverbSlot, parameterBlock) == 84);
static_assert(sizeof(ADReverbSlot) == 88);

namespace vel::voices {
inline constexpr uint32_t kReverbFlags = 0x824C3BF8u;     // bit 0: reverb disabled
inline constexpr uint32_t kReverbSlotTable = 0x824C3D08u;  // address of the eight slots
inline constexpr uint32_t kGlobalReverbResource = 0x824C3D00u, kGlobalReverbSettings = 0x824C3D04u;
inline constexpr uint32_t kReverbParameterBlockSize = 56;  // 52 used
inline constexpr uint32_t kReverbSettingsSize = 60;
// Guest address of reverb slot i.
uint32_t ReverbSlotAddress(uint8_t* base, uint32_t index);
// The DecayTime of a slot's platform parameter block (0 without one): the
// tail time a voice releasing the slot passes, and the submix's send level.
float ReverbSlotDecayTime(uint8_t* base, uint32_t index);
}  // namespace vel::voices

// (slot index, settings block) -> the submix voice's SetEffectParameters result
KILN_GUEST_DECLARE(vel_ADAudioMgrImp_ApplyReverbParameters);
