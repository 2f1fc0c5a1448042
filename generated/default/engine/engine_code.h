// Shorthands shared by the engine core's source files (not for other
// subsystems): guest word access and direct and by-address calls.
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
