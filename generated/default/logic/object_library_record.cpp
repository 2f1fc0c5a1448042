// Object library records: the object record of sub-chunk 511 turned into a
// live object of its type, and the type-specific extras that follow it.
#include <cstring>

#include "base/record.h"
#include "kiln/logging.h"
#include "logic/game_object.h"
#include "logic/logic.h"
#include "logic/object_library.h"
#include "logic/typed_objects.h"
#include "resource_types/chunk.h"
#include "stream/bu_stream.h"
#include "vel/guest_call.h"

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;
using vel::guest::Call;
using vel::guest::CallByName;
namespace ol = vel::logic::objlib;

namespace {

constexpr uint32_t kOrCameraSetupAddr = 0x82100880u;  // (camera, record block), the render part's
constexpr uint32_t kOrAnyObjectType = 264;
constexpr uint32_t kOrNoHandle = 0xFFFFFFFFu;
constexpr uint32_t kOrCloneSlot = 1;
constexpr uint32_t kOr3dFlagsWord = 0x12C, kOr3dSkipsExtras = 0x10, kOr3dShared = 0x4;
constexpr uint32_t kOr3dSecondClassWord = 0x11C, kOr3dSelfWord = 0x17C, kOr3dHalf334 = 0x334;

// Block bytes stored for a type code in a record of `version`; 0 for a type
// code that makes no object.
uint32_t OrBlockBytes(uint32_t type, uint16_t version) {
  switch (type) {
    case 257: return 80;
    case 258: return version >= 18 ? 316 : 308;
    case 259: return 88;
    case 260: return version >= 16 ? 248 : 244;
    case 261: return 100;
    case 262: return 104;
    case 263: return 108;
    default: return 0;
  }
}

uint32_t OrClone(PPCContext& ctx, uint8_t* base, uint32_t source, uint32_t package_index) {
  return vel::guest::CallVirtual<uint32_t>(ctx, base, source, kOrCloneSlot, 0u, 1u, package_index, 0u);
}

uint32_t OrCreate(PPCContext& ctx, uint8_t* base, uint32_t type, uint32_t block, uint32_t stream, uint32_t crc,
                  uint32_t package_index) {
  auto* rec = Rec<PAKObjectRecord>(base, block);
  uint32_t object = 0;
  switch (type) {
    case 257:
      if (uint32_t source = ol::FindTemplate(ctx, base, kOrAnyObjectType, rec->templateCrc, 0)) {
        object = OrClone(ctx, base, source, package_index);
      } else {
        object = Call<uint32_t>(&vel_ObjectPool_New, ctx, base);
        if (object != 0) Call(&vel_GOGameObj_Construct, ctx, base, object, crc, 257u);
      }
      break;
    case 258:
      object = CallByName<uint32_t>("vel_3dObj_New", ctx, base);
      if (object != 0) {
        CallByName("vel_3dObj_Construct", ctx, base, object, crc);
        Store32(base, object, ol::k3dClass);
        Store32(base, object + kOr3dSecondClassWord, ol::k3dSecondClass);
        Store32(base, object + kOr3dSelfWord, object);
        kiln::memory::Store<uint16_t>(base, object + kOr3dHalf334, 0);
        Rec<GOGameObj>(base, object)->nameCrc = crc;
        Rec<GOGameObj>(base, object)->registeredName = crc;
        Rec<GOGameObj>(base, object)->package = static_cast<uint16_t>(package_index);
        Call(&vel_PAK_Setup3dObjFromRecord, ctx, base, object, block);
      }
      break;
    case 259:
      if (rec->templateCrc == kOrNoHandle) {
        object = CallByName<uint32_t>("vel_Emitter_AllocNode", ctx, base);
        if (object != 0) {
          CallByName("vel_Emitter_Construct", ctx, base, object, crc);
          Store32(base, object, ol::kEmitterClass);
          Store32(base, object + kOr3dSecondClassWord, ol::kEmitterSecondClass);
          CallByName("vel_Emitter_AllocEmissions", ctx, base, object, Load32(base, block + 0x50));
        }
      } else if (uint32_t source = ol::FindTemplate(ctx, base, 259, rec->templateCrc, 0)) {
        object = OrClone(ctx, base, source, package_index);
      }
      break;
    case 260:
      object = Call<uint32_t>(&vel_GOLight_New, ctx, base);
      if (object != 0) {
        Call(&vel_GOLight_Construct, ctx, base, object, crc);
        Call(&vel_GOLight_SetupFromRecord, ctx, base, object, block);
      }
      break;
    case 261:
      object = Call<uint32_t>(&vel_GOCamera_New, ctx, base);
      if (object != 0) {
        Call<uint32_t>(&vel_GOCamera_Construct, ctx, base, object, crc);
        vel::guest::CallAt(kOrCameraSetupAddr, ctx, base, object, block);
      }
      break;
    case 262:
      object = Call<uint32_t>(&vel_GOZone_New, ctx, base);
      if (object != 0) {
        Call(&vel_GOZone_Construct, ctx, base, object, crc);
        Call<uint32_t>(&vel_GOZone_SetupFromRecord, ctx, base, object, block, stream);
      }
      break;
    case 263:
      object = Call<uint32_t>(&vel_GOSpline_New, ctx, base);
      if (object != 0) {
        Call(&vel_GOSpline_Init, ctx, base, object, crc);
        auto* s = Rec<GOSpline>(base, object);
        if ((Load32(base, block + 0x50) & 1) != 0) s->splineFlags = 1;
        s->perSegment = Load32(base, block + 0x54);
        s->nodeCount = Load32(base, block + 0x58);
        std::memcpy(s->centre, Rec<uint8_t>(base, block + 0x5C), 12);
        std::memcpy(&s->radius, Rec<uint8_t>(base, block + 0x68), 4);
      }
      break;
    default:
      break;
  }
  return object;
}

}  // namespace

uint32_t vel::logic::objlib::FindTemplate(PPCContext& ctx, uint8_t* base, uint32_t type, uint32_t crc, uint32_t check) {
  if (crc == 0 || crc == kOrNoHandle) return 0;
  uint32_t handle = Call<uint32_t>(&vel_Texture_FindHandleFromCRC, ctx, base, type, crc, check);
  if (handle == kOrNoHandle) return 0;
  return Call<uint32_t>(&vel_GOGameObjMgrBC_GetObj, ctx, base, handle, 0u, 0u, type, 0u);
}

// (manager, record sub-chunk, stream, package, entry name CRC, scratch block) -> object or 0.
KILN_GUEST_FUNCTION(vel_PAK_CreateGameObjFromRecord, 0x820F3D78) {
  uint32_t manager = ctx.r3.u32, reader = ctx.r4.u32, stream = ctx.r5.u32, package = ctx.r6.u32, crc = ctx.r7.u32,
           block = ctx.r8.u32;
  uint16_t version = Rec<LDChunk>(base, reader)->header.Version();
  uint32_t type = Call<uint32_t>(&vel_BUStream_Read32, ctx, base, stream);
  uint32_t bytes = OrBlockBytes(type, version);
  if (bytes == 0) {
    KILN_LOG_WARN(vel, "[objlib] entry {:08X}: object type code {} makes no object", crc, type);
    ctx.r3.u64 = 0;
    return;
  }
  // Fields a short older form lacks read as the current form's defaults.
  std::memset(Rec<uint8_t>(base, block), 0, ol::kScratchBytes);
  if (type == 260 && bytes == 244) Store32(base, block + 0xF4, 0xFFFFFFFFu);
  Call<uint32_t>(&vel_BUStream_Read, ctx, base, stream, block, bytes);
  uint32_t package_index = static_cast<uint32_t>(Load32(base, package + 0xB0));
  uint32_t object = OrCreate(ctx, base, type, block, stream, crc, package_index);
  if (object == 0) {
    KILN_LOG_WARN(vel, "[objlib] entry {:08X}: no object of type {} could be had", crc, type);
    ctx.r3.u64 = 0;
    return;
  }
  auto* o = Rec<GOGameObj>(base, object);
  o->registeredName = crc;
  o->nameCrc = crc;
  o->package = static_cast<uint16_t>(package_index);
  if (o->handle == kOrNoHandle) o->handle = Call<uint32_t>(&vel_Handle_Alloc, ctx, base, object);
  vel::guest::StackFrame frame(ctx, base, 16);
  uint32_t key = frame.local(0), value = frame.local(4);
  Store32(base, key, crc);
  Store32(base, value, Rec<GOGameObj>(base, object)->handle);
  Call(&vel_BUHashTable_Insert, ctx, base, manager + static_cast<uint32_t>(offsetof(GOGameObjMgr, names)), key, value);
  ctx.r3.u64 = object;
}

namespace {

// The 40-item array starts with every item in its empty form.
void OrClearItems(uint8_t* base, uint32_t items) {
  for (uint32_t i = 0; i < ol::kMaxRecordItems; ++i) {
    auto* it = Rec<PAKRecordItem>(base, items + i * sizeof(PAKRecordItem));
    std::memset(it, 0, sizeof(PAKRecordItem));
    it->w1 = 0xFFFFFFFFu;
    it->resource = 0xFFFFFFFFu;
  }
}

// One 510 sub-chunk into item `index`. A bone count above 4 is clamped.
void OrReadItem(PPCContext& ctx, uint8_t* base, uint32_t sub, uint32_t stream, uint32_t object, uint32_t stored,
                uint32_t item) {
  std::memset(Rec<uint8_t>(base, stored), 0, sizeof(PAKStoredItem));
  if (Rec<LDChunk>(base, sub)->header.Version() >= 3) {
    Call<uint32_t>(&vel_BUStream_Read, ctx, base, stream, stored, 116u);
  } else {
    Call<uint32_t>(&vel_BUStream_Read, ctx, base, stream, stored, 4u);
    Call<uint32_t>(&vel_BUStream_Read, ctx, base, stream, stored + 8, 108u);
    Rec<PAKStoredItem>(base, stored)->w1 = 0xFFFFFFFFu;
  }
  auto* s = Rec<PAKStoredItem>(base, stored);
  auto* it = Rec<PAKRecordItem>(base, item);
  it->w0 = uint32_t(s->w0);
  it->w1 = uint32_t(s->w1);
  uint32_t res = s->resourceCrc;
  it->resource = (res == 0 || res == 0xFFFFFFFFu)
                     ? 0xFFFFFFFFu
                     : CallByName<uint32_t>("vel_RZResourceMgrBC_FindHandleByTypeCRC", ctx, base, 17u, res);
  s = Rec<PAKStoredItem>(base, stored);
  it = Rec<PAKRecordItem>(base, item);
  std::memcpy(&it->w2, &s->w2, 4);
  uint32_t n = s->boneCount;
  if (n > ol::kMaxItemBones) {
    KILN_LOG_ERROR(vel, "[objlib] record item with {} bones: the first {} kept", n, ol::kMaxItemBones);
    n = ol::kMaxItemBones;
  }
  it->boneCount = n;
  uint32_t skeleton = ol::SkeletonData(base, object);
  for (uint32_t k = 0; k < n; ++k) {
    uint32_t bone_crc = Rec<PAKStoredItem>(base, stored)->boneCrcs[k];
    if (bone_crc == 0xFFFFFFFFu) bone_crc = 0;
    uint32_t bone = skeleton != 0 ? CallByName<uint32_t>("vel_BoneCRCTable_Find", ctx, base, skeleton, bone_crc) : 0;
    s = Rec<PAKStoredItem>(base, stored);
    it = Rec<PAKRecordItem>(base, item);
    it->bones[k] = bone;
    std::memcpy(it->vectors[k], s->vectors[k], 12);
  }
}

}  // namespace

// (the 511 reader, stream, object): the sub-chunks after the record.
KILN_GUEST_FUNCTION(vel_PAK_ReadGameObjRecordExtras, 0x820F4778) {
  uint32_t reader = ctx.r3.u32, stream = ctx.r4.u32, object = ctx.r5.u32;
  constexpr uint32_t kItemsBytes = ol::kMaxRecordItems * sizeof(PAKRecordItem);
  constexpr uint32_t kLocals = 2 * sizeof(LDChunk) + sizeof(PAKStoredItem) + 12 + kItemsBytes;
  vel::guest::StackFrame frame(ctx, base, kLocals + 16);
  uint32_t sub = frame.local(0), copy = frame.local(sizeof(LDChunk)), stored = frame.local(2 * sizeof(LDChunk));
  uint32_t items = frame.local(2 * sizeof(LDChunk) + sizeof(PAKStoredItem) + 12);
  std::memset(Rec<uint8_t>(base, sub), 0, 2 * sizeof(LDChunk));
  OrClearItems(base, items);
  uint32_t item_count = 0, field_chunks = 0;
  // Each extra is read only into an object of the type whose record it
  // belongs to: another type's record is not laid out for it.
  uint32_t type = Rec<GOGameObj>(base, object)->type;
  bool model = type == 258 || type == 259;
  while (Call<uint32_t>(&vel_LDChunk_ReadSub, ctx, base, reader, sub, stream) != 0) {
    uint32_t id = Rec<LDChunk>(base, sub)->header.id;
    bool fits = (id == ol::kSplineNodesChunk) ? type == 263 : (id == ol::kZoneExtraChunk) ? type == 262 : model;
    if (!fits) {
      KILN_LOG_WARN(vel, "[objlib] sub-chunk {} of an object of type {} skipped", id, type);
      continue;
    }
    uint32_t flags = Load32(base, object + kOr3dFlagsWord);
    switch (static_cast<uint32_t>(Rec<LDChunk>(base, sub)->header.id)) {
      case ol::kEmissionChunk:
        if ((flags & kOr3dSkipsExtras) == 0) CallByName("vel_Emitter_ReadEmission", ctx, base, object, sub, stream);
        break;
      case ol::kFieldChunk:
        if (field_chunks < ol::kMaxFieldChunks && (flags & kOr3dSkipsExtras) == 0) {
          std::memcpy(Rec<uint8_t>(base, copy), Rec<uint8_t>(base, sub), sizeof(LDChunk));
          CallByName("vel_Emitter_ReadField", ctx, base, object, copy, stream, field_chunks);
        }
        ++field_chunks;
        break;
      case ol::kItemChunk:
        if (item_count < ol::kMaxRecordItems) {
          OrReadItem(ctx, base, sub, stream, object, stored, items + item_count * sizeof(PAKRecordItem));
          ++item_count;
        }
        break;
      case ol::kSplineNodesChunk:
        Call(&vel_GOSpline_ReadNodes, ctx, base, object, reader, sub, stream);
        break;
      case ol::kZoneExtraChunk:
        Call(&vel_GOZone_ReadExtraRecord, ctx, base, object, sub, stream);
        break;
      default:
        break;
    }
  }
  if (item_count != 0 && model && (Load32(base, object + kOr3dFlagsWord) & kOr3dShared) == 0) {
    CallByName("vel_3dObj_ApplyRecordItems", ctx, base, object, item_count, items, 0u);
  }
}
