// The engine context's construction (logic-manager fields, the family
// objects and their tables, the logic pools) and the publication of
// DLLInterfaceTable; the family accessors shared by every family.
#include <cstring>

#include "array/bu_array.h"
#include "base/record.h"
#include "base/recursive_lock.h"
#include "base/thread_data.h"
#include "logic/families.h"
#include "logic/logic.h"
#include "math/constants.h"
#include "memory/memory_manager.h"
#include "memory/pool_row.h"
#include "vel/guest_call.h"

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;
using vel::guest::Call;
using vel::guest::CallVirtual;
using namespace vel::logic;

namespace {

constexpr uint32_t kDebugZeroWords = 0x82496AB8u;  // 20 words
constexpr uint32_t kDebugVariables = 0x82496B08u;  // 51 words
constexpr uint32_t kDebugRows = 0x824E6FA0u;       // five rows of four floats
constexpr uint32_t kUpdateJobPoolGrow = 0x821B3830u, kBatchJobPoolGrow = 0x821B38E0u;

// The shared data block record pool (alloc and free live with the blocks)
// and the two job pools, as rows for their start-up.
constexpr vel::memory::PoolRow kSharedDataRow{pools::kSharedData, 16, 32, 0x820DEE90u, 0x820DED78u, 0x820DF030u};
constexpr vel::memory::PoolRow kUpdateJobRow{0x82542210u, 16, 32, 0x821B3518u, 0x821B3400u, kUpdateJobPoolGrow};
constexpr vel::memory::PoolRow kBatchJobRow{0x82542248u, 272, 288, 0x821B3730u, 0x821B3618u, kBatchJobPoolGrow};

void InitContextLock(PPCContext& ctx, uint8_t* base, BURecursiveLock& lock, uint32_t address) {
  std::memset(static_cast<void*>(&lock), 0, sizeof(lock));
  Call(&vel_LogicThread_QueueInit, ctx, base, address, 4000u);
}

// The Debug family's tables: two zeroed, and the five rows of four
// (A = one, B = zero, copied bit for bit).
void SetDebugFamilyData(uint8_t* base) {
  std::memset(Rec<uint8_t>(base, kDebugZeroWords), 0, 20 * 4);
  std::memset(Rec<uint8_t>(base, kDebugVariables), 0, 51 * 4);
  uint32_t a = Load32(base, vel::math::k::kOneA), b = Load32(base, vel::math::k::kZeroA);
  const bool rows[5][4] = {{1, 1, 1, 1}, {0, 0, 1, 1}, {0, 1, 1, 1}, {0, 1, 0, 1}, {0, 0, 0, 0}};
  for (uint32_t r = 0; r < 5; ++r)
    for (uint32_t c = 0; c < 4; ++c) Store32(base, kDebugRows + 16 * r + 4 * c, rows[r][c] ? a : b);
}

}  // namespace

KILN_IMAGE_ZERO("debug family words and variables", kDebugZeroWords, kDebugVariables + 51 * 4 - kDebugZeroWords);
KILN_IMAGE_ZERO("debug family rows", kDebugRows, 80);

KILN_GUEST_FUNCTION(vel_GLAPIStub_ReturnFalse, 0x821DB8E0) { ctx.r3.u64 = 0; }
KILN_GUEST_FUNCTION(vel_GLAPISaveGame_GetSaveGameSize, 0x820DE380) { ctx.r3.u64 = ctx.r3.u32 + 4u; }
KILN_GUEST_FUNCTION(vel_GLAPIFamily_GetDefaultFunction, 0x820DE4A8) { ctx.r3.u64 = kDefaultFunction; }

// (object, flags): back to the family base class; bit 0 frees the object.
KILN_GUEST_FUNCTION(vel_GLAPIFamily_DeletingDestructor, 0x820DD0B8) {
  uint32_t object = ctx.r3.u32, flags = ctx.r4.u32;
  Store32(base, object, kFamilyBaseClass);
  if (flags & 1) vel::memory::FreeUser(ctx, base, object);
}

KILN_GUEST_FUNCTION(vel_Engine_ConstructEngineContext, 0x820DC600) {
  uint32_t e_address = ctx.r3.u32;
  auto* e = Rec<GLEngineContext>(base, e_address);
  std::memset(static_cast<void*>(e->queues), 0, 0x30);
  std::memset(static_cast<void*>(&e->delayed), 0, 0x18);
  InitContextLock(ctx, base, e->updateLock, e_address + offsetof(GLEngineContext, updateLock));
  InitContextLock(ctx, base, e->managerLock, e_address + offsetof(GLEngineContext, managerLock));
  InitContextLock(ctx, base, e->lateLock, e_address + offsetof(GLEngineContext, lateLock));
  BUArray& late = e->lateUpdates;
  late.capacity = 0;
  late.count = 0;
  late.growStep = 32;
  late.minCapacity = 128;
  late.allowShrink = 0;
  late.ownsData = 1;
  late.data = 0;
  Call(&vel_BUArray_SetCapacity8, ctx, base, e_address + offsetof(GLEngineContext, lateUpdates), 128u);
  e->defaultQueue = 0;
  e->block144 = 0;
  e->word148 = 0;
  for (uint32_t i = 0; i < kFamilyCount; ++i) {
    Store32(base, e_address + kFamilies[i].offset, kFamilies[i].classTable);
    if (kFamilies[i].initApi == 0x820B8B98u) SetDebugFamilyData(base);  // the Debug family
  }
  InitContextLock(ctx, base, e->familyLock, e_address + offsetof(GLEngineContext, familyLock));
  for (uint32_t i = 0; i < kFamilyCount; ++i) {
    e->familyObjects[kFamilies[i].list] = e_address + kFamilies[i].offset;
    e->familyTables[i] = e_address + kFamilies[i].offset + 4;
  }
  // Every table: zeroed, filled by its InitAPI, holes given the default.
  for (uint32_t i = 0; i < kFamilyCount; ++i) {
    uint32_t f = e->familyObjects[i];
    uint32_t n = CallVirtual<uint32_t>(ctx, base, f, kFamilySlotCount);
    uint32_t t = CallVirtual<uint32_t>(ctx, base, f, kFamilySlotTable);
    if (n > 0) std::memset(Rec<uint8_t>(base, t), 0, size_t(n) * 4);
    CallVirtual(ctx, base, f, kFamilySlotInit);
    uint32_t d = CallVirtual<uint32_t>(ctx, base, f, kFamilySlotDefault);
    for (uint32_t k = 0; k < n; ++k)
      if (Load32(base, t + 4 * k) == 0) Store32(base, t + 4 * k, d);
    e = Rec<GLEngineContext>(base, e_address);
  }
  const struct {
    const vel::memory::PoolRow* row;
    uint32_t first, later;
  } kPoolsOfE[] = {{&pools::kInstance, 768, 64}, {&kSharedDataRow, 512, 256}, {&pools::kMessage, 512, 128},
                   {&pools::kDelayed, 16, 8}};
  for (const auto& p : kPoolsOfE) vel::memory::StartUpPool(ctx, base, *p.row, p.first, p.later);
  e->posted[1] = 0;
  e->posted[2] = 0;
  e->deferredNow = 0;
  Rec<MTStaticThreadData>(base, vel::base::ThreadData(ctx, base))->currentContext =
      e_address + offsetof(GLEngineContext, delayed);
  ctx.r3.u64 = e_address;
}

KILN_GUEST_FUNCTION(vel_Engine_BuildDLLInterfaceTable, 0x820DFC68) {
  uint32_t e_address = ctx.r3.u32;
  Call(&vel_Engine_ConstructEngineContext, ctx, base, e_address);
  for (uint32_t i = 0; i < kFamilyCount; ++i) {
    if (kFamilies[i].dll >= 0)
      Store32(base, kDllInterfaceTable + 4 * uint32_t(kFamilies[i].dll), e_address + kFamilies[i].offset + 4);
  }
  Store32(base, kDllInterfaceTable + 4 * 36, vel::guest::AddressOf(&vel_GLAPIUtil_MemoryAllocForLogic));
  Store32(base, kDllInterfaceTable + 4 * 37, vel::guest::AddressOf(&vel_MMMemoryMgr_FreeArray));
  Rec<GLEngineContext>(base, e_address)->pruneCount = 0;
  vel::memory::StartUpPool(ctx, base, kUpdateJobRow, 64, 16);
  vel::memory::StartUpPool(ctx, base, kBatchJobRow, 16, 4);
  ctx.r3.u64 = e_address;
}
