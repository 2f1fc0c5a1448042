// Helpers shared by the files of the Direct3D layer: the device block and
// resource records at guest addresses, physical addresses, the release rule
// and the register-shadow fields that follow from the requested states.
#pragma once

#include <atomic>
#include <cstdint>

#include "d3d/d3d_device.h"
#include "kiln/guest_memory.h"
#include "kiln/logging.h"

namespace xdk::d3d {

inline constexpr uint32_t kNullLimit = 4096;  // addresses below are null
inline constexpr uint32_t kD3DErrInvalidCall = 0x8876086Cu;
inline constexpr uint32_t kD3DErrOutOfMemory = 0x8007000Eu;

template <typename T>
inline T* At(uint8_t* base, uint32_t address) {
  return reinterpret_cast<T*>(kiln::memory::Translate(base, address));
}

// Logs (once) a call made while the render thread has released the device
// (bit 1 of +0x2B3E): the caller should have reclaimed it first.
void NoteReleasedDeviceUse(uint32_t address);

// The device block at a guest address, or null below 4096.
inline D3DDeviceBlock* DeviceAt(uint8_t* base, uint32_t address) {
  if (address < kNullLimit) return nullptr;
  D3DDeviceBlock* d = At<D3DDeviceBlock>(base, address);
  if (d->flags2B3E & 0x02) NoteReleasedDeviceUse(address);
  return d;
}

// The GPU's view of a guest address: the low 29 bits, one page further on
// for addresses of the physical view from 0xE0000000.
inline uint32_t Phys(uint32_t address) {
  return (address & 0x1FFFFFFFu) + (address >= 0xE0000000u ? 0x1000u : 0u);
}

inline uint32_t Field(uint32_t word, int lo, int bits) { return (word >> lo) & ((1u << bits) - 1); }
inline uint32_t WithField(uint32_t word, int lo, int bits, uint32_t value) {
  const uint32_t mask = ((1u << bits) - 1) << lo;
  return (word & ~mask) | ((value << lo) & mask);
}

inline uint32_t Requested(const D3DDeviceBlock* d, uint32_t state) { return d->requestedRenderStates[state / 4]; }

// Stamps the release fence into the fence word of the object a setter
// unbinds. When the fence is 0 and the object's common word shares a bit
// with the fence-required mask (a fast setter would refuse), the device's
// fence is raised first and becomes the release fence.
void ReleaseBinding(uint8_t* base, D3DDeviceBlock* d, uint32_t old_object);

// Recomputes the register-shadow words that render state `state` feeds, from
// the requested-state table (and the bound targets where they count).
void ApplyRenderStateFields(uint8_t* base, D3DDeviceBlock* d, uint32_t state);
// The depth and stencil control word (depends on the bound depth surface).
void UpdateDepthControl(D3DDeviceBlock* d);
// The colour write mask (depends on the bound colour target 0).
void UpdateColourWriteMask(D3DDeviceBlock* d);
// The scissor words (the rectangle, or target 0's whole area).
void UpdateScissor(uint8_t* base, D3DDeviceBlock* d);

// Width and height of a surface from its fourth header word; 0 when null.
void SurfaceSize(uint8_t* base, uint32_t surface, uint32_t& width, uint32_t& height);

// Logs a line once per call site (the first time it is reached).
#define XDK_D3D_LOG_ONCE(...)                          \
  do {                                                 \
    static std::atomic<bool> xdk_d3d_logged_{false};   \
    if (!xdk_d3d_logged_.exchange(true)) {             \
      KILN_LOG_WARN(vel, __VA_ARGS__);                 \
    }                                                  \
  } while (0)

}  // namespace xdk::d3d
