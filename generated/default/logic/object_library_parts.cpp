// Object library parts that come in their own sub-chunks: the logic
// instance (502), the physics object (503) with its shape list, and the
// object's physics placement.
#include <cstring>

#include "base/record.h"
#include "checksum/checksum.h"
#include "kiln/logging.h"
#include "logic/game_object.h"
#include "logic/logic.h"
#include "files/resources/resource.h"
#include "logic/object_library.h"
#include "math/constants.h"
#include "math/math.h"
#include "memory/memory_manager.h"
#include "resource_types/chunk.h"
#include "stream/bu_stream.h"
#include "update_gate/update_gate.h"
#include "vel/guest_call.h"

using vel::base::Load32;
using vel::base::Store32;
using vel::guest::Call;
namespace ol = vel::logic::objlib;

namespace {

constexpr uint32_t kOlClassResourceType = 1;
constexpr uint32_t kOlPhysFlags = 0x130, kOlPhysLimitA = 0x38C, kOlPhysLimitB = 0x390;
constexpr uint32_t kOlPhysPosition = 0xB8, kOlPhysPrimitives = 0xA8;
constexpr uint32_t kOlPhysAddFlagsBit = 0x2;
constexpr uint32_t kOlPhysSlotPlaced = 9;
constexpr uint32_t kOlSharedDataReadAddr = 0x820DEB48u;

float OlLarge(uint8_t* base) { return kiln::memory::Load<float>(base, vel::math::k::kLargeValue); }
float OlWordAsFloat(uint32_t w) {
  float f;
  std::memcpy(&f, &w, 4);
  return f;
}

}  // namespace

// (502 reader, instance, stream) -> f1 the auto-deactivation distance.
KILN_GUEST_FUNCTION(vel_PAK_ReadLogicInstanceChunk, 0x820F5B40) {
  uint32_t reader = ctx.r3.u32, instance = ctx.r4.u32, stream = ctx.r5.u32;
  vel::guest::StackFrame frame(ctx, base, sizeof(LDChunk) + 80 + 16);
  uint32_t sub = frame.local(0), payload = frame.local(sizeof(LDChunk));
  std::memset(kiln::memory::Translate(base, sub), 0, sizeof(LDChunk) + 80);
  float distance = OlLarge(base);
  if (Call<uint32_t>(&vel_LDChunk_ReadSub, ctx, base, reader, sub, stream) != 0) {
    uint16_t version = vel::base::Rec<LDChunk>(base, sub)->header.Version();
    Call<uint32_t>(&vel_BUStream_Read, ctx, base, stream, payload, version == 1 ? 76u : 80u);
    if (version != 1) distance = OlWordAsFloat(Load32(base, payload + 76));
    // The two gate parameter records open with an engine record header.
    Store32(base, payload + 0x04, ol::kGateTag);
    Store32(base, payload + 0x28, ol::kGateTag);
    if (instance != 0) {
      uint32_t resource = vel::guest::CallByName<uint32_t>("vel_RZResourceMgrBC_FindRecord", ctx, base, vel::resources::kResourceMgr,
                                                           kOlClassResourceType, Load32(base, payload));
      if (resource != 0) {
        vel::base::Rec<GLLogicInstance>(base, instance)->classHandle = Load32(base, resource + 0x08);
        vel::guest::CallAt(vel::logic::objlib::kExtResourceRelease, ctx, base, resource);
      }
      uint32_t gate = instance + static_cast<uint32_t>(offsetof(GLLogicInstance, gate));
      Call<uint32_t>(&vel_UpdateGate_CopyParams, ctx, base, gate, payload + 4);
      Call(&vel_UpdateGate_ValidateParams, ctx, base, gate);
      float last = kiln::memory::Load<float>(base, instance + 0x78);
      Call(&vel_UpdateGate_Reset, ctx, base, gate, last, 1u);
      if (Call<uint32_t>(&vel_LDChunk_ReadSub, ctx, base, reader, sub, stream) != 0) {
        uint32_t params = instance + static_cast<uint32_t>(offsetof(GLLogicInstance, params));
        Call(&vel_Object_DestroyType, ctx, base, Load32(base, params));
        Store32(base, params, 0);
        vel::guest::CallAt(kOlSharedDataReadAddr, ctx, base, sub, stream, 0u, params);
      }
    }
  }
  ctx.f1 = distance;
}

// (503 reader, stream, physics object or 0) -> f1 the auto-deactivation distance.
KILN_GUEST_FUNCTION(vel_PAK_ReadPhysicsChunk, 0x820F5C80) {
  uint32_t reader = ctx.r3.u32, stream = ctx.r4.u32, physics = ctx.r5.u32;
  vel::guest::StackFrame frame(ctx, base, sizeof(LDChunk) + 80 + 16);
  uint32_t sub = frame.local(0), payload = frame.local(sizeof(LDChunk));
  std::memset(kiln::memory::Translate(base, sub), 0, sizeof(LDChunk) + 80);
  float large = OlLarge(base), distance = large;
  if (Call<uint32_t>(&vel_LDChunk_ReadSub, ctx, base, reader, sub, stream) == 0) {
    ctx.f1 = distance;
    return;
  }
  uint32_t flags, a, b;
  switch (vel::base::Rec<LDChunk>(base, sub)->header.Version()) {
    case 2:
      Call<uint32_t>(&vel_BUStream_Read, ctx, base, stream, payload, 12u);
      flags = Load32(base, payload), a = Load32(base, payload + 4), b = Load32(base, payload + 8);
      break;
    case 1:
      Call<uint32_t>(&vel_BUStream_Read, ctx, base, stream, payload, 76u);
      flags = Load32(base, payload), a = Load32(base, payload + 0x24), b = Load32(base, payload + 0x48);
      break;
    default:
      Call<uint32_t>(&vel_BUStream_Read, ctx, base, stream, payload, 16u);
      flags = Load32(base, payload), a = Load32(base, payload + 4), b = Load32(base, payload + 8);
      distance = OlWordAsFloat(Load32(base, payload + 12));
      break;
  }
  if (physics != 0) {
    if ((flags & kOlPhysAddFlagsBit) != 0) {
      Call(&vel_BUObject_AddFlags, ctx, base, physics, flags);
    } else {
      Store32(base, physics + kOlPhysFlags, Load32(base, physics + kOlPhysFlags) | flags);
    }
    float fa = OlWordAsFloat(a), fb = OlWordAsFloat(b);
    kiln::memory::Store<float>(base, physics + kOlPhysLimitA, fa > 0.0f ? fa : large);
    kiln::memory::Store<float>(base, physics + kOlPhysLimitB, fb > 0.0f ? fb : large);
  }
  ctx.f1 = distance;
}

// (reader of the shape list, stream, count at, shape-data buffer, headers at).
// The headers must fit the payload and the shape data the entry reader's
// buffer: a count beyond the payload reads no shapes, and shape data beyond
// the buffer is skipped. Both are logged.
KILN_GUEST_FUNCTION(vel_PAK_ReadPhysicsShapeList, 0x820F5DB8) {
  uint32_t reader = ctx.r3.u32, stream = ctx.r4.u32, count_at = ctx.r5.u32, data = ctx.r6.u32, headers_at = ctx.r7.u32;
  uint32_t size = vel::base::Rec<LDChunk>(base, reader)->header.size;
  uint32_t count = Call<uint32_t>(&vel_BUStream_Read32, ctx, base, stream);
  Call<uint32_t>(&vel_BUStream_Read32, ctx, base, stream);
  Store32(base, count_at, count);
  if (count == 0) return;
  uint64_t header_bytes = 8ull * count;
  if (size < 8 || header_bytes > size - 8u) {
    KILN_LOG_ERROR(vel, "[objlib] shape list of {} shapes does not fit its {} bytes: no shapes read", count, size);
    Store32(base, count_at, 0);
    return;
  }
  uint32_t headers = vel::memory::Alloc(ctx, base, static_cast<uint32_t>(header_bytes), 16);
  if (headers == 0) {
    KILN_LOG_ERROR(vel, "[objlib] no memory for {} shape headers: no shapes read", count);
    Store32(base, count_at, 0);
    return;
  }
  Store32(base, headers_at, headers);
  Call<uint32_t>(&vel_BUStream_Read, ctx, base, stream, headers, static_cast<uint32_t>(header_bytes));
  uint32_t rest = size - 8u - static_cast<uint32_t>(header_bytes);
  if (rest > ol::kShapeDataBytes) {
    KILN_LOG_ERROR(vel, "[objlib] {} bytes of shape data, {} kept; the rest is skipped", rest, ol::kShapeDataBytes);
    Call<uint32_t>(&vel_BUStream_Read, ctx, base, stream, data, ol::kShapeDataBytes);
    Call<uint32_t>(&vel_LDChunk_Skip, ctx, base, reader, stream);
    return;
  }
  Call<uint32_t>(&vel_BUStream_Read, ctx, base, stream, data, rest);
}

// (object, record block, physics object or 0, shape count, shape data, shape headers).
KILN_GUEST_FUNCTION(vel_PAK_SetupGameObjPhysics, 0x820F5E68) {
  uint32_t object = ctx.r3.u32, block = ctx.r4.u32, physics = ctx.r5.u32, count = ctx.r6.u32, data = ctx.r7.u32,
           headers = ctx.r8.u32;
  auto* rec = vel::base::Rec<PAKObjectRecord>(base, block);
  if (count != 0 && physics != 0) {
    std::memcpy(vel::base::Rec<uint8_t>(base, physics + kOlPhysPosition), rec->local[3], 12);
    Store32(base, physics + kOlPhysPosition + 12, Load32(base, ol::kPhysicsPositionW));
    vel::guest::CallByName("vel_PSObject_InstanciatePrimitives", ctx, base, physics + kOlPhysPrimitives, count, data,
                           headers, count);
    vel::guest::CallByName("vel_PSBody_InitMassProperties", ctx, base, physics);
  }
  std::memcpy(vel::base::Rec<GOGameObj>(base, object)->local, vel::base::Rec<uint8_t>(base, block), 64);
  Call(&vel_GOGameObj_UpdateWorldMatrix, ctx, base, object);
  if (physics != 0) vel::guest::CallVirtual(ctx, base, physics, kOlPhysSlotPlaced);
}
