// Ragdoll activation of a 3D object: switching between its main physics
// object and the ragdoll bodies of its physics module (made on first use).
#include "base/record.h"
#include "kiln/logging.h"
#include "logic/game_object.h"
#include "math/constants.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;
using vel::guest::Call;
using vel::guest::CallAt;
using vel::guest::CallByName;
using vel::guest::CallVirtual;
namespace mk = vel::math::k;
using namespace vel::logic;

namespace {

constexpr uint32_t kRdCompoundBytes = 372, kRdCompoundConstructAddr = 0x821DBF40u, kRdSetCapacity4Addr = 0x821D2360u;
constexpr uint32_t kRdExitArray = 0x824A12E0u;
constexpr uint32_t kRdSlotMotion = 1, kRdSlotFollow = 9;
constexpr uint32_t kRdLinear = 0x1CC, kRdAngular = 0x1D8, kRdInherited = 0x41C;

void RdSetVector(uint8_t* base, uint32_t a, const float v[3]) {
  for (uint32_t c = 0; c < 3; ++c) *Rec<vel::be<float>>(base, a + 4 * c) = v[c];
}

}  // namespace

// (object, mode, -, value for body creation, f1 velocity scale).
KILN_GUEST_FUNCTION(vel_Ragdoll_Activate, 0x820F0A60) {
  uint32_t object = ctx.r3.u32, mode = ctx.r4.u32 & 0xFF, value = ctx.r6.u32;
  const float scale = static_cast<float>(ctx.f1);
  GOGameObj* o = Rec<GOGameObj>(base, object);
  if (o->type != gobj::k3dObject) return;
  uint32_t model = Load32(base, object + 0x154);
  uint32_t ragdoll = model != 0 ? Load32(base, model + 0x2C) : 0;
  if (ragdoll == 0) return;
  uint32_t module = o->physicsModule;
  if (module != 0) {
    if (mode == 1 && Load32(base, module + 0xB4) != 0) {
      uint32_t bodies = Load32(base, module + 0xB4), count = Load32(base, module + 0xB8);
      for (uint32_t i = 0; i < count; ++i) CallVirtual(ctx, base, Load32(base, bodies + 4 * i), kRdSlotFollow);
      return;
    }
  } else {
    module = vel::memory::Alloc(ctx, base, kRdCompoundBytes);
    if (module != 0) {
      CallAt(kRdCompoundConstructAddr, ctx, base, module);
      Store32(base, module + 0x04, object);
      uint32_t bodies = Load32(base, module + 0xB4), count = Load32(base, module + 0xB8);
      for (uint32_t i = 0; bodies != 0 && i < count; ++i) Store32(base, Load32(base, bodies + 4 * i) + 0x9C, object);
    } else {
      KILN_LOG_ERROR(vel, "[gameobj] no memory for the ragdoll module of {:08X}", object);
    }
    Rec<GOGameObj>(base, object)->physicsModule = module;
  }
  const float zero = mk::F(base, mk::kZeroA);
  const float zeros[3] = {zero, zero, zero};
  uint32_t physics = Rec<GOGameObj>(base, object)->physics;
  if (physics != 0) {
    CallVirtual(ctx, base, physics, kRdSlotMotion, mode != 0 ? 4u : 0u);
    if (mode == 0) {
      Store32(base, physics + 0x28C, 0);
      CallVirtual(ctx, base, physics, kRdSlotFollow);
      RdSetVector(base, physics + kRdLinear, zeros);
      RdSetVector(base, physics + kRdAngular, zeros);
    }
  }
  float v[3] = {zero, zero, zero};
  uint32_t bodies = 0, count = 0;
  if (module != 0) {
    bodies = Load32(base, module + 0xB4);
    count = Load32(base, module + 0xB8);
  }
  if (mode == 1) {
    if (physics != 0)
      for (uint32_t c = 0; c < 3; ++c) v[c] = *Rec<vel::be<float>>(base, physics + kRdInherited + 4 * c) * scale;
    if (module != 0) {
      CallByName("vel_PSRagdoll_CreateBodies", ctx, base, ragdoll, object, 0u, value);
      bodies = Load32(base, module + 0xB4);
      count = Load32(base, module + 0xB8);
    }
  }
  if (mode != 1 && bodies == 0) return;
  if (mode != 0 && module != 0 && (Rec<GOGameObj>(base, object)->flags & gobj::kInWorld))
    CallByName("vel_PSModule_AddToWorld", ctx, base, module, 1u);
  for (uint32_t i = 0; bodies != 0 && i < count; ++i) {
    uint32_t b = Load32(base, bodies + 4 * i);
    if (mode == 1) {
      if (Load32(base, b + 0x04) != 3) CallVirtual(ctx, base, b, kRdSlotMotion, 0u);
      CallVirtual(ctx, base, b, kRdSlotFollow);
      RdSetVector(base, b + kRdLinear, v);
      RdSetVector(base, b + kRdAngular, zeros);
    } else {
      CallVirtual(ctx, base, b, kRdSlotMotion, mode != 0 ? 0u : 4u);
    }
  }
  if (mode != 0) return;
  if (Rec<GOGameObj>(base, object)->handle == 0xFFFFFFFFu)
    Rec<GOGameObj>(base, object)->handle = Call<uint32_t>(&vel_Handle_Alloc, ctx, base, object);
  auto* exits = Rec<BUArray>(base, kRdExitArray);
  if (exits->count == exits->capacity) {
    if (exits->growStep == 0) {
      KILN_LOG_ERROR(vel, "[gameobj] the ragdoll-exit array is full and cannot grow");
      vel::guest::FatalAssert(base, 0);
    }
    CallAt(kRdSetCapacity4Addr, ctx, base, kRdExitArray, exits->capacity + exits->growStep);
    exits = Rec<BUArray>(base, kRdExitArray);
  }
  Store32(base, exits->data + 4 * exits->count, Rec<GOGameObj>(base, object)->handle);
  exits->count = exits->count + 1;
}
