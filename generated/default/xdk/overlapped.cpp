#include "xdk/overlapped.h"

#include "kiln/system/kernel_state.h"
#include "kiln/system/xevent.h"
#include "vel/mem.h"
#include "xdk/support.h"
#include "xdk/xdk_system.h"

namespace xdk {

void SignalEventHandle(uint32_t handle) {
  if (handle == 0) return;
  if (auto e = Kernel().LookupAs<kiln::system::XEvent>(handle)) e->Set();
}

uint32_t CompleteOverlapped(uint32_t overlapped, uint32_t result, uint32_t length, uint32_t extended_error) {
  auto* o = vel::mem::at<XOverlapped>(overlapped);
  o->result = result;
  o->length = length;
  o->extendedError = extended_error;
  SignalEventHandle(o->event);
  return kErrorIoPending;
}

uint32_t CompleteOverlapped(uint32_t overlapped, uint32_t result, uint32_t length) {
  return CompleteOverlapped(overlapped, result, length, result);
}

}  // namespace xdk
