// Tests over the Direct3D layer: MakeTestDevice() creates the process's
// device through Direct3D_CreateDevice (with a command ring of the given
// size) and switches the call trace on; the device is released at the end of
// the test, so the next test can create its own.
#pragma once

#include "d3d/call_trace.h"
#include "d3d/d3d.h"
#include "d3d/d3d_device.h"
#include "guest_fixture.h"

namespace tavel::test {

// `Base` is the fixture the device test builds on (GuestTest, or one that
// adds a memory manager or an engine).
template <typename Base>
class D3DTestOn : public Base {
 protected:
  void TearDown() override {
    if (device_ != 0) this->Call(&xdk::D3DDevice_Release, device_);
    xdk::d3d::CallTrace::SetEnabled(false);
    xdk::d3d::CallTrace::Take();
    Base::TearDown();
  }

  // The device's guest address; the present parameters give a ring of
  // ring_bytes at a fresh allocation.
  uint32_t MakeTestDevice(uint32_t ring_bytes = 0x40000) {
    ring_ = this->Alloc(ring_bytes, 32);
    const uint32_t params = this->Alloc(0x80);
    this->template Store<uint32_t>(params + 0x54, ring_bytes);
    this->template Store<uint32_t>(params + 0x58, ring_);
    const uint32_t out = this->Alloc(4);
    EXPECT_EQ(this->template Call<int32_t>(&xdk::Direct3D_CreateDevice, 1u, params, out), 0);
    device_ = this->template Load<uint32_t>(out);
    xdk::d3d::CallTrace::SetEnabled(true);
    return device_;
  }

  xdk::d3d::D3DDeviceBlock* Dev() { return vel::mem::at<xdk::d3d::D3DDeviceBlock>(device_); }
  uint32_t DevWord(uint32_t offset) { return this->template Load<uint32_t>(device_ + offset); }
  uint64_t DevU64(uint32_t offset) { return this->template Load<uint64_t>(device_ + offset); }

  uint32_t device_ = 0;
  uint32_t ring_ = 0;
};

using D3DTest = D3DTestOn<GuestTest>;

}  // namespace tavel::test
