// Console thread functions of the development kit: identity, sleeping,
// scheduling hints, thread creation, thread-local slots and the last error.
#include <thread>

#include "kiln/guest_memory.h"
#include "kiln/system/kernel_state.h"
#include "kiln/system/xthread.h"
#include "vel/mem.h"
#include "xdk/xdk.h"
#include "xdk/support.h"

namespace xdk {

namespace {

using kiln::system::XThread;

constexpr uint32_t kCreateSuspended = 0x4;
constexpr uint32_t kHardwareThreads = 6;
constexpr uint32_t kDefaultStackSize = 0x10000;

std::shared_ptr<XThread> LookupThread(uint32_t handle) { return Kernel().LookupAs<XThread>(handle); }

void HostSleep(uint32_t ms) {
  if (ms == 0) {
    std::this_thread::yield();
  } else if (ms == kiln::system::kInfinite) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

}  // namespace

// DWORD GetCurrentThreadId(): the calling guest thread's id, never 0. The
// runtime stamps each thread's register context with its id, and guest code
// always runs on its own thread's context (or a copy of it), so the id is read
// from there without a thread-local lookup; a context without an id (a host
// caller's scratch context) asks the runtime.
KILN_GUEST_FUNCTION(GetCurrentThreadId, 0x82247468) {
  uint32_t id = ctx.thread_id;
  ctx.r3.u64 = id != 0 ? id : CurrentThread().thread_id();
}

// VOID Sleep(DWORD ms): 0 gives up the rest of the time slice.
KILN_GUEST_FUNCTION(Sleep, 0x82247460) { HostSleep(ctx.r3.u32); }

// DWORD SleepEx(DWORD ms, BOOL alertable): an alertable sleep ends early when
// I/O completion routines queued for the thread have run (result 0xC0);
// otherwise the result is 0.
KILN_GUEST_FUNCTION(SleepEx, 0) {
  uint32_t ms = ctx.r3.u32;
  bool alertable = ctx.r4.u32 != 0;
  if (!alertable) {
    HostSleep(ms);
    ctx.r3.u64 = 0;
    return;
  }
  ctx.r3.u64 = CurrentThread().AlertableSleep(ms) ? kiln::system::kWaitIoCompletion : 0;
}

// BOOL SwitchToThread(): yields to the host scheduler, which does not say
// whether another thread ran; the processor was offered up, so it reports 1.
KILN_GUEST_FUNCTION(SwitchToThread, 0) {
  std::this_thread::yield();
  ctx.r3.u64 = 1;
}

// DWORD XSetThreadProcessor(HANDLE thread, DWORD processor): the previous
// hardware thread, or 0xFFFFFFFF for a bad handle or processor.
KILN_GUEST_FUNCTION(XSetThreadProcessor, 0) {
  auto thread = LookupThread(ctx.r3.u32);
  uint32_t processor = ctx.r4.u32;
  if (!thread || processor >= kHardwareThreads) {
    SetLastError(thread ? kErrorInvalidParameter : kErrorInvalidHandle);
    ctx.r3.u64 = 0xFFFFFFFFu;
    return;
  }
  ctx.r3.u64 = thread->set_processor(processor);
}

// BOOL SetThreadPriority(HANDLE thread, int priority).
KILN_GUEST_FUNCTION(SetThreadPriority, 0) {
  auto thread = LookupThread(ctx.r3.u32);
  if (!thread) {
    SetLastError(kErrorInvalidHandle);
    ctx.r3.u64 = 0;
    return;
  }
  thread->set_priority(ctx.r4.s32);
  ctx.r3.u64 = 1;
}

// uintptr_t _beginthreadex(security, stack_size, start_address, arg, flags,
// thread_id_out): starts a guest thread running the guest function at
// start_address with arg in r3; its result becomes the exit code and its
// handle is signalled when it returns. Returns the handle, or 0 with last
// error 1450 when no stack or handle is left.
KILN_GUEST_FUNCTION(_beginthreadex, 0) {
  XThread::CreateParams params;
  params.stack_size = ctx.r4.u32 ? ctx.r4.u32 : kDefaultStackSize;
  params.start_address = ctx.r5.u32;
  params.start_context = ctx.r6.u32;
  params.suspended = (ctx.r7.u32 & kCreateSuspended) != 0;
  uint32_t id_out = ctx.r8.u32;
  if (params.start_address == 0) {
    SetLastError(kErrorInvalidParameter);
    ctx.r3.u64 = 0;
    return;
  }
  std::shared_ptr<XThread> thread = XThread::Prepare(params);
  uint32_t handle = thread ? Kernel().AddHandle(thread) : 0;
  if (handle == 0) {
    SetLastError(kErrorNoSystemResources);
    ctx.r3.u64 = 0;
    return;
  }
  if (id_out) vel::mem::store<uint32_t>(id_out, thread->thread_id());
  thread->Start();
  ctx.r3.u64 = handle;
}

// DWORD KeTlsAlloc(): a free slot index, 0xFFFFFFFF when all are taken.
KILN_GUEST_FUNCTION(KeTlsAlloc, 0) { ctx.r3.u64 = Kernel().AllocateTlsSlot(); }

// PVOID KeTlsGetValue(DWORD slot): the calling thread's value, 0 until set.
// Runs on every engine allocation (the per-thread record), so the bound
// thread is read inline; CurrentThread() only for its failure report.
KILN_GUEST_FUNCTION(KeTlsGetValue, 0) {
  XThread* thread = XThread::GetCurrent();
  ctx.r3.u64 = (thread ? *thread : CurrentThread()).GetTlsValue(ctx.r3.u32);
}

// BOOL KeTlsSetValue(DWORD slot, PVOID value).
KILN_GUEST_FUNCTION(KeTlsSetValue, 0) {
  uint32_t slot = ctx.r3.u32;
  if (slot >= kiln::system::KernelState::kTlsSlotCount) {
    ctx.r3.u64 = 0;
    return;
  }
  CurrentThread().SetTlsValue(slot, ctx.r4.u32);
  ctx.r3.u64 = 1;
}

// DWORD GetLastError(): the calling thread's last error.
KILN_GUEST_FUNCTION(GetLastError, 0) { ctx.r3.u64 = CurrentThread().last_error(); }

}  // namespace xdk
