// Console synchronisation functions of the development kit: semaphores,
// events, waits and closing handles.
#include "kiln/system/kernel_state.h"
#include "kiln/system/xevent.h"
#include "kiln/system/xsemaphore.h"
#include "kiln/system/xthread.h"
#include "vel/mem.h"
#include "xdk/xdk.h"
#include "xdk/support.h"

namespace xdk {

namespace {

using kiln::system::XEvent;
using kiln::system::XObject;
using kiln::system::XSemaphore;

// Gives a new object a handle; 0 with last error 1450 when the table is full.
uint32_t PublishHandle(std::shared_ptr<XObject> object) {
  uint32_t handle = Kernel().AddHandle(std::move(object));
  if (handle == 0) SetLastError(kErrorNoSystemResources);
  return handle;
}

template <typename T>
std::shared_ptr<T> LookupOrFail(uint32_t handle) {
  auto object = Kernel().LookupAs<T>(handle);
  if (!object) SetLastError(kErrorInvalidHandle);
  return object;
}

void WaitOn(PPCContext& ctx, uint32_t handle, uint32_t timeout_ms, bool alertable) {
  auto object = LookupOrFail<XObject>(handle);
  ctx.r3.u64 = object ? object->Wait(timeout_ms, alertable) : kiln::system::kWaitFailed;
}

}  // namespace

// HANDLE CreateSemaphoreA(attributes, LONG initial, LONG maximum, LPCSTR name).
// Fails (0, last error 87) unless 0 <= initial <= maximum and maximum >= 1.
KILN_GUEST_FUNCTION(CreateSemaphoreA, 0) {
  auto semaphore = XSemaphore::Create(ctx.r4.s32, ctx.r5.s32);
  if (!semaphore) {
    SetLastError(kErrorInvalidParameter);
    ctx.r3.u64 = 0;
    return;
  }
  ctx.r3.u64 = PublishHandle(std::move(semaphore));
}

// BOOL ReleaseSemaphore(HANDLE, LONG count, LONG* previous): previous (when
// not null) receives the count before the release. Passing the maximum fails
// with last error 298 and changes nothing.
KILN_GUEST_FUNCTION(ReleaseSemaphore, 0x82247530) {
  auto semaphore = LookupOrFail<XSemaphore>(ctx.r3.u32);
  if (!semaphore) {
    ctx.r3.u64 = 0;
    return;
  }
  int32_t previous = 0;
  if (!semaphore->Release(ctx.r4.s32, &previous)) {
    SetLastError(ctx.r4.s32 < 1 ? kErrorInvalidParameter : kErrorTooManyPosts);
    ctx.r3.u64 = 0;
    return;
  }
  if (ctx.r5.u32) vel::mem::store<int32_t>(ctx.r5.u32, previous);
  ctx.r3.u64 = 1;
}

// DWORD WaitForSingleObject(HANDLE, DWORD ms): 0 signalled, 258 timed out,
// 0xFFFFFFFF for a bad handle.
KILN_GUEST_FUNCTION(WaitForSingleObject, 0x82247388) { WaitOn(ctx, ctx.r3.u32, ctx.r4.u32, false); }

// DWORD WaitForSingleObjectEx(HANDLE, DWORD ms, BOOL alertable): as above;
// an alertable wait also ends with 0xC0 once queued completion routines ran.
KILN_GUEST_FUNCTION(WaitForSingleObjectEx, 0) { WaitOn(ctx, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32 != 0); }

// HANDLE CreateEventA(attributes, BOOL manual_reset, BOOL initial_state, LPCSTR name).
KILN_GUEST_FUNCTION(CreateEventA, 0x82246F98) {
  ctx.r3.u64 = PublishHandle(std::make_shared<XEvent>(ctx.r4.u32 != 0, ctx.r5.u32 != 0));
}

// BOOL SetEvent(HANDLE).
KILN_GUEST_FUNCTION(SetEvent, 0x82247310) {
  auto event = LookupOrFail<XEvent>(ctx.r3.u32);
  if (event) event->Set();
  ctx.r3.u64 = event ? 1 : 0;
}

// BOOL ResetEvent(HANDLE).
KILN_GUEST_FUNCTION(ResetEvent, 0x82247350) {
  auto event = LookupOrFail<XEvent>(ctx.r3.u32);
  if (event) event->Reset();
  ctx.r3.u64 = event ? 1 : 0;
}

// BOOL CloseHandle(HANDLE): drops the handle; the object lives on while a
// running thread or a waiter still holds it.
KILN_GUEST_FUNCTION(CloseHandle, 0) {
  bool closed = Kernel().RemoveHandle(ctx.r3.u32);
  if (!closed) SetLastError(kErrorInvalidHandle);
  ctx.r3.u64 = closed ? 1 : 0;
}

}  // namespace xdk
