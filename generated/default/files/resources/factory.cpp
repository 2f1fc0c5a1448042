// The resource factory: a factory type (0 to 27) and a name CRC give a new,
// constructed resource. Each type's object comes from its pool (with heap
// tag 0 pushed, so pool pages come from heap 0) or from the engine heap;
// the base is constructed with type code = factory type + 1, then the type's
// class table and initial fields are stored. Constructors and pools of types
// whose subsystems are not written yet are reached by address.
#include "base/record.h"
#include "base/thread_data.h"
#include "files/resources/resource.h"
#include "kiln/logging.h"
#include "memory/memory_manager.h"
#include "resource_types/pools.h"
#include "resource_types/resource_classes.h"
#include "vel/guest_call.h"

using vel::base::Load32;
using vel::base::Store32;
using vel::guest::Call;
using vel::guest::CallAt;
using namespace vel::resource_types;

namespace {

enum class FactoryStorage : uint8_t { kNone, kHeap, kPool, kOwnAllocator };

struct FactoryTypeRow {
  FactoryStorage storage;
  uint32_t source;  // heap size, or the guest address of the allocator
};

constexpr FactoryTypeRow kFactoryTypeRows[28] = {
    {FactoryStorage::kHeap, 360},                                        // 0 logic data
    {FactoryStorage::kPool, pools::kAllocBUPool208_0360},                // 1 physics data
    {FactoryStorage::kPool, pools::kAllocRZGeometryNode},                // 2 model
    {FactoryStorage::kPool, pools::kAllocRZTextureNode},                 // 3 texture
    {FactoryStorage::kPool, pools::kAllocRZHAnimNode},                   // 4 hierarchical animation
    {FactoryStorage::kPool, pools::kAllocRZSplineNode},                  // 5 spline
    {FactoryStorage::kPool, pools::kAllocRZFontNode},                    // 6 font
    {FactoryStorage::kPool, pools::kAllocRZParticleTypeNode},            // 7 particle type
    {FactoryStorage::kPool, pools::kAllocRZSoundEventNode},              // 8 sound event
    {FactoryStorage::kNone, 0},                                          // 9
    {FactoryStorage::kPool, pools::kAllocBUPool224_9B78},                // 10 cutscene
    {FactoryStorage::kPool, pools::kRZSoundTypeNode.alloc},              // 11 sound type
    {FactoryStorage::kPool, pools::kAllocRZAudioCueNode},                // 12 audio cue
    {FactoryStorage::kPool, pools::kRZAudioSampleNode.alloc},            // 13 audio sample
    {FactoryStorage::kPool, pools::kRZSoundBankNode.alloc},              // 14 audio category
    {FactoryStorage::kNone, 0},                                          // 15
    {FactoryStorage::kPool, pools::kAllocRZVFXMaterialNode},             // 16 motion trail
    {FactoryStorage::kNone, 0},                                          // 17
    {FactoryStorage::kNone, 0},                                          // 18
    {FactoryStorage::kNone, 0},                                          // 19
    {FactoryStorage::kPool, pools::kAllocRZAudioSnapshotNode},           // 20 audio snapshot
    {FactoryStorage::kPool, pools::kAllocRZAudioReverbNode},             // 21 audio reverb
    {FactoryStorage::kPool, pools::kRZInstanceNode.alloc},               // 22 instance list
    {FactoryStorage::kOwnAllocator, kType23Alloc},                       // 23 animation tables
    {FactoryStorage::kPool, pools::kAllocRZTextStyleNode},               // 24 text style
    {FactoryStorage::kHeap, 92},                                         // 25 hashed table
    {FactoryStorage::kPool, pools::kAllocRZCurveNode},                   // 26 curve
    {FactoryStorage::kHeap, 84},                                         // 27
};

// Stores `value` in the words from byte `from` to byte `to` (inclusive).
void FactoryFill(uint8_t* base, uint32_t object, uint32_t from, uint32_t to, uint32_t value) {
  for (uint32_t at = from; at <= to; at += 4) Store32(base, object + at, value);
}
void FactoryStore16(uint8_t* base, uint32_t address, uint16_t value) { kiln::memory::Store<uint16_t>(base, address, value); }

uint32_t FactoryTakeObject(PPCContext& ctx, uint8_t* base, const FactoryTypeRow& row) {
  switch (row.storage) {
    case FactoryStorage::kHeap:
      return vel::memory::Alloc(ctx, base, row.source, 16, vel::memory::kHeapIdFromTag, 0);
    case FactoryStorage::kPool: {
      Call(&vel_MMMemoryMgr_PushHeapTag, ctx, base, 0u);
      uint32_t object = CallAt<uint32_t>(row.source, ctx, base);
      Call(&vel_MMMemoryMgr_PopHeapTag, ctx, base);
      return object;
    }
    case FactoryStorage::kOwnAllocator:
      return CallAt<uint32_t>(row.source, ctx, base);
    case FactoryStorage::kNone:
      break;
  }
  return 0;
}

// The base with type code = type + 1, then the class table.
void FactoryBase(PPCContext& ctx, uint8_t* base, uint32_t object, uint32_t type, uint32_t crc, uint32_t class_table) {
  Call(&vel_RZResource_Construct, ctx, base, object, type + 1, crc);
  Store32(base, object, class_table);
}

void FactoryConstruct(PPCContext& ctx, uint8_t* base, uint32_t o, uint32_t type, uint32_t crc) {
  const uint32_t zero = Load32(base, kZeroConstant), one = Load32(base, kOneConstant);
  switch (type) {
    case 0:
      Call(&vel_RZResourceType0_Construct, ctx, base, o, crc);
      Store32(base, o, kType0Class);
      break;
    case 1:
      Call(&vel_RZPhysicsData_Construct, ctx, base, o, crc);
      break;
    case 2:
      Call(&vel_ModelResource_Construct, ctx, base, o, crc);
      Store32(base, o, kModelClass);
      break;
    case 3:  // texture: data word -1, five words 0, +100 left, four words 0; kept 3 frames
      FactoryBase(ctx, base, o, type, crc, kTextureClass);
      FactoryStore16(base, o + 60, 3);
      Store32(base, o + 76, 0xFFFFFFFFu);
      FactoryFill(base, o, 80, 96, 0);
      FactoryFill(base, o, 104, 116, 0);
      break;
    case 4:  // hierarchical animation: two tables {0, 0, 0, 1}, the rest 0, a lock
      FactoryBase(ctx, base, o, type, crc, kHAnimClass);
      Store32(base, o + 76, 0xFFFFFFFFu);
      Store32(base, o + 80, 0);
      for (uint32_t table : {144u, 156u}) {
        Store32(base, o + table, 0);
        FactoryStore16(base, o + table + 4, 0);
        FactoryStore16(base, o + table + 6, 0);
        Store32(base, o + table + 8, 1);
      }
      FactoryFill(base, o, 168, 204, 0);
      Store32(base, o + 188 + 4, vel::base::kLockSpinCount);
      break;
    case 5:  // spline
      FactoryBase(ctx, base, o, type, crc, kSplineClass);
      FactoryFill(base, o, 76, 80, 0xFFFFFFFFu);
      FactoryFill(base, o, 84, 88, 0);
      break;
    case 6:  // font: four words 0, three floats 0.0
      FactoryBase(ctx, base, o, type, crc, kFontClass);
      FactoryFill(base, o, 76, 88, 0);
      FactoryFill(base, o, 92, 100, zero);
      break;
    case 7:  // particle type
      FactoryBase(ctx, base, o, type, crc, kParticleTypeClass);
      FactoryFill(base, o, 80, 108, zero);
      FactoryFill(base, o, 304, 312, 0);
      Store32(base, o + 316, zero);
      Store32(base, o + 320, one);
      Store32(base, o + 324, zero);
      FactoryFill(base, o, 328, 340, 0);
      Store32(base, o + 348, 1);
      Store32(base, o + 352, 0);
      break;
    case 8:  // sound event
      FactoryBase(ctx, base, o, type, crc, kSoundEventClass);
      FactoryFill(base, o, 76, 96, 0);
      break;
    case 10:
      CallAt(kCutsceneConstruct, ctx, base, o, crc);
      break;
    case 11:  // sound type: 0x4C to 0x97 cleared
      FactoryBase(ctx, base, o, type, crc, kSoundTypeClass);
      FactoryFill(base, o, 0x4C, 0x94, 0);
      break;
    case 12:  // audio cue
      FactoryBase(ctx, base, o, type, crc, kAudioCueClass);
      FactoryFill(base, o, 76, 112, 0);
      FactoryStore16(base, o + 116, 0);
      FactoryStore16(base, o + 118, 0);
      break;
    case 13:  // audio sample
      FactoryBase(ctx, base, o, type, crc, kAudioSampleClass);
      Store32(base, o + 76, 0xFFFFFFFFu);
      Store32(base, o + 80, 0);
      Store32(base, o + 84, 0xFFFFFFFFu);
      FactoryFill(base, o, 88, 96, 0);
      break;
    case 14:  // audio category: all 0 but six volumes 1.0 and the ducking ramp 0.0
      FactoryBase(ctx, base, o, type, crc, kAudioCategoryClass);
      FactoryFill(base, o, 0x4C, 0xC4, 0);
      FactoryFill(base, o, 0x68, 0x7C, one);
      Store32(base, o + 0x80, zero);
      break;
    case 16:  // motion trail: three floats 0.0, the texture 0
      FactoryBase(ctx, base, o, type, crc, kMotionTrailClass);
      FactoryFill(base, o, 560, 568, zero);
      Store32(base, o + 580, 0);
      break;
    case 20:
      FactoryBase(ctx, base, o, type, crc, kAudioSnapshotClass);
      break;
    case 21:
      FactoryBase(ctx, base, o, type, crc, kAudioReverbClass);
      break;
    case 22:  // instance list: records, references and count
      FactoryBase(ctx, base, o, type, crc, kInstanceClass);
      FactoryFill(base, o, 0x60, 0x68, 0);
      break;
    case 23:
      vel::guest::CallByName(kType23ConstructName, ctx, base, o, crc);
      break;
    case 24:  // text style: three words 0, twelve words 0.0
      FactoryBase(ctx, base, o, type, crc, kTextStyleClass);
      FactoryFill(base, o, 80, 88, 0);
      FactoryFill(base, o, 92, 136, zero);
      break;
    case 25:  // hashed table: the three pointer words
      FactoryBase(ctx, base, o, type, crc, kHashedTableClass);
      FactoryFill(base, o, 80, 88, 0);
      break;
    case 26:  // curve
      FactoryBase(ctx, base, o, type, crc, kCurveClass);
      FactoryFill(base, o, 76, 88, 0);
      break;
    case 27:
      FactoryBase(ctx, base, o, type, crc, kType27Class);
      FactoryFill(base, o, 76, 80, 0);
      break;
    default:
      break;
  }
}

}  // namespace

KILN_GUEST_FUNCTION(vel_RZResourceFactory_CreateByType, 0x82176A00) {
  uint32_t crc = ctx.r3.u32, type = ctx.r4.u32;
  if (type >= 28) {
    KILN_LOG_ERROR(vel, "[resource] factory type {} does not exist: no resource made", type);
    ctx.r3.u64 = 0;
    return;
  }
  uint32_t object = FactoryTakeObject(ctx, base, kFactoryTypeRows[type]);
  if (object != 0) FactoryConstruct(ctx, base, object, type, crc);
  ctx.r3.u64 = object;
}
