// The move worker of a descriptor heap: an engine thread that waits on the
// heap's event and runs each copy StartMove signals.
#include "base/record.h"
#include "base/thread.h"
#include "memory/desc_heap.h"
#include "vel/guest_call.h"
#include "xdk/xdk.h"

using vel::base::Rec;
using vel::guest::Call;

namespace {
constexpr uint32_t kWorkerStack = 0x10000;
constexpr uint32_t kAutoReset = 0;
}  // namespace

// Procedure of the worker's thread object; its user word names the heap.
KILN_GUEST_FUNCTION(vel_MMDescHeap_MoveWorker, 0) {
  uint32_t thread = ctx.r3.u32;
  auto* t = Rec<BUThreadImp>(base, thread);
  uint32_t heap = t->userWord;
  uint32_t event = Rec<MMDescHeap>(base, heap)->moveEvent;
  for (;;) {
    Call(&xdk::WaitForSingleObject, ctx, base, event, vel::base::kWaitForever);
    if (vel::base::AtomicLoad8(&t->stop)) break;
    Call(&vel_MMDescHeap_CopyMove, ctx, base, heap);
  }
  ctx.r3.u64 = 0;
}

void vel::memory::StartMoveWorker(PPCContext& ctx, uint8_t* base, uint32_t heap, uint32_t thread) {
  uint32_t event = Call<uint32_t>(&xdk::CreateEventA, ctx, base, 0u, kAutoReset, 0u, 0u);
  Rec<MMDescHeap>(base, heap)->moveEvent = event;
  auto* t = Rec<BUThreadImp>(base, thread);
  vel::base::InitThreadObject(*t, vel::base::kEngineThreadClass);
  t->procedure = vel::guest::AddressOf(&vel_MMDescHeap_MoveWorker);
  t->userWord = heap;
  uint32_t stack = vel::base::Load32(base, vel::base::kStackExtraWord) + kWorkerStack;
  Call(&vel_Thread_Create, ctx, base, thread, 0u, stack, 0u);
}

void vel::memory::StopMoveWorker(PPCContext& ctx, uint8_t* base, uint32_t heap, uint32_t thread) {
  auto* h = Rec<MMDescHeap>(base, heap);
  uint32_t event = h->moveEvent;
  vel::base::AtomicStore8(&Rec<BUThreadImp>(base, thread)->stop, 1);
  Call(&xdk::SetEvent, ctx, base, event);
  vel::base::DestroyThreadObject(ctx, base, thread);
  vel::base::Lock(ctx, base, heap + offsetof(MMHeap, lock));
  h->moveEvent = 0;
  vel::base::Unlock(ctx, base, heap + offsetof(MMHeap, lock));
  Call(&xdk::CloseHandle, ctx, base, event);
}
