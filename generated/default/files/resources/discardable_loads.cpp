// Loading discardable data out of packages on the loading thread: taking
// hold of a package, its stream priority (and reopening its stream), the
// load and refresh of one work record, reading the data chunk (straight
// from the package stream or through a memory copy), handing loaded models
// to the render thread, and telling the game logic about a failed load.
#include <cstring>

#include "base/record.h"
#include "base/thread_data.h"
#include "engine/engine.h"
#include "files/files/file_records.h"
#include "files/files/files.h"
#include "files/packages/packages.h"
#include "files/resources/discardable.h"
#include "files/resources/loading_thread.h"
#include "files/resources/resource_manager.h"
#include "kiln/logging.h"
#include "logic/logic.h"
#include "memory/memory_manager.h"
#include "resource_types/chunk.h"
#include "stream/bu_stream.h"
#include "vel/guest_call.h"
#include "vel/mem.h"

using vel::base::Rec;
using vel::guest::Call;
using vel::guest::CallAt;

namespace vel::resources {
namespace {

constexpr uint32_t kDlPackageGoing = 0x2, kDlPackageMounting = 0x4, kDlPackageHeld = 0x20;
constexpr uint32_t kDlModelTypeCode = 3;
constexpr uint32_t kDlReadThroughByte = 0x991;  // content record: read its files through memory

struct DlMemStreamFrame {
  BUMemStream stream;
  uint8_t pad[12];
  vel::be<uint32_t> offset;
};

void DlReleasePackage(PPCContext& ctx, uint8_t* base, uint32_t package) {
  vel::packages::AndFlags(base, package, ~kDlPackageHeld);
  vel::base::Unlock(ctx, base, package + static_cast<uint32_t>(offsetof(PKPackage, lock)));
}

uint32_t DlStreamPriority(uint32_t level) {
  switch (level) {
    case 0: return 10;
    case 1: return 20;
    case 2: return 30;
    case 3: return 40;
    default: return 20;
  }
}

bool DlStreamOpen(uint8_t* base, uint32_t stream) {
  uint32_t file = stream != 0 ? static_cast<uint32_t>(Rec<STIOStream>(base, stream)->file) : 0;
  return file != 0 && Rec<STFile>(base, file)->open != 0;
}

bool DlStreamFailed(PPCContext& ctx, uint8_t* base, uint32_t stream) {
  return (vel::guest::CallVirtual<uint32_t>(ctx, base, stream, 1) & 0xFF) != 0;
}

// Event 126 with the resource's handle to the logic resource manager
// object, when one is set.
void DlReportFailure(PPCContext& ctx, uint8_t* base, uint32_t resource) {
  uint32_t listener = Rec<RZResourceMgrBC>(base, kResourceMgr)->loadFailureListener;
  uint32_t object = vel::packages::ResolveObjectHandle(ctx, base, listener);
  if (object == 0) return;
  uint32_t instance = Rec<GOGameObj>(base, object)->logicInstance;
  if (instance == 0) return;
  vel::guest::StackFrame frame(ctx, base, 16);
  vel::base::Store32(base, frame.local(0), Rec<RZResource>(base, resource)->handle);
  CallAt(vel::packages::kExtDispatchEvent, ctx, base, instance, kEventLoadFailed, frame.local(0));
}

// A model loaded here goes to the render thread, which marks it loaded.
// The list holds 256: when it is full the model is marked loaded here, as a
// load that keeps its models on this thread does.
void DlHandOverModel(PPCContext& ctx, uint8_t* base, uint32_t resource) {
  const uint32_t lock = kCompletedModelLock;
  vel::base::Lock(ctx, base, lock);
  bool full = vel::base::Load32(base, kCompletedModelCount) >= kCompletedModelCapacity;
  vel::base::Unlock(ctx, base, lock);
  if (full) {
    KILN_LOG_WARN(vel, "[resource] the completed-model list is full: model {:#x} is marked loaded on the loading thread",
                  resource);
    SetFlags(base, resource, kFlagResident);
    return;
  }
  vel::mem::AtomicAdd32(base, resource + static_cast<uint32_t>(offsetof(RZResource, refCount)), 1);
  Call<uint32_t>(&vel_RZResourceMgrBC_AcquireDiscardableData, ctx, base, resource, 1u, 0u);
  SetFlags(base, resource, kFlagFollowsLoad);
  // Only this thread appends; the render thread only empties the list, so
  // the room seen above is still there.
  vel::base::Lock(ctx, base, lock);
  uint32_t count = vel::base::Load32(base, kCompletedModelCount);
  vel::base::Store32(base, kCompletedModelEntries + 4 * count, resource);
  vel::base::Store32(base, kCompletedModelCount, count + 1);
  vel::base::Unlock(ctx, base, lock);
}

// Takes hold of a record's package (0 when it is not available).
uint32_t DlAcquireFor(PPCContext& ctx, uint8_t* base, uint32_t record) {
  vel::guest::StackFrame frame(ctx, base, 16);
  uint32_t index = Rec<RZDiscardableWorkRecord>(base, record)->package;
  return Call<uint32_t>(&vel_RZDiscardableDataLoadingThread_AcquirePackage, ctx, base, index, frame.local(0));
}

// The package becomes the thread's current one and its stream gets the
// record's level as priority; returns the stream.
uint32_t DlServePackage(PPCContext& ctx, uint8_t* base, uint32_t thread, uint32_t record, uint32_t package) {
  auto* r = Rec<RZDiscardableWorkRecord>(base, record);
  uint32_t index = r->package, level = r->level;
  Rec<RZDiscardableDataLoadingThread>(base, thread)->currentPackage = index;
  return Call<uint32_t>(&vel_RZResourceMgrBC_SetDispatchPriority, ctx, base, package, DlStreamPriority(level));
}

}  // namespace
}  // namespace vel::resources

// The idle sweep after a wait without work: the read stream of a package
// that has not been used for longer than the idle time is closed (the next
// load reopens it). Packages going away or being loaded are left alone.
KILN_GUEST_FUNCTION(vel_RZDiscardableDataLoadingThread_CloseIdleStreams, 0) {
  using namespace vel::resources;
  const float idle_limit = kIdleStreamSeconds;
  for (uint32_t index = 0; index < kMaxPackageIndex; ++index) {
    vel::base::Lock(ctx, base, vel::packages::kPackageLock);
    uint32_t package = vel::packages::PackageAt(base, index);
    if (package == 0 || (vel::packages::Flags(base, package) & (kDlPackageGoing | kDlPackageMounting)) != 0 ||
        !DlStreamOpen(base, Rec<PKPackage>(base, package)->stream)) {
      vel::base::Unlock(ctx, base, vel::packages::kPackageLock);
      continue;
    }
    vel::packages::OrFlags(base, package, kDlPackageHeld);
    vel::base::Unlock(ctx, base, vel::packages::kPackageLock);
    if (static_cast<float>(Rec<PKPackage>(base, package)->time) > idle_limit)
      vel::guest::CallVirtual(ctx, base, Rec<PKPackage>(base, package)->stream, kStreamClose);
    vel::packages::AndFlags(base, package, ~kDlPackageHeld);
  }
}

// (s32 package index, failure byte) -> package, held (0x20) and locked, or 0.
KILN_GUEST_FUNCTION(vel_RZDiscardableDataLoadingThread_AcquirePackage, 0) {
  using namespace vel::resources;
  uint32_t index = ctx.r3.u32, fail = ctx.r4.u32;
  vel::base::Lock(ctx, base, vel::packages::kPackageLock);
  uint32_t package = index < kMaxPackageIndex ? vel::packages::PackageAt(base, index) : 0;
  bool ok = package != 0 && (vel::packages::Flags(base, package) & kDlPackageGoing) == 0;
  if (ok) {
    uint32_t flags = vel::packages::Flags(base, package);
    ok = package == vel::base::Load32(base, kCurrentPackage) ? (flags & kPackageServable) != 0
                                                             : (flags & kDlPackageMounting) == 0;
  }
  if (!ok) {
    vel::base::Unlock(ctx, base, vel::packages::kPackageLock);
    if (fail != 0) *kiln::memory::Translate(base, fail) = 1;
    ctx.r3.u64 = 0;
    return;
  }
  vel::packages::OrFlags(base, package, kDlPackageHeld);
  vel::base::Unlock(ctx, base, vel::packages::kPackageLock);
  vel::base::Lock(ctx, base, package + static_cast<uint32_t>(offsetof(PKPackage, lock)));
  ctx.r3.u64 = package;
}

// (package, stream priority) -> the package's read stream, reopened when
// its file is closed; the package's idle time starts again.
KILN_GUEST_FUNCTION(vel_RZResourceMgrBC_SetDispatchPriority, 0) {
  using namespace vel::resources;
  uint32_t package = ctx.r3.u32, priority = ctx.r4.u32;
  uint32_t stream = Rec<PKPackage>(base, package)->stream;
  Rec<STIOStream>(base, stream)->priority = static_cast<int32_t>(priority);
  if (!DlStreamOpen(base, stream)) {
    uint32_t index = static_cast<uint32_t>(Rec<PKPackage>(base, package)->index);
    uint32_t name = vel::packages::DescriptionAt(base, index);
    Call<uint32_t>(&vel_Stream_Open, ctx, base, stream, name != 0 ? name : vel::packages::kDefaultPackageName, 1u, 1u,
                   0xFFFFFFFFu);
  }
  Rec<PKPackage>(base, package)->time = vel::engine::ImageFloat(base, vel::engine::kK0);
  ctx.r3.u64 = stream;
}

// (memory stream, chunk reader, package stream, data offset variable) ->
// heap block holding the chunk, or 0. The memory stream then covers the
// block, positioned where the package stream stood.
KILN_GUEST_FUNCTION(vel_RZDiscardableDataLoadingThread_ReadChunkToMemory, 0) {
  using namespace vel::resources;
  uint32_t mem = ctx.r3.u32, chunk = ctx.r4.u32, stream = ctx.r5.u32, offset_var = ctx.r6.u32;
  uint32_t offset = vel::base::Load32(base, offset_var);
  vel::base::Store32(base, offset_var, 0);
  auto* c = Rec<LDChunk>(base, chunk);
  c->end = static_cast<uint64_t>(c->end) - offset;
  c->next = static_cast<uint64_t>(c->next) - offset;
  uint32_t n = c->header.size;
  if (n > 0xFFFFFFFFu - 12) {
    KILN_LOG_ERROR(vel, "[resource] a data chunk of {} bytes cannot be read into memory", n);
    ctx.r3.u64 = 0;
    return;
  }
  auto* s = Rec<BUStream>(base, stream);
  uint32_t consumed = static_cast<uint32_t>(static_cast<uint64_t>(s->windowPos) + s->pos - offset);
  if (consumed > n + 12) {
    KILN_LOG_ERROR(vel, "[resource] the stream stands {} bytes into a chunk of {}", consumed, n + 12);
    ctx.r3.u64 = 0;
    return;
  }
  uint32_t block = vel::memory::Alloc(ctx, base, n + 12, 16);
  if (block == 0) {
    KILN_LOG_ERROR(vel, "[resource] no memory for a data chunk of {} bytes", n + 12);
    ctx.r3.u64 = 0;
    return;
  }
  Call<uint32_t>(&vel_BUStream_Read, ctx, base, stream, block + consumed, n + 12 - consumed);
  if (DlStreamFailed(ctx, base, stream)) {
    vel::memory::FreeUser(ctx, base, block);
    ctx.r3.u64 = 0;
    return;
  }
  auto* m = Rec<BUMemStream>(base, mem);
  m->base.window = block;
  m->base.end = n + 12;
  m->base.size = n + 12;
  m->base.mode = 1;  // reading
  vel::guest::CallVirtual<uint64_t>(ctx, base, mem, 4, static_cast<uint64_t>(consumed), 0u);
  ctx.r3.u64 = block;
}

// (package stream, work record, package, keep on this thread) -> loaded.
KILN_GUEST_FUNCTION(vel_RZDiscardableDataLoadingThread_LoadDiscardableData, 0) {
  using namespace vel::resources;
  uint32_t stream = ctx.r3.u32, record = ctx.r4.u32, keep_here = ctx.r6.u32 & 0xFF;
  auto* r = Rec<RZDiscardableWorkRecord>(base, record);
  uint32_t resource = r->resource, offset = r->dataOffset;
  if (offset == 0) {
    ctx.r3.u64 = 0;
    return;
  }
  vel::guest::StackFrame frame(ctx, base, 2 * sizeof(LDChunk) + sizeof(DlMemStreamFrame));
  uint32_t chunk = frame.local(0), sub = frame.local(sizeof(LDChunk)), memf = frame.local(2 * sizeof(LDChunk));
  std::memset(kiln::memory::Translate(base, chunk), 0, 2 * sizeof(LDChunk) + sizeof(DlMemStreamFrame));
  Rec<LDChunk>(base, chunk)->finished = 1;
  Rec<LDChunk>(base, sub)->finished = 1;
  CallAt<uint64_t>(vel::stream::kStreamSetPos, ctx, base, stream, static_cast<uint64_t>(offset), 0u);
  Call<uint32_t>(&vel_LDChunk_Read, ctx, base, chunk, stream);
  if (DlStreamFailed(ctx, base, stream)) {
    ctx.r3.u64 = 0;
    return;
  }
  Call<uint32_t>(&vel_LDChunk_ReadSub, ctx, base, chunk, sub, stream);
  if (DlStreamFailed(ctx, base, stream)) {
    ctx.r3.u64 = 0;
    return;
  }
  uint32_t type = Rec<RZResource>(base, resource)->typeCode;
  uint32_t tag = type < kLibraryTypes ? vel::base::Load32(base, kResourceTypeTable + 20 * type + 16) : 0xFFFFFFFFu;
  bool pushed = tag != 0xFFFFFFFFu;
  if (pushed) Call(&vel_MMMemoryMgr_PushHeapTag, ctx, base, tag);

  bool through_memory = false;
  uint32_t file = Rec<STIOStream>(base, stream)->file;
  if (file != 0) {
    bool prefixed = true;
    for (uint32_t i = 0; i < 4 && prefixed; ++i)
      prefixed = kiln::memory::Load<uint8_t>(base, vel::files::kDlcPathPrefix + i) ==
                 kiln::memory::Load<uint8_t>(base, file + offsetof(STFile, name) + i);
    if (prefixed) {
      uint32_t content = CallAt<uint32_t>(vel::files::kDlcFindByPath, ctx, base, file + uint32_t(offsetof(STFile, name)));
      through_memory = content != 0 && kiln::memory::Load<uint8_t>(base, content + kDlReadThroughByte) != 0;
    }
  }
  if (through_memory) {
    auto* m = Rec<BUMemStream>(base, memf);
    m->base.vtable = vel::stream::kMemStreamTable;
    m->base.sizeTracking = 1;
    uint32_t offset_var = memf + static_cast<uint32_t>(offsetof(DlMemStreamFrame, offset));
    vel::base::Store32(base, offset_var, offset);
    uint32_t block =
        Call<uint32_t>(&vel_RZDiscardableDataLoadingThread_ReadChunkToMemory, ctx, base, memf, sub, stream, offset_var);
    if (block == 0) {
      if (pushed) Call(&vel_MMMemoryMgr_PopHeapTag, ctx, base);
      Call(&vel_BUMemStream_FreeChunks, ctx, base, memf);
      ctx.r3.u64 = 0;
      return;
    }
    vel::guest::CallVirtual(ctx, base, resource, kSlotLoadFromChunk, sub, memf, 0u);
    vel::memory::FreeUser(ctx, base, block);
    Call(&vel_BUMemStream_FreeChunks, ctx, base, memf);
  } else {
    vel::guest::CallVirtual(ctx, base, resource, kSlotLoadFromChunk, sub, stream, offset);
  }
  if (pushed) Call(&vel_MMMemoryMgr_PopHeapTag, ctx, base);
  if (keep_here != 0 || type != kDlModelTypeCode) {
    SetFlags(base, resource, kFlagResident);
  } else {
    DlHandOverModel(ctx, base, resource);
  }
  ctx.r3.u64 = 1;
}

// (thread, record) -> finished. A package not available leaves the record
// unfinished; a load that fails is reported and not retried.
KILN_GUEST_FUNCTION(vel_RZDiscardableDataLoadingThread_ProcessLoad, 0) {
  using namespace vel::resources;
  uint32_t thread = ctx.r3.u32, record = ctx.r4.u32;
  uint32_t resource = Rec<RZDiscardableWorkRecord>(base, record)->resource;
  uint32_t package = DlAcquireFor(ctx, base, record);
  if (package == 0) {
    ctx.r3.u64 = 0;
    return;
  }
  if ((vel::guest::CallVirtual<uint32_t>(ctx, base, resource, kSlotLink) & 0xFF) == 0) {
    DlReleasePackage(ctx, base, package);
    ctx.r3.u64 = 1;
    return;
  }
  uint32_t stream = DlServePackage(ctx, base, thread, record, package);
  bool loaded = DlStreamOpen(base, stream) &&
                (vel::guest::CallByName<uint32_t>(kLoaderLoadDiscardableData, ctx, base, stream, record, package, 0u) &
                 0xFF) != 0;
  if (!loaded) DlReportFailure(ctx, base, resource);
  SetFlags(base, resource, kFlagLoadAttempted);
  DlReleasePackage(ctx, base, package);
  ctx.r3.u64 = 1;
}

// (thread, record) -> finished: the resource's refresh from the package
// stream, once the package is available and its stream open.
KILN_GUEST_FUNCTION(vel_RZDiscardableDataLoadingThread_ProcessRefresh, 0) {
  using namespace vel::resources;
  uint32_t thread = ctx.r3.u32, record = ctx.r4.u32;
  uint32_t resource = Rec<RZDiscardableWorkRecord>(base, record)->resource;
  uint32_t offset = Rec<RZDiscardableWorkRecord>(base, record)->dataOffset;
  uint32_t package = DlAcquireFor(ctx, base, record);
  if (package == 0) {
    ctx.r3.u64 = 0;
    return;
  }
  uint32_t stream = DlServePackage(ctx, base, thread, record, package);
  bool done = DlStreamOpen(base, stream);
  if (done) vel::guest::CallVirtual(ctx, base, resource, slot::kRefresh, stream, offset);
  DlReleasePackage(ctx, base, package);
  ctx.r3.u64 = done ? 1 : 0;
}
