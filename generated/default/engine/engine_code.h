// Shorthands shared by the engine core's source files (not for other
// subsystems): guest word access, direct and by-address calls, and the
// fresh state of an engine thread object.
#pragma once

#include "base/record.h"
#include "base/thread.h"
#include "engine/engine.h"
#include "engine/neighbours.h"
#include "vel/guest_call.h"

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;
using vel::guest::Call;
using vel::guest::CallAt;
namespace engine = vel::engine;
namespace ext = vel::engine::ext;

namespace vel::engine {

// An engine thread object as its owners construct it: not started, no
// handle, thread id all ones, run by LogicThread_Proc.
inline void InitThreadObject(BUThreadImp& t, uint32_t class_table) {
  t.classTable = class_table;
  t.exitCode = 0;
  t.stop = 0;
  t.running = 0;
  t.procedure = vel::base::kLogicThreadProc;
  t.handle = 0;
  t.threadId = 0xFFFFFFFFu;
}

}  // namespace vel::engine
