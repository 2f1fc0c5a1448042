// Engine threads: creation through the console's _beginthreadex, the start
// routine that runs the engine's thread body, and waiting for a thread.
#include "base/thread.h"

#include "base/record.h"
#include "vel/guest_call.h"
#include "xdk/xdk.h"

using vel::base::Rec;
using vel::guest::Call;
using vel::guest::CallAt;

KILN_IMAGE_ZERO("thread stack extra", vel::base::kStackExtraWord, 4);
KILN_IMAGE_ZERO("thread body routine", vel::base::kThreadBodyWord, 4);
KILN_IMAGE_STRING("assert: thread no resources", vel::base::kMsgThreadNoResources,
                  "Thread_Create: out of system resources");
KILN_IMAGE_STRING("assert: thread failed", vel::base::kMsgThreadFailed, "Thread_Create: thread creation failed");

KILN_GUEST_FUNCTION(vel_MTThreadMgr_SetStackExtra, 0x82305508) {
  vel::base::Store32(base, vel::base::kStackExtraWord, ctx.r3.u32);
}

KILN_GUEST_FUNCTION(LogicThread_Proc, 0x82305518) {
  uint32_t object = ctx.r3.u32;
  uint32_t table = vel::base::Load32(base, object);
  uint32_t run = vel::base::Load32(base, table + 4);
  ctx.r3.u64 = object;
  vel::guest::CallAddress<vel::guest::kMainImage>(ctx, base, run);
}

KILN_GUEST_FUNCTION(vel_BUThreadImp_RunBody, 0x82305538) {
  uint32_t thread = ctx.r3.u32;
  uint32_t body = vel::base::Load32(base, vel::base::kThreadBodyWord);
  uint32_t code = CallAt<uint32_t>(body, ctx, base, thread);
  Rec<BUThreadImp>(base, thread)->exitCode = code;
  ctx.r3.u64 = code;
}

KILN_GUEST_FUNCTION(vel_BUThreadImp_Join, 0x82305578) {
  uint32_t thread = ctx.r3.u32;
  Call(&vel_BUThreadImp_RunBody, ctx, base, thread);
  auto* t = Rec<BUThreadImp>(base, thread);
  uint32_t code = t->exitCode;
  vel::base::AtomicStore8(&t->running, 0);
  ctx.r3.u64 = code;
}

KILN_GUEST_FUNCTION(vel_ThreadHandle_WaitAndClose, 0x823055B0) {
  auto* t = Rec<BUThreadImp>(base, ctx.r3.u32);
  if (vel::base::AtomicLoad8(&t->running)) {
    Call(&xdk::WaitForSingleObject, ctx, base, static_cast<uint32_t>(t->handle), 0xFFFFFFFFu);
  }
  uint32_t handle = t->handle;
  if (handle != 0 && handle != 0xFFFFFFFFu) Call(&xdk::CloseHandle, ctx, base, handle);
  t->handle = 0;
}

KILN_GUEST_FUNCTION(vel_Thread_Create, 0x820816F8) {
  uint32_t thread = ctx.r3.u32, priority = ctx.r4.u32, stack_size = ctx.r5.u32;
  auto* t = Rec<BUThreadImp>(base, thread);
  vel::base::AtomicStore8(&t->running, 1);
  vel::guest::StackFrame frame(ctx, base, 16);
  uint32_t id_slot = frame.local(0);
  vel::base::Store32(base, id_slot, 0);
  uint32_t handle = Call<uint32_t>(&xdk::_beginthreadex, ctx, base, 0u, stack_size, vel::base::kThreadStartRoutine,
                                   thread, 0u, id_slot);
  t->handle = handle;
  if (handle != 0) {
    t->threadId = vel::base::Load32(base, id_slot);
    Call(&xdk::SetThreadPriority, ctx, base, handle, priority);
    ctx.r3.u64 = 1;
    return;
  }
  uint32_t error = Call<uint32_t>(&xdk::GetLastError, ctx, base);
  vel::guest::FatalAssert(base, error == vel::base::kErrorNoSystemResources ? vel::base::kMsgThreadNoResources
                                                                            : vel::base::kMsgThreadFailed);
}

void vel::base::DestroyThreadObject(PPCContext& ctx, uint8_t* base, uint32_t thread) {
  auto* t = Rec<BUThreadImp>(base, thread);
  t->classTable = kEngineThreadClass;
  AtomicStore8(&t->stop, 1);
  Call(&vel_ThreadHandle_WaitAndClose, ctx, base, thread);
  t->classTable = kThreadBaseClass;
}
