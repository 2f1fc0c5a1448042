// The engine thread object (BUThreadImp) and thread creation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

// The first 24 bytes of an engine thread object, as owners that embed a
// thread in a record of their own lay them out (no user word).
struct BUThreadHead {
  vel::be<uint32_t> classTable;
  vel::be<uint32_t> exitCode;
  uint8_t stop;
  uint8_t running;
  uint8_t pad[2];
  vel::be<uint32_t> procedure;
  vel::be<uint32_t> handle;
  vel::be<uint32_t> threadId;
};
static_assert(sizeof(BUThreadHead) == 24);

struct BUThreadImp {
  vel::be<uint32_t> classTable;  // slot 1: the run method
  vel::be<uint32_t> exitCode;
  uint8_t stop;
  uint8_t running;  // 1 from creation until the body returned
  uint8_t pad[2];
  vel::be<uint32_t> procedure;  // usually LogicThread_Proc
  vel::be<uint32_t> handle;
  vel::be<uint32_t> threadId;  // 0xFFFFFFFF until created
  vel::be<uint32_t> userWord;
};
static_assert(offsetof(BUThreadImp, exitCode) == 4);
static_assert(offsetof(BUThreadImp, stop) == 8);
static_assert(offsetof(BUThreadImp, running) == 9);
static_assert(offsetof(BUThreadImp, procedure) == 12);
static_assert(offsetof(BUThreadImp, handle) == 16);
static_assert(offsetof(BUThreadImp, threadId) == 20);
static_assert(offsetof(BUThreadImp, userWord) == 24);

namespace vel::base {
inline constexpr uint32_t kStackExtraWord = 0x823A9624u;
inline constexpr uint32_t kThreadBodyWord = 0x8239322Cu;
inline constexpr uint32_t kLogicThreadProc = 0x82305518u;
inline constexpr uint32_t kThreadStartRoutine = 0x82305578u;  // vel_BUThreadImp_Join
inline constexpr uint32_t kMsgThreadNoResources = 0x82061050u;
inline constexpr uint32_t kMsgThreadFailed = 0x820610A0u;
inline constexpr uint32_t kErrorNoSystemResources = 1450;
inline constexpr uint32_t kEngineThreadClass = 0x820610F8u;  // BUThreadImp's class table
inline constexpr uint32_t kThreadBaseClass = 0x82061100u;    // the engine thread base class

// An engine thread object as its owners construct it: not started, no
// handle, thread id all ones, run by LogicThread_Proc. Takes BUThreadImp or
// an owner's record of the same first 24 bytes without the user word; a
// user word is left to the owner.
template <class ThreadObject>
void InitThreadObject(ThreadObject& t, uint32_t class_table) {
  static_assert(offsetof(ThreadObject, stop) == 8 && offsetof(ThreadObject, procedure) == 12 &&
                offsetof(ThreadObject, threadId) == 20);
  t.classTable = class_table;
  t.exitCode = 0;
  t.stop = 0;
  t.running = 0;
  t.procedure = kLogicThreadProc;
  t.handle = 0;
  t.threadId = 0xFFFFFFFFu;
}

// The engine thread class's destruction of the thread object at `thread`
// (BUThreadImp or an owner's record of its first 24 bytes): the object
// becomes an engine thread, its stop byte is set, the thread is joined and
// its handle closed (a thread already joined has no handle left), and the
// object is left as the base class.
void DestroyThreadObject(PPCContext& ctx, uint8_t* base, uint32_t thread);
}  // namespace vel::base

KILN_GUEST_DECLARE(vel_MTThreadMgr_SetStackExtra);  // (bytes)
KILN_GUEST_DECLARE(LogicThread_Proc);               // (object) -> virtual slot 1's result
KILN_GUEST_DECLARE(vel_BUThreadImp_RunBody);        // (thread) -> exit code
KILN_GUEST_DECLARE(vel_BUThreadImp_Join);           // (thread) -> exit code; the start routine
KILN_GUEST_DECLARE(vel_ThreadHandle_WaitAndClose);  // (thread)
KILN_GUEST_DECLARE(vel_Thread_Create);              // (thread, priority, stack size, name) -> 1
