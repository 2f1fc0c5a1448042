// The ten logic worker threads: their creation with the engine context,
// starting work from the game logic, the worker loop, collecting finished
// work (event 135 to the object's instance), and their teardown; the engine
// context's teardown at shutdown and the shared-data table's clear.
#include <atomic>
#include <cstring>

#include "base/record.h"
#include "base/recursive_lock.h"
#include "base/thread.h"
#include "kiln/logging.h"
#include "logic/families.h"
#include "logic/logic.h"
#include "logic/messages.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "xdk/xdk.h"
#include "xdk/xdk_strings.h"

using vel::base::AtomicLoad8;
using vel::base::AtomicStore8;
using vel::base::Load32;
using vel::base::Rec;
using vel::guest::Call;
using namespace vel::logic;

namespace {

constexpr uint32_t kWorkerClass = 0x82068550u;
constexpr uint32_t kWorkerNameFormat = 0x820681E0u;
constexpr uint32_t kWorkerCount = 10;
constexpr uint32_t kWorkerStackExtra = 0x6000;
constexpr uint32_t kWorkFinishedEvent = 135;
constexpr uint32_t kWorkbufFlushAddr = 0x820DFF30u;

GLLogicThreadSlot* Slot(uint8_t* base, uint32_t s) { return Rec<GLLogicThreadSlot>(base, s); }
uint32_t WorkerLock() { return kEngineContext + offsetof(GLEngineContext, workerLock); }

const kiln::ImageClassSlot kWorkerSlots[] = {{&vel_GLLogicWorker_DeletingDestructor, 0}, {&vel_GLLogicWorker_Run, 0}};

void CloseIfSet(PPCContext& ctx, uint8_t* base, uint32_t handle) {
  if (handle != 0) Call(&xdk::CloseHandle, ctx, base, handle);
}

std::atomic<bool> g_logged_no_object{false};

}  // namespace

KILN_IMAGE_CLASS_TABLE("GLLogicWorker", kWorkerClass, kWorkerSlots);
KILN_IMAGE_STRING("logic worker thread name format", kWorkerNameFormat, "LogicWork%d");

// (E) -> E: the interface table and the engine context, then the ten
// worker threads (a slot whose object cannot be had stays 0).
KILN_GUEST_FUNCTION(vel_Engine_InitEngineContext, 0x820DE090) {
  uint32_t e_address = ctx.r3.u32;
  Call(&vel_Engine_BuildDLLInterfaceTable, ctx, base, e_address);
  auto* e = Rec<GLEngineContext>(base, e_address);
  std::memset(static_cast<void*>(&e->workerLock), 0, sizeof(e->workerLock));
  Call(&vel_LogicThread_QueueInit, ctx, base, e_address + offsetof(GLEngineContext, workerLock), 4000u);
  e->busyWorkers = 0;
  vel::guest::StackFrame frame(ctx, base, 32);
  uint32_t name = frame.local(0);
  for (uint32_t i = 0; i < kWorkerCount; ++i) {
    Call(&xdk::sprintf, ctx, base, name, kWorkerNameFormat, i);
    uint32_t s = vel::memory::Alloc(ctx, base, sizeof(GLLogicThreadSlot));
    if (s != 0) {
      GLLogicThreadSlot* w = Slot(base, s);
      std::memset(static_cast<void*>(w), 0, sizeof(*w));
      vel::base::InitThreadObject(*w, kWorkerClass);
      w->idle = 1;
      w->startEvent = Call<uint32_t>(&xdk::CreateEventA, ctx, base, 0u, 1u, 0u, 0u);
      Slot(base, s)->doneEvent = Call<uint32_t>(&xdk::CreateEventA, ctx, base, 0u, 1u, 0u, 0u);
      uint32_t stack = Load32(base, vel::base::kStackExtraWord) + kWorkerStackExtra;
      Call(&vel_Thread_Create, ctx, base, s, 0xFFFFFFFFu, stack, name);
    } else {
      KILN_LOG_ERROR(vel, "[logic] no memory for logic worker {}; the slot stays empty", i);
    }
    Rec<GLEngineContext>(base, e_address)->workers[i] = s;
  }
  ctx.r3.u64 = e_address;
}

// (function, argument) -> 1 when an idle worker took the work for the
// current instance's object, else 0.
KILN_GUEST_FUNCTION(vel_GLLogicMgr_StartThread, 0x820DDE98) {
  uint32_t function = ctx.r3.u32, argument = ctx.r4.u32;
  uint32_t current = CurrentInstance(ctx, base);
  if (function == 0 || current == 0) {
    ctx.r3.u64 = 0;
    return;
  }
  uint32_t object = Rec<GLLogicInstance>(base, current)->object;
  if (object == 0) {
    if (!g_logged_no_object.exchange(true))
      KILN_LOG_ERROR(vel, "[logic] worker start from a logic instance without an engine object; refused");
    ctx.r3.u64 = 0;
    return;
  }
  vel::base::Lock(ctx, base, WorkerLock());
  GLEngineContext* e = Context(base);
  uint32_t s = 0;
  for (uint32_t i = 0; i < kWorkerCount && s == 0; ++i) {
    uint32_t w = e->workers[i];
    if (w != 0 && AtomicLoad8(&Slot(base, w)->idle) != 0) s = w;
  }
  if (s != 0) {
    auto* o = Rec<GOGameObj>(base, object);
    o->busyWorkers = static_cast<uint16_t>(o->busyWorkers + 1);
    GLLogicThreadSlot* w = Slot(base, s);
    AtomicStore8(&w->cancel, 0);
    w->argument = argument;
    w->function = function;
    w->object = object;
    AtomicStore8(&w->finished, 0);
    AtomicStore8(&w->idle, 0);
    Call(&xdk::ResetEvent, ctx, base, static_cast<uint32_t>(w->doneEvent));
    Call(&xdk::SetEvent, ctx, base, static_cast<uint32_t>(Slot(base, s)->startEvent));
    vel::mem::AtomicAdd32(base, kEngineContext + offsetof(GLEngineContext, busyWorkers), 1);
  }
  vel::base::Unlock(ctx, base, WorkerLock());
  ctx.r3.u64 = s != 0 ? 1 : 0;
}

// (worker) -> 0: waits for work, runs it with the address of its cancel
// byte and its argument, reports it finished; ends on the exit request.
KILN_GUEST_FUNCTION(vel_GLLogicWorker_Run, 0x820DE010) {
  uint32_t s = ctx.r3.u32;
  while (AtomicLoad8(&Slot(base, s)->stop) == 0) {
    uint32_t start = Slot(base, s)->startEvent;
    Call(&xdk::WaitForSingleObject, ctx, base, start, 0xFFFFFFFFu);
    Call(&xdk::ResetEvent, ctx, base, start);
    if (AtomicLoad8(&Slot(base, s)->stop) != 0) break;
    uint32_t function = Slot(base, s)->function, argument = Slot(base, s)->argument;
    vel::guest::CallAt(function, ctx, base, s + static_cast<uint32_t>(offsetof(GLLogicThreadSlot, cancel)), argument);
    AtomicStore8(&Slot(base, s)->finished, 1);
    Call(&xdk::SetEvent, ctx, base, static_cast<uint32_t>(Slot(base, s)->doneEvent));
  }
  ctx.r3.u64 = 0;
}

// (frame time): hands finished work back (event 135 with the argument),
// then runs the logic update pass.
KILN_GUEST_FUNCTION(vel_Engine_CollectAsyncResults, 0x820DDDC0) {
  double dt = ctx.f1;
  uint32_t busy_word = kEngineContext + offsetof(GLEngineContext, busyWorkers);
  if (vel::mem::AtomicLoad32(base, busy_word) != 0) {
    for (uint32_t i = 0; i < kWorkerCount; ++i) {
      uint32_t s = Context(base)->workers[i];
      if (s == 0 || AtomicLoad8(&Slot(base, s)->idle) != 0 || AtomicLoad8(&Slot(base, s)->finished) == 0) continue;
      Call(&xdk::WaitForSingleObject, ctx, base, static_cast<uint32_t>(Slot(base, s)->doneEvent), 0xFFFFFFFFu);
      GLLogicThreadSlot* w = Slot(base, s);
      uint32_t object = w->object, argument = w->argument;
      w->argument = 0;
      w->function = 0;
      w->object = 0;
      AtomicStore8(&w->idle, 1);
      uint32_t instance = object != 0 ? static_cast<uint32_t>(Rec<GOGameObj>(base, object)->logicInstance) : 0;
      if (instance != 0) Call(&vel_Engine_DispatchEvent, ctx, base, instance, kWorkFinishedEvent, argument);
      if (object != 0) {
        auto* o = Rec<GOGameObj>(base, object);
        o->busyWorkers = static_cast<uint16_t>(o->busyWorkers - 1);
      }
      vel::mem::AtomicAdd32(base, busy_word, -1);
    }
  }
  vel::guest::CallAt(kWorkbufFlushAddr, ctx, base, dt);
}

// (worker, flags): wakes and joins the thread, closes its events, then the
// engine thread's own teardown; bit 0 frees the object.
KILN_GUEST_FUNCTION(vel_GLLogicWorker_DeletingDestructor, 0x820DDF80) {
  uint32_t s = ctx.r3.u32, flags = ctx.r4.u32;
  AtomicStore8(&Slot(base, s)->stop, 1);
  Call(&xdk::SetEvent, ctx, base, static_cast<uint32_t>(Slot(base, s)->startEvent));
  Call(&vel_ThreadHandle_WaitAndClose, ctx, base, s);
  CloseIfSet(ctx, base, Slot(base, s)->doneEvent);
  CloseIfSet(ctx, base, Slot(base, s)->startEvent);
  vel::base::DestroyThreadObject(ctx, base, s);
  if (flags & 1) vel::memory::FreeUser(ctx, base, s);
}

KILN_GUEST_FUNCTION(vel_GLLogicMgr_Shutdown, 0x820DD320) {
  GLEngineContext* e = Context(base);
  uint32_t block = e->block144;
  if (block != 0) vel::memory::FreeUser(ctx, base, block);
  e = Context(base);
  for (GLList* l : {&e->queues[1], &e->queues[2], &e->deferred}) {
    l->head = 0;
    l->tail = 0;
  }
  CloseIfSet(ctx, base, Context(base)->familyLock.semaphore);
  for (uint32_t i = 0; i < kFamilyCount; ++i)
    vel::base::Store32(base, kEngineContext + kFamilies[i].offset, kFamilyBaseClass);
  e = Context(base);
  if (e->lateUpdates.ownsData != 0 && e->lateUpdates.data != 0) {
    vel::memory::FreeUser(ctx, base, e->lateUpdates.data);
    e = Context(base);
  }
  e->lateUpdates.data = 0;
  e->lateUpdates.capacity = 0;
  e->lateUpdates.count = 0;
  CloseIfSet(ctx, base, Context(base)->lateLock.semaphore);
  CloseIfSet(ctx, base, Context(base)->managerLock.semaphore);
  CloseIfSet(ctx, base, Context(base)->updateLock.semaphore);
}

// (bucket table): every bucket emptied under its spin lock, its entries
// back to the entry pool; the entry count 0.
KILN_GUEST_FUNCTION(vel_SharedDataTable_Clear, 0x820DF0E0) {
  uint32_t t = ctx.r3.u32;
  uint32_t buckets = Load32(base, t), count = Load32(base, t + 4);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t bucket = buckets + 20 * i;
    for (uint32_t free_word = 0; !vel::mem::CompareExchange32(base, bucket + 16, free_word, 1); free_word = 0)
      Call(&xdk::Sleep, ctx, base, 1u);
    uint32_t entry = Load32(base, bucket + 4);
    while (entry != bucket && entry != 0) {
      uint32_t next = Load32(base, entry + 4);
      Call(&vel_SharedDataTable_PoolFree, ctx, base, entry);
      entry = next;
    }
    vel::base::Store32(base, bucket, bucket);
    vel::base::Store32(base, bucket + 4, bucket);
    vel::mem::AtomicStore32(base, bucket + 16, 0);
  }
  vel::base::Store32(base, t + 8, 0);
}
