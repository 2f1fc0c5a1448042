// The state object's device on the machine's Vulkan driver with the
// validation layer on: every validation error fails the running test.
#pragma once

#include <gtest/gtest.h>
#include <plume/plume.h>

#include "gpu/video_state.h"

namespace tavel::test {

inline plume::RenderInterfaceOptions ValidatedOptions(bool windowing) {
  plume::RenderInterfaceOptions options;
  options.validation = true;
  options.windowing = windowing;
  options.onValidationMessage = [](bool error, const char* message) {
    if (error) ADD_FAILURE() << "validation error: " << message;
  };
  return options;
}

// Fills state()'s interface, device, queue, lists and fences; false when the
// machine has no Vulkan device (the caller skips).
inline bool MakeValidatedDevice() {
  vel::gpu::VideoState& v = vel::gpu::state();
  v.renderInterface = plume::CreateVulkanInterface(ValidatedOptions(false));
  if (!v.renderInterface || !v.renderInterface->hasDevice()) return false;
  v.device = v.renderInterface->createDevice();
  if (!v.device) return false;
  v.queue = v.device->createCommandQueue(plume::RenderCommandListType::DIRECT);
  for (uint32_t s = 0; s < vel::gpu::kFrameSlotCount; ++s) {
    v.commandLists[s] = v.queue->createCommandList();
    v.commandFences[s] = v.device->createCommandFence();
  }
  v.commandList = v.commandLists[0].get();
  return true;
}

}  // namespace tavel::test
