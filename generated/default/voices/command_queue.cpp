// The voice command queue (command_queue.h): construction, posting, the
// audio thread's loop, cancellation of a platform voice's commands, and the
// audio thread object.
#include "voices/command_queue.h"

#include <cstring>

#include "base/record.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "xdk/class_table.h"
#include "xdk/xdk.h"

namespace {

using vel::base::Rec;

constexpr uint32_t kRunGateTimeoutMs = 20;
constexpr uint32_t kWaitSignalled = 0;

ADVoiceCommandQueue* QueueAt(uint8_t* base, uint32_t queue) { return Rec<ADVoiceCommandQueue>(base, queue); }

uint32_t QueueLock(uint32_t queue) { return queue + offsetof(ADVoiceCommandQueue, queueLock); }
uint32_t RunLock(uint32_t queue) { return queue + offsetof(ADVoiceCommandQueue, runLock); }
uint32_t SemaphorePair(uint32_t queue) { return queue + offsetof(ADVoiceCommandQueue, semaphore); }

// Releases the command semaphore once and counts it.
void ReleaseOne(PPCContext& ctx, uint8_t* base, uint32_t queue) {
  vel::guest::Call(&xdk::ReleaseSemaphore, ctx, base, static_cast<uint32_t>(QueueAt(base, queue)->semaphore.handle),
                   1u, 0u);
  vel::mem::AtomicAdd32(base, SemaphorePair(queue) + offsetof(CountedSemaphore, count), 1);
}

}  // namespace

// (queue): an empty queue with its semaphore (0 of 0x7FFFFFFF), its run gate
// (manual reset, not set) and its two locks (spin count 4000).
KILN_GUEST_FUNCTION(vel_ADVoiceCommandQueue_Construct, 0) {
  const uint32_t queue = ctx.r3.u32;
  std::memset(QueueAt(base, queue), 0, sizeof(ADVoiceCommandQueue));
  const uint32_t semaphore = vel::guest::Call<uint32_t>(&xdk::CreateSemaphoreA, ctx, base, 0u, 0, 0x7FFFFFFF, 0u);
  const uint32_t gate = vel::guest::Call<uint32_t>(&xdk::CreateEventA, ctx, base, 0u, 1u, 0u, 0u);
  ADVoiceCommandQueue* q = QueueAt(base, queue);
  q->semaphore.handle = semaphore;
  q->runGate = gate;
  vel::base::InitLock(ctx, base, QueueLock(queue));
  vel::base::InitLock(ctx, base, RunLock(queue));
  ctx.r3.u64 = queue;
}

// (queue, command): appends at the tail and wakes the audio thread.
KILN_GUEST_FUNCTION(vel_ADVoiceCommandQueue_Post, 0) {
  const uint32_t queue = ctx.r3.u32, command = ctx.r4.u32;
  vel::base::Lock(ctx, base, QueueLock(queue));
  ADVoiceCommandQueue* q = QueueAt(base, queue);
  ADVoiceCommand* c = Rec<ADVoiceCommand>(base, command);
  const uint32_t tail = q->tail;
  if (tail != 0) {
    Rec<ADVoiceCommand>(base, tail)->next = command;
  } else {
    q->head = command;
  }
  c->next = 0u;
  c->previous = tail;
  q->tail = command;
  q->count = q->count + 1;
  ReleaseOne(ctx, base, queue);
  vel::base::Unlock(ctx, base, QueueLock(queue));
}

// (queue): the audio thread's body. Each pass takes one command count, waits
// for the run gate (giving the count back when the gate stays closed for
// 20 ms), then runs the head command under the run lock, unlinks it and
// destroys it. Returns when the stop byte is set.
KILN_GUEST_FUNCTION(vel_ADVoiceCommandQueue_ThreadLoop, 0) {
  const uint32_t queue = ctx.r3.u32;
  auto* stop = &QueueAt(base, queue)->stop;
  while (vel::base::AtomicLoad8(stop) == 0) {
    if (vel::guest::Call<uint32_t>(&vel_CountedSemaphore_Wait, ctx, base, SemaphorePair(queue), kRunGateTimeoutMs) ==
        0) {
      continue;
    }
    const uint32_t gate = QueueAt(base, queue)->runGate;
    if (vel::guest::Call<uint32_t>(&xdk::WaitForSingleObject, ctx, base, gate, kRunGateTimeoutMs) !=
        kWaitSignalled) {
      ReleaseOne(ctx, base, queue);
      continue;
    }
    vel::base::Lock(ctx, base, RunLock(queue));
    vel::base::Lock(ctx, base, QueueLock(queue));
    const uint32_t command = QueueAt(base, queue)->head;
    vel::base::Unlock(ctx, base, QueueLock(queue));
    if (command != 0) {
      vel::guest::CallVirtual(ctx, base, command, 1);
      vel::base::Lock(ctx, base, QueueLock(queue));
      ADVoiceCommandQueue* q = QueueAt(base, queue);
      ADVoiceCommand* c = Rec<ADVoiceCommand>(base, command);
      const uint32_t next = c->next;
      q->head = next;
      c->next = 0u;
      c->previous = 0u;
      if (next != 0) {
        Rec<ADVoiceCommand>(base, next)->previous = 0u;
      } else {
        q->tail = 0u;
      }
      q->count = q->count - 1;
      vel::base::Unlock(ctx, base, QueueLock(queue));
      vel::guest::CallVirtual(ctx, base, command, 0, 1u);
    }
    vel::base::Unlock(ctx, base, RunLock(queue));
  }
  ctx.r3.u64 = 0;
}

// (queue, platform voice): unlinks and destroys every pending command whose
// target is the voice. Only the update side posts and cancels, so the run
// lock alone keeps the audio thread out.
KILN_GUEST_FUNCTION(vel_ADVoiceCommandQueue_CancelForVoice, 0) {
  const uint32_t queue = ctx.r3.u32, voice = ctx.r4.u32;
  vel::base::Lock(ctx, base, RunLock(queue));
  uint32_t command = QueueAt(base, queue)->head;
  while (command != 0) {
    const uint32_t next = Rec<ADVoiceCommand>(base, command)->next;
    if (vel::guest::CallVirtual<uint32_t>(ctx, base, command, 2) == voice) {
      ADVoiceCommandQueue* q = QueueAt(base, queue);
      ADVoiceCommand* c = Rec<ADVoiceCommand>(base, command);
      const uint32_t previous = c->previous;
      if (q->head == command) {
        q->head = next;
      } else {
        Rec<ADVoiceCommand>(base, previous)->next = next;
      }
      if (q->tail == command) {
        q->tail = previous;
      } else {
        Rec<ADVoiceCommand>(base, next)->previous = previous;
      }
      c->next = 0u;
      c->previous = 0u;
      q->count = q->count - 1;
      vel::guest::CallVirtual(ctx, base, command, 0, 1u);
    }
    command = next;
  }
  vel::base::Unlock(ctx, base, RunLock(queue));
}

// (thread) -> 0: runs the loop on the thread object's queue.
KILN_GUEST_FUNCTION(vel_ADAudioThread_Run, 0) {
  const uint32_t queue = Rec<ADAudioThread>(base, ctx.r3.u32)->userWord;
  vel::guest::Call(&vel_ADVoiceCommandQueue_ThreadLoop, ctx, base, queue);
  ctx.r3.u64 = 0;
}

// (thread, flags): the engine thread's destruction, then the record is freed
// when bit 0 of flags is set.
KILN_GUEST_FUNCTION(vel_ADAudioThread_Destroy, 0) {
  const uint32_t thread = ctx.r3.u32, flags = ctx.r4.u32;
  vel::base::DestroyThreadObject(ctx, base, thread);
  if (flags & 1) vel::memory::FreeUser(ctx, base, thread);
  ctx.r3.u64 = thread;
}

uint32_t vel::voices::AudioThreadClass(uint8_t* base) {
  static PPCFunc* const kSlots[] = {&vel_ADAudioThread_Destroy, &vel_ADAudioThread_Run};
  static xdk::OwnClassTableCache cache;
  return xdk::OwnClassTable(base, kSlots, &cache);
}

KILN_GUEST_ALIAS(vel_ADVoiceJobQueue_Construct, vel_ADVoiceCommandQueue_Construct);
KILN_GUEST_ALIAS(vel_ADVoiceJobQueue_Post, vel_ADVoiceCommandQueue_Post);
KILN_GUEST_ALIAS(vel_ADVoiceJobQueue_ThreadLoop, vel_ADVoiceCommandQueue_ThreadLoop);
KILN_GUEST_ALIAS(vel_ADVoiceJobQueue_CancelJobsOf, vel_ADVoiceCommandQueue_CancelForVoice);
