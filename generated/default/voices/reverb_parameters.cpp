// The platform reverb parameters of a reverb slot, made from a 60-byte
// settings block and handed to the slot's submix voice.
#include <cstring>

#include "base/record.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "voices/reverb_slot.h"
#include "xdk/xaudio2/records.h"

namespace {

namespace av = vel::voices;
constexpr uint32_t kSetEffectParameters = 6;

// Parameter block byte <- settings block byte (single bytes), after the
// two leading words; the floats from byte 20 on come from byte 24 on.
constexpr struct {
  uint8_t to, from;
} kByteFields[] = {{8, 12},  {9, 13},  {10, 14}, {11, 14}, {12, 15}, {13, 15},
                   {14, 16}, {15, 17}, {16, 18}, {17, 19}, {18, 20}, {19, 21}};

}  // namespace

uint32_t vel::voices::ReverbSlotAddress(uint8_t* base, uint32_t index) {
  return vel::base::Load32(base, kReverbSlotTable) + index * static_cast<uint32_t>(sizeof(ADReverbSlot));
}

float vel::voices::ReverbSlotDecayTime(uint8_t* base, uint32_t index) {
  const uint32_t block = vel::base::Rec<ADReverbSlot>(base, ReverbSlotAddress(base, index))->parameterBlock;
  return block != 0 ? static_cast<float>(vel::base::Rec<xdk::xaudio2::GuestReverbParameters>(base, block)->decayTime)
                    : 0.0f;
}

KILN_GUEST_FUNCTION(vel_ADAudioMgrImp_ApplyReverbParameters, 0) {
  const uint32_t index = ctx.r3.u32, settings = ctx.r4.u32;
  const uint32_t slot = av::ReverbSlotAddress(base, index);
  uint32_t block = vel::base::Rec<ADReverbSlot>(base, slot)->parameterBlock;
  if (block == 0) {
    block = vel::memory::Alloc(ctx, base, av::kReverbParameterBlockSize, 16);
    if (block == 0) {
      ctx.r3.u64 = 0x8007000Eu;  // out of memory
      return;
    }
    std::memset(vel::mem::at<uint8_t>(block), 0, av::kReverbParameterBlockSize);
    vel::base::Rec<ADReverbSlot>(base, slot)->parameterBlock = block;
  }
  vel::base::Store32(base, block, vel::base::Load32(base, settings));          // WetDryMix
  vel::base::Store32(base, block + 4, vel::base::Load32(base, settings + 4));  // ReflectionsDelay
  for (const auto& f : kByteFields) {
    kiln::memory::Store<uint8_t>(base, block + f.to, kiln::memory::Load<uint8_t>(base, settings + f.from));
  }
  for (uint32_t i = 0; i < 8; ++i) {  // RoomFilterFreq .. RoomSize
    vel::base::Store32(base, block + 20 + 4 * i, vel::base::Load32(base, settings + 24 + 4 * i));
  }
  const uint32_t submix = vel::base::Rec<ADReverbSlot>(base, slot)->submixVoice;
  ctx.r3.u64 = submix == 0 ? 0x88960001u
                           : vel::guest::CallVirtual<uint32_t>(ctx, base, submix, kSetEffectParameters, 0u, block,
                                                                av::kReverbParameterBlockSize, 0u);
}
