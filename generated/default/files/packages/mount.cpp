// The mount of one package on its mount thread (vel_PKPackage_Mount): open
// the package's stream (or a memory stream over the in-memory image), read
// its contents, close the stream, wait until the packages it depends on have
// their resources ready, start its objects' logic once, and time the last
// phase. Also the dependency check.
#include <cstring>

#include "base/record.h"
#include "engine/engine.h"
#include "engine/timer.h"
#include "files/files/files.h"
#include "files/packages/packages.h"
#include "files/resources/request_queue.h"
#include "logic/game_object.h"
#include "logic/logic.h"
#include "stream/bu_stream.h"
#include "vel/guest_call.h"

using vel::base::Load32;
using vel::base::Rec;
using vel::guest::Call;
using vel::guest::CallAt;

KILN_IMAGE_ZERO("empty text", vel::packages::kDefaultPackageName, 1);
KILN_IMAGE_UNKNOWN("package device prefix", vel::packages::kDevicePrefix, 2);

namespace vel::packages {
namespace {

constexpr uint32_t kPkgOpenMode = 0x11, kPkgOpenModeDevice = 0x19, kPkgOpenQuiet = 0x40;
constexpr uint32_t kPkgObjectInitialised = 0x40000000u;
constexpr uint32_t kPkgVisitedBytes = 512;  // one bit per package index
// Resource types whose data a dependant waits for (bit mask 0x20004878).
constexpr uint32_t kPkgWaitTypes[] = {3, 4, 5, 6, 11, 14, 29};
constexpr uint32_t kPkgResourceBusy = 0xF000;

bool PkgHasPrefix(uint8_t* base, uint32_t text, uint32_t prefix, uint32_t n) {
  return std::memcmp(kiln::memory::Translate(base, text), kiln::memory::Translate(base, prefix), n) == 0;
}

// The dependency check for package p with visited set v (bit d at byte d/8).
bool PkgDependenciesReady(PPCContext& ctx, uint8_t* base, uint32_t p, uint32_t visited) {
  uint32_t index = static_cast<uint32_t>(static_cast<int32_t>(Rec<PKPackage>(base, p)->index));
  uint32_t d = DescriptionAt(base, index);
  if (d == 0) return true;
  auto* desc = Rec<PKPackageDesc>(base, d);
  uint32_t count = desc->dependencyCount < kMaxDependencies ? static_cast<uint32_t>(desc->dependencyCount)
                                                            : kMaxDependencies;
  if (count == 0 || (Flags(base, p) & flag::kUnloading)) return true;
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t dep = desc->dependencies[k];
    uint8_t* bits = kiln::memory::Translate(base, visited + dep / 8);
    if (*bits & (1u << (dep % 8))) continue;
    *bits = static_cast<uint8_t>(*bits | (1u << (dep % 8)));
    if (uint32_t q = PackageAt(base, dep)) {
      if (!PkgDependenciesReady(ctx, base, q, visited)) return false;
    }
    uint32_t table = dep < kMaxPackages ? Load32(base, kResourceTables + 4 * dep) : 0u;
    if (table == 0) continue;
    for (uint32_t type : kPkgWaitTypes) {
      uint32_t users = Load32(base, table + 4 * type), n = Load32(base, table + 120 + 4 * type);
      for (uint32_t u = 0; u < n && users != 0; ++u) {
        uint32_t resource = Load32(base, users + 16 * u);
        if (resource == 0 || !vel::guest::CallVirtual<bool>(ctx, base, resource, 6)) continue;
        // The first resource that answers decides the whole check.
        return (Load32(base, resource + 0x48) & kPkgResourceBusy) == 0;
      }
    }
  }
  return true;
}

void PkgStartObjects(PPCContext& ctx, uint8_t* base, uint32_t p) {
  for (uint32_t o = Rec<PKPackage>(base, p)->objects; o != 0; o = Rec<GOGameObj>(base, o)->next) {
    auto* obj = Rec<GOGameObj>(base, o);
    if (obj->flags & kPkgObjectInitialised) continue;
    if (uint32_t instance = obj->logicInstance) CallAt(kExtLogicInstanceStart, ctx, base, instance);
    obj = Rec<GOGameObj>(base, o);
    obj->flags = obj->flags | kPkgObjectInitialised;
  }
}

}  // namespace
}  // namespace vel::packages

// (package, visited-set record or 0) -> 1 when the packages it depends on
// have their resources ready.
KILN_GUEST_FUNCTION(vel_PKPackage_AreDependenciesReady, 0x821AF8E8) {
  using namespace vel::packages;
  uint32_t p = ctx.r3.u32, record = ctx.r4.u32;
  if (record != 0) {
    ctx.r3.u64 = PkgDependenciesReady(ctx, base, p, Load32(base, record + 4)) ? 1 : 0;
    return;
  }
  vel::guest::StackFrame frame(ctx, base, 16 + kPkgVisitedBytes);
  uint32_t visited = frame.local(16);
  std::memset(kiln::memory::Translate(base, visited), 0, kPkgVisitedBytes);
  vel::base::Store32(base, frame.local(4), visited);
  ctx.r3.u64 = PkgDependenciesReady(ctx, base, p, visited) ? 1 : 0;
}

// (package): mounts the package on the calling (mount) thread.
KILN_GUEST_FUNCTION(vel_PKPackage_Mount, 0x821AEB08) {
  using namespace vel::packages;
  uint32_t p = ctx.r3.u32;
  auto* pk = Rec<PKPackage>(base, p);
  uint32_t index = static_cast<uint32_t>(static_cast<int32_t>(pk->index));
  uint32_t d = DescriptionAt(base, index);
  uint32_t name = d != 0 ? d : kDefaultPackageName;
  vel::guest::StackFrame frame(ctx, base, sizeof(BUMemStream) + sizeof(BUTimer));
  uint32_t mem = frame.local(0), watch = frame.local(sizeof(BUMemStream));
  auto* m = Rec<BUMemStream>(base, mem);
  std::memset(static_cast<void*>(m), 0, sizeof(BUMemStream));
  m->base.vtable = vel::stream::kMemStreamTable;
  m->base.sizeTracking = 1;
  std::memset(kiln::memory::Translate(base, watch), 0, sizeof(BUTimer));
  vel::engine::StartTimer(base, watch);
  uint32_t stream = pk->stream;
  uint32_t mount_flags = pk->loadFlags;
  static constexpr int32_t kPriorities[] = {40, 30, 20, 10};
  if (stream != 0 && pk->priorityClass < 4) Rec<STIOStream>(base, stream)->priority = kPriorities[pk->priorityClass];
  uint32_t mode = (mount_flags & load::kCacheable) && PkgHasPrefix(base, name, kDevicePrefix, 2) ? kPkgOpenModeDevice
                                                                                                 : kPkgOpenMode;
  if (mount_flags & kPkgOpenQuiet) mode += kPkgOpenQuiet;
  bool failed = false;
  if (mount_flags & load::kFetchedOnline) {
    // The in-memory image: a memory stream over its data.
    uint32_t size = Load32(base, kMemoryImage + 0x10C), data = Load32(base, kMemoryImage + 0x110);
    m = Rec<BUMemStream>(base, mem);
    m->base.size = size;
    m->base.end = size;
    m->base.window = data;
    m->base.mode = 1;
    Call(&vel_PKPackage_ReadChunks, ctx, base, p, mem, 0u);
  } else if (stream == 0) {
    failed = true;
  } else {
    Call<uint32_t>(&vel_Stream_Open, ctx, base, stream, name, mode, 1u, 0xFFFFFFFFu);
    if (vel::guest::CallVirtual<bool>(ctx, base, stream, 1)) {
      failed = true;
    } else {
      uint32_t memory_mode = 0;
      if (uint32_t file = Rec<STIOStream>(base, stream)->file) {
        uint32_t path = file + 8;
        if (PkgHasPrefix(base, path, vel::files::kDlcPathPrefix, 4)) {
          uint32_t content = CallAt<uint32_t>(vel::files::kDlcFindByPath, ctx, base, path);
          if (content != 0) memory_mode = *kiln::memory::Translate(base, content + 0x991);
        }
      }
      Call(&vel_PKPackage_ReadChunks, ctx, base, p, stream, memory_mode);
    }
  }
  if (!failed) {
    Rec<PKPackage>(base, p)->time = vel::engine::ImageFloat(base, vel::engine::kK0);
    if (!(mount_flags & load::kFetchedOnline)) {
      if (vel::guest::CallVirtual<bool>(ctx, base, stream, 1)) {
        failed = true;
      } else {
        vel::guest::CallVirtual(ctx, base, stream, 5);
      }
    }
  }
  if (failed) {
    OrFlags(base, p, flag::kLoadFailed);
  } else {
    Call<float>(&vel_Stopwatch_Update, ctx, base, watch);
    Call<float>(&vel_Stopwatch_Lap, ctx, base, watch);
    OrFlags(base, p, flag::kReading);
    auto aborted = [&] { return vel::base::AtomicLoad8(kiln::memory::Translate(base, kAbortSwitch)) != 0; };
    if (!aborted()) {
      // Set during the wait, the switch ends it and the objects still start.
      while (Call<uint32_t>(&vel_PKPackage_AreDependenciesReady, ctx, base, p, 0u) == 0) {
        SleepMs(ctx, base, 10);
        if (aborted()) break;
      }
      AndFlags(base, p, ~flag::kReading);
      OrFlags(base, p, flag::kLinkingObjects);
      PkgStartObjects(ctx, base, p);
      AndFlags(base, p, ~flag::kLinkingObjects);
      Call<float>(&vel_Stopwatch_Update, ctx, base, watch);
      Rec<PKPackage>(base, p)->loadTime = static_cast<float>(ctx.f1);
    }
  }
  // The stack memory stream goes away.
  Rec<BUMemStream>(base, mem)->base.vtable = vel::stream::kMemStreamTable;
  Call(&vel_BUMemStream_FreeChunks, ctx, base, mem);
  Call(&vel_BUStream_BUStream_dtor, ctx, base, mem);
}
