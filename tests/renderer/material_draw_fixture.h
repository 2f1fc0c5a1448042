// Material draw tests: a device whose address the material code's device
// words hold, a constructed material and a draw-pass record pointing at a
// renderer flags word.
#pragma once

#include <array>

#include "renderer/material.h"
#include "renderer_fixture.h"

namespace tavel::test {

class MaterialDrawTest : public RendererEngineTest {
 protected:
  void SetUp() override {
    RendererEngineTest::SetUp();
    device_address_ = MakeRendererDevice();
    Store<uint32_t>(0x824E63D4u, device_address_);  // constants
    Store<uint32_t>(0x824E63F4u, device_address_);  // shaders
    SetK(36, 1.0f);
    SetK(48, 0.0f);
    material_ = Alloc(sizeof(vel::renderer::RendererMaterial));
    Call(&vel_RendererMaterial_RendererMaterial, material_);
    flags_ = Alloc(16);
    pass_ = Alloc(40);
    Store<uint32_t>(pass_ + 36, flags_);
    Store<float>(pass_ + 8, 1.0f);
  }
  vel::renderer::RendererMaterial* M() { return vel::mem::at<vel::renderer::RendererMaterial>(material_); }
  float Ps(uint32_t reg, int i) { return Load<float>(device_address_ + 0x1780 + 16 * reg + 4 * i); }
  float Vs(uint32_t reg, int i) { return Load<float>(device_address_ + 0x780 + 16 * reg + 4 * i); }
  std::array<float, 4> Vs4(uint32_t reg) { return {Vs(reg, 0), Vs(reg, 1), Vs(reg, 2), Vs(reg, 3)}; }
  std::array<float, 4> Ps4(uint32_t reg) { return {Ps(reg, 0), Ps(reg, 1), Ps(reg, 2), Ps(reg, 3)}; }
  uint32_t device_address_ = 0, material_ = 0, flags_ = 0, pass_ = 0;
};

}  // namespace tavel::test
