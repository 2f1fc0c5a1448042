// The object library reader (package chunk 4): one entry per object, each
// turned into a live object parked in the package's own list with its
// handle, name and parent link registered; logic objects are created once
// the whole library is read. Entries that make no object are skipped whole,
// and what their logic instance and physics object were is freed.
#include <cstring>

#include "base/record.h"
#include "checksum/checksum.h"
#include "base/thread_data.h"
#include "kiln/logging.h"
#include "logic/game_object.h"
#include "logic/logic.h"
#include "logic/object_library.h"
#include "math/constants.h"
#include "memory/linear_alloc.h"
#include "memory/memory_manager.h"
#include "resource_types/chunk.h"
#include "resource_types/entry_header.h"
#include "stream/bu_stream.h"
#include "vel/guest_call.h"

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;
using vel::guest::Call;
using vel::guest::CallByName;
namespace ol = vel::logic::objlib;

namespace {

constexpr uint32_t kRdLanguageMask = 0x98, kRdIndex = 0xB0, kRdObjects = 0x1B4, kRdWindows = 0x1E4,
                   kRdWindowCount = 0x1E8, kRdLinks = 0x1FC, kRdLinkCount = 0x200;
constexpr uint32_t kRdWindowFlags = 0x34;
constexpr uint32_t kRdSkeletonBits = 0x88;
constexpr uint32_t kRdKeptFlags = 0x42100080u, kRdStoredFlags = 0xBDEFFF7Fu;
constexpr uint32_t kRdNoHandle = 0xFFFFFFFFu;
// Neighbours reached at their guest addresses.
constexpr uint32_t kRdActivateAddr = 0x820F0F98u, kRdDeactivateAddr = 0x820F1048u,
                   kRdAutoDeactivationAddr = 0x820F2028u, kRdSharedDataReadAddr = 0x820DEB48u,
                   kRdReadUsedResourcesAddr = 0x820F1DE8u, kRdAddChildAddr = 0x820F1EC0u,
                   kRdCreateLogicObjectAddr = 0x820DACD8u;

// The parts of one entry read so far.
struct RdParts {
  uint32_t instance = 0, physics = 0, object = 0;
  uint32_t shapeCount = 0, shapeHeaders = 0;
  float distance[2];
};

void RdAppendParentLink(PPCContext& ctx, uint8_t* base, uint32_t package, uint32_t handle, uint32_t crc,
                        uint32_t bone) {
  uint32_t links = Load32(base, package + kRdLinks);
  if (links == 0) {
    links = vel::memory::Alloc(ctx, base, ol::kParentLinkBytes, 16);
    if (links == 0) {
      KILN_LOG_ERROR(vel, "[objlib] no memory for the package's parent links: link {:08X} lost", crc);
      return;
    }
    Store32(base, package + kRdLinks, links);
    Store32(base, package + kRdLinkCount, 0);
  }
  uint32_t n = Load32(base, package + kRdLinkCount);
  if (n >= ol::kMaxParentLinks) {
    KILN_LOG_ERROR(vel, "[objlib] package has {} parent links already: link of {:08X} to {:08X} refused", n, handle, crc);
    return;
  }
  auto* link = Rec<PAKParentLink>(base, links + n * sizeof(PAKParentLink));
  link->child = handle;
  link->parentCrc = crc;
  link->parentBoneCrc = bone;
  Store32(base, package + kRdLinkCount, n + 1);
}

// An entry that made no object: its logic instance and physics object go.
void RdDropParts(PPCContext& ctx, uint8_t* base, RdParts& parts) {
  if (parts.instance != 0) Call(&vel_GLLogicInstance_Destroy, ctx, base, parts.instance, 1u);
  if (parts.physics != 0) vel::guest::CallVirtual(ctx, base, parts.physics, 0, 1u);
  if (parts.shapeHeaders != 0) vel::memory::FreeUser(ctx, base, parts.shapeHeaders);
}

// Steps after the parts were read, for an entry that made `object`.
void RdPlace(PPCContext& ctx, uint8_t* base, uint32_t package, uint32_t block, uint32_t shape_data, RdParts& parts) {
  uint32_t object = parts.object;
  uint32_t physics_attached = 0;
  if (Rec<GOGameObj>(base, object)->physics != 0) {
    if (parts.physics != 0) vel::guest::CallVirtual(ctx, base, parts.physics, 0, 1u);
    parts.physics = 0;
  } else {
    Call(&vel_GOGameObj_SetPhysicsObject, ctx, base, object, parts.physics);
    physics_attached = parts.physics;
  }
  if (Rec<GOGameObj>(base, object)->logicInstance != 0) {
    if (parts.instance != 0) Call(&vel_GLLogicInstance_Destroy, ctx, base, parts.instance, 1u);
  } else {
    Rec<GOGameObj>(base, object)->logicInstance = parts.instance;
    if (parts.instance != 0) Rec<GLLogicInstance>(base, parts.instance)->object = object;
  }
  bool shapes_taken = parts.shapeCount != 0 && parts.physics != 0;
  Call(&vel_PAK_SetupGameObjPhysics, ctx, base, object, block, parts.physics, parts.shapeCount, shape_data,
       parts.shapeHeaders);
  if (!shapes_taken && parts.shapeHeaders != 0) vel::memory::FreeUser(ctx, base, parts.shapeHeaders);
  if (Rec<GOGameObj>(base, object)->type == 258) {
    uint32_t skeleton = ol::SkeletonData(base, object);
    if (skeleton != 0) {
      if (physics_attached != 0) vel::guest::CallAt(ol::kExtCreateBody, ctx, base, skeleton, physics_attached);
      uint32_t bits = Load32(base, skeleton + kRdSkeletonBits);
      if (bits != 0) Rec<GOGameObj>(base, object)->skeletonBits = static_cast<uint16_t>(bits);
    }
  }
  if (Rec<GOGameObj>(base, object)->handle == kRdNoHandle) {
    Rec<GOGameObj>(base, object)->handle = Call<uint32_t>(&vel_Handle_Alloc, ctx, base, object);
  }
  auto* rec = Rec<PAKObjectRecord>(base, block);
  uint32_t parent = rec->parentCrc, stored = rec->flags;
  if (parent != 0 && parent != 0xFFFFFFFFu) {
    RdAppendParentLink(ctx, base, package, Rec<GOGameObj>(base, object)->handle, parent, rec->parentBoneCrc);
  }
  if ((stored & 1u) != 0) {
    vel::guest::CallAt(kRdActivateAddr, ctx, base, object);
  } else {
    vel::guest::CallAt(kRdDeactivateAddr, ctx, base, object, 1u);
  }
  auto* o = Rec<GOGameObj>(base, object);
  o->flags = (uint32_t(o->flags) & kRdKeptFlags) | (stored & kRdStoredFlags);
  vel::guest::StackFrame frame(ctx, base, 16);
  kiln::memory::Store<float>(base, frame.local(0), parts.distance[0]);
  kiln::memory::Store<float>(base, frame.local(4), parts.distance[1]);
  vel::guest::CallAt(kRdAutoDeactivationAddr, ctx, base, object, frame.local(0));
}

}  // namespace

// (manager, object sub-chunk, stream, package, entry name CRC) -> object or 0.
KILN_GUEST_FUNCTION(vel_PAK_ReadGameObjEntry, 0x820F3918) {
  uint32_t manager = ctx.r3.u32, reader = ctx.r4.u32, stream = ctx.r5.u32, package = ctx.r6.u32, crc = ctx.r7.u32;
  // Locals: the scratch piece, the shape count and header block words, two
  // sub-chunk readers and the shape-data buffer.
  constexpr uint32_t kPiece = 0, kCountAt = 16, kHeadersAt = 20, kSub = 32, kInner = kSub + sizeof(LDChunk),
                     kShapeData = kInner + sizeof(LDChunk);
  vel::guest::StackFrame frame(ctx, base, kShapeData + ol::kShapeDataBytes);
  uint32_t piece = frame.local(kPiece), count_at = frame.local(kCountAt), headers_at = frame.local(kHeadersAt);
  uint32_t sub = frame.local(kSub), inner = frame.local(kInner), shape_data = frame.local(kShapeData);
  std::memset(Rec<uint8_t>(base, sub), 0, 2 * sizeof(LDChunk));
  Call(&vel_MMScratchStack_Alloc, ctx, base, piece, ol::kScratchBytes);
  uint32_t block = Rec<MMScratchPiece>(base, piece)->address;
  std::memset(Rec<uint8_t>(base, block), 0, ol::kScratchBytes);
  RdParts parts;
  float large = kiln::memory::Load<float>(base, vel::math::k::kLargeValue);
  parts.distance[0] = parts.distance[1] = large;
  bool refused = false;
  while (!refused && Call<uint32_t>(&vel_LDChunk_ReadSub, ctx, base, reader, sub, stream) != 0) {
    uint32_t object = parts.object;
    switch (static_cast<uint32_t>(Rec<LDChunk>(base, sub)->header.id)) {
      case ol::kLogicChunk: {
        uint32_t instance = Call<uint32_t>(&vel_GLLogicInstance_Alloc, ctx, base);
        if (instance != 0) Call(&vel_GLLogicInstance_Construct, ctx, base, instance);
        if (instance != 0) {
          // A second 502 replaces the first.
          if (parts.instance != 0) Call(&vel_GLLogicInstance_Destroy, ctx, base, parts.instance, 1u);
          parts.instance = instance;
          parts.distance[0] = Call<float>(&vel_PAK_ReadLogicInstanceChunk, ctx, base, sub, instance, stream);
        }
        break;
      }
      case ol::kPhysicsChunk: {
        uint32_t physics = CallByName<uint32_t>("vel_PSObject_New", ctx, base);
        if (physics != 0) CallByName("vel_PSObject_ConstructFull", ctx, base, physics);
        if (parts.physics != 0 && physics != 0) vel::guest::CallVirtual(ctx, base, parts.physics, 0, 1u);
        if (physics != 0) parts.physics = physics;
        parts.distance[1] = Call<float>(&vel_PAK_ReadPhysicsChunk, ctx, base, sub, stream, physics);
        std::memset(Rec<uint8_t>(base, inner), 0, sizeof(LDChunk));
        if (Call<uint32_t>(&vel_LDChunk_ReadSub, ctx, base, sub, inner, stream) != 0) {
          if (parts.shapeHeaders != 0) vel::memory::FreeUser(ctx, base, parts.shapeHeaders);
          Store32(base, count_at, 0);
          Store32(base, headers_at, 0);
          Call(&vel_PAK_ReadPhysicsShapeList, ctx, base, inner, stream, count_at, shape_data, headers_at);
          parts.shapeCount = Load32(base, count_at);
          parts.shapeHeaders = Load32(base, headers_at);
        }
        break;
      }
      case ol::kRecordChunk: {
        if (object != 0) {
          KILN_LOG_WARN(vel, "[objlib] entry {:08X} holds a second object record: skipped", crc);
          break;
        }
        std::memset(Rec<uint8_t>(base, inner), 0, sizeof(LDChunk));
        if (Call<uint32_t>(&vel_LDChunk_ReadSub, ctx, base, sub, inner, stream) != 0) {
          parts.object = Call<uint32_t>(&vel_PAK_CreateGameObjFromRecord, ctx, base, manager, inner, stream, package,
                                        crc, block);
        }
        if (parts.object == 0) {
          refused = true;
          break;
        }
        Call(&vel_PAK_ReadGameObjRecordExtras, ctx, base, sub, stream, parts.object);
        break;
      }
      case ol::kSharedDataChunk:
        if (object != 0) {
          uint32_t slot = object + static_cast<uint32_t>(offsetof(GOGameObj, sharedData));
          Call(&vel_Object_DestroyType, ctx, base, Load32(base, slot));
          Store32(base, slot, 0);
          vel::guest::CallAt(kRdSharedDataReadAddr, ctx, base, sub, stream, 0u, slot);
        }
        break;
      case ol::kUsedResourcesChunk:
        if (object != 0) vel::guest::CallAt(kRdReadUsedResourcesAddr, ctx, base, object, sub, stream);
        break;
      default:
        break;
    }
  }
  if (parts.object == 0) {
    KILN_LOG_WARN(vel, "[objlib] entry {:08X} made no object: skipped", crc);
    RdDropParts(ctx, base, parts);
  } else {
    RdPlace(ctx, base, package, block, shape_data, parts);
  }
  Call(&vel_MMScratchStack_Release, ctx, base, piece);
  ctx.r3.u64 = parts.object;
}

// (manager, chunk 4 reader, stream, package). The manager's class slot 1.
KILN_GUEST_FUNCTION(vel_PAK_LoadGameObjLibrary, 0x820F35B0) {
  uint32_t manager = ctx.r3.u32, reader = ctx.r4.u32, stream = ctx.r5.u32, package = ctx.r6.u32;
  vel::guest::StackFrame frame(ctx, base, 3 * sizeof(LDChunk) + sizeof(PAKEntryHeader) + 16);
  uint32_t entry = frame.local(0), part = frame.local(sizeof(LDChunk)), object_chunk = frame.local(2 * sizeof(LDChunk));
  uint32_t header = frame.local(3 * sizeof(LDChunk));
  std::memset(Rec<uint8_t>(base, entry), 0, 3 * sizeof(LDChunk));
  if (Call<uint32_t>(&vel_LDChunk_ReadSub, ctx, base, reader, entry, stream) != 0) {
    Call<uint32_t>(&vel_BUStream_Read32, ctx, base, stream);
  }
  while (Call<uint32_t>(&vel_LDChunk_ReadSub, ctx, base, reader, entry, stream) != 0) {
    std::memset(Rec<uint8_t>(base, part), 0, 2 * sizeof(LDChunk));
    std::memset(Rec<uint8_t>(base, header), 0, sizeof(PAKEntryHeader));
    Rec<PAKEntryHeader>(base, header)->languageMask = 0xFFFFFFFFu;
    if (Call<uint32_t>(&vel_LDChunk_ReadSub, ctx, base, entry, part, stream) == 0) continue;
    if (Call<uint32_t>(&vel_PAK_ReadEntryHeader, ctx, base, header, part, stream, package) == 0) continue;
    if (Call<uint32_t>(&vel_LDChunk_ReadSub, ctx, base, entry, object_chunk, stream) == 0) continue;
    uint32_t crc = Rec<PAKEntryHeader>(base, header)->nameCrc;
    uint32_t object = Call<uint32_t>(&vel_PAK_ReadGameObjEntry, ctx, base, manager, object_chunk, stream, package, crc);
    if (object != 0) {
      Rec<GOGameObj>(base, object)->next = Load32(base, package + kRdObjects);
      Store32(base, package + kRdObjects, object);
    }
  }
  CallByName("vel_PKPackage_LinkResources", ctx, base, package);
  uint32_t windows = Load32(base, package + kRdWindows), window_count = Load32(base, package + kRdWindowCount);
  for (uint32_t i = 0; windows != 0 && i < window_count; ++i) {
    uint32_t window = Load32(base, windows + 4 * i);
    if (window != 0 && (Load32(base, window + kRdWindowFlags) & 1u) != 0) {
      CallByName("vel_HUDWindowBC_AcquireUsedResources", ctx, base, window, 1u);
    }
  }
  for (uint32_t o = Load32(base, package + kRdObjects); o != 0; o = Rec<GOGameObj>(base, o)->next) {
    if ((Rec<GOGameObj>(base, o)->flags & 1u) != 0) vel::guest::CallAt(kRdAddChildAddr, ctx, base, o, 1u, 0u);
    uint32_t instance = Rec<GOGameObj>(base, o)->logicInstance;
    if (instance != 0) vel::guest::CallAt(kRdCreateLogicObjectAddr, ctx, base, instance);
  }
  Call<uint32_t>(&vel_LDChunk_End, ctx, base, reader, stream);
}
