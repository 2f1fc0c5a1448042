// Messages: posting into the three queues, delivery at the frame's three
// points with hold-back for senders whose package is still mounting, and
// delivery of one message to the objects its target names.
#include <atomic>
#include <cstring>

#include "base/record.h"
#include "base/recursive_lock.h"
#include "base/thread_data.h"
#include "kiln/logging.h"
#include "logic/logic.h"
#include "logic/messages.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"

using vel::base::Load32;
using vel::base::Rec;
using vel::guest::Call;
using vel::guest::CallAt;
using namespace vel::logic;

namespace vel::logic {

GLEngineContext* Context(uint8_t* base) { return Rec<GLEngineContext>(base, kEngineContext); }

void ListAppend(uint8_t* base, uint32_t list, uint32_t record) {
  GLList* l = Rec<GLList>(base, list);
  auto* r = Rec<GLLogicMessage>(base, record);
  r->next = 0;
  r->prev = static_cast<uint32_t>(l->tail);
  if (l->tail != 0) {
    Rec<GLLogicMessage>(base, l->tail)->next = record;
  } else {
    l->head = record;
  }
  l->tail = record;
  l->count = l->count + 1;
}

void ListUnlink(uint8_t* base, uint32_t list, uint32_t record) {
  GLList* l = Rec<GLList>(base, list);
  auto* r = Rec<GLLogicMessage>(base, record);
  uint32_t next = r->next, prev = r->prev;
  if (prev != 0) {
    Rec<GLLogicMessage>(base, prev)->next = next;
  } else {
    l->head = next;
  }
  if (next != 0) {
    Rec<GLLogicMessage>(base, next)->prev = prev;
  } else {
    l->tail = prev;
  }
  r->next = 0;
  r->prev = 0;
  l->count = l->count - 1;
}

uint32_t HandleOf(PPCContext& ctx, uint8_t* base, uint32_t object) {
  auto* o = Rec<GOGameObj>(base, object);
  if (o->handle == kNoObject) o->handle = CallAt<uint32_t>(kHandleAllocAddr, ctx, base, object);
  return o->handle;
}

}  // namespace vel::logic

namespace {

constexpr uint32_t kQueryBytes = 56;

GLLogicMessage* Msg(uint8_t* base, uint32_t r) { return Rec<GLLogicMessage>(base, r); }

uint32_t QueueList(uint32_t q) { return kEngineContext + offsetof(GLEngineContext, queues) + 12 * q; }

// The object a sender handle names: the current instance's for 0x80000001,
// none for "no object" and "last result", else through the handle table.
uint32_t SenderObject(PPCContext& ctx, uint8_t* base, uint32_t handle, bool accept_killed) {
  if (handle == kNoObject || handle == kLastResult) return 0;
  if (handle == kOwnObject) {
    uint32_t current = CurrentInstance(ctx, base);
    return current != 0 ? static_cast<uint32_t>(Rec<GLLogicInstance>(base, current)->object) : 0;
  }
  return CallAt<uint32_t>(kHandleResolveAddr, ctx, base, handle, 0u, 0u, kAnyType, accept_killed ? 1u : 0u);
}

// Frees a delivered message's query block or payload copy.
void FreePayload(PPCContext& ctx, uint8_t* base, uint32_t r) {
  uint32_t block = Msg(base, r)->queryBlock;
  if (block != 0) {
    vel::memory::FreeUser(ctx, base, block);
  } else if (Msg(base, r)->size != 0) {
    vel::memory::FreeUser(ctx, base, Msg(base, r)->payload);
  }
}

bool MustDefer(PPCContext& ctx, uint8_t* base, uint32_t r) {
  uint32_t object = SenderObject(ctx, base, Msg(base, r)->senderHandle, false);
  if (object == 0) return false;
  uint32_t index = Rec<GOGameObj>(base, object)->package;
  if (index >= 4096) return false;
  uint32_t package = Load32(base, kPackageTableWord + 4 * index);
  if (package == 0) return false;
  uint32_t flags = Load32(base, package + 0xA0);
  if ((flags & 0x1) || ((flags & 0x2) && !(flags & 0x4))) return false;
  if (Msg(base, r)->queryBlock == 0 && (flags & 0x4000)) {
    uint32_t target = Msg(base, r)->target;
    PushInstance(ctx, base, Msg(base, r)->sender);
    uint32_t found = SenderObject(ctx, base, target, false);
    PopInstance(ctx, base);
    if (found != 0) return false;
  }
  return true;
}

std::atomic<bool> g_logged_no_message{false};
std::atomic<bool> g_logged_no_payload{false};

}  // namespace

// (record, sender, target, query, id, payload, size) -> record, or 0 when
// the payload block cannot be had (then nothing is written and the sender's
// count is not raised).
KILN_GUEST_FUNCTION(vel_GLLogicMessage_Fill, 0x820DF5C0) {
  uint32_t r = ctx.r3.u32, sender = ctx.r4.u32, target = ctx.r5.u32, query = ctx.r6.u32, id = ctx.r7.u32,
           payload = ctx.r8.u32, size = ctx.r9.u32;
  uint32_t block = 0, copy = payload;
  if (query != 0 || size != 0) {
    uint64_t bytes = uint64_t(size) + (query != 0 ? kQueryBytes : 0);
    block = vel::memory::Alloc(ctx, base, bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes));
    if (block == 0) {
      if (!g_logged_no_payload.exchange(true))
        KILN_LOG_ERROR(vel, "[logic] no memory for a message's payload ({} bytes); message not posted", bytes);
      ctx.r3.u64 = 0;
      return;
    }
    uint32_t at = block;
    if (query != 0) {
      std::memcpy(Rec<uint8_t>(base, block), Rec<uint8_t>(base, query), kQueryBytes);
      at = block + kQueryBytes;
    }
    if (size != 0) {
      std::memcpy(Rec<uint8_t>(base, at), Rec<uint8_t>(base, payload), size);
      copy = at;
    }
  }
  GLLogicMessage* m = Msg(base, r);
  m->target = target;
  m->sender = sender;
  m->id = id;
  m->size = size;
  m->next = 0;
  m->prev = 0;
  m->queryBlock = query != 0 ? block : 0;
  m->payload = copy;
  m->senderHandle = kNoObject;
  if (sender != 0) {
    uint32_t object = Rec<GLLogicInstance>(base, sender)->object;
    if (object != 0) {
      auto* o = Rec<GOGameObj>(base, object);
      o->sentMessages = static_cast<uint16_t>(o->sentMessages + 1);
      m->senderHandle = HandleOf(ctx, base, object);
    }
  }
  ctx.r3.u64 = r;
}

// (sender, target, query, id, payload, size, queue or -1).
KILN_GUEST_FUNCTION(vel_GLLogicMgrBC_PostMessage, 0x820DD930) {
  uint32_t sender = ctx.r3.u32, target = ctx.r4.u32, query = ctx.r5.u32, id = ctx.r6.u32, payload = ctx.r7.u32,
           size = ctx.r8.u32;
  uint32_t q = ctx.r9.u32;
  if (q == 0xFFFFFFFFu) {
    // The default queue is written by the main thread's delivery and read
    // by posters on any thread.
    q = (CallAt<uint32_t>(kRootPackageReceiving, ctx, base) & 0xFF) != 0 ? 0
                                                                         : vel::base::RelaxedLoad(Context(base)->defaultQueue);
  }
  if (q > 2) {
    KILN_LOG_ERROR(vel, "[logic] message {:#x} posted to queue {}; not posted", id, q);
    return;
  }
  vel::base::Lock(ctx, base, ManagerLock());
  Call(&vel_MMMemoryMgr_PushHeapTag, ctx, base, 0u);
  uint32_t r = Call<uint32_t>(&vel_GLLogicMessage_PoolAlloc, ctx, base);
  Call(&vel_MMMemoryMgr_PopHeapTag, ctx, base);
  if (r != 0 && Call<uint32_t>(&vel_GLLogicMessage_Fill, ctx, base, r, sender, target, query, id, payload, size) == 0) {
    Call(&vel_GLLogicMessage_PoolFree, ctx, base, r);
    r = 0;
  } else if (r == 0 && !g_logged_no_message.exchange(true)) {
    KILN_LOG_ERROR(vel, "[logic] the message pool gave no record; message {:#x} not posted", id);
  }
  if (r != 0) {
    ListAppend(base, QueueList(q), r);
    GLEngineContext* e = Context(base);
    e->posted[q] = e->posted[q] + 1;
  }
  vel::base::Unlock(ctx, base, ManagerLock());
}

// (instance, id, payload, size): to the instance's own object, no sender.
KILN_GUEST_FUNCTION(vel_GLLogicInstance_PostToOwnObject, 0x820DA5A0) {
  uint32_t i = ctx.r3.u32, id = ctx.r4.u32, payload = ctx.r5.u32, size = ctx.r6.u32;
  uint32_t object = Rec<GLLogicInstance>(base, i)->object;
  if (object == 0) {
    KILN_LOG_ERROR(vel, "[logic] message {:#x} to the own object of an instance without one; not posted", id);
    return;
  }
  uint32_t handle = HandleOf(ctx, base, object);
  Call(&vel_GLLogicMgrBC_PostMessage, ctx, base, 0u, handle, 0u, id, payload, size, 0xFFFFFFFFu);
}

// (record) -> 1 to hold the message back: its sender's package is still
// being mounted (neither in the world nor unloading without a mount pending),
// unless the package takes plain messages and the target already resolves.
KILN_GUEST_FUNCTION(vel_GLLogicMgr_MustDeferMessage, 0x820DF2F8) {
  ctx.r3.u64 = MustDefer(ctx, base, ctx.r3.u32) ? 1 : 0;
}

// (record): the sender's count drops (or the sender is forgotten when its
// object is gone); each object the target names gets the event, with the
// sender as current instance.
KILN_GUEST_FUNCTION(vel_GLLogicMgr_DeliverMessage, 0x820DF468) {
  uint32_t r = ctx.r3.u32;
  uint32_t sender_object = SenderObject(ctx, base, Msg(base, r)->senderHandle, true);
  if (sender_object != 0) {
    auto* o = Rec<GOGameObj>(base, sender_object);
    o->sentMessages = static_cast<uint16_t>(o->sentMessages - 1);
  } else {
    Msg(base, r)->sender = 0;
  }
  uint32_t target = Msg(base, r)->target;
  if (target == kNoObject) return;
  PushInstance(ctx, base, Msg(base, r)->sender);
  uint32_t query = Msg(base, r)->queryBlock;
  uint32_t object = 0;
  while ((object = CallAt<uint32_t>(kGetObjAddr, ctx, base, target, query, object, kAnyType, 0u)) != 0) {
    uint32_t instance = Rec<GOGameObj>(base, object)->logicInstance;
    if (instance != 0) Call(&vel_Engine_DispatchEvent, ctx, base, instance, static_cast<uint32_t>(Msg(base, r)->id),
                            static_cast<uint32_t>(Msg(base, r)->payload));
  }
  PopInstance(ctx, base);
}

// (queue): delivers the queue, including what handlers post into it
// meanwhile; held-back messages go back into it for its next delivery.
KILN_GUEST_FUNCTION(vel_GLLogicMgr_DeliverMessages, 0x820DD4C8) {
  uint32_t q = ctx.r3.u32;
  if (q > 2) return;
  uint32_t list = QueueList(q);
  uint32_t deferred = kEngineContext + offsetof(GLEngineContext, deferred);
  vel::base::Lock(ctx, base, ManagerLock());
  for (uint32_t r = Rec<GLList>(base, list)->head; r != 0; r = Rec<GLList>(base, list)->head) {
    ListUnlink(base, list, r);
    if (Call<uint32_t>(&vel_GLLogicMgr_MustDeferMessage, ctx, base, r) & 0xFF) {
      ListAppend(base, deferred, r);
      Context(base)->deferredNow = Context(base)->deferredNow + 1;
      continue;
    }
    Call(&vel_GLLogicMgr_DeliverMessage, ctx, base, r);
    FreePayload(ctx, base, r);
    Call(&vel_GLLogicMessage_PoolFree, ctx, base, r);
  }
  GLEngineContext* e = Context(base);
  e->posted[q] = 0;
  GLList* d = &e->deferred;
  GLList* l = &e->queues[q];
  if (d->head != 0) {
    if (l->tail != 0) {
      Msg(base, l->tail)->next = static_cast<uint32_t>(d->head);
      Msg(base, d->head)->prev = static_cast<uint32_t>(l->tail);
    } else {
      l->head = static_cast<uint32_t>(d->head);
    }
    l->tail = static_cast<uint32_t>(d->tail);
    l->count = l->count + d->count;
  }
  d->head = 0;
  d->tail = 0;
  d->count = 0;
  e->posted[q] = static_cast<uint32_t>(e->deferredNow);
  e->deferredNow = 0;
  vel::base::Unlock(ctx, base, ManagerLock());
  vel::base::RelaxedStore(e->defaultQueue, q == 2 ? 0 : q + 1);
}

KILN_GUEST_ALIAS(vel_GLLogicMgr_RunQueuedPass, vel_GLLogicMgr_DeliverMessages);
